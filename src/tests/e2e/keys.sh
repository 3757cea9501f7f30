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
convert -size 2400x1600 xc:'#0000ff' "$P/3-large.png"
convert -size 200x300 xc:'#00ff00' "$P/4-green.png"
T1="Vimago - 1-red.png (300 x 200) 270%"
T2="Vimago - 2-small.jpg (640 x 480) 112%"
T3="Vimago - 3-large.png (2400 x 1600) 33%"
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
step b "$T1"
xdotool mousemove --window "$WID" 480 270
xdotool keydown ctrl click 5 keyup ctrl
check "Control with the wheel down zooms in" title_wait "$WID" "Vimago - 1-red.png (300 x 200) 300%"
xdotool keydown ctrl click 4 click 4 keyup ctrl
check "Control with the wheel up zooms out" title_wait "$WID" "Vimago - 1-red.png (300 x 200) 133%"
xdotool click 4
sleep 0.2
check_eq "the wheel alone does not zoom" "$(window_title "$WID")" "Vimago - 1-red.png (300 x 200) 133%"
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
step Right "Vimago - 3-large.png (2400 x 1600) 26%"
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

for key in q ctrl+q; do
  start "$P/1-red.png" || continue
  press "$key"
  viewer_exit_wait
  check_eq "$key closes with status 0" "$VIEWER_STATUS" 0
done

e2e_done
