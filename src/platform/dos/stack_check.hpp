#pragma once

// Put before the source of every DOS object whose functions check the stack
// at entry (cmake/dos.cmake). The check (crt0.S) changes no register but
// the flags; told so, the compiler keeps a function's arguments where they
// came in across the call instead of saving them first.
//
// The compiler adds those calls itself and takes the declaration it finds in
// the object; an unused declaration is not kept, so the function below uses
// it (the linker drops the function, nothing calls it).
extern "C" [[gnu::no_caller_saved_registers]] void __cyg_profile_func_enter_bare();

[[gnu::used]] static void stack_check_declared()
{
    __cyg_profile_func_enter_bare();
}
