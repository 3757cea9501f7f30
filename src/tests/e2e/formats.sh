#!/usr/bin/env bash
# The formats of cameras and editors as a user flips through them: each is
# decoded once, in the fenced process, and shown in its true colours (a
# CMYK JPEG's through its CMYK profile); the damaged ones (cut short, bytes
# flipped, a HEIF whose declared size is larger than its picture, a
# Photoshop header cut short, damaged or foreign colour profiles) take down
# at most their decoding process, say why, and the next picture shows.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1280x720x24
export EINA_LOG_LEVELS=vimago:4

P=$E2E_TMP/pics
mkdir -p "$P"
ICC=/usr/share/color/icc/ghostscript
convert -size 96x64 plasma:fractal -seed 5 -depth 8 "$E2E_TMP/src.png"
convert -size 96x64 xc:'rgb(60,160,90)' -depth 8 -profile "$ICC/a98.icc" "$P/01-adobe.jpg"
avifenc -s 10 "$E2E_TMP/src.png" "$P/02-good.avif" >/dev/null
cjxl -q 95 "$E2E_TMP/src.png" "$P/03-good.jxl" 2>/dev/null
convert "$E2E_TMP/src.png" "$P/04-good.heic"
convert "$E2E_TMP/src.png" -depth 16 "$P/05-deep.tiff"
# colours said without a profile: Exif's Adobe RGB of the DCF option file,
# PNG's gamma of linear light
convert -size 96x64 xc:'rgb(60,160,90)' -depth 8 "$P/06-dcf.jpg"
exiftool -q -overwrite_original -ColorSpace=Uncalibrated -InteropIndex=R03 "$P/06-dcf.jpg"
convert -size 96x64 xc:'rgb(60,160,90)' -depth 8 "$P/07-gamma.png"
# inks, with the profile they were made through
convert -size 96x64 xc:red -profile "$ICC/srgb.icc" -profile "$ICC/default_cmyk.icc" "$P/08-cmyk.jpg"

# the damaged, each made from a good one
head -c $(($(stat -c %s "$P/02-good.avif") / 2)) "$P/02-good.avif" >"$P/10-cut.avif"
head -c $(($(stat -c %s "$P/03-good.jxl") / 2)) "$P/03-good.jxl" >"$P/11-cut.jxl"
python3 - "$P" <<'PY'
import random, struct, sys
d = sys.argv[1]
rnd = random.Random(21)
def flip(src, dst, n):
    b = bytearray(open(f"{d}/{src}", "rb").read())
    for _ in range(n):
        i = rnd.randrange(64, len(b))
        b[i] ^= 1 << rnd.randrange(8)
    open(f"{d}/{dst}", "wb").write(b)
flip("02-good.avif", "12-flipped.avif", 40)
flip("03-good.jxl", "13-flipped.jxl", 40)
# a HEIF whose declared size is larger than its coded picture
b = bytearray(open(f"{d}/04-good.heic", "rb").read())
i = b.find(b"ispe")
b[i + 8:i + 16] = struct.pack(">II", 4000, 3000)
open(f"{d}/14-large.heic", "wb").write(b)
# 16 bits a channel, which the toolkit's Photoshop decoder aborts on, and a
# Photoshop header cut short
psd = b"8BPS\0\1" + bytes(6) + b"\0\3" + struct.pack(">II", 3, 4) + b"\0\x10\0\3"
open(f"{d}/15-deep.psd", "wb").write(psd + bytes(14) + b"\x55" * (3 * 4 * 3 * 2))
open(f"{d}/15-short.psd", "wb").write(psd[:20])
# a JPEG whose colour profile is damaged, and one whose profile is a
# huge run of nothing
# the gamma of linear light in place of the chunks ImageMagick wrote
import zlib
p = open(f"{d}/07-gamma.png", "rb").read()
out, i = p[:8], 8
while i < len(p):
    n, t = struct.unpack(">I4s", p[i:i + 8])
    if t == b"IHDR":
        out += p[i:i + 12 + n]
        g = b"gAMA" + struct.pack(">I", 100000)
        out += struct.pack(">I", 4) + g + struct.pack(">I", zlib.crc32(g))
    elif t not in (b"sRGB", b"gAMA", b"cHRM", b"iCCP"):
        out += p[i:i + 12 + n]
    i += 12 + n
open(f"{d}/07-gamma.png", "wb").write(out)
# a profile that inflates to 64 MB, in place of the gamma
i = out.find(b"gAMA") - 4
bomb = b"iCCP" + b"bomb\0\0" + zlib.compress(bytes(64 << 20), 9)
open(f"{d}/18-bomb-profile.png", "wb").write(out[:i] + struct.pack(">I", len(bomb) - 4) + bomb +
                                             struct.pack(">I", zlib.crc32(bomb)) + out[i + 16:])
j = bytearray(open(f"{d}/01-adobe.jpg", "rb").read())
k = j.find(b"ICC_PROFILE")
j[k + 14 + 128:k + 14 + 400] = b"\x5a" * 272
open(f"{d}/16-bad-profile.jpg", "wb").write(j)
PY
convert -size 96x64 xc:'rgb(60,160,90)' -depth 8 -profile "$ICC/sgray.icc" "$P/17-grey-profile.png" 2>/dev/null ||
  cp "$E2E_TMP/src.png" "$P/17-grey-profile.png"
convert -size 96x64 xc:'#ff00ff' "$P/99-last.png"

