# A checked function that calls one without the check taking 600 bytes of
# stack, directly, (POINTER) through a pointer or (CONDITIONAL) by a
# conditional tail jump: the measure must find the chain too deep each way. With FAR_CHECK it calls the check with a 32-bit
# return address, which the check's return would not take.
        .code16
        .text
        .globl __cyg_profile_func_enter_bare, checked, deep
        .type __cyg_profile_func_enter_bare, @function
__cyg_profile_func_enter_bare:
        retw
        .size __cyg_profile_func_enter_bare, .-__cyg_profile_func_enter_bare
        .type checked, @function
checked:
#ifdef FAR_CHECK
        calll __cyg_profile_func_enter_bare
#else
        callw __cyg_profile_func_enter_bare
#endif
#ifdef POINTER
        movl $deep, %eax
        calll *%eax
#elif defined(CONDITIONAL)
        testl %eax, %eax
        jne deep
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
