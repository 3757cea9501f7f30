#!/usr/bin/env bash
# The keyboard and the mouse, as a user presses and clicks them, on a folder
# of real pictures.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1920x1080x24
export EINA_LOG_LEVELS=vimago:3

P=$E2E_TMP/pics
mkdir -p "$P"
convert -size 300x200 xc:'#ff0000' "$P/1-red.png"
convert -size 640x480 plasma:fractal -seed 5 "$P/2-small.jpg"
# blue with a green middle, to see where Control+0 looks
convert -size 2400x1600 xc:'#0000ff' -fill '#00ff00' -draw 'rectangle 1000,600 1400,1000' "$P/3-large.png"
convert -size 200x300 xc:'#00ff00' "$P/4-green.png"
T1="Vimago - 1-red.png (300 x 200) 270%"
T2="Vimago - 2-small.jpg (640 x 480) 113%"
T3="Vimago - 3-large.png (2400 x 1600) 34%"
T4="Vimago - 4-green.png (200 x 300) 180%"

start() {
  home_new
  viewer_start "$E2E_TMP/v" "$@"
  WID=$(window_wait) || { not_ok "a window opens"; return 1; }
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  title_wait "$WID" "$T1" >/dev/null 2>&1 || true
}
stop() { kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null; }
press() { xdotool key --clearmodifiers "$@"; }
loads() { grep -c " \* vimago_image_file_set : " "$E2E_TMP/v.err"; }

# step KEYS TITLE: presses the keys and checks the title that follows.
step() {
  press "$1"
  check "$1 shows '${2#Vimago - }'" title_wait "$WID" "$2"
}

start "$P/1-red.png" || e2e_done
check "the first picture is shown" title_wait "$WID" "$T1"
for row in "Right|$T2" "Right|$T3" "Left|$T2" "End|$T4" "Right|$T4" "Home|$T1" "Left|$T1" \
           "Down|$T2" "Up|$T1" "space|$T2" "BackSpace|$T1" "Next|$T2" "Prior|$T1" \
           "alt+End|$T4" "alt+Home|$T1" "shift+Right|$T1"; do
  step "${row%%|*}" "${row#*|}"
done
press Tab
step Right "$T2"
press Tab Tab
step Left "$T1"
before=$(loads)
press Home; sleep 0.3
check_eq "Home on the first file reloads nothing" "$(loads)" "$before"

step equal "Vimago - 1-red.png (300 x 200) 300%"
step minus "Vimago - 1-red.png (300 x 200) 200%"
step ctrl+0 "Vimago - 1-red.png (300 x 200) 100%"
step b "$T1"
step ctrl+KP_0 "Vimago - 1-red.png (300 x 200) 100%"
# each from 100 %: "plus" is Shift with the equal key, "ctrl+plus" Control
# and Shift with it
for row in "equal|133" "plus|133" "KP_Add|133" "ctrl+plus|133" "minus|67" "KP_Subtract|67" "ctrl+minus|67"; do
  step "${row%%|*}" "Vimago - 1-red.png (300 x 200) ${row#*|}%"
  step ctrl+0 "Vimago - 1-red.png (300 x 200) 100%"
done
xdotool mousemove --window "$WID" 480 270
# click 4 is the wheel turned up, away from the user
for row in "4|up|in|133" "5|down|out|67"; do
  IFS='|' read -r button turn way zoom <<<"$row"
  xdotool keydown ctrl click "$button" keyup ctrl
  check "Control with the wheel turned $turn zooms $way" title_wait "$WID" "Vimago - 1-red.png (300 x 200) $zoom%"
  step ctrl+0 "Vimago - 1-red.png (300 x 200) 100%"
done
xdotool keydown ctrl click 4 click 4 keyup ctrl
check "two clicks up are two steps in" title_wait "$WID" "Vimago - 1-red.png (300 x 200) 200%"
xdotool click 5
sleep 0.2
check_eq "the wheel alone does not zoom" "$(window_title "$WID")" "Vimago - 1-red.png (300 x 200) 200%"
step b "$T1"

