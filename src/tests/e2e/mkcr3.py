"""mkcr3.py SMALL.jpg LARGE.jpg OUT.cr3: a file laid out as Canon's CR3 is
(an ISO box file of the brand "crx ", a thumbnail JPEG in its movie box, a
full-size JPEG in its media data), with no raw data: what the viewer shows
of such a file is its largest JPEG."""
import struct
import sys


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


small = open(sys.argv[1], "rb").read()
large = open(sys.argv[2], "rb").read()
ftyp = box(b"ftyp", b"crx " + struct.pack(">I", 1) + b"crx isom")
thumb_uuid = bytes.fromhex("85c0b687820f11e08111f4ce462b6a48")
moov = box(b"moov", box(b"uuid", thumb_uuid + box(b"THMB", struct.pack(">I", 0) + small)))
mdat = box(b"mdat", large)
open(sys.argv[3], "wb").write(ftyp + moov + mdat)
