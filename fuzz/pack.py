#!/usr/bin/env python3
"""Packs files into one fuzz input as FuzzInput.h reads it.

usage: pack.py OUT [--prefix HEXBYTES] FILE...   (a FILE of "-" stands for an empty file)

Every file but the last gets a little-endian uint32 length in the header; the optional prefix
(option bytes some harnesses read first) goes before the header.
"""
import struct
import sys


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    out, args = argv[1], argv[2:]
    prefix = b""
    if args[0] == "--prefix":
        prefix, args = bytes.fromhex(args[1]), args[2:]
    parts = [b"" if name == "-" else open(name, "rb").read() for name in args]
    header = b"".join(struct.pack("<I", len(p)) for p in parts[:-1])
    with open(out, "wb") as f:
        f.write(prefix + header + b"".join(parts))


if __name__ == "__main__":
    main(sys.argv)
