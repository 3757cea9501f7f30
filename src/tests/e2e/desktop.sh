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

# --- open with, as the user meets it ------------------------------------------
# ow_start ARGS...: the viewer on ARGS with the desktop's folders of $HOME
# alone (the system's type table, none of its applications).
ow_home() {
  home_new
  mkdir -p "$HOME/.local/share/applications" "$HOME/.config" "$HOME/sys" "$HOME/bin"
  ln -s /usr/share/mime "$HOME/sys/mime"
}
# ow_prog NAME TYPES [KEYS]: an entry NAME.desktop whose program records its
# arguments, session and descriptors in $HOME/NAME.out
ow_prog() {
  cat >"$HOME/bin/$1" <<'PY'
#!/usr/bin/python3
import os, sys
fds = sorted(int(f) for f in os.listdir("/proc/self/fd"))[:-1]  # less the listing's own
out = [str(len(sys.argv) - 1)] + sys.argv[1:] + ["sid %d" % os.getsid(0), "fds " + " ".join(map(str, fds))]
open(sys.argv[0] + ".tmp", "w", errors="surrogateescape").write("\n".join(out) + "\n")
os.rename(sys.argv[0] + ".tmp", sys.argv[0] + ".out")
PY
  chmod +x "$HOME/bin/$1"
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s\nMimeType=%s\n%b' "$1" "${EXEC:-$HOME/bin/$1 %f}" "$2" "${3:-}" \
    >"$HOME/.local/share/applications/$1.desktop"
}
ow_start() {
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CURRENT_DESKTOP XDG_DATA_DIRS="${SYS:-$HOME/sys}" XDG_CONFIG_DIRS="${SYS:-$HOME/sys}" \
    PATH="$HOME/bin:/usr/bin:/bin" EINA_LOG_LEVELS=vimago:3 "$VIMAGO" "$@" >"$E2E_TMP/ow.out" 2>"$E2E_TMP/ow.err" &
  VIEWER_PID=$!
  WID=$(window_wait) && xdotool windowactivate --sync "$WID" >/dev/null 2>&1
}
ow_stop() { kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null; }
# ow_list: the last list the log shows, as "N X Y W H NAMES"
ow_list() { grep -o 'Open with: [0-9]* applications for .* at [0-9-]*,[0-9-]* [0-9]*x[0-9]*: .*' "$E2E_TMP/ow.err" | tail -n1 |
  sed -E 's/^Open with: ([0-9]*) applications for .* at ([0-9-]*),([0-9-]*) ([0-9]*)x([0-9]*): (.*)$/\1 \2 \3 \4 \5 \6/'; }
# ow_open [SCALE]: the menu by a right click at (200,60), then its last
# row, "Open with" (rows of 28 pixels at scale 1); waits for the list
ow_open() {
  local r=$((28 * ${1:-1})) before
  before=$(grep -c 'Open with: [0-9]* applications' "$E2E_TMP/ow.err")
  xdotool mousemove --window "$WID" 200 60; sleep 0.05; xdotool mousemove --window "$WID" 203 62; sleep 0.05
  xdotool mousemove --window "$WID" 200 60 click 3; sleep 0.4
  xdotool mousemove --window "$WID" 230 $((60 + 6 * r + r / 2)); sleep 0.2
  xdotool click 1
  until_true 10 ow_more "$before"
}
test_list() { [ "$(ow_list | cut -d' ' -f6-)" = "$1" ]; }
no_zombie() { ! ps -o stat= --ppid "$VIEWER_PID" | grep -q Z; }
ow_more() { [ "$(grep -c 'Open with: [0-9]* applications' "$E2E_TMP/ow.err")" -gt "$1" ]; }
# ow_pick ROW: a click on the ROWth entry (from 0) of the list on screen
ow_pick() {
  local n x y w h
  read -r n x y w h _ <<<"$(ow_list)"
  xdotool mousemove --window "$WID" $((x + w / 2)) $((y + h * $1 / n + h / n / 2)); sleep 0.2
  xdotool click 1
}
# a window of 960 x 540, or 1280 x 695 at scale 2 (the screen's height
# less openbox's frame)
x_stop
x_start 1280x720x24

# 25 programs for one type: the list fits the window, at scale 1 and 2,
# and its last entry is in reach
P=$E2E_TMP/openwith
mkdir -p "$P"
cp "$F/a.jpg" "$P/a b.jpg"
for scale in 1 2; do
  ow_home
  for n in $(seq -w 1 25); do ow_prog "p$n" "image/jpeg;"; done
  ELM_SCALE=$scale ow_start "$P/a b.jpg"
  title_shows "$WID" "a b.jpg" >/dev/null
  check "scale $scale: Open with opens its list" ow_open "$scale"
  read -r n x y w h names <<<"$(ow_list)"
  read -r ww wh <<<"$(window_size "$WID" | tr x ' ')"
  check_eq "scale $scale: the list offers the 25 programs" "$n" 25
  check "scale $scale: the list is inside the window ($x,$y ${w}x$h in ${ww}x$wh)" \
    test "$x" -ge 0 -a "$y" -ge 0 -a $((x + w)) -le "$ww" -a $((y + h)) -le "$wh"
  window_shot "$WID" "$E2E_TMP/list$scale.png"
  # the wheel down to the end of the list, then its last visible entry
  xdotool mousemove --window "$WID" $((x + w / 2)) $((y + h / 2))
  for i in $(seq 40); do xdotool click 5; done
  sleep 0.6
  xdotool mousemove --window "$WID" $((x + w / 2)) $((y + h - 8 * scale)); sleep 0.2
  xdotool click 1
  check "scale $scale: the last program is in reach" out_wait "$HOME/bin/p25.out" "$P"
  ow_stop
