# Start-up and interrupt handlers of the DOS build.
#
# The .EXE has two segments: code from offset 0 in CS, and data, constants,
# heap and stack from offset 0 in the segment that DOS loads into SS. Compiled
# code addresses everything through DS = ES = SS, so DS and ES are set to SS
# here and never change. GS holds the BIOS data area (40h) for the tick count.
#
# Compiled code passes arguments in EAX, EDX and ECX (-mregparm=3): a routine
# here that C++ calls with arguments takes them there. Those below take none.
#
# This is .code16, not .code16gcc: under .code16gcc the assembler gives string
# instructions an address-size prefix, and they would use ECX and EDI with
# unknown upper halves.

        .code16
        .section .text.start, "ax"
        .globl _start
_start:
        cld
        # A 386 or later: FLAGS bits 12 to 15 are fixed on an 8086 (set) and
        # on a 286 in real mode (clear); only a 386 lets them be changed.
        pushf
        popw %ax
        orw $0xF000, %ax
        pushw %ax
        popf
        pushf
        popw %ax
        testw $0xF000, %ax
        jz no_fpu
        andw $0x0FFF, %ax
        pushw %ax
        popf
        pushf
        popw %ax
        andw $0xF000, %ax
        cmpw $0xF000, %ax
        je no_fpu
        # An x87: FNINIT clears its status word, which reads back as 0.
        fninit
        movw $0x5A5A, %cs:fpu_status
        fnstsw %cs:fpu_status
        cmpw $0, %cs:fpu_status
        jne no_fpu

        movw %ss, %ax
        movw %ax, %es
        movw %ds, %bx                   # the PSP; DS = ES = PSP at entry
        # DOS does not clear the memory past the image.
        movw $__bss_start, %di
        movw $__bss_end, %cx
        subw %di, %cx
        xorw %ax, %ax
        rep stosb
        # The command tail lies in the PSP at 80h; keep a copy beside the data.
        movw $0x80, %si
        movw $dos_command_tail, %di
        movw $128, %cx
        rep movsb
        # The free room from the zeroed data up to near the stack's top gets a
        # pattern, so that how deep the stack went can be read at the end.
        movw $__bss_end, %di
        movw %sp, %cx
        subw $64, %cx
        subw %di, %cx
        movb $0xA5, %al
        rep stosb
        movw %es, %ax
        movw %ax, %ds
        movw %bx, dos_psp_segment
        movw %ax, %cs:handler_ds
        movw $0x40, %ax
        movw %ax, %gs
        movzwl %sp, %esp                # compiled code addresses the stack through ESP

        # Every way the program ends, 4Ch or an abort by DOS, returns through
        # the address in PSP:0Ah; it passes through exit_trampoline first so
        # that the speaker is quiet and the vectors are given back.
        pushw %es
        movw %bx, %es
        movl %es:0x0A, %eax
        movl %eax, %cs:parent_return
        movw $exit_trampoline, %es:0x0A
        movw %cs, %es:0x0C
        popw %es

        movw $__init_array_start, %si
1:      cmpw $__init_array_end, %si
        jae 2f
        calll *(%si)
        addw $4, %si
        jmp 1b
2:
        calll dos_main                  # 66 E8: the callee returns with retl
        movb $0x4C, %ah                 # dos_main returns the exit code in AL
        int $0x21

no_fpu:
        pushw %cs
        popw %ds
        movw $no_fpu_message, %dx
        movb $0x09, %ah
        int $0x21
        movw $0x4C02, %ax
        int $0x21

no_fpu_message:
        .ascii "KAVUSERS needs a 386 or later with an x87 maths coprocessor.\r\n$"

# Variables the handlers reach through CS, since they start with any DS.
        .p2align 2
fpu_status:     .word 0
handler_ds:     .word 0
parent_return:  .long 0
old_timer:      .long 0
old_break:      .long 0
vectors_taken:  .byte 0

        .text
# Takes the BIOS Ctrl-Break (1Bh), timer tick (1Ch), Ctrl-C (23h) and
# critical error (24h) vectors. DOS gives 23h and 24h back by itself when the
# program ends; the other two are given back by dos_give_back_vectors.
        .globl dos_take_vectors
