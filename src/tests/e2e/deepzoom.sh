#!/usr/bin/env bash
# A picture too large to decode whole, at 100 %: what the window shows is
# the picture's own pixels, scrolling and zooming never show a hole, and
# the memory stays far below the whole picture's.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1920x1080x24
export EINA_LOG_LEVELS=vimago:3
memory_own

P=$E2E_TMP/pics
mkdir -p "$P"
# 6000 x 4000: 96 MB decoded whole. Fine checks over a gradient, all of it
# far brighter than the window's dark background; blurred, the checks fade.
W=6000 H=4000
convert -size ${W}x${H} gradient:'#d0ffb0-#b0d0ff' \
  \( -size ${W}x${H} pattern:checkerboard +level 65%,100% \) -compose multiply -composite \
  -quality 92 "$P/big.jpg" 2>/dev/null
REF=$E2E_TMP/ref.png

# shown X Y SHOT: the crop of the whole picture at X,Y (ImageMagick's
# decode) against the same window area, 600 x 400 from 100,60.
same_as_picture() {
  local x=$1 y=$2 shot=$3
  convert "$P/big.jpg" -crop 600x400+$((x + 100))+$((y + 60)) +repage "$REF" 2>/dev/null
  local err
  err=$(convert "$shot" -crop 600x400+100+60 +repage "$REF" -compose difference -composite \
        -colorspace gray -format '%[fx:mean*255]' info: 2>/dev/null)
  awk -v e="$err" 'BEGIN { exit !(e < 4) }'
}
# dark_share SHOT X Y W H: the share of the area as dark as the background.
dark_share() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -colorspace gray -threshold 30% -negate \
    -format '%[fx:mean]' info: 2>/dev/null
}
# no_hole SHOT: the picture's area (from the last layout line) holds no
# pixel as dark as the background.
no_hole() {
  local line x y w h
  line=$(grep '^fit out' "$E2E_TMP/v.out" | tail -n1)
  read -r _ _ _ x y w h _ <<<"$line"
  [ "$w" -gt 960 ] && w=960
  [ "$h" -gt 540 ] && h=540
  # inside the scrollbars, below the title's label, above the controls' bar
  local s
  s=$(dark_share "$1" $((x + 4)) $((y + 30)) $((w - 20)) $((h - 110)))
  awk -v s="$s" 'BEGIN { exit !(s == 0) }' || { echo "dark share $s in $x,$y ${w}x$h" >&2; return 1; }
}
dark() { local IFS=,; read -r r g b <<<"$1"; [ "$r" -lt 70 ] && [ "$g" -lt 70 ] && [ "$b" -lt 70 ]; }
differ() {
  local d
  d=$(convert "$1" "$2" -compose difference -composite -colorspace gray -format '%[fx:mean*255]' info:)
  awk -v d="$d" 'BEGIN { exit !(d > 4) }'
}

home_new
viewer_start "$E2E_TMP/v" "$P/big.jpg"
WID=$(window_wait) || { not_ok "a window opens"; e2e_done; }
xdotool windowactivate --sync "$WID" >/dev/null 2>&1
check "fitted, the title names the picture's own size" title_wait "$WID" "Vimago - big.jpg (6000 x 4000) 14%"
sleep 0.5
s=$(shot fit)
check "the background around it is dark" dark "$(pixel "$s" 20 270)"
fit_kb=$(peak_kb)
check "the fitted picture has no hole" no_hole "$s"

press ctrl+0
check "ctrl+0 shows 100 %" title_wait "$WID" "Vimago - big.jpg (6000 x 4000) 100%"
sharp() {
  local i
  for i in $(seq 40); do
    same_as_picture "$@" "$(shot sharp)" && return 0
    sleep 0.1
  done
  return 1
}
# Control+0 from the fit keeps the picture's middle in the window's middle
check "at 100 % the window shows the picture's own pixels" sharp 2520 1730
check "no hole at 100 %" no_hole "$(shot z100)"

# dragging the picture moves it with the pointer
xdotool mousemove --window "$WID" 500 300 mousedown 1
for i in 1 2 3 4; do xdotool mousemove --window "$WID" $((500 - 50 * i)) $((300 - 25 * i)); sleep 0.05; done
xdotool mouseup 1
check "a drag of the picture by 200,100 shows the pixels 200,100 further" sharp 2720 1830
press ctrl+0

# the wheel scrolls down, step by step
xdotool mousemove --window "$WID" 480 300
holes=0
for i in 1 2 3 4 5 6; do
  xdotool click 5
  sleep 0.05
  no_hole "$(shot wheel$i)" || holes=$((holes + 1))
done
check_eq "scrolling with the wheel shows no hole" "$holes" 0

# dragging the scrollbar's thumb down moves the picture
holes=0
sleep 1
cp "$(shot wheel6)" "$E2E_TMP/before.png"
check "the wheel moved the picture" differ "$E2E_TMP/z100.png" "$E2E_TMP/before.png"
# back up to the top, where the scrollbar's thumb is then
xdotool click --repeat 80 --delay 5 4
sleep 1
cp "$(shot top)" "$E2E_TMP/before.png"
xdotool mousemove --window "$WID" 957 12
sleep 0.2
xdotool mousedown 1
for i in 1 2 3 4 5 6 7 8; do
  xdotool mousemove --window "$WID" 957 $((12 + 25 * i))
  sleep 0.05
  no_hole "$(shot drag$i)" || holes=$((holes + 1))
done
xdotool mouseup 1
sleep 0.3
check_eq "dragging shows no hole" "$holes" 0
check "the drag moved the picture" differ "$E2E_TMP/before.png" "$(shot dragged)"


# zooming in and out around 100 %
holes=0
for k in equal equal minus minus minus minus equal; do
  press "$k"
  sleep 0.1
  no_hole "$(shot zoom)" || holes=$((holes + 1))
done
check_eq "zooming in and out shows no hole" "$holes" 0

press ctrl+0
title_wait "$WID" "Vimago - big.jpg (6000 x 4000) 100%" >/dev/null
peak=$(peak_kb)
# the whole picture alone would add 96 MB
check "peak memory stays under twice the fitted view's (fitted $((fit_kb / 1024)) MB, peak $((peak / 1024)) MB)" \
  test "$peak" -le $((fit_kb * 2))
kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null
check "no error was logged" not grep -q 'ERR<[0-9]*>:vimago' "$E2E_TMP/v.err"
e2e_done
