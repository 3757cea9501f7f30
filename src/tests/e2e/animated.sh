#!/usr/bin/env bash
# Animated AVIF, JPEG XL and PNG in the installed viewer: decoded in the
# fenced process, their frames change on screen (an animated PNG stays a
# still picture of the viewer's own when animations do not play); a damaged one shows its first
# frame, a cut one fails, and the viewer goes on; the slideshow plays such
# an animation whole before the next picture.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1280x720x24
export EINA_LOG_LEVELS=vimago:3

P=$E2E_TMP/pics
mkdir -p "$P"
for c in ff0000 00ff00 0000ff; do convert -size 120x90 "xc:#$c" "$E2E_TMP/$c.png"; done
frames=("$E2E_TMP"/ff0000.png "$E2E_TMP"/00ff00.png "$E2E_TMP"/0000ff.png)
# three frames of 0.4 s each
avifenc -s 10 -l --timescale 10 --duration 4 "${frames[@]}" "$P/1-anim.avif" >/dev/null 2>&1
convert -delay 40 "${frames[@]}" -loop 0 "$E2E_TMP/anim.gif"
cjxl "$E2E_TMP/anim.gif" "$P/2-anim.jxl" 2>/dev/null
# a JPEG XL cut in its last frame, and an AVIF cut in its first
head -c $(($(stat -c %s "$P/2-anim.jxl") - 8)) "$P/2-anim.jxl" >"$P/3-cut.jxl"
head -c $(($(stat -c %s "$P/1-anim.avif") / 2)) "$P/1-anim.avif" >"$P/4-cut.avif"
# an AVIF whose track claims a quarter of a billion frames, and one whose
# pictures claim 60000 x 60000
python3 - "$P" <<'PY'
import sys
d = sys.argv[1]
b = bytearray(open(f"{d}/1-anim.avif", "rb").read())
c = bytearray(b)
i = c.find(b"stsz")
c[i + 12:i + 16] = b"\x0f\xff\xff\xff"
open(f"{d}/4-claims.avif", "wb").write(c)
at = b.find(b"ispe")
while at >= 0:
    b[at + 8:at + 16] = (60000).to_bytes(4, "big") * 2
    at = b.find(b"ispe", at + 4)
open(f"{d}/4-huge.avif", "wb").write(b)
PY
convert -size 120x90 xc:'#ff00ff' "$P/5-last.png"
# an animated PNG of the same three frames, its chunks written by hand
python3 "$(dirname "$0")/mkapng.py" e2e "$E2E_TMP"
cp "$E2E_TMP/anim.png" "$P/2-anim.png"

# named_wait WID NAME: waits until the window's title names the file.
named_wait() {
  local i
  for i in $(seq 200); do
    [[ "$(window_title "$1")" = "Vimago - $2 ("* ]] && return 0
    sleep 0.05
  done
  echo "# the title is '$(window_title "$1")', expected $2" >&2
  return 1
}

# centre WID: the colour in the middle of the window, "R,G,B", read from
# that one pixel of a screenshot.
centre() {
  import -window "$1" -crop 1x1+640+360 -depth 8 txt:- 2>/dev/null |
    sed -n 's/^0,0: *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1,\2,\3/p'
}

# colours WID SECONDS: the colours seen in the middle of the window, one a
# line, sampled at uneven times for a while from the first frame on (the
# title names the file before its picture is decoded).
colours() {
  local end=$((SECONDS + $2))
  while [ $SECONDS -lt $end ]; do
    centre "$1"
    sleep "0.0$((RANDOM % 10))"
  done | sed -n '/^\(255,0,0\|0,255,0\|0,0,255\)$/,$p' | sort -u
}

# plays WID: true when the frames change on screen: two of the three
# frames seen within 6 seconds, and nothing else.
plays() {
  local seen c n=0
  seen=$(colours "$1" 6)
  for c in 255,0,0 0,255,0 0,0,255; do
    grep -q "^$c\$" <<<"$seen" && n=$((n + 1))
  done
  [ $n -ge 2 ] && [ "$(wc -l <<<"$seen")" -eq $n ] && return 0
  echo "# seen: $(tr '\n' ' ' <<<"$seen")" >&2
  grep -F "first frame" "$E2E_TMP/v.err" | sed 's/^/# /' >&2
  return 1
}

