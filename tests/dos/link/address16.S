# A function that computes an address in 16 bits (an LEA without the
# address-size prefix) beside one that computes it in 32: the check must
# name the first.
        .code16
        .text
        .globl wrong
        .type wrong, @function
wrong:  leal 0x1234-0xFFFE, %eax
        leal 4(%esp), %eax
        retl
        .size wrong, .-wrong
