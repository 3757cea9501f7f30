#!/usr/bin/env bash
# The viewer as the desktop meets it after an install: the menu entry, the
# icon, the metainfo and the manual page pass their validators, every type
# the entry claims is one the viewer opens, the entry opens a picture as a
# file manager does, and the window carries the application icon.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup

prefix=$(cd "$(dirname "$VIMAGO")/.." && pwd)
share=$prefix/share
id=org.vimago.Vimago
entry=$share/applications/$id.desktop
meta=$share/metainfo/$id.metainfo.xml
page=$share/man/man1/vimago.1
[ -e "$page" ] || page=$page.gz   # as a package installs it

for f in "$entry" "$meta" "$page" "$share/icons/hicolor/scalable/apps/$id.svg" \
         "$share/icons/hicolor/"{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256,512x512}/apps/$id.png; do
  check "installed: ${f#"$prefix"/}" test -s "$f"
done
check_eq "the 48-pixel render is 48 x 48" "$(identify -format %wx%h "$share/icons/hicolor/48x48/apps/$id.png")" 48x48

# --- validators -------------------------------------------------------------
out=$(desktop-file-validate "$entry" 2>&1)
check_eq "desktop-file-validate is silent" "$out" ""
# No tag is downgraded: the metainfo passes as it is, with no warning
# either (its status is not 0 on a warning), and its id is the entry's.
appstreamcli validate --no-net "$meta" >"$E2E_TMP/as" 2>&1
st=$?
check "appstreamcli finds no error" not grep -q '^E:' "$E2E_TMP/as"
check "appstreamcli counts no error" not grep -q 'errors:' "$E2E_TMP/as"
check_eq "appstreamcli validate passes with no warning ($(grep '^[EW]:' "$E2E_TMP/as" | tr '\n' ' '))" "$st" 0
check_eq "the metainfo's id is the component's" "$(sed -n 's:^  <id>\(.*\)</id>$:\1:p' "$meta")" "$id"
check_eq "the metainfo launches the entry" \
  "$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$meta")" "$id.desktop"
check_eq "the entry's icon is the installed icon's name" "$(sed -n 's/^Icon=//p' "$entry")" "$id"
out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >"$E2E_TMP/man.txt")
check_eq "man -l renders without warnings" "$out" ""
out=$(zcat -f "$page" | groff -ww -z -man 2>&1)
check_eq "groff -ww renders without warnings" "$out" ""

# The manual documents every option the program knows.
"$VIMAGO" --help >"$E2E_TMP/help" 2>&1
mapfile -t opts < <(sed 's/\[=[A-Z]*\]//g' "$E2E_TMP/help" | grep -oE -- '^ *-[A-Za-z], --[a-z-]+' | sed 's/^ *//')
check "--help lists options" test "${#opts[@]}" -ge 5
for o in "${opts[@]}"; do
  check "the manual documents $o" grep -qF -- "$o" "$E2E_TMP/man.txt"
done
for s in "EXIT STATUS" "base.cfg" "duration_controls" "Control+Shift+c" "Double click"; do
  check "the manual has '$s'" grep -qF -- "$s" "$E2E_TMP/man.txt"
done

# --- the types the entry claims ---------------------------------------------
entry_types() { sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | sed '/^$/d' | sort; }
meta_types() { sed -n 's:.*<mediatype>\(.*\)</mediatype>.*:\1:p' "$meta" | sort; }
check_eq "the metainfo provides the entry's types" "$(meta_types | tr '\n' ' ')" "$(entry_types | tr '\n' ' ')"

# One real file per claimed type, each recognised by the desktop's MIME
# database as that type and opened by the viewer.
F=$E2E_TMP/types
mkdir -p "$F"
convert -size 64x48 gradient:red-blue "$F/a.png"
for ext in jpg j2k jp2 xpm tiff gif pbm pgm ppm pnm bmp tga wbmp webp ico cur heic; do
  convert "$F/a.png" "$F/a.$ext"
done
# A JPEG 2000 file with the extended (JPX) brand.
python3 - "$F/a.jp2" "$F/b.jpx" <<'PY'
import sys
b = bytearray(open(sys.argv[1], "rb").read())
assert b[20:24] == b"jp2 "
b[20:24] = b"jpx "
open(sys.argv[2], "wb").write(b)
PY
printf '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48"><rect width="64" height="48" fill="#c33"/></svg>\n' >"$F/a.svg"
gzip -c "$F/a.svg" >"$F/b.svg.gz"
convert "$F/a.png" -depth 8 "$F/a.psd"
avifenc -s 10 "$F/a.png" "$F/a.avif" >/dev/null
cjxl -q 95 "$F/a.png" "$F/a.jxl" 2>/dev/null
python3 "$(dirname "$0")/mkxcf.py" 64 48 "$F/a.xcf"
gzip -c "$F/a.xcf" >"$F/b.xcf.gz"
# A raw file as a camera's converter writes one (a linear DNG), under the
# name of each camera format: the raw decoder reads what the bytes are.
convert "$F/a.png" -depth 8 -compress none "$F/raw.tif"
tiffset -s 262 34892 "$F/raw.tif"
exiftool -q -overwrite_original -DNGVersion=1.4.0.0 -UniqueCameraModel=Vimago -Make=Vimago -Model=Test "$F/raw.tif"
for ext in arw cr2 crw dcr dng k25 kdc mrw nef nrw orf pef raf rw2 sr2 srf x3f; do
  cp "$F/raw.tif" "$F/r.$ext"
