#!/usr/bin/env bash
# The settings and EXIF panels as a user meets them: keys and clicks in a
# real window, the configuration file decoded after every change, a restart
# that takes the new size and order, the EXIF rows of a photograph.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1920x1080x24
export EINA_LOG_LEVELS=vimago:3 ELM_SCALE=1.0

# A bright folder: a hidden panel leaves the picture white where it was.
P=$E2E_TMP/pics
mkdir -p "$P"
convert -size 1920x1080 xc:white "$P/a-white.png"
convert -size 1920x1080 xc:white -fill '#3060c0' -draw 'rectangle 800,0 1120,1080' "$P/b-photo.jpg"
exiftool -q -overwrite_original -ExifImageWidth=1920 -ExifImageHeight=1080 -ExposureTime=1/200 \
  '-DateTimeOriginal=2024:06:01 12:30:45' -FocalLength=35 -ColorSpace=sRGB \
  -GPSLatitudeRef=N -GPSLatitude=48.8584 -GPSLongitudeRef=E -GPSLongitude=2.2945 \
  -GPSAltitudeRef=0 -GPSAltitude=35 -GPSTimeStamp=12:30:45 -GPSSatellites=09 \
  -GPSImgDirectionRef=T -GPSMapDatum=WGS-84 -GPSDateStamp=2024:06:01 "$P/b-photo.jpg"
convert -size 1920x1080 xc:white "$P/c-white.png"
touch -d '2020-01-01' "$P/a-white.png"
touch -d '2021-01-01' "$P/b-photo.jpg"
touch -d '2022-01-01' "$P/c-white.png"
TA="Vimago - a-white.png (1920 x 1080) 50%"
TB="Vimago - b-photo.jpg (1920 x 1080) 50%"
TC="Vimago - c-white.png (1920 x 1080) 50%"

CFG() { echo "$HOME/.config/vimago/config/base.cfg"; }
# cfg FIELD: the field's value in the configuration file, as the toolkit's
# own eet tool decodes it.
cfg() { eet -d "$(CFG)" config 2>/dev/null | sed -n "s/^ *value \"$1\" [a-z]*: \(.*\);$/\1/p"; }
# cfg_wait FIELD VALUE: the file holds the value (a click takes a moment to arrive).
cfg_wait() {
  local i
  for i in $(seq 40); do
    [ "$(cfg "$1")" = "$2" ] && return 0
    sleep 0.05
  done
  return 1
}

start() {
  viewer_start "$E2E_TMP/v" "$@"
  WID=$(window_wait) || { not_ok "a window opens"; return 1; }
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
}
stop() { kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null; }
press() { xdotool key --clearmodifiers "$@"; }
click() { xdotool mousemove --window "$WID" "$1" "$2" click 1; }

# Where the panels are in a 960x540 window: the settings column on the left,
# the EXIF rows on the right. A panel is shown when its place is dark.
shown_at() {
  local png=$E2E_TMP/shot.png
  window_shot "$WID" "$png"
  ! near "$(pixel "$png" "$1" "$2")" 255,255,255
}
settings_shown() { shown_at 100 440; }
exif_shown() { shown_at 900 440; }
# wait_for COND...: the condition holds within a second (a panel slides).
wait_for() {
  local i
  for i in $(seq 20); do "$@" && return 0; sleep 0.05; done
  return 1
}

home_new
start "$P/a-white.png" || e2e_done
title_wait "$WID" "$TA"
check "no panel at start" not settings_shown
press s
check "s shows the settings panel" wait_for settings_shown
check "building it writes no file" not test -e "$(CFG)"

# The checks, top to bottom, each on disk when the click has been handled.
for row in "219 fullscreen_startup 1" "219 fullscreen_startup 0" "254 automatic_orientation 0" \
           "280 best_fit_startup 0" "280 best_fit_startup 1" "306 play_animated 0" "306 play_animated 1"; do
  read -r y field value <<<"$row"
  click 32 "$y"
  check "clicking the $field check stores $value" cfg_wait "$field" "$value"
done

