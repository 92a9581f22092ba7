#!/usr/bin/env python3
"""Unpacks the plain ELF kernel from an xz-compressed bzImage.

qemu boots the ELF kernel through its PVH entry, which skips the real-mode
setup and the decompressor: about half the boot time under TCG.
Usage: extract_vmlinux.py BZIMAGE OUT; exits 1 when there is no xz payload.
"""
import lzma
import sys


def main():
    image = open(sys.argv[1], "rb").read()
    at = image.find(b"\xfd7zXZ\x00")
    while at >= 0:
        try:
            elf = lzma.LZMADecompressor(lzma.FORMAT_XZ).decompress(image[at:])
        except lzma.LZMAError:
            elf = b""
        if elf.startswith(b"\x7fELF"):
            open(sys.argv[2], "wb").write(elf)
            return 0
        at = image.find(b"\xfd7zXZ\x00", at + 1)
    return 1


if __name__ == "__main__":
    sys.exit(main())