done
rm "$F/raw.tif"
# A CR3 as Canon lays one out, with its thumbnail and full-size JPEGs.
convert -size 32x24 xc:blue "$F/thumb.jpg"
python3 "$(dirname "$0")/mkcr3.py" "$F/thumb.jpg" "$F/a.jpg" "$F/r.cr3"
rm "$F/thumb.jpg"

declare -A seen=()
files=()
for f in "$F"/*; do
  t=$(gio info -a standard::content-type "$f" 2>/dev/null | sed -n 's/^ *standard::content-type: //p')
  seen[$t]=1
  files+=("$f")
  check "$(basename "$f") ($t) is a claimed type" grep -qxF -- "$t" <(entry_types)
done
for t in $(entry_types); do
  check "a fixture stands for $t" test -n "${seen[$t]:-}"
done

# title_shows WID NAME: waits for the title of NAME with a real size.
title_shows() {
  local i
  for i in $(seq 100); do
    [[ $(window_title "$1") =~ ^"Vimago - $2 ("[1-9][0-9]*" x "[1-9][0-9]*")" ]] && return 0
    sleep 0.05
  done
  echo "title is '$(window_title "$1")'" >&2
  return 1
}

x_start 1280x720x24
home_new
viewer_start "$E2E_TMP/v" "${files[@]}"
WID=$(window_wait) || not_ok "a window opens on the fixtures"
if [ -n "${WID:-}" ]; then
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  for f in "${files[@]}"; do
    check "the viewer opens $(basename "$f")" title_shows "$WID" "$(basename "$f")"
    xdotool key --clearmodifiers Right
  done
  kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null
fi

# --- activation through the entry, as a file manager does it ----------------
home_new
export XDG_DATA_DIRS=$share:/usr/share XDG_CONFIG_HOME=$HOME/.config PATH=$prefix/bin:$PATH
unset XDG_DATA_HOME XDG_CONFIG_DIRS
xdg-mime default $id.desktop image/jpeg
xdg-mime default $id.desktop image/png
check_eq "xdg-mime names the viewer as the JPEG default" "$(xdg-mime query default image/jpeg)" $id.desktop
check "gio registers the entry for PNG" grep -qF $id.desktop <(gio mime image/png 2>/dev/null)

mkdir -p "$E2E_TMP/My Photos"
cp "$F/a.jpg" "$E2E_TMP/My Photos/beach day.jpg"
cp "$F/a.png" "$E2E_TMP/My Photos/other.png"

# launched_wait: the viewer's window once the launcher has started it.
launched_wait() {
  local i wid
  for i in $(seq 200); do
    wid=$(xdotool search --onlyvisible --class '^vimago$' 2>/dev/null | head -n1)
    [ -n "$wid" ] && { echo "$wid"; return 0; }
    sleep 0.05
  done
  return 1
}
launched_stop() {
  local pid
  pid=$(xdotool getwindowpid "$1" 2>/dev/null)
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  for _ in $(seq 100); do
    [ -z "$pid" ] || ! kill -0 "$pid" 2>/dev/null && break
    sleep 0.05
  done
}

gio launch "$entry" "$E2E_TMP/My Photos/beach day.jpg" >"$E2E_TMP/launch.log" 2>&1
WID=$(launched_wait) || not_ok "gio launch of the entry opens a window"
if [ -n "${WID:-}" ]; then
  check "gio launch of the entry opens the file" title_shows "$WID" "beach day.jpg"

  # The window carries the installed icon: 128 x 128, the render's pixels.
  # It is handed over after the first picture's frame, in place of the one
  # the window starts with.
  for i in $(seq 100); do
    xprop -notype -id "$WID" 32c _NET_WM_ICON | sed 's/^[^=]*= *//' | tr -d ' ' | tr ',' '\n' >"$E2E_TMP/icon"
    [ "$(head -n2 "$E2E_TMP/icon" | tr '\n' x)" = 128x128x ] && break
    sleep 0.05
  done
  check_eq "the window icon is 128 x 128" "$(head -n2 "$E2E_TMP/icon" | tr '\n' x)" "128x128x"
  want=$(convert "$share/icons/hicolor/128x128/apps/$id.png" -format '%[fx:int(255*p{64,80}.r)],%[fx:int(255*p{64,80}.g)],%[fx:int(255*p{64,80}.b)]' info:)
  argb=$(sed -n "$((3 + 80 * 128 + 64))p" "$E2E_TMP/icon")
  got="$(((argb >> 16) & 255)),$(((argb >> 8) & 255)),$((argb & 255))"
  check "the window icon is the application's ($got, want $want)" near "$got" "$want"
  launched_stop "$WID"
fi

# The default application for the type opens it too.
gio open "$E2E_TMP/My Photos/other.png" >"$E2E_TMP/open.log" 2>&1
WID=$(launched_wait) || not_ok "gio open of a PNG opens a window"
if [ -n "${WID:-}" ]; then
  check "gio open of a PNG opens it in the viewer" title_shows "$WID" "other.png"
  launched_stop "$WID"
fi

e2e_done