step ctrl+r "Vimago - 1-red.png (200 x 300) 180%"
step ctrl+r "$T1"
step ctrl+r "Vimago - 1-red.png (200 x 300) 180%"
step ctrl+r "$T1"
step ctrl+shift+r "Vimago - 1-red.png (200 x 300) 180%"
step ctrl+shift+r "$T1"

press ctrl+shift+c; sleep 0.3
check_eq "Control+Shift+c leaves the path on the clipboard" "$(xclip -o -selection clipboard 2>/dev/null)" "$P/1-red.png"
for t in UTF8_STRING text/plain TEXT; do
  check_eq "the path is offered as $t" "$(xclip -o -selection clipboard -t "$t" 2>/dev/null)" "$P/1-red.png"
done
press ctrl+c; sleep 0.3
xclip -o -selection clipboard -t image/png >"$E2E_TMP/clip" 2>/dev/null
check "Control+c leaves the file's bytes on the clipboard" cmp -s "$E2E_TMP/clip" "$P/1-red.png"

step Right "$T2"
press n
check "n on a small picture shows it at 100%" title_wait "$WID" "Vimago - 2-small.jpg (640 x 480) 100%"
sleep 0.3
check_eq "and sizes the window to it" "$(window_size "$WID")" 640x480
step Right "Vimago - 3-large.png (2400 x 1600) 27%"
# the green middle of the picture, not its blue top left corner
middle_green() { window_shot "$WID" "$E2E_TMP/shot.png" && near "$(pixel "$E2E_TMP/shot.png" 320 240)" 0,255,0; }
step ctrl+0 "Vimago - 3-large.png (2400 x 1600) 100%"
check "Control+0 keeps the middle of the picture in the middle of the window" until_true 5 middle_green
press b n
sleep 0.5
check_eq "n on a large picture sizes the window to the screen" "$(window_size "$WID")" 1920x1080

press F11
check "F11 enters fullscreen" window_state_wait "$WID" _NET_WM_STATE_FULLSCREEN
press f
check "f leaves it" window_state_wait "$WID" '!_NET_WM_STATE_FULLSCREEN'
xdotool mousemove --window "$WID" 300 300 click --repeat 2 --delay 80 1
check "a double click enters fullscreen" window_state_wait "$WID" _NET_WM_STATE_FULLSCREEN
xdotool mousemove --window "$WID" 300 300 click --repeat 2 --delay 80 1
check "the next double click leaves it" window_state_wait "$WID" '!_NET_WM_STATE_FULLSCREEN'

press super+q ctrl+alt+q
sleep 0.3
check "Super+q and Control+Alt+q do not close" kill -0 "$VIEWER_PID"
press s Escape
sleep 0.3
check_eq "Escape writes its line" "$(grep -c '^Esc !!!!$' "$E2E_TMP/v.err")" 1
check "Escape with a panel open keeps the window" kill -0 "$VIEWER_PID"
press Escape
viewer_exit_wait
check_eq "the second Escape closes with status 0" "$VIEWER_STATUS" 0
check_eq "each Escape writes its line" "$(grep -c '^Esc !!!!$' "$E2E_TMP/v.err")" 2

