# The 16-bit DOS target: clang's code for a 386 in real mode
# (i386-pc-linux-code16) against the host's 32-bit C++ headers, linked by
# lld into a split .EXE (cmake/dos.cmake). Nothing of Linux is used: the
# program brings its own start-up, run time and platform layer.
#   cmake -S . -B build-dos -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/dos-i386-code16.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(KAVUSERS_DOS_TARGET ON)

find_program(KAVUSERS_DOS_CLANGXX NAMES clang++ REQUIRED)
find_program(KAVUSERS_DOS_CLANG NAMES clang REQUIRED)
find_program(KAVUSERS_DOS_LLD NAMES ld.lld REQUIRED)
set(CMAKE_CXX_COMPILER ${KAVUSERS_DOS_CLANGXX})
set(CMAKE_ASM_COMPILER ${KAVUSERS_DOS_CLANG})
set(CMAKE_CXX_COMPILER_TARGET i386-pc-linux-code16)
set(CMAKE_ASM_COMPILER_TARGET i386-pc-linux-code16)
# Nothing can be linked for the target before its run time is built.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
