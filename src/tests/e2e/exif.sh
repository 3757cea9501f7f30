#!/usr/bin/env bash
# The EXIF panel's actions as a user meets them: "Copy position" and "Copy
# all" read back from the real clipboard, "Open map" handed to a stand-in
# handler of geo: URIs (a desktop entry of this test's own, registered for
# x-scheme-handler/geo under a temporary HOME) and, with none, to a stand-in
# browser as an OpenStreetMap page; the panel following the picture.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1920x1080x24
export EINA_LOG_LEVELS=vimago:3 ELM_SCALE=1.0

P=$E2E_TMP/pics
mkdir -p "$P"
convert -size 640x480 xc:'#406080' "$P/a-sydney.jpg"
exiftool -q -overwrite_original -Make=Maker -Model=Box -ExposureTime=1/250 \
  -GPSLatitude=33.8568 -GPSLatitudeRef=S -GPSLongitude=151.2153 -GPSLongitudeRef=E "$P/a-sydney.jpg"
convert -size 640x480 xc:'#806040' "$P/b-nowhere.jpg"
exiftool -q -overwrite_original -Model=Other "$P/b-nowhere.jpg"
POS="-33.856800, 151.215300"
GEO="geo:-33.856800,151.215300"
OSM="https://www.openstreetmap.org/?mlat=-33.856800&mlon=151.215300#map=15/-33.856800/151.215300"

# The desktop of a fresh user: no desktop environment, no browser but the
# stand-ins this test registers.
home_new
export XDG_DATA_HOME=$HOME/.local/share XDG_CONFIG_HOME=$HOME/.config
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION BROWSER KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
mkdir -p "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME"
# stand_in NAME SCHEME: a handler that writes its one argument to NAME.got.
stand_in() {
  cat >"$E2E_TMP/$1" <<EOF
#!/bin/sh
printf '%s\n' "\$#" "\$1" >"$E2E_TMP/$1.got"
EOF
  chmod +x "$E2E_TMP/$1"
  cat >"$XDG_DATA_HOME/applications/vimago-test-$1.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Stand-in $1
Exec=$E2E_TMP/$1 %u
MimeType=x-scheme-handler/$2;
NoDisplay=true
EOF
}
stand_in map geo
stand_in web https
handlers() {
  { echo "[Default Applications]"; for h in "$@"; do echo "$h"; done; } >"$XDG_CONFIG_HOME/mimeapps.list"
}
handlers "x-scheme-handler/geo=vimago-test-map.desktop" "x-scheme-handler/https=vimago-test-web.desktop"

press() { xdotool key --clearmodifiers "$@"; }
click() { xdotool mousemove --window "$WID" "$1" "$2" click 1; }
clip() { xclip -o -selection clipboard 2>/dev/null; }
clip_wait() {
  local i
  for i in $(seq 40); do [ "$(clip)" = "$1" ] && return 0; sleep 0.05; done
  return 1
}
clip_has() {
  local i
  for i in $(seq 40); do clip | grep -qF -- "$1" && return 0; sleep 0.05; done
  return 1
}
file_wait() {
  local i
  for i in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.05; done
  return 1
}

viewer_start "$E2E_TMP/v" "$P/a-sydney.jpg"
WID=$(window_wait) || { not_ok "a window opens"; e2e_done; }
xdotool windowactivate --sync "$WID" >/dev/null 2>&1
title_wait "$WID" "Vimago - a-sydney.jpg (640 x 480) 112%"
press e
check "e fills the panel" out_wait "$E2E_TMP/v.out" "IFD 'GPS'"
sleep 0.5 # the end of its slide

