"""mkdng.py W H PIXELS.rgb PREVIEW.jpg OUT.dng [FLIP]: a DNG as a camera's
converter writes one: its raw data (W x H of 8-bit linear RGB, read from
PIXELS.rgb) in the first directory, and a JPEG preview in a directory
below it. FLIP is the EXIF orientation the file stores (1 by default)."""
import struct
import sys

w, h = int(sys.argv[1]), int(sys.argv[2])
pixels = open(sys.argv[3], "rb").read()
preview = open(sys.argv[4], "rb").read()
orientation = int(sys.argv[6]) if len(sys.argv) > 6 else 1
assert len(pixels) == w * h * 3


def jpeg_size(b):
    i = 2
    while i < len(b):
        m, n = b[i + 1], struct.unpack(">H", b[i + 2:i + 4])[0]
        if 0xC0 <= m <= 0xC2:
            ph, pw = struct.unpack(">HH", b[i + 5:i + 9])
            return pw, ph
        i += 2 + n
    raise SystemExit("no frame in the preview")


pw, ph = jpeg_size(preview)
SHORT, LONG, ASCII, BYTE = 3, 4, 2, 1
out = bytearray(b"II*\0" + struct.pack("<I", 0))


def blob(data):
    """Appends data (word-aligned), returns its offset."""
    if len(out) % 2:
        out.append(0)
    at = len(out)
    out.extend(data)
    return at


def ifd(entries):
    """Appends a directory of (tag, type, values) entries, returns its offset."""
    size = {SHORT: 2, LONG: 4, ASCII: 1, BYTE: 1}
    fmt = {SHORT: "H", LONG: "I", ASCII: "B", BYTE: "B"}
    packed = []
    for tag, kind, values in sorted(entries):
        if kind == ASCII:
            values = list(values.encode() + b"\0")
        data = struct.pack("<%d%s" % (len(values), fmt[kind]), *values)
        if len(data) <= 4:
            packed.append((tag, kind, len(values), data.ljust(4, b"\0")))
        else:
            packed.append((tag, kind, len(values), struct.pack("<I", blob(data))))
    if len(out) % 2:
        out.append(0)
    at = len(out)
    out.extend(struct.pack("<H", len(packed)))
    for tag, kind, count, value in packed:
        out.extend(struct.pack("<HHI", tag, kind, count) + value)
    out.extend(struct.pack("<I", 0))
    return at


raw_at = blob(pixels)
preview_at = blob(preview)
sub = ifd([(254, LONG, [1]), (256, LONG, [pw]), (257, LONG, [ph]), (258, SHORT, [8, 8, 8]),
           (259, SHORT, [7]), (262, SHORT, [6]), (273, LONG, [preview_at]), (277, SHORT, [3]),
           (278, LONG, [ph]), (279, LONG, [len(preview)]), (284, SHORT, [1])])
first = ifd([(254, LONG, [0]), (256, LONG, [w]), (257, LONG, [h]), (258, SHORT, [8, 8, 8]),
             (259, SHORT, [1]), (262, SHORT, [34892]), (271, ASCII, "Vimago"), (272, ASCII, "Test"),
             (273, LONG, [raw_at]), (274, SHORT, [orientation]), (277, SHORT, [3]), (278, LONG, [h]),
             (279, LONG, [len(pixels)]), (284, SHORT, [1]), (330, LONG, [sub]),
             (50706, BYTE, [1, 4, 0, 0]), (50708, ASCII, "Vimago Test")])
out[4:8] = struct.pack("<I", first)
open(sys.argv[5], "wb").write(out)
