#!/usr/bin/env python3
"""Writes a DOS .EXE from a program linked with src/platform/dos/exe.ld.

    dos-exe.py PROGRAM.elf PROGRAM.bin STACK_BYTES OUT.EXE
    dos-exe.py --address-check PROGRAM.elf   only the check of 16-bit addresses

PROGRAM.bin is `objcopy -O binary` of the ELF: the code segment from byte 0,
the data segment's image from the next paragraph on. The header is the
32-byte form with no relocations: CS:IP = 0:0, SS = the paragraph after the
code, SP = FFFEh, and exactly enough memory for a 64 KiB data segment.
Prints what each segment keeps free and fails when either keeps less than
4 KiB, so that later work finds room, or when the compiled code computes an
address in 16 bits (see sixteen_bit_address_computations).
"""
import struct
import subprocess
import sys

SEGMENT = 0x10000
# The least room either segment must keep free.
FLOOR = 4096


def symbols(elf):
    out = subprocess.run(["nm", elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def sixteen_bit_address_computations(elf):
    """The LEA instructions of compiled code without the address-size prefix.

    Compiled 16-bit code computes addresses in 32 bits (prefix 67h). An LEA
    without it keeps only the low 16 bits of its result: a compiler once
    made `leal __bss_end-0xFFFE, %eax` so, a negative number read as a large
    positive one. Compiled functions are those with a size; the start-up
    code's labels have none, and it computes no address by LEA."""
    functions = []
    out = subprocess.run(["nm", "-S", "--defined-only", elf], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "tTwW":
            start, size = int(parts[0], 16), int(parts[1], 16)
            functions.append((start, start + size, parts[3]))
    dump = subprocess.run(["objdump", "-d", "-m", "i8086", "-j", ".text", elf], check=True, capture_output=True,
                          text=True).stdout
    found = []
    for line in dump.splitlines():
        fields = line.split("\t")
        if len(fields) < 3 or not fields[0].strip().endswith(":"):
            continue
        address = int(fields[0].strip()[:-1], 16)
        code = fields[1].split()
        prefixes = []
        while code and code[0] in ("26", "2e", "36", "3e", "64", "65", "66", "67", "f2", "f3"):
            prefixes.append(code.pop(0))
        if not code or code[0] != "8d" or "67" in prefixes:
            continue
        for start, end, name in functions:
            if start <= address < end:
                found.append(f"{address:#06x} in {name}: {fields[2].strip()}")
    return found


def report_sixteen_bit_addresses(elf):
    wrong = sixteen_bit_address_computations(elf)
    if wrong:
        print("dos-exe: addresses computed in 16 bits (an LEA without the address-size prefix):", file=sys.stderr)
        for line in wrong:
            print(f"    {line}", file=sys.stderr)
    return not wrong


def main():
    if sys.argv[1] == "--address-check":
        return 0 if report_sixteen_bit_addresses(sys.argv[2]) else 1
    elf, binary, stack_bytes, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    sym = symbols(elf)
    code = sym["__text_bytes"]
    code_paragraphs = sym["__text_paragraphs"]
    data_end = sym["__bss_end"]
    data = data_end + stack_bytes
    print(f"code segment: {code} bytes of {SEGMENT}, {SEGMENT - code} free")
    print(f"data segment: {data_end} bytes of constants, data and heap + {stack_bytes} stack = {data} of {SEGMENT},"
          f" {SEGMENT - data} free")
    failed = False
    for segment, used in (("code", code), ("data", data)):
        if SEGMENT - used < FLOOR:
            print(f"dos-exe: the {segment} segment keeps {SEGMENT - used} bytes free, less than {FLOOR}",
                  file=sys.stderr)
            failed = True
    if not report_sixteen_bit_addresses(elf):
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
