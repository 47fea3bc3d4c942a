# The DOS programs, built with the toolchain of cmake/dos-i386-code16.cmake:
#   KAVUSERS.EXE        the program
#   test/KAVUSERS.EXE   the same with the test hooks the DOS tests read
#                       (screen dumps, a recording speaker)
#   DOSCHECK.EXE        the DOS platform layer's own test program
# All are split .EXE files (code and data in a segment each, 64 KiB at most;
# 386 or later with an x87), written and checked by scripts/dos/link.py.
enable_language(ASM)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(KAVUSERS_DOS_OBJCOPY NAMES objcopy llvm-objcopy REQUIRED)

# 16-bit code for a 386, against the host's 32-bit headers (header code
# only; no library of the host is linked). Compiled as hosted code:
# -ffreestanding would also stop the compiler from working out the length of
# a string literal, and every string_view of one would call strlen,
# kilobytes in all. The C functions a hosted compiler may call are all in the
# run time (a missing one fails the link). KAVUSERS_DOS picks the target's
# limits (the small buffers) and its words.
#
# Arguments go in registers (-mregparm=3): the start-up code's entry points
# take none, and the run time's helpers that the compiler calls are compiled
# with the same rule. An assembly routine with arguments must take them in
# EAX, EDX and ECX or be declared regparm(0). The whole program is optimised
# at once (-flto) and linked by lld, which also folds identical functions.
# Not -Oz: clang 14 made a 16-bit address computation with it (the link
# checks for that); not -mrtd: the compiler's own calls of memcpy and memset
# then pop their arguments wrongly. Nothing needs the stack aligned beyond 4
# bytes (no SSE), and every function that calls another would pad its frame
# for 16 (-mstack-alignment=4).
set(dos_cxx_flags
  -march=i386 -Os -mstack-alignment=4 -mregparm=3 -flto -std=c++20 -fno-exceptions -fno-rtti -nostdlib -fno-pic
  -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics -fno-stack-protector
  -ffunction-sections -fdata-sections -Wall -Wextra -Wpedantic -Werror=return-type)
add_library(dos_options INTERFACE)
target_compile_options(dos_options INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:${dos_cxx_flags}> $<$<COMPILE_LANGUAGE:ASM>:-march=i386>)
# Every DOS program is a release build (NDEBUG): no room for checks.
target_compile_definitions(dos_options INTERFACE $<$<COMPILE_LANGUAGE:CXX>:KAVUSERS_DOS=1 NDEBUG>)
configure_file(src/platform/version.hpp.in generated/platform/version.hpp @ONLY)
target_include_directories(dos_options INTERFACE ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated
  ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/src/platform/dos)