home_new
viewer_start "$E2E_TMP/v" "$P/1-anim.avif"
WID=$(window_wait) || not_ok "a window opens"
if [ -n "${WID:-}" ]; then
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  check "an animated AVIF opens" named_wait "$WID" 1-anim.avif
  check "and its frames change on screen" plays "$WID"
  xdotool key --clearmodifiers Right
  check "an animated JPEG XL opens" named_wait "$WID" 2-anim.jxl
  check "and its frames change on screen" plays "$WID"
  xdotool key --clearmodifiers Right
  check "an animated PNG opens" named_wait "$WID" 2-anim.png
  check "and its frames change on screen" plays "$WID"
  xdotool key --clearmodifiers Right
  check "a damaged one shows" named_wait "$WID" 3-cut.jxl
  check "its first frame, and says why" out_wait "$E2E_TMP/v.err" \
    "Only the first frame of '$P/3-cut.jxl' is shown: its frames are damaged"
  sleep 0.5
  check "which stays" test "$(colours "$WID" 1)" = 255,0,0
  xdotool key --clearmodifiers Right
  for name in 4-claims.avif 4-cut.avif 4-huge.avif; do
    check "$name fails and says why" out_wait "$E2E_TMP/v.err" "Refused '$P/$name': "
    xdotool key --clearmodifiers Right
  done
  check "the next picture shows" named_wait "$WID" 5-last.png
  check "the viewer is alive" kill -0 "$VIEWER_PID"
  for name in 1-anim.avif 2-anim.jxl 2-anim.png; do
    check_eq "$name is decoded once" "$(grep -cF "Decoding '$P/$name' in a fenced process" "$E2E_TMP/v.err")" 1
  done
  xdotool key --clearmodifiers q
  viewer_exit_wait
  check_eq "q ends it" "$VIEWER_STATUS" 0
fi

# Animations not played: the animated PNG shows its first frame, decoded
# in the viewer as any PNG.
home_new
"$CFGTOOL" play_animated=0
viewer_start "$E2E_TMP/o" "$P/2-anim.png"
WID=$(window_wait) || not_ok "a window opens"
if [ -n "${WID:-}" ]; then
  check "an animated PNG opens with animations off" named_wait "$WID" 2-anim.png
  check "its first frame stays" test "$(colours "$WID" 2)" = 255,0,0
  check_eq "it is decoded in the viewer" "$(grep -cF "in a fenced process" "$E2E_TMP/o.err")" 0
  kill "$VIEWER_PID" 2>/dev/null
  wait "$VIEWER_PID" 2>/dev/null
fi

# The slideshow waits for a whole round of an animation of three seconds.
S=$E2E_TMP/show
mkdir -p "$S"
convert -size 64x48 xc:gray "$S/1.png"
avifenc -s 10 -l --timescale 1 --duration 1 "${frames[@]}" "$S/2.avif" >/dev/null 2>&1
convert -size 64x48 xc:gray "$S/3.png"
home_new
"$CFGTOOL" slideshow_delay=1
viewer_start "$E2E_TMP/s" "$S/1.png"
WID=$(window_wait) || not_ok "a window opens"
if [ -n "${WID:-}" ]; then
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  named_wait "$WID" 1.png
  xdotool key --clearmodifiers F5
  named_wait "$WID" 2.avif
  t=$(date +%s.%N)
  named_wait "$WID" 3.png
  took=$(echo "$(date +%s.%N) - $t" | bc)
  # (the title is read a few tenths of a second late on a loaded machine;
  # a slideshow that does not wait moves on after one second)
  check "the slideshow plays the animated AVIF whole first ($took s)" \
    awk -v d="$took" 'BEGIN { exit !(d >= 2.5 && d <= 6) }'
  kill "$VIEWER_PID" 2>/dev/null
  wait "$VIEWER_PID" 2>/dev/null
fi

# A turn is the picture's own: Control+r on a GIF, then Right, and the
# next animation comes unturned, as a still picture does.
T=$E2E_TMP/turn
mkdir -p "$T"
for c in ff0000 00ff00; do convert -size 300x200 "xc:#$c" "$E2E_TMP/t$c.png"; done
convert -delay 20 "$E2E_TMP"/tff0000.png "$E2E_TMP"/t00ff00.png -loop 0 "$T/1-anim.gif"
img2webp -loop 0 -d 200 "$E2E_TMP"/tff0000.png "$E2E_TMP"/t00ff00.png -o "$T/2-anim.webp" >/dev/null 2>&1
cp "$T/1-anim.gif" "$T/3-anim.gif"
convert -size 300x200 xc:gray "$T/4-still.png"
home_new
viewer_start "$E2E_TMP/t" "$T/1-anim.gif"
WID=$(window_wait) || not_ok "a window opens"
if [ -n "${WID:-}" ]; then
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  title_wait "$WID" "Vimago - 1-anim.gif (300 x 200) 270%"
  shown=1-anim.gif
  for next in 2-anim.webp 3-anim.gif 4-still.png; do
    xdotool key --clearmodifiers ctrl+r
    check "Control+r turns $shown" title_wait "$WID" "Vimago - $shown (200 x 300) 180%"
    xdotool key --clearmodifiers Right
    check "then $next comes unturned" title_wait "$WID" "Vimago - $next (300 x 200) 270%"
    shown=$next
  done
  kill "$VIEWER_PID" 2>/dev/null
  wait "$VIEWER_PID" 2>/dev/null
fi
e2e_done
