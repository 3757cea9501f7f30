#!/usr/bin/env bash
# The overlay controls, the zoom popout and the context menu, driven by the
# pointer as a user drives them, on a folder of real pictures.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1920x1080x24
export EINA_LOG_LEVELS=vimago:3

P=$E2E_TMP/pics
mkdir -p "$P"
convert -size 300x200 xc:'#ff0000' "$P/1-red.png"
convert -size 640x480 plasma:fractal -seed 5 "$P/2-small.jpg"
convert -size 200x300 xc:'#00ff00' "$P/3-green.png"
T1="Vimago - 1-red.png (300 x 200) 270%"
T2="Vimago - 2-small.jpg (640 x 480) 113%"
T3="Vimago - 3-green.png (200 x 300) 180%"
HIDE=2 # duration_controls of these runs, in seconds

# Where the theme puts each control at scale 1.0: a row of 547 pixels
# centred at the bottom, 26 pixels up; x of each centre from the row's left.
declare -A COL=([prev]=20 [next]=64 [rotleft]=125 [rotright]=169 [zoomout]=230 [zoomval]=304
                [zoomin]=378 [fullscreen]=439 [menu]=483 [close]=527)
# at NAME [DX DY]: the window coordinates of a control's centre.
at() {
  local size w h
  size=$(window_size "$WID"); w=${size%x*}; h=${size#*x}
  echo $(( (w - 547) / 2 + ${COL[$1]} + ${2:-0} )) $(( h - 47 + ${3:-0} ))
}
point() { xdotool mousemove --window "$WID" "$@"; }
# wiggle X Y: a small motion there, as a hand makes.
wiggle() { point "$1" "$2"; sleep 0.05; point $(( $1 + 3 )) $(( $2 + 2 )); sleep 0.05; }
click_at() { point "$@"; sleep 0.15; xdotool click 1; }
click_on() { click_at $(at "$@"); }
press() { xdotool key --clearmodifiers "$@"; }

# A pixel of the bar, left of the first button, where the picture is red.
bar_pixel() {
  window_shot "$WID" "$E2E_TMP/shot.png"
  local x y
  read -r x y < <(at prev -23 0)
  pixel "$E2E_TMP/shot.png" "$x" "$y"
}
bar_shown() { not near "$(bar_pixel)" 255,0,0; }
bar_hidden() { near "$(bar_pixel)" 255,0,0; }

start() {
  home_new
  "$CFGTOOL" duration_controls=$HIDE
  viewer_start "$E2E_TMP/v" "$@"
  WID=$(window_wait) || { not_ok "a window opens"; return 1; }
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  [ "$1" = "$P/1-red.png" ] && { title_wait "$WID" "$T1" >/dev/null 2>&1 || true; }
  sleep 0.3
}

start "$P/1-red.png" || e2e_done
check "the controls are hidden at the start" bar_hidden
wiggle 300 200
check "a motion shows them" until_true 1 bar_shown
sleep $(( HIDE - 1 ))
check "they stay up until the delay is over" bar_shown
check "and are gone $HIDE seconds after the last motion" until_true 2 bar_hidden

wiggle 300 200
wiggle 320 210
check "a motion brings them back" until_true 1 bar_shown
point $(at next)
sleep $(( HIDE + 1 ))
check "they stay while the pointer rests on a control" bar_shown
check "the theme reports the pointer on the control" grep -qx "stop fade" "$E2E_TMP/v.out"
wiggle 300 200
check "leaving the control is reported" out_wait "$E2E_TMP/v.out" "start fade"
check "and they hide after the delay" until_true $(( HIDE + 2 )) bar_hidden

# Each button does its action; a click leaves the keys working.
wiggle 300 200
until_true 1 bar_shown
click_on prev
sleep 0.3
check_eq "previous on the first picture does nothing" "$(window_title "$WID")" "$T1"
click_on next
check "next shows the next picture" title_wait "$WID" "$T2"
click_on prev
check "previous shows the one before" title_wait "$WID" "$T1"
press Right
check "the keys still work after a click on a button" title_wait "$WID" "$T2"
press End
title_wait "$WID" "$T3" >/dev/null
click_on next
sleep 0.3
check_eq "next on the last picture does nothing" "$(window_title "$WID")" "$T3"
press Home
title_wait "$WID" "$T1" >/dev/null

click_on zoomin
check "zoom in takes the next rung" title_wait "$WID" "Vimago - 1-red.png (300 x 200) 300%"
click_on zoomout
check "zoom out the rung below" title_wait "$WID" "Vimago - 1-red.png (300 x 200) 200%"
press b
title_wait "$WID" "$T1" >/dev/null
click_on rotleft
check "rotate left turns the picture" title_wait "$WID" "Vimago - 1-red.png (200 x 300) 180%"
click_on rotright
check "rotate right turns it back" title_wait "$WID" "$T1"

# The popout: opened on the zoom value, 100% picked in best fit.
click_on zoomval
check "the zoom value opens the popout" out_wait "$E2E_TMP/v.out" " *** zoomval cb"
sleep 0.4
window_shot "$WID" "$E2E_TMP/popout.png"
read -r zx zy < <(at zoomval 0 -85)
check "the popout's card is above the zoom value" not near "$(pixel "$E2E_TMP/popout.png" "$zx" "$zy")" 255,0,0
# its rows, 26 pixels each, end 18 pixels above the button: 100% is the fourth from the bottom
click_on zoomval 0 $(( -20 - 18 - 13 - 3 * 26 ))
check "picking 100% in best fit gives 100%" title_wait "$WID" "Vimago - 1-red.png (300 x 200) 100%"
press b
check "the keys work after the popout" title_wait "$WID" "$T1"
sleep 0.4
window_shot "$WID" "$E2E_TMP/popout.png"
check "which is closed" near "$(pixel "$E2E_TMP/popout.png" "$zx" "$zy")" 255,0,0

# The menu: under the menu button (kept inside the window), and at a right click.
wiggle 300 200
click_on menu
sleep 0.4
window_shot "$WID" "$E2E_TMP/menu.png"
read -r mx my < <(at menu -2 0)
check "the menu button opens the menu over the bar's end" not near "$(pixel "$E2E_TMP/menu.png" $(( mx + 60 )) $(( my - 60 )))" 255,0,0
wiggle 300 200
xdotool click 1
sleep 0.3
point 300 200
xdotool click 3
sleep 0.4
window_shot "$WID" "$E2E_TMP/menu.png"
check "a right click opens the menu at the pointer" not near "$(pixel "$E2E_TMP/menu.png" 330 215)" 255,0,0
check "which was not there before" near "$(pixel "$E2E_TMP/menu.png" 262 160)" 255,0,0
# rows of 28 pixels: Settings, Exif, Copy filename, Copy file
printf '' | xclip -selection clipboard
click_at 340 $(( 200 + 2 * 28 + 14 ))
sleep 0.4
check_eq "Copy filename puts the path on the clipboard" "$(xclip -o -selection clipboard 2>/dev/null)" "$P/1-red.png"
window_shot "$WID" "$E2E_TMP/menu.png"
check "and closes the menu" near "$(pixel "$E2E_TMP/menu.png" 330 215)" 255,0,0

# The panels from the menu: one at a time.
point 300 200; xdotool click 3; sleep 0.3
click_at 340 214
sleep 0.6
window_shot "$WID" "$E2E_TMP/panel.png"
check "Settings shows the settings panel" not near "$(pixel "$E2E_TMP/panel.png" 200 300)" 255,0,0
point 450 200; xdotool click 3; sleep 0.3
click_at 490 $(( 200 + 28 + 14 ))
sleep 0.6
window_shot "$WID" "$E2E_TMP/panel.png"
check "Exif shows the EXIF panel" not near "$(pixel "$E2E_TMP/panel.png" 700 300)" 255,0,0
check "and hides the settings panel" near "$(pixel "$E2E_TMP/panel.png" 200 300)" 255,0,0
press Escape
sleep 0.6
window_shot "$WID" "$E2E_TMP/panel.png"
check "the keys still work after the menu: Escape hides the panel" near "$(pixel "$E2E_TMP/panel.png" 700 300)" 255,0,0

# Fullscreen from its button; the pointer goes with the controls.
wiggle 300 200
click_on fullscreen
check "the fullscreen button enters fullscreen" window_state_wait "$WID" _NET_WM_STATE_FULLSCREEN
until_true 2 [ "$(window_size "$WID")" = 1920x1080 ]
wiggle 600 400
check_eq "the pointer shows while the controls are up" "$(pointer_blank && echo blank || echo shown)" shown
check "in fullscreen the pointer is blanked when they hide" until_true $(( HIDE + 2 )) pointer_blank
xdotool click 1
press Right
check "a click on the blanked picture leaves the keys working" title_wait "$WID" "Vimago - 2-small.jpg (640 x 480) 225%"
press Left
title_wait "$WID" "Vimago - 1-red.png (300 x 200) 540%" >/dev/null
wiggle 620 420
check "and comes back on motion" until_true 1 not pointer_blank
click_on fullscreen
check "the button leaves fullscreen" window_state_wait "$WID" '!_NET_WM_STATE_FULLSCREEN'

until_true 2 [ "$(window_size "$WID")" = 960x540 ]
wiggle 300 200
click_on close
viewer_exit_wait
check_eq "the close button exits with status 0" "$VIEWER_STATUS" 0

# With nothing to show, every control still answers and nothing goes wrong.
mkdir -p "$E2E_TMP/empty"
start "$E2E_TMP/empty" && {
  wiggle 300 200
  until_true 1 bar_shown
  for c in prev next rotleft rotright zoomout zoomin; do click_on "$c"; sleep 0.15; done
  click_on zoomval
  sleep 0.3
  click_on zoomval 0 $(( -20 - 18 - 13 - 3 * 26 ))
  sleep 0.3
  for row in 2 3; do
    point 300 200; xdotool click 3; sleep 0.3
    click_at 340 $(( 200 + row * 28 + 14 )); sleep 0.2
  done
  check_eq "with no picture the title stays" "$(window_title "$WID")" "Vimago"
  check "and no error or warning is logged" not grep -qE '^(ERR|WRN|CRI)<[0-9]+>:vimago' "$E2E_TMP/v.err"
  click_on close
  viewer_exit_wait
  check_eq "the close button still closes with status 0" "$VIEWER_STATUS" 0
}

# Closing the window while the timer, the popout or the menu is pending.
for what in timer popout menu; do
  start "$P/1-red.png" || continue
  wiggle 300 200
  case $what in
    popout) click_on zoomval ;;
    menu) point 300 200; xdotool click 3 ;;
  esac
  sleep 0.3
  window_close "$WID"
  viewer_exit_wait
  check_eq "closing with the $what pending exits with status 0" "$VIEWER_STATUS" 0
