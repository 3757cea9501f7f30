import struct, sys
# A minimal GIMP XCF (version 0): one RGB layer of w x h, no compression,
# or with "rle" after the name run-length coded, and then LAYERS times the
# same layer (a large picture in a small file, which its decoder composes
# for seconds).
#   mkxcf.py W H OUT [rle [LAYERS]]
w, h, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rle = sys.argv[4:5] == ['rle']
layers = int(sys.argv[5]) if len(sys.argv) > 5 else 1
r, g, b = 200, 40, 60
U = lambda v: struct.pack('>I', v)
def props(*ps):
    s = b''
    for t, payload in ps: s += U(t) + U(len(payload)) + payload
    return s + U(0) + U(0)
head = b'gimp xcf file\0' + U(w) + U(h) + U(0) + props((17, b'\1' if rle else b'\0'))  # compression
# layout: head, layer ptr list, channel list, layer, hierarchy, level, tiles
layer_ptrs_at = len(head)
layer_at = layer_ptrs_at + 4 * layers + 4 + 4
name = b'Background\0'
layer = U(w) + U(h) + U(0) + U(len(name)) + name + props((11, U(255)), (8, U(1)))  # opacity, visible
hier_at = layer_at + len(layer) + 8
hierarchy_fixed = 12 + 8
level_at = hier_at + hierarchy_fixed
tw, th = (w + 63) // 64, (h + 63) // 64
level_len = 8 + 4 * (tw * th) + 4
tiles = []
at = level_at + level_len
ptrs = []
for ty in range(th):
    for tx in range(tw):
        cw, ch = min(64, w - tx * 64), min(64, h - ty * 64)
        # a run of each channel: 127, its length, its value
        data = b''.join(bytes([127]) + struct.pack('>H', cw * ch) + bytes([v]) for v in (r, g, b)) if rle \
            else bytes([r, g, b]) * (cw * ch)
        ptrs.append(at); tiles.append(data); at += len(data)
f = head + U(layer_at) * layers + U(0) + U(0) + layer + U(hier_at) + U(0)
f += U(w) + U(h) + U(3) + U(level_at) + U(0)
f += U(w) + U(h) + b''.join(U(p) for p in ptrs) + U(0)
f += b''.join(tiles)
open(out, 'wb').write(f)
