/* The split .EXE: code at offset 0 of its own segment; constants, data, the
   zeroed data, heap and stack at offset 0 of a second segment. Both overlap
   at address 0, so the file is laid out by load address (AT). */
OUTPUT_FORMAT(elf32-i386)
ENTRY(_start)
SECTIONS
{
    .text 0 : AT(0) {
        *(.text.start)
        *(.text .text.*)
    }
    __text_bytes = SIZEOF(.text);
    __text_paragraphs = (__text_bytes + 15) / 16;

    /* The first 16 bytes stay empty so that no object lies at offset 0 and
       a null pointer points at nothing. */
    .data 0 : AT(__text_paragraphs * 16) {
        . = 16;
        *(.rodata .rodata.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
        *(.data .data.*)
        . = ALIGN(16);
    }
    __data_bytes = SIZEOF(.data);

    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
        __bss_end = .;
    }
    __heap_start = .;

    /DISCARD/ : {
        *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) *(.dtors)
    }
}
