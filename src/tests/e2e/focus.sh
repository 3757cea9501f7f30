#!/usr/bin/env bash
# Where the keys go with a side panel open: a table of cases, each a fresh
# viewer, a panel, a widget given the focus by a click, and keys pressed as
# a user presses them. A key that a text widget of a panel takes stays
# there; every other key reaches the viewer's bindings.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1920x1080x24
export EINA_LOG_LEVELS=vimago:3 ELM_SCALE=1.0

P=$E2E_TMP/pics
mkdir -p "$P"
convert -size 1920x1080 xc:white "$P/a-white.png"
convert -size 1920x1080 xc:white -fill '#3060c0' -draw 'rectangle 800,0 1120,1080' "$P/b-photo.jpg"
exiftool -q -overwrite_original -ExifImageWidth=1920 -ExifImageHeight=1080 -GPSLatitudeRef=N \
  -GPSLatitude=48.8584 "$P/b-photo.jpg"
convert -size 1920x1080 xc:white "$P/c-white.png"
TA="Vimago - a-white.png (1920 x 1080) 50%"
TB="Vimago - b-photo.jpg (1920 x 1080) 50%"
TC="Vimago - c-white.png (1920 x 1080) 50%"

CFG() { echo "$HOME/.config/vimago/config/base.cfg"; }
cfg() { eet -d "$(CFG)" config 2>/dev/null | sed -n "s/^ *value \"$1\" [a-z]*: \(.*\);$/\1/p"; }
cfg_wait() {
  local i
  for i in $(seq 40); do [ "$(cfg "$1")" = "$2" ] && return 0; sleep 0.05; done
  return 1
}
press() { xdotool key --clearmodifiers "$@"; }
click() { xdotool mousemove --window "$WID" "$1" "$2"; sleep 0.1; xdotool click 1; }
# within SECONDS COMMAND...: the command succeeds within that time.
within() {
  local end=$((SECONDS + $1)); shift
  while ! "$@"; do [ $SECONDS -ge $end ] && return 1; sleep 0.1; done
}
clip_is() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }
offered() { xclip -o -selection clipboard -t TARGETS 2>/dev/null | grep -q "$1"; }
# slowly KEYS...: one key every 250 ms, a normal typing pace.
slowly() { local k; for k in "$@"; do press "$k"; sleep 0.25; done; }

# A fresh viewer on the middle picture, in a new home.
fresh() {
  home_new
  viewer_start "$E2E_TMP/v" "$P/b-photo.jpg"
  WID=$(window_wait) || { not_ok "a window opens"; return 1; }
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  title_wait "$WID" "$TB" >/dev/null
}
stop() { kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null; }

# Where things are in the 960x540 window: a check of the settings (the
# fullscreen one), the value of the width spinner, the arrows of the
# duration's spinner, a radio (date), the first EXIF row, the exposure
# time's value, the picture.
CHECK="32 219" SPIN_VALUE="119 149" ROW="860 75" LESS="34 350" MORE="205 350" RADIO="120 394"
VALUE="780 127" PICTURE="480 300"
# panel_in X Y: the pixel there, at the far edge of a panel that slides in,
# is the panel's, and two shots in a row are the same: the panel is in
# place (an EXIF panel is filled before it slides, however long that takes).
panel_in() {
  window_shot "$WID" "$E2E_TMP/shot1.png" 2>/dev/null || return 1
  near "$(pixel "$E2E_TMP/shot1.png" "$1" "$2")" 35,36,42 || return 1
  window_shot "$WID" "$E2E_TMP/shot2.png" 2>/dev/null || return 1
  compare -metric AE "$E2E_TMP/shot1.png" "$E2E_TMP/shot2.png" null: 2>/dev/null
}
# The panel to open and the widget to focus, in the ways a user does.
open_panel() {
  case $1 in
    settings) press s ;;
    exif) press e ;;
    # the sequence that once left the keys dead: settings, a key, the menu's Exif
    menu-exif)
      press s; sleep 0.4; press Right; title_wait "$WID" "$TC" >/dev/null; press Left
      title_wait "$WID" "$TB" >/dev/null
      xdotool mousemove --window "$WID" 480 200; sleep 0.1; xdotool click 3; sleep 0.4
      click 520 $(( 200 + 28 + 14 )) ;;
  esac
  case $1 in
    settings) within 10 panel_in 233 455 ;;
    *) within 10 panel_in 686 455 ;;
  esac || echo "# the $1 panel did not come" >&2
}
focus_on() {
  case $1 in
    none) ;;
    check) click $CHECK ;;
    less) click $LESS ;;
    more) click $MORE ;;
    radio) click $RADIO ;;
    # a key that selects first, at a user's pace: the focus must stay in
    # the row after it
    row) click $ROW; sleep 0.2; press shift+End ;;
    # one click in a value, one on the picture: the keys are the viewer's
    value-picture) click $VALUE; sleep 0.3; click $PICTURE ;;
  esac
  sleep 0.3
}
# expect WHAT: what the last key did; "+" joins what else must hold then
# (a setting on disk: the key did not reach the widget clicked before).
expect() {
  local want
  for want in ${1//+/ }; do
    case $want in
      next) title_wait "$WID" "$TC" ;;
      previous) title_wait "$WID" "$TA" ;;
      closed) viewer_exit_wait ;;
      stays) sleep 0.6; kill -0 "$VIEWER_PID" && [ "$(window_title "$WID")" = "$TB" ] ;;
      *=*) sleep 0.3; [ "$(cfg "${want%=*}")" = "${want#*=}" ] ;;
    esac || return 1
  done
}