done

# The menu and the zoom list under the hand: Escape closes them first, a
# second click on the menu button closes its menu, a motion over them holds
# the hide, a click on the lit entry closes the list.
start "$P/1-red.png" && {
  menu_open() { not near "$(pixel_now "$@")" 255,0,0; }
  pixel_now() { window_shot "$WID" "$E2E_TMP/m.png"; pixel "$E2E_TMP/m.png" "$1" "$2"; }
  point 300 200; xdotool click 3; sleep 0.4
  check "a right click opens the menu" menu_open 340 214
  press Escape
  sleep 0.3
  check "Escape closes the open menu" not menu_open 340 214
  check "and leaves the viewer open" kill -0 "$VIEWER_PID"

  wiggle 300 200
  until_true 1 bar_shown
  printf 'mark' | xclip -selection clipboard
  click_on menu
  sleep 0.4
  read -r mx my < <(at menu)
  check "the menu button opens the menu above itself" menu_open $(( mx + 30 )) $(( my - 40 ))
  click_on menu
  sleep 0.4
  check "a second click on the button closes it" not menu_open $(( mx + 30 )) $(( my - 40 ))
  check_eq "and picks nothing" "$(xclip -o -selection clipboard 2>/dev/null)" mark

  point 300 200; xdotool click 3; sleep 0.3
  for i in $(seq $(( HIDE * 5 + 5 ))); do point $(( 320 + i % 2 * 20 )) $(( 214 + i % 3 * 28 )); sleep 0.2; done
  check "a pointer moving over the menu keeps it open past the delay" menu_open 340 214
  press Escape
  sleep 0.3

  # the list opens with Best fit lit; Right acts, Escape closes and keeps it lit
  read -r zx zy < <(at zoomval 0 $(( -20 - 18 - 13 )))
  lit() { ! near "$(pixel_now $(( zx - 40 )) "$zy")" 24,26,31 && ! near "$(pixel_now $(( zx - 40 )) "$zy")" 255,0,0; }
  wiggle 300 200
  click_on zoomval
  sleep 0.4
  window_shot "$WID" "$E2E_TMP/list.png"
  [ -n "${CONTROLS_SHOTS:-}" ] && cp "$E2E_TMP/list.png" "$CONTROLS_SHOTS/list.png"
  check "Best fit is lit in the open list" lit
  press Right
  check "with the list open the keys act" title_wait "$WID" "$T2"
  press Left
  title_wait "$WID" "$T1" >/dev/null
  press Escape
  sleep 0.4
  check "Escape closes the list" not near "$(pixel_now "$zx" $(( zy - 60 )))" 24,26,31
  check "and leaves the viewer open" kill -0 "$VIEWER_PID"
  click_on zoomval
  sleep 0.4
  check "the lit entry stays lit after Escape" lit
  for i in $(seq $(( HIDE * 5 + 5 ))); do point $(( zx - 20 + i % 2 * 10 )) $(( zy - 30 - i % 4 * 20 )); sleep 0.2; done
  check "a pointer moving over the list keeps it open past the delay" lit
  click_at "$zx" "$zy"
  sleep 0.4
  check "a click on the lit entry closes the list" not lit

  # the zoom value holds the controls like a button
  point $(at zoomval); sleep 0.1; point $(at zoomval 3 1)
  sleep $(( HIDE + 1 ))
  check "the bar stays while the pointer rests on the zoom value" bar_shown
  # leaving the window straight from a button arms the hide
  point $(at next); sleep 0.1; point $(at next 2 1); sleep 0.3
  xdotool mousemove 1910 1070
  check "after leaving the window from a button the bar hides" until_true $(( HIDE + 3 )) bar_hidden
  stop_viewer() { kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null; }
  stop_viewer
}

