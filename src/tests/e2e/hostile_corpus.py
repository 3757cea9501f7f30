#!/usr/bin/env python3
"""Writes a folder of hostile files for the viewer to walk through:
random bytes under every extension it lists, empty and cut files, headers
that claim huge sizes in every format it loads, decompression bombs,
animations of 10,000 frames and of zero delays, broken EXIF and odd names.

  hostile_corpus.py FOLDER GOOD.jpg GOOD.png GOOD.gif GOOD.webp GOOD.tif GOOD.jp2

Prints one line per file that must fail: "fail NAME"."""

import os
import random
import struct
import sys
import zlib

out = sys.argv[1]
good = dict(zip(("jpg", "png", "gif", "webp", "tif", "jp2"), sys.argv[2:8]))
rnd = random.Random(13)
must_fail = []

EXTENSIONS = (
    ".png .jpg .jpeg .jfif .j2k .jp2 .jpx .jpf .xpm .tiff .tif .gif .pbm .pgm .ppm .pnm .bmp .tga .wbmp "
    ".webp .ico .cur .psd .avif .avifs .heif .heic .jxl .xcf .xcf.gz .svg .svgz .svg.gz .arw .cr2 .cr3 .crw "
    ".dcr .dng .erf .k25 .kdc .mrw .nef .nrw .orf .pef .raf .rw2 .sr2 .srf .x3f"
).split()


def write(name, data, fails=True):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
    if fails:
        must_fail.append(name)


def read(kind):
    with open(good[kind], "rb") as f:
        return f.read()


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(w, h, depth=1, rows=None, interlace=0):
    ihdr = struct.pack(">IIBBBBB", w, h, depth, 0, 0, 0, interlace)
    body = chunk(b"IHDR", ihdr)
    if rows is not None:
        body += chunk(b"IDAT", rows)
    return b"\x89PNG\r\n\x1a\n" + body + chunk(b"IEND", b"")


def gif(w, h, frames, delay=0, fw=1, fh=1):
    b = b"GIF89a" + struct.pack("<HHBBB", w, h, 0, 0, 0)
    b += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"
    for _ in range(frames):
        b += b"\x21\xf9\x04\x04" + struct.pack("<H", delay) + b"\x00\x00"
        b += b"\x2c" + struct.pack("<HHHH", 0, 0, fw, fh) + b"\x00\x02\x02\x44\x01\x00"
    return b + b";"


def jpeg_sized(data, w, h, progressive=False):
    b = bytearray(data)
    i = 2
    while i + 9 < len(b):
        m = b[i + 1]
        n = struct.unpack(">H", b[i + 2:i + 4])[0]
        if 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC):
            b[i + 5:i + 9] = struct.pack(">HH", h, w)
            if progressive:
                b[i + 1] = 0xC2
            break
        i += 2 + n
    return bytes(b)


def webp_animated(w, h, frames):
    body = b"WEBP" + b"VP8X" + struct.pack("<I", 10) + b"\x02\x00\x00\x00"
    body += struct.pack("<I", w - 1)[:3] + struct.pack("<I", h - 1)[:3]
    body += b"ANIM" + struct.pack("<I", 6) + b"\x00" * 6
    for _ in range(frames):
        body += b"ANMF" + struct.pack("<I", 16) + b"\x00" * 16
    return b"RIFF" + struct.pack("<I", len(body)) + body


def tiff(w, h, again=None):
    """A deflated grey TIFF as libtiff reads it; with again, its width and
    height tags come a second time with that value."""
    data = zlib.compress(b"\x00" * 65536)
    tags = [(256, 4, w)] + ([(256, 4, again)] if again else []) + [(257, 4, h)] + ([(257, 4, again)] if again else [])
    tags += [(258, 3, 8), (259, 3, 8), (262, 3, 1), (273, 4, 0), (277, 3, 1), (278, 4, h), (279, 4, len(data))]
    strip = 8 + 2 + 12 * len(tags) + 4
    b = b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", len(tags))
    for tag, kind, value in tags:
        value = strip if tag == 273 else value
        b += struct.pack("<HHI", tag, kind, 1) + (struct.pack("<HH", value, 0) if kind == 3 else struct.pack("<I", value))
    return b + struct.pack("<I", 0) + data


# random bytes under every extension, and empty files
for ext in EXTENSIONS:
    write("random" + ext, bytes(rnd.getrandbits(8) for _ in range(rnd.choice((16, 300, 5000)))))
for ext in (".png", ".jpg", ".gif", ".webp", ".tga", ".svg", ".ico", ".jp2"):
    write("empty" + ext, b"")

