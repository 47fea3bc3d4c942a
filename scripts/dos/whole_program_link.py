#!/usr/bin/env python3
"""Links a DOS program whose compiled objects are LLVM bitcode.

    whole_program_link.py LLD CLANG-AS-ASSEMBLER... -- LLD-ARGUMENTS...

The whole program is optimised at once by the linker, which writes it as
assembly (--lto-emit-asm) rather than as an object; each function keeps a
stack check only where its frame needs one, called near (entry_checks.py),
the assembly is assembled, and the result is linked with the other objects
as they came, with the same arguments. The output (-o) is the last link's."""
import os
import subprocess
import sys

import entry_checks

BITCODE = b"BC\xc0\xde"


def is_bitcode(argument):
    if not os.path.isfile(argument):
        return False
    with open(argument, "rb") as f:
        return f.read(4) == BITCODE


def main():
    split = sys.argv.index("--")
    lld, assembler, arguments = sys.argv[1], sys.argv[2:split], sys.argv[split + 1:]
    at = arguments.index("-o")
    output = arguments[at + 1]
    native = [a for a in arguments if not is_bitcode(a)]
    if len(native) == len(arguments):
        subprocess.run([lld, *arguments], check=True)
        return 0
    whole = output + ".whole.s"
    subprocess.run([lld, *arguments[:at], *arguments[at + 2:], "--lto-emit-asm", "-o", whole], check=True)
    with open(whole) as f:
        lines, _ = entry_checks.keep_entry_checks(f.read().splitlines())
    checked = output + ".checked.s"
    with open(checked, "w") as f:
        f.write("\n".join(lines) + "\n")
    whole_object = output + ".whole.o"
    subprocess.run([*assembler, "-c", checked, "-o", whole_object], check=True)
    subprocess.run([lld, *native, whole_object], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
