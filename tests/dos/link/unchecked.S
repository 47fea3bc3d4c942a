# A checked function that calls one without the check taking 600 bytes of
# stack, directly or (POINTER) through a pointer: the measure must find the
# chain too deep either way.
        .code16
        .text
        .globl __cyg_profile_func_enter_bare, checked, deep
        .type __cyg_profile_func_enter_bare, @function
__cyg_profile_func_enter_bare:
        retl
        .size __cyg_profile_func_enter_bare, .-__cyg_profile_func_enter_bare
        .type checked, @function
checked:
        calll __cyg_profile_func_enter_bare
#ifdef POINTER
        movl $deep, %eax
        calll *%eax
#else
        calll deep
#endif
        retl
        .size checked, .-checked
        .type deep, @function
deep:   subl $600, %esp
        addl $600, %esp
        retl
        .size deep, .-deep