# The spinners: the size only while "Always open at size" is on.
click 205 350
check "the duration's right arrow stores 11" cfg_wait duration_controls 11
click 34 350; click 34 350
check "the left arrow twice stores 9" cfg_wait duration_controls 9
click 34 149
sleep 0.3
check_eq "the width spinner is off while the size is not kept" "$(cfg cg_width)" 960
click 32 75
check "Always open at size stores the spinners' size" cfg_wait custom_geometry 1
check_eq "the window's width" "$(cfg cg_width)" 960
check_eq "the window's height" "$(cfg cg_height)" 540
click 34 149
check "the width's left arrow stores 959" cfg_wait cg_width 959
click 34 193; click 34 193
check "the height's left arrow twice stores 538" cfg_wait cg_height 538

# The radios print their group's value.
click 120 394
check "date stores order 1" cfg_wait order 1
check "and prints the radio line" out_wait "$E2E_TMP/v.out" "radio group value : 1"
click 60 394
check "alphabetic stores order 0" cfg_wait order 0
check "and prints its line" out_wait "$E2E_TMP/v.out" "radio group value : 0"
click 120 394
cfg_wait order 1

# A change is on disk at once: kill the viewer the moment it is there.
click 32 306
cfg_wait play_animated 0
kill -KILL "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null
check_eq "after SIGKILL the last change is on disk" "$(cfg play_animated)" 0
check_eq "and nothing else was lost" "$(cfg cg_width)x$(cfg cg_height) $(cfg duration_controls) $(cfg order)" "959x538 9 1"
check "no temporary file is left" not test -e "$(CFG).tmp"

# The next start takes the stored size and order: the newest file first.
start "$P"
check "the start-up order is now by date" title_wait "$WID" "Vimago - c-white.png (1920 x 1080) 50%"
sleep 0.3
check_eq "the start-up size is the stored one" "$(window_size "$WID")" 959x538
stop

# Escape in the panel hides it and hands the keys back 0.1 s later;
# Shift+Escape does not hide it.
home_new
start "$P/a-white.png" || e2e_done
title_wait "$WID" "$TA"
press s
wait_for settings_shown
click 32 219
cfg_wait fullscreen_startup 1
press shift+Escape
sleep 0.4
check "Shift+Escape in the panel does not hide it" settings_shown
check "the viewer did not take it for its own Escape" not grep -q 'Esc !!!!' "$E2E_TMP/v.err"
click 32 219
cfg_wait fullscreen_startup 0
press Escape
check "Escape in the panel hides it" wait_for not settings_shown
sleep 0.2
press Right
check "the arrow keys move through the list again" title_wait "$WID" "$TB"
check "the viewer is still open" kill -0 "$VIEWER_PID"
press s
check "s shows it again" wait_for settings_shown
sleep 0.4 # the end of its slide
click 219 34
check "the frame's close button hides it" wait_for not settings_shown
sleep 0.2
press Left
check "and the keys are the viewer's at once" title_wait "$WID" "$TA"

# The EXIF panel: the rows of a photograph, Escape, the close button.
press Right
title_wait "$WID" "$TB"
: >"$E2E_TMP/v.out"
press e
check "e shows the EXIF panel" wait_for exif_shown
check "the fill names the EXIF directory" out_wait "$E2E_TMP/v.out" "IFD 'EXIF'"
check "and the GPS directory" out_wait "$E2E_TMP/v.out" "IFD 'GPS'"
window_shot "$WID" "$E2E_TMP/exif.png"
[ -n "${PANELS_SHOTS:-}" ] && cp "$E2E_TMP/exif.png" "$PANELS_SHOTS/exif.png"
click 860 75
press x
sleep 0.3
check_eq "a letter typed into a row changes nothing" "$(window_title "$WID")" "$TB"
press Right
check "and the arrow after it is the viewer's" title_wait "$WID" "$TC"
check "the panel stays" exif_shown
press Left
title_wait "$WID" "$TB"
click 860 75
press Escape
check "Escape in the EXIF panel hides it" wait_for not exif_shown
check "and logs exif cb" out_wait "$E2E_TMP/v.err" "exif cb"
sleep 0.2
press Right
check "the keys are the viewer's again" title_wait "$WID" "$TC"
press Left e
check "e shows the panel again" wait_for exif_shown
sleep 0.4 # the end of its slide
click 926 34
check "the frame's close button hides it" wait_for not exif_shown
press Escape
viewer_exit_wait
check_eq "with no panel left, Escape closes" "$VIEWER_STATUS" 0

e2e_done