# Leaving fullscreen with F11 while the pointer is blanked shows it again.
start "$P/1-red.png" && {
  press F11
  window_state_wait "$WID" _NET_WM_STATE_FULLSCREEN
  wiggle 600 400
  until_true $(( HIDE + 2 )) pointer_blank
  press F11
  window_state_wait "$WID" '!_NET_WM_STATE_FULLSCREEN'
  sleep 0.3
  check "after F11 the normal window shows the pointer unmoved" not pointer_blank
  kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null
}

# Small windows, both panels open: the narrower row's buttons are whole
# and answer clicks (rows of 442 and 172 pixels, centred).
for row in "500 320 442 next:64 close:422" "200 150 172 next:64 close:152"; do
  read -r ww wh rw b1 b2 <<<"$row"
  start "$P/1-red.png" || continue
  xdotool windowsize --sync "$WID" "$ww" "$wh"
  sleep 0.4
  press s e
  sleep 0.5
  read -r w h < <(window_size "$WID" | tr x ' ')
  wiggle 5 5
  until_true 1 true
  sleep 0.4
  click_at $(( (w - rw) / 2 + ${b1#*:} )) $(( h - 47 ))
  check "at ${ww}x$wh with both panels the next button answers" \
    until_true 3 eval '[[ "$(window_title "$WID")" == "Vimago - 2-small.jpg "* ]]'
  wiggle 5 5
  click_at $(( (w - rw) / 2 + ${b2#*:} )) $(( h - 47 ))
  check "and so does close" viewer_exit_wait
done

# A window too low for the whole zoom list: it opens inside the window and
# scrolls, its lit entry in view.
start "$P/1-red.png" && {
  xdotool windowsize --sync "$WID" 700 260
  sleep 0.4
  wiggle 300 100
  until_true 1 bar_shown
  read -r zx zy < <(at zoomval)
  window_shot "$WID" "$E2E_TMP/low0.png"
  click_on zoomval
  sleep 0.5
  window_shot "$WID" "$E2E_TMP/low.png"
  # the window's top row as it was, the card just under it
  check "the list's card ends inside the window" \
    near "$(pixel "$E2E_TMP/low.png" $(( zx - 40 )) 1)" "$(pixel "$E2E_TMP/low0.png" $(( zx - 40 )) 1)"
  check "and fills the room up to it" near "$(pixel "$E2E_TMP/low.png" $(( zx - 40 )) 30)" 24,26,31
  check "and opens above the zoom value" not near "$(pixel "$E2E_TMP/low.png" "$zx" $(( zy - 60 )))" 255,0,0
  click_at "$zx" $(( zy - 20 - 18 - 13 ))
  sleep 0.4
  window_shot "$WID" "$E2E_TMP/low.png"
  check "its lit entry is in view and closes it" near "$(pixel "$E2E_TMP/low.png" "$zx" $(( zy - 60 )))" 255,0,0
  kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null
}

e2e_done
