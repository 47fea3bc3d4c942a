"""The DOS .EXE of a program linked with src/platform/dos/exe.ld.

The program's binary image (`objcopy -O binary` of the ELF) holds the code
segment from byte 0 and the data segment's image from the next paragraph on.
The header is the 32-byte form with no relocations: CS:IP = 0:0, SS = the
paragraph after the code, SP = FFFEh, and exactly enough memory for a 64 KiB
data segment."""
import struct

SEGMENT = 0x10000
HEADER_BYTES = 32


def exe_bytes(image, code_paragraphs):
    size = HEADER_BYTES + len(image)
    image_paragraphs = (len(image) + 15) // 16
    extra = code_paragraphs + SEGMENT // 16 - image_paragraphs
    header = struct.pack(
        "<2sHHHHHHHHHHHHH",
        b"MZ",
        size % 512,
        (size + 511) // 512,
        0,                # relocations
        HEADER_BYTES // 16,
        extra,            # minimum paragraphs past the image
        extra,            # and no more: the program asks for nothing else
        code_paragraphs,  # SS
        0xFFFE,           # SP
        0,                # checksum
        0,                # IP
        0,                # CS
        0x1C,             # relocation table (empty)
        0,                # overlay
    )
    return header + b"\0" * (HEADER_BYTES - len(header)) + image
