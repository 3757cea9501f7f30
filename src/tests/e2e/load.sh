#!/usr/bin/env bash
# How pictures reach the screen, or why they do not: the memory of decodes
# in flight stays within the budget however fast the keys come, a picture
# is decoded by what its bytes are whatever its name says, and a picture
# that fails says why under its name.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1920x1080x24
export EINA_LOG_LEVELS=vimago:3
here=$(dirname "$0")

start() {
  viewer_start "$E2E_TMP/v" "$@"
  WID=$(window_wait) || { not_ok "a window opens for $*"; return 1; }
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
}
stop() { kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null; }
# title_prefix_wait WID TEXT [TRIES]: waits until the title starts with TEXT.
title_prefix_wait() {
  local i
  for i in $(seq "${3:-200}"); do
    [[ $(window_title "$1") == "$2"* ]] && return 0
    sleep 0.1
  done
  echo "# title is '$(window_title "$1")', expected '$2...'" >&2
  return 1
}
hwm_mb() { awk '/^VmHWM:/ {print int($2 / 1024)}' "/proc/$VIEWER_PID/status"; }

# Twelve 12000x12000 progressive JPEGs of 999 scans: each decode keeps
# 432 MB of coefficients for seconds, whatever size it is decoded at, and
# the toolkit's decode of one runs to its end once started. Walked 0.2 s
# apart, the viewer's peak stays within the budget (an eighth of the
# memory, at most 1 GiB) and a quarter more; the sanitizers' build keeps
# freed memory in quarantine (256 MB) on top.
J=$E2E_TMP/scans
mkdir -p "$J"
python3 "$here/mkscans.py" 12000 12000 999 "$J/p01.jpg"
for i in 02 03 04 05 06 07 08 09 10 11 12; do cp "$J/p01.jpg" "$J/p$i.jpg"; done
budget=$(awk '/^MemTotal:/ {b = int($2 / 1024 / 8); print b < 1024 ? b : 1024}' /proc/meminfo)
bound=$((budget * 5 / 4))
ldd "$VIMAGO" | grep -q libasan && bound=$((bound + 256))
home_new
start "$J/p01.jpg" && {
  check "the first at-limit JPEG is shown" title_prefix_wait "$WID" "Vimago - p01.jpg (12000 x 12000)" 600
  for i in $(seq 11); do xdotool key Right; sleep 0.2; done
  check "the walk ends on the twelfth" title_prefix_wait "$WID" "Vimago - p12.jpg (12000 x 12000)" 1200
  # and back, once the neighbour decoded ahead is in
  xdotool key Left
  check "the way back shows the eleventh" title_prefix_wait "$WID" "Vimago - p11.jpg (12000 x 12000)" 1200
  peak=$(hwm_mb)
  echo "# peak ${peak} MB, budget ${budget} MB, bound ${bound} MB"
  check "the peak of twelve at-limit JPEGs walked 0.2 s apart stays within the bound (${peak} MB <= ${bound} MB)" \
    test "${peak:-999999}" -le "$bound"
  stop
}
rm -rf "$J"

# A WebP of a few kilobytes declares 16224 x 16383 pixels (a gigabyte):
# fitted, it is decoded at the window's size, far below that.
W=$E2E_TMP/webp
mkdir -p "$W"
convert -size 64x64 xc:'#3080c0' "$E2E_TMP/flat.png"
cwebp -quiet -lossless -resize 16224 16383 "$E2E_TMP/flat.png" -o "$W/huge.webp"
home_new
start "$W/huge.webp" && {
  check "the huge WebP is titled with its own size" title_prefix_wait "$WID" "Vimago - huge.webp (16224 x 16383) 3%" 300
  peak=$(hwm_mb)
  check "and decoded at the window's size (peak ${peak} MB <= 400 MB)" test "${peak:-999999}" -le 400
  window_shot "$WID" "$E2E_TMP/webp.png"
  check "its pixels are on screen" near "$(pixel "$E2E_TMP/webp.png" 480 270)" 48,128,192
  stop
}

# A walk keeps what it shows, not what it passed: twelve 1920x1080 PNGs
# (each decoded whole ahead, 8 MB) walked back and forth, 200 flips, each
# waiting for its title. The view and its neighbours hold some 10 to 25 MB
# more than at the first picture; the toolkit's cache of pictures passed
# held 64 MB more. The sanitizers' build keeps freed memory in quarantine:
# there the walk is checked, not its memory.
F=$E2E_TMP/flips
mkdir -p "$F"
convert -size 480x270 gradient:'#204060-#c0a080' -resize 1920x1080! "$F/p01.png"
for i in 02 03 04 05 06 07 08 09 10 11 12; do cp "$F/p01.png" "$F/p$i.png"; done
home_new
start "$F/p01.png" && {
  check "the first PNG of the walk is shown" title_prefix_wait "$WID" "Vimago - p01.png (1920 x 1080)" 300
  first=$(awk '/^VmRSS:/ {print int($2 / 1024)}' "/proc/$VIEWER_PID/status")
  pos=1 step=1 walked=0
  for i in $(seq 200); do
    [ "$pos" = 12 ] && step=-1
    [ "$pos" = 1 ] && step=1
    pos=$((pos + step))
    if [ "$step" = 1 ]; then xdotool key Right; else xdotool key Left; fi
    title_prefix_wait "$WID" "Vimago - p$(printf '%02d' "$pos").png (1920 x 1080)" 100 && walked=$((walked + 1))
  done
  check_eq "every flip of the walk shows its picture" "$walked" 200
  rss=$(awk '/^VmRSS:/ {print int($2 / 1024)}' "/proc/$VIEWER_PID/status")
  echo "# resident ${first} MB at the first picture, ${rss} MB after 200 flips"
  if ! ldd "$VIMAGO" | grep -q libasan; then
    check "after 200 flips the walk holds at most 35 MB more than at its first picture (${rss} MB, ${first} MB)" \
      test "${rss:-999999}" -le "$((first + 35))"
  fi
  stop
}
rm -rf "$F"

e2e_done