# Control+c offers the bytes under the file's own image type; a WebP file,
# whose type the toolkit's clipboard cannot hand over, under none.
convert -size 64x48 xc:'#ff8800' "$E2E_TMP/c d.webp"
convert -size 64x48 xc:'#0088ff' "$E2E_TMP/c.tif"
start "$E2E_TMP/c d.webp" "$E2E_TMP/c.tif" "$P/2-small.jpg"
for i in $(seq 100); do [[ $(window_title "$WID") == "Vimago - c d.webp "* ]] && break; sleep 0.05; done
press ctrl+c; sleep 0.3
check_eq "Control+c on a WebP file offers no image type" "$(xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -c '^image/')" 0
press Right
for row in "c.tif|image/tiff" "2-small.jpg|image/jpeg"; do
  file=${row%%|*} type=${row#*|}
  for i in $(seq 100); do [[ $(window_title "$WID") == "Vimago - $file "* ]] && break; sleep 0.05; done
  press ctrl+c; sleep 0.3
  check_eq "Control+c on $file offers $type" "$(xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep '^image/')" "$type"
  xclip -o -selection clipboard -t "$type" >"$E2E_TMP/clip" 2>/dev/null
  src=$E2E_TMP/$file; [ -e "$src" ] || src=$P/$file
  check "... with the file's bytes" cmp -s "$E2E_TMP/clip" "$src"
  press Right
done
stop

# A file too big for the clipboard is refused at once, with a line saying
# so; the window goes on answering.
convert -size 64x48 xc:'#00ff88' "$E2E_TMP/huge.png"
truncate -s 300M "$E2E_TMP/huge.png"
start "$E2E_TMP/huge.png" "$P/2-small.jpg"
for i in $(seq 100); do [[ $(window_title "$WID") == "Vimago - huge.png "* ]] && break; sleep 0.05; done
press ctrl+c; press Right
check "... and the next key is answered at once" title_wait "$WID" "$T2"
check "Control+c on a 300 MiB file is refused with a line" grep -qF "Can not copy $E2E_TMP/huge.png: it is 300 MiB, more than the 256 MiB the clipboard takes." "$E2E_TMP/v.err"
stop

# A picture rewritten from outside is shown again at its zoom; a move on
# before it is shown again leaves that zoom behind: the next picture opens
# at its own best fit, and so does the rewritten one when it comes back.
R=$E2E_TMP/reload
mkdir -p "$R"
convert -size 6000x4000 gradient:'#204060-#c0a080' -compress zip "$E2E_TMP/big.tif"
cp "$E2E_TMP/big.tif" "$R/a-big.tif"
convert -size 300x200 xc:'#ff0000' "$R/b-small.png"
TB="Vimago - a-big.tif (6000 x 4000)"
TS="Vimago - b-small.png (300 x 200) 270%"
rewrites() { grep -c "Rewritten, shown again: $R/a-big.tif" "$E2E_TMP/v.err"; }
start "$R/a-big.tif"
title_wait "$WID" "$TB 14%"
conclusive=
for try in 1 2 3; do
  step equal "$TB 20%"
  step equal "$TB 33%"
  lines=$(wc -l <"$E2E_TMP/v.out")
  before=$(rewrites)
  cp "$E2E_TMP/big.tif" "$R/a-big.tif"
  for i in $(seq 1000); do [ "$(rewrites)" -gt "$before" ] && break; sleep 0.01; done
  press Right
  for i in $(seq 200); do [[ $(window_title "$WID") == "Vimago - b-small.png "* ]] && break; sleep 0.05; done
  # the rewritten picture laid out again before the key: try again
  if [ "$(rewrites)" -gt "$before" ] && ! tail -n +$((lines + 1)) "$E2E_TMP/v.out" | grep -q "image  : 6000 4000"; then
    conclusive=1
    break
  fi
  echo "# the rewritten picture was shown again before Right (try $try)"
  press Left
  title_wait "$WID" "$TB 14%" >/dev/null 2>&1
done
check "Right is pressed while the rewritten picture is decoded again" test -n "$conclusive"
check "the next picture opens at its own best fit" title_wait "$WID" "$TS"
sleep 0.3
check_eq "and stays there" "$(window_title "$WID")" "$TS"
step Left "$TB 14%"
sleep 0.3
check_eq "the rewritten picture, back, is at its own best fit" "$(window_title "$WID")" "$TB 14%"
stop

for key in q ctrl+q; do
  start "$P/1-red.png" || continue
  press "$key"
  viewer_exit_wait
  check_eq "$key closes with status 0" "$VIEWER_STATUS" 0
done

e2e_done
