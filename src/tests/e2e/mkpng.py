#!/usr/bin/env python3
"""Writes a large striped RGB PNG with zlib, in rows, in a few seconds:
ImageMagick's policy here refuses pictures this large.
  mkpng.py OUT WIDTH HEIGHT [--interlaced]
Bands of 1000 columns alternate two colours, and the colours change every
quarter of the height, so that a fitted picture shows eight by four bands.
Each band's rows after its first repeat it (filter Up: zero bytes), and
the file is a few hundred kilobytes. With --interlaced the header says
Adam7 and the data stays that of one pass: a picture refused by its
header is never decoded."""
import struct
import sys
import zlib

out, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
interlaced = "--interlaced" in sys.argv[4:]
COLOURS = [((220, 60, 40), (40, 200, 80)), ((30, 90, 230), (240, 220, 40))]


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def row(band):
    a, b = COLOURS[band % 2]
    px = bytearray()
    for x0 in range(0, w, 1000):
        px += bytes(a if (x0 // 1000) % 2 == 0 else b) * min(1000, w - x0)
    return b"\0" + bytes(px)


z = zlib.compressobj(6)
parts = []
up = b"\2" + bytes(w * 3)
for y in range(h):
    first = y * 4 // h != (y - 1) * 4 // h if y else True
    parts.append(z.compress(row(y * 4 // h) if first else up))
parts.append(z.flush())
with open(out, "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n")
    f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 1 if interlaced else 0)))
    data = b"".join(parts)
    for at in range(0, len(data), 1 << 20):
        f.write(chunk(b"IDAT", data[at:at + (1 << 20)]))
    f.write(chunk(b"IEND", b""))