# sanitizer_clean LOG: true when the log holds no sanitizer report.
sanitizer_clean() {
  grep -qE "ERROR: AddressSanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer" "$1" || return 0
  grep -A40 -E "ERROR: AddressSanitizer|runtime error:" "$1" | head -60 | sed 's/^/# /'
  return 1
}

files=("$P"/*)
# (the short Photoshop file is refused by its header before any decoder sees it)
fragile=(02-good.avif 03-good.jxl 04-good.heic 05-deep.tiff 10-cut.avif 11-cut.jxl 12-flipped.avif
         13-flipped.jxl 14-large.heic 15-deep.psd)

home_new
viewer_start "$E2E_TMP/v" "$P/01-adobe.jpg"
WID=$(window_wait) || not_ok "a window opens"
if [ -n "${WID:-}" ]; then
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  check "a tagged photograph opens" title_wait "$WID" "Vimago - 01-adobe.jpg (96 x 64) 844%"
  sleep 0.3
  window_shot "$WID" "$E2E_TMP/adobe.png"
  # lcms2 makes rgb(60,160,90) in Adobe RGB (0,161,85) in sRGB
  check "in its true colours" near "$(pixel "$E2E_TMP/adobe.png" 640 360)" 0,161,85
  for f in "${files[@]:1}"; do
    xdotool key --clearmodifiers Right
    name=$(basename "$f")
    for i in $(seq 100); do
      grep -qF -e "Vimago - $name (" <(window_title "$WID") && break
      grep -qF "Could not load image '$f'" "$E2E_TMP/v.err" && break
      sleep 0.05
    done
  done
  check "the last picture shows after them all" title_wait "$WID" "Vimago - 99-last.png (96 x 64) 844%"
  check "the viewer is alive" kill -0 "$VIEWER_PID"
  # (libheif decodes the HEIF whose declared size is larger to the picture it holds)
  for name in 02-good.avif 03-good.jxl 04-good.heic 05-deep.tiff 08-cmyk.jpg 14-large.heic 15-deep.psd \
    16-bad-profile.jpg 17-grey-profile.png 18-bomb-profile.png; do
    check "$name is shown" not grep -qF "Could not load image '$P/$name'" "$E2E_TMP/v.err"
  done
  for name in 10-cut.avif 11-cut.jxl 15-short.psd; do
    check "$name fails and says why" grep -qF "Refused '$P/$name': " "$E2E_TMP/v.err"
  done
  for name in "${fragile[@]}"; do
    check_eq "$name is decoded once" "$(grep -cF "Decoding '$P/$name' in a fenced process" "$E2E_TMP/v.err")" 1
  done
  check_eq "a tagged photograph is decoded in the fenced process" \
    "$(grep -cF "Decoding '$P/01-adobe.jpg' in a fenced process" "$E2E_TMP/v.err")" 1
  check_eq "a CMYK photograph with its profile is decoded in the fenced process" \
    "$(grep -cF "Decoding '$P/08-cmyk.jpg' in a fenced process" "$E2E_TMP/v.err")" 1
  check "and its colours are converted through that profile" \
    not grep -qF "The colours of '$P/08-cmyk.jpg' are shown as stored" "$E2E_TMP/v.err"
  for name in 06-dcf.jpg 07-gamma.png; do
    check_eq "$name, whose colours are said without a profile, is too" \
      "$(grep -cF "Decoding '$P/$name' in a fenced process" "$E2E_TMP/v.err")" 1
  done
  for name in 16-bad-profile.jpg 18-bomb-profile.png; do
    check "$name: its colours are left as stored, and it says so" \
      grep -qF "The colours of '$P/$name' are shown as stored" "$E2E_TMP/v.err"
  done
  check_eq "an untagged one is not" "$(grep -cF "Decoding '$P/99-last.png' in a fenced process" "$E2E_TMP/v.err")" 0
  check "no sanitizer report" sanitizer_clean "$E2E_TMP/v.err"
  xdotool key --clearmodifiers q
  viewer_exit_wait
  check_eq "q ends it" "$VIEWER_STATUS" 0
fi

# A display with a profile of its own on the root window: the tagged
# photograph is converted to it, as jpgicc converts it
python3 - "$ICC/rommrgb.icc" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                              ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
data = open(sys.argv[1], "rb").read()
# CARDINAL, 8 bits, replacing
x.XChangeProperty(d, x.XDefaultRootWindow(d), x.XInternAtom(d, b"_ICC_PROFILE", 0), 6, 8, 0, data, len(data))
x.XCloseDisplay(d)
PY
jpgicc -q 100 -o "$ICC/rommrgb.icc" "$P/01-adobe.jpg" "$E2E_TMP/romm.jpg" >/dev/null 2>&1
home_new
viewer_start "$E2E_TMP/d" "$P/01-adobe.jpg"
WID=$(window_wait) || not_ok "a window opens on a display with a profile"
if [ -n "${WID:-}" ]; then
  check "the tagged photograph opens there" title_wait "$WID" "Vimago - 01-adobe.jpg (96 x 64) 844%"
  sleep 0.3
  window_shot "$WID" "$E2E_TMP/romm.png"
  check "in the display's colours" near "$(pixel "$E2E_TMP/romm.png" 640 360)" "$(pixel "$E2E_TMP/romm.jpg" 48 32)"
  check "not in sRGB's" not near "$(pixel "$E2E_TMP/romm.png" 640 360)" 0,161,85
  xdotool key --clearmodifiers q
  viewer_exit_wait
fi
e2e_done
