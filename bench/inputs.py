#!/usr/bin/env python3
"""Makes the benchmark's inputs once (kept under bench/out/inputs):
photograph-like pictures, textured and grey-toned, each with a saturated
colour region in its middle by which the benchmark sees it on screen."""

import colorsys
import concurrent.futures as cf
import os
import subprocess
import sys

# absolute: the folders' targets are written as full paths
out = os.path.abspath(sys.argv[1])
os.makedirs(out, exist_ok=True)

# The 12000 x 9000 picture needs more than ImageMagick's default limits.
policy = os.path.join(out, "magick")
os.makedirs(policy, exist_ok=True)
with open(os.path.join(policy, "policy.xml"), "w") as f:
    f.write("""<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="area" value="1GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
  <policy domain="resource" name="width" value="64KP"/>
  <policy domain="resource" name="height" value="64KP"/>
</policymap>
""")
os.environ["MAGICK_CONFIGURE_PATH"] = policy


def run(*args):
    subprocess.run(args, check=True)


def base(path, w, h):
    """A grey-toned plasma with grain: it decodes like a photograph."""
    if os.path.exists(path):
        return
    run("convert", "-size", "1000x750", "-seed", "11", "plasma:fractal", "-modulate", "100,30",
        "-resize", f"{w}x{h}!", "-attenuate", "0.4", "+noise", "Gaussian", path + ".tmp.png")
    os.replace(path + ".tmp.png", path)


def with_region(src, dst, w, h, rgb, quality="92"):
    if os.path.exists(dst):
        return
    x0, y0, x1, y1 = w * 2 // 5, h * 2 // 5, w * 3 // 5, h * 3 // 5
    tmp = dst + ".tmp" + os.path.splitext(dst)[1]
    run("convert", src, "-resize", f"{w}x{h}!", "-fill", "rgb(%d,%d,%d)" % rgb, "-draw", f"rectangle {x0},{y0} {x1},{y1}",
        "-quality", quality, tmp)
    os.replace(tmp, dst)


def colour_str(rgb):
    return "%d,%d,%d" % rgb


# A: one picture each.
a = os.path.join(out, "a")
os.makedirs(a, exist_ok=True)
base(os.path.join(a, "base4000.png"), 4000, 3000)
base(os.path.join(a, "base1920.png"), 1920, 1080)
# each in a folder of its own: the viewer opens one picture and no other
inputs_a = [
    ("4000x3000 JPEG", (255, 0, 200), "a/4000/photo.jpg", "base4000.png", 4000, 3000),
    ("1920x1080 PNG", (0, 200, 255), "a/1920/screen.png", "base1920.png", 1920, 1080),
    ("12000x9000 JPEG", (255, 140, 0), "a/12000/huge.jpg", "base4000.png", 12000, 9000),
]
for name, rgb, rel, src, w, h in inputs_a:
    os.makedirs(os.path.dirname(os.path.join(out, rel)), exist_ok=True)
    with_region(os.path.join(a, src), os.path.join(out, rel), w, h, rgb)
with open(os.path.join(out, "a.txt"), "w") as f:
    for name, rgb, rel, *_ in inputs_a:
        f.write(f"{name}|{colour_str(rgb)}|{rel}\n")

# B: twenty pictures of one folder, each with its own colour.
b = os.path.join(out, "b")
os.makedirs(b, exist_ok=True)
colours = []
for i in range(20):
    r, g, bl = colorsys.hsv_to_rgb(i / 20.0, 1.0, 1.0 if i % 2 == 0 else 0.8)
    colours.append((int(r * 255), int(g * 255), int(bl * 255)))
with cf.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
    list(pool.map(lambda i: with_region(os.path.join(a, "base4000.png"),
                                        os.path.join(b, "%02d.jpg" % (i + 1)), 4000, 3000, colours[i]),
                  range(20)))
with open(os.path.join(out, "b_colours.txt"), "w") as f:
    for rgb in colours:
        f.write(colour_str(rgb) + "\n")

# C: folders of small pictures; the one to start on is in the middle, and
# the first of the folder, shown when the folder itself is given, has a
# colour of its own.
for n in (1000, 10000, 100000):
    d = os.path.join(out, "folders", str(n))
    first = os.path.join(d, "a-first.png")
    if os.path.isdir(d) and not os.path.exists(first):
        run("convert", "-size", "160x120", "xc:rgb(0,255,128)", first)
    if os.path.exists(d + ".target"):
        continue
    os.makedirs(d, exist_ok=True)
    greys = [os.path.join(d, f"grey{k}.png") for k in range(4)]
    for k, g in enumerate(greys):
        run("convert", "-size", "16x16", f"xc:rgb({100 + k},{100 + k},{100 + k})", g)
    for i in range(n - 1):  # a file system allows some 65,000 links to one file
        os.link(greys[i % 4], os.path.join(d, f"img{i:06d}.png"))
    target = os.path.join(d, f"img{n // 2:06d}x.png")
    run("convert", "-size", "160x120", "xc:rgb(255,0,255)", target)
    run("convert", "-size", "160x120", "xc:rgb(0,255,128)", first)
    for g in greys:
        os.unlink(g)
    with open(d + ".target", "w") as f:
        f.write(target)

# D: pictures too large to decode whole, of one-pixel checks over a
# gradient, in which a screen tells pixels shown one for one from pixels
# scaled up. Written a row at a time (ImageMagick would hold all of the
# larger one at 16 bits a channel): a stream of PPM rows into cjpeg.
def checks_jpeg(path, w, h):
    if os.path.exists(path):
        return
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp.jpg"
    with open(tmp, "wb") as f:
        p = subprocess.Popen(["cjpeg", "-quality", "90"], stdin=subprocess.PIPE, stdout=f)
        p.stdin.write(b"P6\n%d %d\n255\n" % (w, h))
        band = None
        for y in range(h):
            if y % 64 == 0:
                g = 90 + y * 80 // h
                band = []
                for parity in (0, 1):
                    row = bytearray(w * 3)
                    for x in range(w):
                        d = 50 if (x + parity) & 1 else -50
                        row[3 * x] = 110 + x * 60 // w + d
                        row[3 * x + 1] = g + d
                        row[3 * x + 2] = 170 - x * 40 // w + d
                    band.append(bytes(row))
            p.stdin.write(band[y & 1])
        p.stdin.close()
        if p.wait() != 0:
            raise SystemExit("cjpeg failed")
    os.replace(tmp, path)


inputs_d = [("4000x3000 JPEG (whole)", "d/4000/checks.jpg", 4000, 3000),
            ("12000x9000 JPEG", "d/12000/checks.jpg", 12000, 9000),
            ("30000x30000 JPEG", "d/30000/checks.jpg", 30000, 30000)]
with cf.ThreadPoolExecutor(max_workers=3) as pool:
    list(pool.map(lambda i: checks_jpeg(os.path.join(out, i[1]), i[2], i[3]), inputs_d))
with open(os.path.join(out, "d.txt"), "w") as f:
    for name, rel, *_ in inputs_d:
        f.write(f"{name}|{rel}\n")