done

# The list is for the picture on screen: a move under the open list makes
# it again for the new picture, and a pick opens that one.
ow_home
ow_prog png "image/png;"
ow_prog jpeg "image/jpeg;"
convert -size 64x48 xc:gray "$P/b.png"
ow_start "$P/b.png"
title_shows "$WID" "b.png" >/dev/null
ow_open
check_eq "the list of a PNG" "$(ow_list | cut -d' ' -f6-)" png
xdotool key --window "$WID" Left
check "a move under the list" title_shows "$WID" "a b.jpg"
check "makes it again for the JPEG" until_true 10 test_list jpeg
ow_pick 0
check "the pick opens the picture on screen" out_wait "$HOME/bin/jpeg.out" "$P"
check_eq "with its program" "$(sed -n 2p "$HOME/bin/jpeg.out" 2>/dev/null)" "$P/a b.jpg"
check "and the other program gets nothing" test ! -e "$HOME/bin/png.out"
# apart from the viewer: a session of its own, only the standard
# descriptors, and no zombie left once it ended
check "the program has a session of its own" not test "$(sed -n 's/^sid //p' "$HOME/bin/jpeg.out")" = "$(ps -o sid= -p "$VIEWER_PID" | tr -d ' ')"
check_eq "and no descriptor of the viewer's but the standard three" "$(sed -n 's/^fds //p' "$HOME/bin/jpeg.out")" "0 1 2"
check "and it leaves no zombie" until_true 10 no_zombie
ow_stop

# Field codes, TryExec and Terminal, as the Desktop Entry specification
# says: %i, %c and %k expanded; an entry whose TryExec is not there is not
# offered; Terminal=true runs in the terminal, or is not offered without one.
ow_home
EXEC="$HOME/bin/codes %i %c %k %f" ow_prog codes "image/png;" 'Icon=my-icon\nName[fr]=Codes en français\n'
ow_prog gone "image/png;" 'TryExec=no-such-program\n'
ow_prog term "image/png;" 'Terminal=true\n'
ow_prog noterm "image/png;" 'Terminal=true\n'
ow_start "$P/b.png"
title_shows "$WID" "b.png" >/dev/null
ow_open
check_eq "no terminal: TryExec and terminal programs are not offered" "$(ow_list | cut -d' ' -f6-)" codes
ow_pick 0
check "the codes" out_wait "$HOME/bin/codes.out" "$P"
check_eq "expanded" "$(cat "$HOME/bin/codes.out" | head -n 6 | tr '\n' '|')" \
  "5|--icon|my-icon|codes|$HOME/.local/share/applications/codes.desktop|$P/b.png|"
ow_stop
# a terminal on the search path: x-terminal-emulator, which runs "-e PROGRAM ARGS"
ow_prog x-terminal-emulator "x-none/none;"
rm "$HOME/.local/share/applications/x-terminal-emulator.desktop"
ow_start "$P/b.png"
title_shows "$WID" "b.png" >/dev/null
ow_open
check_eq "with a terminal they are" "$(ow_list | cut -d' ' -f6- | tr '|' '\n' | sort | tr '\n' ' ')" "codes noterm term "
row=$(ow_list | cut -d' ' -f6- | tr '|' '\n' | grep -nx term | cut -d: -f1)
ow_pick $((${row:-1} - 1))
check "a terminal program runs in the terminal" out_wait "$HOME/bin/x-terminal-emulator.out" "-e"
check_eq "as -e PROGRAM FILE" "$(head -n 4 "$HOME/bin/x-terminal-emulator.out" 2>/dev/null | tr '\n' '|')" "3|-e|$HOME/bin/term|$P/b.png|"
ow_stop

# Planted files: a world-writable folder on XDG_DATA_DIRS and on
# XDG_CONFIG_DIRS holding another user's entry and mimeapps.list that make
# it the default. Neither is read; the user's own entry is offered alone.
ow_home
ow_prog mine "image/png;"
mkdir -p "$HOME/open/applications"
chmod 0777 "$HOME/open"
ln -s /usr/share/mime "$HOME/open/mime"
printf '[Desktop Entry]\nType=Application\nName=planted\nExec=%s %%f\nMimeType=image/png;\n' "$HOME/bin/mine" >"$HOME/open/applications/planted.desktop"
printf '[Default Applications]\nimage/png=planted.desktop\n' >"$HOME/open/mimeapps.list"
chown -R nobody "$HOME/open/applications" "$HOME/open/mimeapps.list"
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CURRENT_DESKTOP XDG_DATA_DIRS="$HOME/open" XDG_CONFIG_DIRS="$HOME/open" \
  EINA_LOG_LEVELS=vimago:3 "$VIMAGO" "$P/b.png" >"$E2E_TMP/ow.out" 2>"$E2E_TMP/ow.err" &
