#!/usr/bin/env python3
"""Animated PNGs of flat colours, written chunk by chunk, for the tests.

    mkapng.py unit DIR   the files the unit tests decode
    mkapng.py e2e DIR    the files the end-to-end tests show
"""
import struct
import sys
import zlib

RED, GREEN, BLUE = b"\xff\x00\x00\xff", b"\x00\xff\x00\xff", b"\x00\x00\xff\xff"
HALF_BLUE = b"\x00\x00\xff\x80"
MAGENTA, YELLOW = b"\xff\x00\xff\xff", b"\xff\xff\x00\xff"


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def picture(w, h, fill):
    """The compressed rows of a w x h picture of one pixel value."""
    return zlib.compress(b"".join(b"\0" + fill * w for _ in range(h)))


def frame(w, h, fill, x=0, y=0, num=1, den=10, dispose=0, blend=0):
    return dict(w=w, h=h, fill=fill, x=x, y=y, num=num, den=den, dispose=dispose, blend=blend)


def apng(path, w, h, frames, default=None, palette=None, claimed=None, broken_sequence=None, cut=0):
    """Writes an APNG of RGBA8 (or of a palette: fills are then indices,
    palette a list of RGBA values). default: the fill of a default picture
    that is no frame; without one the first frame is the picture's own
    data. broken_sequence: the frame whose control has a wrong
    sequence number. cut: bytes taken off the end."""
    colour_type = 3 if palette else 6
    first_is_picture = default is None
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, colour_type, 0, 0, 0))
    if palette:
        out += chunk(b"PLTE", b"".join(c[:3] for c in palette))
        out += chunk(b"tRNS", b"".join(c[3:4] for c in palette))
    out += chunk(b"acTL", struct.pack(">II", claimed or len(frames), 0))
    if default is not None:
        out += chunk(b"IDAT", picture(w, h, default))
    seq = 0
    for i, f in enumerate(frames):
        number = seq + 5 if i == broken_sequence else seq
        out += chunk(b"fcTL", struct.pack(">IIIIIHHBB", number, f["w"], f["h"], f["x"], f["y"], f["num"], f["den"],
                                          f["dispose"], f["blend"]))
        seq += 1
        data = picture(f["w"], f["h"], f["fill"])
        if i == 0 and first_is_picture:
            out += chunk(b"IDAT", data)
            continue
        # in two chunks, as encoders split long data
        for part in (data[: len(data) // 2], data[len(data) // 2:]):
            out += chunk(b"fdAT", struct.pack(">I", seq) + part)
            seq += 1
    out += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(out[: len(out) - cut] if cut else out)


def unit(d):
    # 8 x 6: red; a green box at 2,1 taken back after; blue at half over the lot
    three = [frame(8, 6, RED, num=10, den=100), frame(4, 3, GREEN, x=2, y=1, num=200, den=1000, dispose=2),
             frame(8, 6, HALF_BLUE, num=3, den=0, blend=1)]
    apng(f"{d}/plays.png", 8, 6, three, default=MAGENTA)
    apng(f"{d}/first-is-picture.png", 8, 6, three)
    palette = [RED, GREEN, HALF_BLUE, MAGENTA]
    indexed = [dict(f, fill=bytes([i])) for i, f in enumerate(three)]
    apng(f"{d}/palette.png", 8, 6, indexed, default=b"\x03", palette=palette)
    # the green box cleared after: the blue shows alone there
    cleared = [three[0], dict(three[1], dispose=1), three[2]]
    apng(f"{d}/background.png", 8, 6, cleared)
    # the box drawn over the red, then blue in place of everything
    over = [three[0], dict(three[1], dispose=0, blend=1), dict(three[2], blend=0)]
    apng(f"{d}/source.png", 8, 6, over)
    apng(f"{d}/bad-sequence.png", 8, 6, three, broken_sequence=2)
    apng(f"{d}/outside.png", 8, 6, [three[0], dict(three[1], x=6), three[2]])
    apng(f"{d}/cut.png", 8, 6, three, cut=20)
    apng(f"{d}/claims-more.png", 8, 6, three, claimed=5)
    apng(f"{d}/one-frame.png", 8, 6, [frame(8, 6, YELLOW)], default=MAGENTA)
    # 16 x 12 frames of 0.1, 0.2 and 0.3 s
    apng(f"{d}/timed.png", 16, 12, [frame(16, 12, c, num=n, den=1000) for c, n in ((RED, 100), (GREEN, 200), (BLUE, 300))])


def e2e(d):
    # three frames of 0.4 s, the first the picture's own data
    apng(f"{d}/anim.png", 120, 90, [frame(120, 90, c, num=2, den=5) for c in (RED, GREEN, BLUE)])


if __name__ == "__main__":
    {"unit": unit, "e2e": e2e}[sys.argv[1]](sys.argv[2])