# The action buttons: the three runs of light grey at the panel's foot, found
# in a screenshot (the panel's size follows the window's and its rows').
# grey_at PNG GEOMETRY: the offsets along a one-pixel strip that are button grey.
grey_at() {
  convert "$1" -crop "$2" +repage txt:- |
    sed -n 's/^\([0-9]*\),\([0-9]*\): (\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3 \4 \5/p' |
    awk '{ d = 0; for (i = 3; i <= 5; i++) { v = $i - 96; d += v < 0 ? -v : v } if (d <= 30) print ($1 > $2 ? $1 : $2) }'
}
# A loaded machine may not have laid the panel out yet: looked for again
# for a few seconds.
for try in $(seq 15); do
  window_shot "$WID" "$E2E_TMP/panel.png"
  read -r W H < <(window_size "$WID" | tr x ' ')
  BY=$(grey_at "$E2E_TMP/panel.png" "1x$((H / 2))+$((W - 60))+$((H / 2))" | tail -n 1)
  [ -n "$BY" ] && BY=$((H / 2 + BY - 6))
  # the middle of each run along that row
  read -r COPY_ALL COPY_POS OPEN_MAP _ < <(grey_at "$E2E_TMP/panel.png" "${W}x1+0+${BY:-0}" |
    awk 'NR == 1 || $1 != last + 1 { if (NR > 1) printf "%d ", (start + last) / 2; start = $1 } { last = $1 }
         END { printf "%d\n", (start + last) / 2 }')
  [ -n "${OPEN_MAP:-}" ] && break
  sleep 0.2
done
check "the three action buttons are in sight" test -n "${OPEN_MAP:-}"

: | xclip -selection clipboard
click "$COPY_POS" "$BY"
check "Copy position puts the decimal pair on the clipboard" clip_wait "$POS"
check_eq "and nothing after it" "$(xclip -o -selection clipboard | wc -c)" "${#POS}"

click "$COPY_ALL" "$BY"
TAB=$(printf '\t')
check "Copy all puts every row on the clipboard" clip_has "Position${TAB}$POS"
ALL=$(clip)
check_eq "the two tables first, caption and value" "$(printf '%s\n' "$ALL" | head -n 3)" \
  "Width${TAB}Unknown
Height${TAB}Unknown
Exposure time${TAB}1/250 sec."
check "the file's rows" grep -qx "Name${TAB}a-sydney.jpg" <<<"$ALL"
check "the camera's" grep -qx "Camera${TAB}Maker Box" <<<"$ALL"
check "every line a caption and a value" not grep -vq "^[^$TAB]*$TAB[^$TAB]*\$" <<<"$ALL"

# Open map: the geo: URI to the desktop's handler, as one argument.
click "$OPEN_MAP" "$BY"
check "Open map hands the geo: URI to its handler" file_wait "$E2E_TMP/map.got"
check_eq "as one argument, as it is" "$(cat "$E2E_TMP/map.got" 2>/dev/null)" "1
$GEO"
check "the browser is not asked" not test -e "$E2E_TMP/web.got"

# With no handler of geo: URIs, the map page in the browser.
rm -f "$E2E_TMP/map.got"
handlers "x-scheme-handler/https=vimago-test-web.desktop"
rm -f "$XDG_DATA_HOME/applications/vimago-test-map.desktop"
click "$OPEN_MAP" "$BY"
check "with none, the OpenStreetMap page goes to the browser" file_wait "$E2E_TMP/web.got"
check_eq "as one argument" "$(cat "$E2E_TMP/web.got" 2>/dev/null)" "1
$OSM"
check "the viewer goes on" kill -0 "$VIEWER_PID"

# The panel follows the picture: the next one has no position to copy.
xdotool windowactivate --sync "$WID" >/dev/null 2>&1
press Right
title_wait "$WID" "Vimago - b-nowhere.jpg (640 x 480) 112%"
sleep 0.3
echo unchanged | xclip -selection clipboard
click "$COPY_ALL" "$BY"
check "Right refills the shown panel" clip_has "Camera${TAB}Other"
check "with no position from the picture before" not grep -q "^Position" <<<"$(clip)"
echo unchanged | xclip -selection clipboard
click "$COPY_POS" "$BY"
sleep 0.3
check_eq "Copy position has nothing to copy" "$(clip)" "unchanged"

press Escape Escape
viewer_exit_wait
check_eq "the viewer ends well" "$VIEWER_STATUS" 0
e2e_done
