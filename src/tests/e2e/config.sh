#!/usr/bin/env bash
# Two windows on one configuration file, as a user has them: a setting
# changed in the panel of one stays on disk when the other changes
# another, and each window takes what the other saved (its panel shows it:
# the next step of a spinner starts from the other's value). A program
# writing the file meanwhile is taken in the same way.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
trap 'kill "${PID_A:-}" "${PID_B:-}" 2>/dev/null; x_stop; rm -rf "$E2E_TMP"' EXIT
x_start 1920x1080x24
export EINA_LOG_LEVELS=vimago:3 ELM_SCALE=1.0

P=$E2E_TMP/pics
mkdir -p "$P"
convert -size 1920x1080 xc:white "$P/a-white.png"

CFG() { echo "$HOME/.config/vimago/config/base.cfg"; }
# cfg FIELD: the field's value in the configuration file, as the toolkit's
# own eet tool decodes it.
cfg() { eet -d "$(CFG)" config 2>/dev/null | sed -n "s/^ *value \"$1\" [a-z]*: \(.*\);$/\1/p"; }
# cfg_wait FIELD VALUE: the file holds the value (a click takes a moment to arrive).
cfg_wait() {
  value_wait "$2" cfg "$1" && return 0
  echo "$1 is '$(cfg "$1")'" >&2
  return 1
}

# start NAME: a viewer on the picture, its window in WID_NAME and its
# process in PID_NAME (found by its own process: the other window is
# already there).
start() {
  local i wid=
  viewer_start "$E2E_TMP/$1" "$P/a-white.png"
  for i in $(seq 200); do
    wid=$(xdotool search --onlyvisible --pid "$VIEWER_PID" 2>/dev/null | head -n1)
    [ -n "$wid" ] && break
    sleep 0.05
  done
  [ -n "$wid" ] || { not_ok "a window opens for $1"; e2e_done; }
  printf -v "WID_$1" %s "$wid"
  printf -v "PID_$1" %s "$VIEWER_PID"
  title_wait "$wid" "Vimago - a-white.png (1920 x 1080) 50%"
}
# in WID COMMAND...: the window raised and focused, then xdotool's command.
in_window() {
  local wid=$1; shift
  xdotool windowactivate --sync "$wid" >/dev/null 2>&1
  "$@"
}
# click WID X Y, in the window's own coordinates.
click() { xdotool windowactivate --sync "$1" >/dev/null 2>&1; xdotool mousemove --window "$1" "$2" "$3" click 1; }
# Where the settings column is in a 960x540 window: it is shown when its
# place is dark.
settings_shown() {
  window_shot "$1" "$E2E_TMP/shot.png"
  ! near "$(pixel "$E2E_TMP/shot.png" 100 440)" 255,255,255
}
settings_open() {
  local i
  in_window "$1" press s
  for i in $(seq 40); do settings_shown "$1" && return 0; sleep 0.05; done
  return 1
}
# The panel's places (as e2e_panels uses them): the duration's right arrow,
# the "Fullscreen at startup" and "Play animated images" checks.
DURATION_UP="205 350" FULLSCREEN="32 219" ANIMATED="32 306"

home_new
start A
start B
check "A's settings panel opens" settings_open "$WID_A"
check "B's settings panel opens" settings_open "$WID_B"

# shellcheck disable=SC2086
click "$WID_A" $DURATION_UP
check "A's duration step is on disk" cfg_wait duration_controls 11
# shellcheck disable=SC2086
click "$WID_B" $FULLSCREEN
check "B's fullscreen check is on disk" cfg_wait fullscreen_startup 1
check_eq "and A's duration stayed there" "$(cfg duration_controls)" 11

# B took A's duration: its spinner steps on from 11.
# shellcheck disable=SC2086
click "$WID_B" $DURATION_UP
check "B's duration step starts from A's value" cfg_wait duration_controls 12
check_eq "and B's fullscreen stayed" "$(cfg fullscreen_startup)" 1
# A took both of B's: its spinner steps on from 12, and its next check
# keeps B's fullscreen.
# shellcheck disable=SC2086
click "$WID_A" $DURATION_UP
check "A's duration step starts from B's value" cfg_wait duration_controls 13
# shellcheck disable=SC2086
click "$WID_A" $ANIMATED
check "A's animated check is on disk" cfg_wait play_animated 0
check_eq "with B's fullscreen kept" "$(cfg fullscreen_startup)" 1

# Another program writes the file: the windows take its value, and their
# next changes keep it.
"$CFGTOOL" slideshow_delay=6 duration_controls=3
check_eq "the program's delay is on disk" "$(cfg slideshow_delay)" 6
# shellcheck disable=SC2086
click "$WID_B" $DURATION_UP
check "B's duration step starts from the program's value" cfg_wait duration_controls 4
# shellcheck disable=SC2086
click "$WID_A" $FULLSCREEN
check "A's fullscreen check is on disk" cfg_wait fullscreen_startup 0
check_eq "the program's delay stayed through both windows' saves" "$(cfg slideshow_delay)" 6
check_eq "and so did the rest" "$(cfg duration_controls) $(cfg play_animated)" "4 0"
check "no temporary file is left" not compgen -G "$(CFG).tmp*"

# Both windows close with the file as it is: nothing of theirs is written
# again on the way out.
before=$(md5sum <"$(CFG)")
kill "$PID_A" "$PID_B" 2>/dev/null
wait "$PID_A" "$PID_B" 2>/dev/null
check_eq "closing writes nothing" "$(md5sum <"$(CFG)")" "$before"

e2e_done
