"""The check of 16-bit address computations in a linked DOS program."""
import subprocess
import sys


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
        print("dos link: addresses computed in 16 bits (an LEA without the address-size prefix):", file=sys.stderr)
        for line in wrong:
            print(f"    {line}", file=sys.stderr)
    return not wrong
