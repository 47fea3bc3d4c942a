#!/usr/bin/env python3
"""Writes a DOS .EXE from a program linked with src/platform/dos/exe.ld.

    dos-exe.py PROGRAM.elf PROGRAM.bin STACK_BYTES OUT.EXE

PROGRAM.bin is `objcopy -O binary` of the ELF: the code segment from byte 0,
the data segment's image from the next paragraph on. The header is the
32-byte form with no relocations: CS:IP = 0:0, SS = the paragraph after the
code, SP = FFFEh, and exactly enough memory for a 64 KiB data segment.
Fails, printing both sizes, when the code or the data segment passes 64 KiB.
"""
import struct
import subprocess
import sys

SEGMENT = 0x10000


def symbols(elf):
    out = subprocess.run(["nm", elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def main():
    elf, binary, stack_bytes, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    sym = symbols(elf)
    code = sym["__text_bytes"]
    code_paragraphs = sym["__text_paragraphs"]
    data_end = sym["__bss_end"]
    data = data_end + stack_bytes
    spare = SEGMENT - data
    print(f"code segment: {code} bytes of {SEGMENT}")
    print(f"data segment: {data_end} bytes of constants, data and heap + {stack_bytes} stack = {data} of {SEGMENT}"
          f" ({max(spare, 0)} to spare)")
    failed = False
    if code > SEGMENT:
        print(f"dos-exe: the code segment passes its 64 KiB by {code - SEGMENT} bytes", file=sys.stderr)
        failed = True
    if spare < 0:
        print(f"dos-exe: the data segment passes its 64 KiB by {-spare} bytes", file=sys.stderr)
        failed = True
    if failed:
        return 1

    image = open(binary, "rb").read()
    header_bytes = 32
    size = header_bytes + len(image)
    image_paragraphs = (len(image) + 15) // 16
    extra = code_paragraphs + SEGMENT // 16 - image_paragraphs
    header = struct.pack(
        "<2sHHHHHHHHHHHHH",
        b"MZ",
        size % 512,
        (size + 511) // 512,
        0,              # relocations
        header_bytes // 16,
        extra,          # minimum paragraphs past the image
        extra,          # and no more: the program asks for nothing else
        code_paragraphs,  # SS
        0xFFFE,         # SP
        0,              # checksum
        0,              # IP
        0,              # CS
        0x1C,           # relocation table (empty)
        0,              # overlay
    )
    header += b"\0" * (header_bytes - len(header))
    with open(out, "wb") as f:
        f.write(header + image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