# good files cut short at many offsets
for kind in good:
    data = read(kind)
    for cut in (4, 12, 30, 100, len(data) // 3, len(data) - 10):
        # a JPEG, a PNG or a TIFF cut late may still decode as far as it goes
        write("cut-%s-%06d.%s" % (kind, cut, kind), data[:cut], fails=cut < 100)

# headers that claim huge sizes
write("huge-png-32768.png", png(32768, 32768))
write("huge-png-60000.png", png(60000, 60000))
write("huge-gif-screen.gif", gif(32768, 32768, 1))
write("huge-tiff-deflate.tif", tiff(32768, 32768))
write("huge-tiff-wide.tiff", tiff(60000, 60000))
write("huge-ppm.ppm", b"P6\n# huge\n60000 60000\n255\n" + b"\x00" * 40)
write("huge-pgm.pgm", b"P5 100000 100000 255\n" + b"\x00" * 40)
write("huge-bmp.bmp", b"BM" + b"\x00" * 12 + struct.pack("<Iii", 40, -1, -1) + b"\x00" * 28)
write("huge-bmp-wrap.bmp", b"BM" + b"\x00" * 12 + struct.pack("<Iii", 40, 65536, 65536) + b"\x00" * 28)
write("huge-webp-canvas.webp", webp_animated(16383, 16383, 2))
write("huge-webp-max.webp", webp_animated(16777216, 16777216, 2))
write("huge-jpeg-progressive.jpg", jpeg_sized(read("jpg"), 30000, 30000, progressive=True))
write("huge-jpeg-65000.jpg", jpeg_sized(read("jpg"), 65000, 65000, progressive=True))
write("huge-jpeg-tall.jpg", jpeg_sized(read("jpg"), 1, 65000))
write("huge-jpeg-zero.jpg", jpeg_sized(read("jpg"), 0, 100))
write("huge-ico.ico", b"\x00\x00\x01\x00\x01\x00" + b"\x10\x10\x00\x00\x01\x00\x20\x00"
      + struct.pack("<II", 40, 22) + struct.pack("<Iii", 40, 16384, 32) + b"\x00" * 28)
write("huge-tga.tga", b"\x00\x00\x02" + b"\x00" * 9 + struct.pack("<HH", 65535, 65535) + b"\x20\x08")
write("huge-psd-16bit.psd", b"8BPS\x00\x01" + b"\x00" * 6 + struct.pack(">HIIHH", 3, 30000, 30000, 16, 3) + b"\x00" * 60)
write("huge-psd-16bit-named.png", b"8BPS\x00\x01" + b"\x00" * 6 + struct.pack(">HIIHH", 3, 30000, 30000, 16, 3) + b"\x00" * 60)
write("huge-psd.psd", b"8BPS\x00\x01" + b"\x00" * 6 + struct.pack(">HIIHH", 3, 40000, 40000, 8, 3) + b"\x00" * 60)
write("huge-xpm.xpm", b'/* XPM */\nstatic char *x[] = {\n"40000 40000 2 1",\n". c #000000",\n"  c #ffffff",\n};\n')
write("huge-svg.svg", b'<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="100000">'
      b'<rect width="100%" height="100%" fill="red"/></svg>')
# a TIFF giving its size twice (the decoder keeps the first), a PPM whose
# blanks are vertical tabs, an icon that crashes its decoder
write("huge-tiff-twice.tif", tiff(20000, 20000, again=1))
write("huge-ppm-vt.ppm", b"P6\v20000\v20000\v255\n" + b"\x00" * 100)
write("huge-ico-16383.ico", b"\x00\x00\x01\x00\x01\x00" + b"\x10\x10\x00\x00\x01\x00\x20\x00"
      + struct.pack("<II", 40, 22) + struct.pack("<IiiHH", 40, 16383, 32766, 1, 32) + b"\x00" * 24 + b"\x00" * 1024)
jp2 = read("jp2")
write("cut-jp2-late.jp2", jp2[:len(jp2) - 200])
write("cut-jp2-half.jp2", jp2[:len(jp2) // 2])

# decompression bombs: an interlaced PNG of 20000 x 20000 in a few
# kilobytes (decoded whole: one whose rows come in one pass is reduced as
# they come, and shown), an .svg.gz of 200 MB of text
rows = zlib.compress((b"\x00" + b"\x00" * 2500) * 20000, 9)
write("bomb-png.png", png(20000, 20000, 1, rows, 1))
svg = b'<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><!--' + b" " * (200 << 20) + b"--></svg>"
c = zlib.compressobj(9, zlib.DEFLATED, -15)
write("bomb-svg.svg.gz", b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03" + c.compress(svg) + c.flush()
      + struct.pack("<II", zlib.crc32(svg), len(svg) & 0xFFFFFFFF))

# animations: 10,000 frames, and zero delays (both play)
write("anim-10000.gif", gif(16, 16, 10000, delay=0), fails=False)
write("anim-zero.gif", gif(16, 16, 3, delay=0), fails=False)

# broken EXIF: an APP1 segment whose offsets point anywhere
data = read("jpg")
for i, tiff_body in enumerate((b"II*\x00\xff\xff\xff\x7f", b"MM\x00*\x00\x00\x00\x08\xff\xff" + b"\x00" * 40,
                               b"II*\x00\x08\x00\x00\x00\x02\x00\x12\x01\x03\x00\xff\xff\xff\xff\x00\x00")):
    app1 = b"Exif\x00\x00" + tiff_body
    write("exif-%d.jpg" % i, data[:2] + b"\xff\xe1" + struct.pack(">H", len(app1) + 2) + app1 + data[2:],
          fails=False)

# odd names
write("odd '\"$(touch pwned) `x` ;.png", read("png"), fails=False)
write("odd -name starting with a dash.jpg", read("jpg"), fails=False)
write("odd \u00e9t\u00e9 \u65e5\u672c.gif", read("gif"), fails=False)
write("odd " + "l" * 200 + ".png", read("png"), fails=False)
write("odd jpeg named.png", read("jpg"), fails=False)
write("odd newline\nin name.png", read("png"), fails=False)

for name in must_fail:
    if "\n" not in name:
        print("fail " + name)
