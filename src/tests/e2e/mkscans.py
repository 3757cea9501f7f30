#!/usr/bin/env python3
"""Writes a flat grey progressive JPEG of W x H pixels in SCANS scans
(4:2:0, every coefficient but the first block's DC zero): a file of a few
hundred kilobytes whose decoder keeps the coefficients of the whole
picture and goes over them once a scan.
    mkscans.py W H SCANS OUT"""
import struct
import sys


def segment(marker, body):
    return struct.pack(">BBH", 0xFF, marker, len(body) + 2) + body


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, n):
        self.acc = (self.acc << n) | value
        self.n += n
        while self.n >= 8:
            self.n -= 8
            b = (self.acc >> self.n) & 0xFF
            self.out.append(b)
            if b == 0xFF:
                self.out.append(0)
        self.acc &= (1 << self.n) - 1

    def bytes(self):
        if self.n:
            self.put((1 << (8 - self.n)) - 1, 8 - self.n)
        return bytes(self.out)


def main():
    w, h, scans, path = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    comps = [(1, 2, 2), (2, 1, 1), (3, 1, 1)]  # id, h, v
    blocks = [(-(-w * hs // 2) + 7) // 8 * ((-(-h * vs // 2) + 7) // 8) for _, hs, vs in comps]
    mcus = (-(-w // 16)) * (-(-h // 16))
    out = bytearray(b"\xff\xd8")
    out += segment(0xDB, b"\x00" + bytes([1] * 64))
    out += segment(0xC2, struct.pack(">BHHB", 8, h, w, 3) + b"".join(bytes([i, hs << 4 | vs, 0]) for i, hs, vs in comps))
    # DC: one symbol, category 0 (every difference zero), a one-bit code
    out += segment(0xC4, b"\x00" + bytes([1] + [0] * 15) + b"\x00")
    # AC: the end-of-band runs EOB0..EOB14, four-bit codes
    out += segment(0xC4, b"\x10" + bytes([0, 0, 0, 15] + [0] * 12) + bytes(r << 4 for r in range(15)))
    # the DC scan, all components interleaved: one bit a block
    bits = Bits()
    for _ in range(mcus * 6):
        bits.put(0, 1)
    out += segment(0xDA, b"\x03" + b"".join(bytes([i, 0x00]) for i, _, _ in comps) + b"\x00\x00\x00")
    out += bits.bytes()
    # AC scans of one coefficient each, first at Al then refined to 0
    pairs = [(c, k) for c in range(3) for k in range(1, 64)]
    left = scans - 1
    if left < len(pairs):
        sys.exit("at least %d scans" % (len(pairs) + 1))
    extra = left - len(pairs)
    for i, (c, k) in enumerate(pairs):
        al = extra // len(pairs) + (1 if i < extra % len(pairs) else 0)
        passes = [(0, al)] + [(a, a - 1) for a in range(al, 0, -1)]
        for ah, a in passes:
            bits = Bits()
            run = blocks[c]
            while run:
                step = min(run, 32767)
                r = step.bit_length() - 1
                bits.put(r, 4)
                if r:
                    bits.put(step - (1 << r), r)
                run -= step
            out += segment(0xDA, bytes([1, comps[c][0], 0x00, k, k, ah << 4 | a]))
            out += bits.bytes()
    out += b"\xff\xd9"
    open(path, "wb").write(out)


main()