# The portable platform files and the freestanding run time the DOS layer
# builds on, the DOS layer itself, and the core; crt0 first, since its entry
# point opens the code segment. Tone timing by a thread is for systems with
# threads; DOS times tones by the clock tick.
file(GLOB dos_portable_sources CONFIGURE_DEPENDS src/platform/*.cpp)
list(REMOVE_ITEM dos_portable_sources ${CMAKE_SOURCE_DIR}/src/platform/tone_timing.cpp)
file(GLOB dos_runtime_sources CONFIGURE_DEPENDS src/platform/freestanding/*.cpp)
file(GLOB dos_layer_sources CONFIGURE_DEPENDS src/platform/dos/*.cpp)
list(FILTER dos_layer_sources EXCLUDE REGEX "test_hooks\\.cpp$")
file(GLOB dos_core_sources CONFIGURE_DEPENDS src/kavusers/*.cpp)
list(REMOVE_ITEM dos_core_sources ${CMAKE_SOURCE_DIR}/src/kavusers/main.cpp)
set(dos_platform_sources src/platform/dos/crt0.S ${dos_portable_sources} ${dos_runtime_sources} ${dos_layer_sources})

# Every function checks the stack's end first (crt0.S, stack_check.hpp), but
# for the run time's and those of the DOS calls' own files and those that
# call nothing (the link takes their checks out): the link
# measures the most stack they take below a check, which must stay within
# the room kept for them below the stack's end. The other DOS files keep the
# check: the file layer's chains would come near that room, and the console
# and the speaker call through pointers that the measure takes to reach any
# function, themselves too. The memory functions must not be turned into
# calls of themselves.
set_property(SOURCE
  ${dos_portable_sources} ${dos_runtime_sources} ${dos_layer_sources} ${dos_core_sources}
  src/platform/dos/test_hooks.cpp src/platform/dos/no_test_hooks.cpp tests/dos/doscheck.cpp
  PROPERTY COMPILE_OPTIONS -finstrument-function-entry-bare -include ${CMAKE_SOURCE_DIR}/src/platform/dos/stack_check.hpp)
set_property(SOURCE src/platform/runtime.cpp src/platform/dos/runtime.cpp src/platform/freestanding/c_runtime.cpp
  PROPERTY COMPILE_OPTIONS -fno-builtin)
set_property(SOURCE src/platform/dos/dos_file_calls.cpp src/platform/dos/dos.cpp src/platform/dos/keyboard_dos.cpp
  src/platform/dos/interrupts_dos.cpp PROPERTY COMPILE_OPTIONS "")

add_library(dos_platform OBJECT ${dos_platform_sources})
add_library(dos_core OBJECT ${dos_core_sources})
add_library(dos_hooks OBJECT src/platform/dos/test_hooks.cpp)
add_library(dos_no_hooks OBJECT src/platform/dos/no_test_hooks.cpp)
add_library(dos_check OBJECT tests/dos/doscheck.cpp)
foreach(library dos_platform dos_core dos_hooks dos_no_hooks dos_check)
  target_link_libraries(${library} PRIVATE dos_options)
endforeach()
# The core's words that differ by system (help_words.hpp), from its folder.
target_include_directories(dos_core PRIVATE ${CMAKE_SOURCE_DIR}/src/kavusers/dos)

# The code and the data segment both start at address 0, so their sections
# overlap by design (--no-check-sections). Across objects the link inlines
# only where that costs nothing (a function called once, a body smaller than
# its call): the default's inlining for speed grew the program by 1.5 KB.
# A callee inlined so brings its stack check into a caller whose own check
# has covered the frame already; the link goes through assembly to take
# those copies out, and the checks of functions that call nothing, and
# makes each check kept a near call (scripts/dos/whole_program_link.py,
# entry_checks.py).
set(CMAKE_CXX_LINK_EXECUTABLE
  "${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/dos/whole_program_link.py ${KAVUSERS_DOS_LLD} ${CMAKE_ASM_COMPILER} --target=${CMAKE_ASM_COMPILER_TARGET} -march=i386 -- -m elf_i386 -T ${CMAKE_SOURCE_DIR}/src/platform/dos/exe.ld -mllvm=-inline-threshold=0 --gc-sections --icf=all --no-check-sections -o <TARGET> <OBJECTS>")

# The link's own inputs beside the objects: a change to any relinks.
file(GLOB dos_link_scripts CONFIGURE_DEPENDS scripts/dos/*.py)
set(dos_link_inputs ${CMAKE_SOURCE_DIR}/src/platform/dos/exe.ld ${dos_link_scripts})

# dos_program(TARGET EXE-PATH OBJECT-LIBRARY... [FREE_CODE BYTES FREE_DATA BYTES])
function(dos_program target exe)
  cmake_parse_arguments(PARSE_ARGV 2 program "" "FREE_CODE;FREE_DATA" "")
  set(objects)
  foreach(library ${program_UNPARSED_ARGUMENTS})
    list(APPEND objects $<TARGET_OBJECTS:${library}>)
  endforeach()
  add_executable(${target} ${objects})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX SUFFIX .elf
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/obj LINK_DEPENDS "${dos_link_inputs}")
  set(limits)
  if(program_FREE_CODE)
    list(APPEND limits --free-code ${program_FREE_CODE} --free-data ${program_FREE_DATA})
  endif()
  get_filename_component(exe_folder ${CMAKE_BINARY_DIR}/${exe} DIRECTORY)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${exe_folder}
    COMMAND ${KAVUSERS_DOS_OBJCOPY} -O binary $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.bin
    COMMAND ${CMAKE_COMMAND} -E echo "${exe}:"
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/scripts/dos/link.py ${limits}
      $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.bin ${CMAKE_BINARY_DIR}/${exe}
    VERBATIM)
endfunction()

# The shipped program's budget: what later work may still add.
dos_program(dos_kavusers KAVUSERS.EXE dos_platform dos_core dos_no_hooks FREE_CODE 16384 FREE_DATA 8192)
dos_program(dos_kavusers_test test/KAVUSERS.EXE dos_platform dos_core dos_hooks)
dos_program(dos_doscheck DOSCHECK.EXE dos_platform dos_check dos_hooks)
