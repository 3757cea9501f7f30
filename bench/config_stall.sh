#!/usr/bin/env bash
# How long a settings change holds up the viewer's main loop when the
# configuration holds many key bindings: a check of the settings panel is
# clicked, the picture zoomed with Control and the wheel right after, and
# the time until the title shows the new zoom is taken (the click's save
# runs before the wheel is handled).
#   bench/config_stall.sh VIMAGO CFGTOOL [ENTRIES]   (default 100000)
set -u
VIMAGO=$1 CFGTOOL=$2 ENTRIES=${3:-100000}
export VIMAGO
. "$(dirname "$0")/../src/tests/e2e/lib.sh"
e2e_setup
x_start 1920x1080x24
export ELM_SCALE=1.0
home_new
"$CFGTOOL" keys="$ENTRIES"
mkdir -p "$E2E_TMP/p"
convert -size 640x480 xc:gray "$E2E_TMP/p/a.png"
viewer_start "$E2E_TMP/v" "$E2E_TMP/p/a.png"
WID=$(window_wait) || { echo "no window"; exit 1; }
xdotool windowactivate --sync "$WID" >/dev/null 2>&1
title_wait "$WID" "Vimago - a.png (640 x 480) 112%" || exit 1
xdotool key --clearmodifiers s
sleep 1
for y in 306 306 306 306 306; do
  before=$(window_title "$WID")
  t0=$(date +%s%N)
  xdotool mousemove --window "$WID" 32 "$y" click 1 mousemove --window "$WID" 700 300 keydown ctrl click 5 keyup ctrl
  while [ "$(window_title "$WID")" = "$before" ]; do sleep 0.002; done
  t1=$(date +%s%N)
  echo "click to the wheel's zoom in the title: $(((t1 - t0) / 1000000)) ms"
  xdotool keydown ctrl click 4 keyup ctrl
  sleep 0.5
done
kill "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null