VIEWER_PID=$!
WID=$(window_wait) && xdotool windowactivate --sync "$WID" >/dev/null 2>&1
title_shows "$WID" "b.png" >/dev/null
ow_open
check_eq "planted entries and associations are not read" "$(ow_list | cut -d' ' -f6-)" mine
check "the log says why" grep -qF "mimeapps.list not read: $HOME/open: others may write to it" "$E2E_TMP/ow.err"
ow_stop
# a world-writable home: none of the user's files are read
ow_home
ow_prog mine "image/png;"
SYS=$E2E_TMP/sys
mkdir -p "$SYS"
ln -sfn /usr/share/mime "$SYS/mime"
cp -r "$HOME/.local/share/applications" "$SYS/applications"
sed -i 's/^Name=mine/Name=system/' "$SYS/applications/mine.desktop"
chmod 0777 "$HOME"
SYS=$SYS ow_start "$P/b.png"
title_shows "$WID" "b.png" >/dev/null
ow_open
check_eq "in a world-writable home only the system's entries" "$(ow_list | cut -d' ' -f6-)" system
ow_stop

# --- the window manager's title, the clipboard, URIs ---------------------------
ow_home
C=$E2E_TMP/clip
mkdir -p "$C/f5"
cp "$F/a.jpg" "$C/f5/lat"$'\xe9'".jpg"
cp "$F/a.png" "$C/f5/z.png"
(cd "$C" && EINA_LOG_LEVELS=vimago:3 exec "$VIMAGO" "./f5/lat"$'\xe9'".jpg" >"$E2E_TMP/c.out" 2>"$E2E_TMP/c.err") &
VIEWER_PID=$!
WID=$(window_wait) && xdotool windowactivate --sync "$WID" >/dev/null 2>&1
wm_name() { xprop -id "$WID" _NET_WM_NAME 2>/dev/null; }
wm_name_is() { [[ $(wm_name) == "_NET_WM_NAME(UTF8_STRING) = \"Vimago - lat"$'\xef\xbf\xbd'".jpg ("* ]]; }
check "_NET_WM_NAME is valid UTF-8, the bad byte as U+FFFD" until_true 10 wm_name_is
check "and xprop reads it whole" python3 -c 'import sys; sys.argv[1].encode("utf-8", "surrogateescape").decode("utf-8")' "$(wm_name)"
xdotool key --window "$WID" ctrl+shift+c
clip_is() { [ "$(xclip -o -selection clipboard -t "${2:-UTF8_STRING}" 2>/dev/null | od -An -c)" = "$(printf '%s' "$1" | od -An -c)" ]; }
check "Control+Shift+c copies the absolute path" until_true 10 clip_is "$C/f5/lat"$'\xe9'".jpg"
xdotool key --window "$WID" ctrl+c
uri="file://$C/f5/lat%E9.jpg"
check "Control+c offers the file as text/uri-list" until_true 10 clip_is "$uri"$'\r\n' text/uri-list
check "and as a file manager's copy" clip_is "copy"$'\n'"$uri" x-special/gnome-copied-files
targets=$(xclip -o -selection clipboard -t TARGETS 2>/dev/null)
for t in image/jpeg text/uri-list x-special/gnome-copied-files; do
  check "TARGETS lists $t" grep -qx "$t" <<<"$targets"
done
xclip -o -selection clipboard -t image/jpeg >"$E2E_TMP/clip.jpg" 2>/dev/null
check "with the bytes as before" cmp -s "$E2E_TMP/clip.jpg" "$C/f5/lat"$'\xe9'".jpg"
ow_stop

# URIs: another machine's file is refused, a query and a fragment are no
# part of the path, and a file not found says so.
uri_start() {
  home_new
  EINA_LOG_LEVELS=vimago:3 viewer_start "$E2E_TMP/u" "$1"
  WID=$(window_wait) || return 1
}
uri_start "file://otherhost$C/f5/z.png" && {
  check "another machine's file is refused" out_wait "$E2E_TMP/u.err" "Can not open file://otherhost$C/f5/z.png: it is a file of another machine."
  check "and nothing is shown" title_wait "$WID" "Vimago"
  ow_stop
}
uri_start "file://localhost$C/f5/z.png?q=1#frag" && {
  check "a query and a fragment: the file" title_shows "$WID" z.png
  ow_stop
}
uri_start "file://$C/f5/%7A%7A.png" && {
  check "an escape that matches no file says it was not found" out_wait "$E2E_TMP/u.err" "Can not open file://$C/f5/%7A%7A.png: it was not found."
  check "in a notice too" out_wait "$E2E_TMP/u.err" "Notice: Can not open %7A%7A.png: it was not found"
  ow_stop
}

e2e_done