# panel | widget focused | key | what the key does (an EXIF row takes the
# keys that move in it or select, and refuses letters, which reach the viewer)
while IFS='|' read -r panel widget key want; do
  [ -z "$panel" ] && continue
  fresh || continue
  open_panel "$panel"
  focus_on "$widget"
  press "$key"
  check "$panel, focus on $widget: $key $want" expect "$want"
  stop
done <<'CASES'
settings|none|Right|next
settings|check|Right|next
settings|check|BackSpace|previous
settings|check|q|closed
exif|none|Left|previous
menu-exif|none|Right|next
menu-exif|none|q|closed
settings|less|space|next+duration_controls=9
settings|less|Right|next+duration_controls=9
settings|more|space|next+duration_controls=11
settings|check|space|next+fullscreen_startup=1
settings|radio|Left|previous+order=1
exif|row|shift+Left|stays
exif|row|Right|next
exif|row|BackSpace|previous
exif|row|Next|next
exif|row|Home|previous
exif|row|q|closed
exif|row|ctrl+q|closed
exif|value-picture|Right|next
exif|value-picture|Left|previous
CASES

# Escape hides the panel first, whatever has the focus, then closes.
for widget in none check; do
  fresh || continue
  open_panel settings
  focus_on "$widget"
  press Escape
  sleep 0.4
  check "settings, focus on $widget: Escape leaves the viewer open" kill -0 "$VIEWER_PID"
  press Escape
  check "and a second Escape closes it" viewer_exit_wait
done
fresh && {
  open_panel menu-exif
  press Escape
  sleep 0.4
  press Right
  check "after the menu's Exif, Escape hides the panel and the keys work" title_wait "$WID" "$TC"
  stop
}
fresh && {
  open_panel exif
  focus_on row
  press Escape
  sleep 0.4
  press Right
  check "Escape in a focused EXIF row hides the panel and the keys are back" title_wait "$WID" "$TC"
  stop
}

# Control+c in a focused EXIF row copies its text, not the picture.
fresh && {
  open_panel exif
  focus_on row
  press ctrl+a
  sleep 0.3
  press ctrl+c
  check "Control+c copies the row's selected text" within 2 clip_is 1920
  check "and no picture is offered" not offered image/
  press Escape
  sleep 0.5
  press ctrl+c
  check "with the panel gone Control+c copies the picture again" within 2 offered image/jpeg
  stop
}

# After an arrow's click and a key that went to the viewer, the next key
# is the viewer's too: the toolkit's focus does not move on the first into
# the panel, whose widget would take the second. A key that comes with the
# click (sent while the viewer is stopped, so that both wait in one batch)
# is the viewer's as well, not the arrow's.
for pace in user batch; do
  fresh || continue
  open_panel settings
  case $pace in
    user) focus_on less; press Right ;;
    batch)
      xdotool mousemove --window "$WID" $LESS; sleep 0.1
      kill -STOP "$VIEWER_PID"
      xdotool click 1 key --clearmodifiers Right
      kill -CONT "$VIEWER_PID" ;;
  esac
  title_wait "$WID" "$TC" >/dev/null
  press Left
  check "after the spinner's arrow ($pace), Right then Left both move" title_wait "$WID" "$TB"
  check "and the spinner took neither" cfg_wait duration_controls 9
  stop
done

# Control+a in a spinner's value selects it: what is typed then replaces it.
# A value typed without Return is kept by every way out of the window.
for way in Return ctrl+q Escape wm; do
  fresh || continue
  open_panel settings
  click 32 75
  cfg_wait custom_geometry 1
  click $SPIN_VALUE
  sleep 0.3
  press ctrl+a
  sleep 0.25
  slowly 7 2 0
  case $way in
    wm) window_close "$WID" ;;
    *) press "$way" ;;
  esac
  check "Control+a and 720 typed, then $way: the width is 720" cfg_wait cg_width 720
  stop
done

# A number typed into the width spinner at a normal pace stays there.
fresh && {
  open_panel settings
  click 32 75
  cfg_wait custom_geometry 1
  click $SPIN_VALUE
  sleep 0.3
  slowly 6 4 0
  check "while typing, no key reached the viewer" expect stays
  press Return
  check "Return stores the whole number" cfg_wait cg_width 640
  sleep 0.3
  press Right
  check "and the keys are the viewer's again" title_wait "$WID" "$TC"
  click $SPIN_VALUE
  sleep 0.3
  slowly BackSpace BackSpace q
  sleep 0.3
  check "BackSpace and q in the spinner stay there" kill -0 "$VIEWER_PID"
  check_eq "and the picture with them" "$(window_title "$WID")" "$TC"
  stop
}

e2e_done