dos_take_vectors:
        pushw %es
        pushl %ebx
        pushl %edx
        cmpb $0, %cs:vectors_taken
        jne 1f
        movw $0x351C, %ax
        int $0x21
        movw %bx, %cs:old_timer
        movw %es, %cs:old_timer+2
        movw $0x351B, %ax
        int $0x21
        movw %bx, %cs:old_break
        movw %es, %cs:old_break+2
        pushw %ds
        pushw %cs
        popw %ds
        movw $0x251C, %ax
        movw $timer_tick, %dx
        int $0x21
        movw $0x251B, %ax
        movw $break_key, %dx
        int $0x21
        movw $0x2523, %ax
        movw $ctrl_c, %dx
        int $0x21
        movw $0x2524, %ax
        movw $critical_error, %dx
        int $0x21
        popw %ds
        movb $1, %cs:vectors_taken
1:      popl %edx
        popl %ebx
        popw %es
        retl

# Silences the speaker and gives back 1Bh and 1Ch; safe to call more than once
# and from the exit trampoline with any DS.
        .globl dos_give_back_vectors
dos_give_back_vectors:
        pushw %ds
        pushl %edx
        pushl %eax
        inb $0x61, %al
        andb $0xFC, %al
        outb %al, $0x61
        cmpb $0, %cs:vectors_taken
        je 1f
        lds %cs:old_timer, %dx
        movw $0x251C, %ax
        int $0x21
        lds %cs:old_break, %dx
        movw $0x251B, %ax
        int $0x21
        movb $0, %cs:vectors_taken
1:      popl %eax
        popl %edx
        popw %ds
        retl

exit_trampoline:
        calll dos_give_back_vectors
        ljmpw *%cs:parent_return

# Every compiled function calls this first, its frame already made
# (-finstrument-function-entry-bare), but for the run time's, the DOS
# calls' own and those that call nothing (cmake/dos.cmake); the link makes
# each call a near one, with a 16-bit return address. It changes no
# register but the flags, as stack_check.hpp promises the compiler. The
# stack grows down towards the zeroed data and the heap; the room kept
# below the stack's end covers what runs on it between two calls of this
# check: the functions without it, at most 512 bytes (the link measures
# them, scripts/dos/stack_measure.py), and the BIOS and interrupt handlers
# in the rest. Past that the run ends with a message
# before the stack can overwrite anything, on a stack at the top whose
# frames are never returned to.
        .set stack_guard_bytes, 1024
        .globl __cyg_profile_func_enter_bare
__cyg_profile_func_enter_bare:
        cmpl $__bss_end + stack_guard_bytes, %esp
        jb 1f
        retw
1:      movl $0xFFF0, %esp
        calll dos_stack_overflow

# The timer tick ends the sounding tone when its length is over, so a tone
# stops on time while the program goes on.
timer_tick:
        pushw %ds
        pushw %es
        pushl %eax
        movw %cs:handler_ds, %ax
        movw %ax, %ds
        cmpb $0, dos_tone_sounding
        je 1f
        movw $0x40, %ax
        movw %ax, %es
        movl %es:0x6C, %eax
        subl dos_tone_start, %eax
        cmpl dos_tone_length, %eax
        jb 1f
        inb $0x61, %al
        andb $0xFC, %al
        outb %al, $0x61
        movb $0, dos_tone_sounding
1:      popl %eax
        popw %es
        popw %ds
        ljmpw *%cs:old_timer

# Ctrl-Break (from the BIOS) and Ctrl-C (from DOS) only note that the
# operator asked to stop, and which key came first; the run stops at its next
# record boundary.
break_key:
        pushw %ax
        movb $2, %al
        jmp 1f
ctrl_c:
        pushw %ax
        movb $1, %al
1:      pushw %ds
        pushw %ax
        movw %cs:handler_ds, %ax
        movw %ax, %ds
        popw %ax
        cmpb $0, dos_break_first
        jne 2f
        movb %al, dos_break_first
2:      incb dos_break_count
        jnz 3f
        decb dos_break_count            # stays non-zero
3:      popw %ds
        popw %ax
        iret

# A disk error must not stop the run with DOS's "Abort, Retry, Fail" question
# nobody may be there to answer: the call fails and the program's trap answers
# it. Where DOS allows no Fail, Abort ends the program through the trampoline.
critical_error:
        movb $3, %al
        iret
        .section .note.GNU-stack, "", @progbits
