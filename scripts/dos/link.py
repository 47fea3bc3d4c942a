#!/usr/bin/env python3
"""Checks a linked DOS program and writes its .EXE.

    link.py [--free-code BYTES --free-data BYTES] PROGRAM.elf PROGRAM.bin OUT.EXE

Prints what each segment keeps free and fails when either keeps less than
the floor (4 KiB unless given: room that later work will find), when the
compiled code computes an address in 16 bits (address_check), or when
functions without the stack check may take more stack below it than the room
kept for them (stack_measure). The stack's size is the program's own
(__stack_bytes, an absolute symbol of the DOS layer)."""
import argparse
import subprocess
import sys

import address_check
import exe
import stack_measure

FLOOR = 4096


def symbols(elf):
    out = subprocess.run(["nm", elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--free-code", type=int, default=FLOOR)
    parser.add_argument("--free-data", type=int, default=FLOOR)
    parser.add_argument("elf")
    parser.add_argument("binary")
    parser.add_argument("out")
    args = parser.parse_args()

    sym = symbols(args.elf)
    if "__stack_bytes" not in sym:
        print("dos link: the program defines no __stack_bytes", file=sys.stderr)
        return 1
    stack_bytes = sym["__stack_bytes"]
    code = sym["__text_bytes"]
    data_end = sym["__bss_end"]
    data = data_end + stack_bytes
    segment = exe.SEGMENT
    print(f"code segment: {code} bytes of {segment}, {segment - code} free")
    print(f"data segment: {data_end} bytes of constants, data and heap + {stack_bytes} stack = {data} of {segment},"
          f" {segment - data} free")
    failed = False
    for name, used, floor in (("code", code, args.free_code), ("data", data, args.free_data)):
        if segment - used < floor:
            print(f"dos link: the {name} segment keeps {segment - used} bytes free, less than {floor}",
                  file=sys.stderr)
            failed = True
    if not address_check.report_sixteen_bit_addresses(args.elf):
        failed = True
    if not stack_measure.report_unchecked_stack(args.elf):
        failed = True
    if failed:
        return 1
    with open(args.binary, "rb") as f:
        image = f.read()
    with open(args.out, "wb") as f:
        f.write(exe.exe_bytes(image, sym["__text_paragraphs"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
