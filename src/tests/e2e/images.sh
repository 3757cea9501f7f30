#!/usr/bin/env bash
# Real pictures as a user opens them: one file and its folder, a folder,
# several files, URIs, EXIF orientation, and files that are no pictures.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1920x1080x24
export EINA_LOG_LEVELS=vimago:3

P=$E2E_TMP/pics
mkdir -p "$P"
convert -size 800x600 plasma:fractal -seed 3 "$P/a.jpg"
convert -size 300x200 xc:'#ff0000' "$P/b.png"
convert -size 120x90 xc:'#0000ff' "$P/c.gif"
convert -size 640x480 xc:'#00ff00' "$E2E_TMP/d.png" && cwebp -quiet "$E2E_TMP/d.png" -o "$P/d.webp"
convert -size 200x100 xc:'#ffff00' "$P/with space.png"
convert -size 64x48 xc:'#ff00ff' "$P/turned.jpg"
exiftool -q -overwrite_original -Orientation=6 -n "$P/turned.jpg"
echo "not a picture" >"$P/notes.txt"

# start ARGS...: starts the viewer and waits for its window.
start() {
  viewer_start "$E2E_TMP/v" "$@"
  WID=$(window_wait) || { not_ok "a window opens for $*"; return 1; }
}
stop() { kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null; }

home_new
start "$P/b.png" && {
  check "one file is shown fitted" title_wait "$WID" "Vimago - b.png (300 x 200) 270%"
  check "the layout lines are printed" out_wait "$E2E_TMP/v.out" "fit out : 75 0  810 540  270%"
  check "the fit lines come first" grep -qF "fit window : 960 540" "$E2E_TMP/v.out"
  check "no layout is made for a window not shown yet" not grep -qF "fit window : 1 1" "$E2E_TMP/v.out"
  check "its whole folder is listed" out_wait "$E2E_TMP/v.err" "File $P/a.jpg added."
  check "the folder's other files are refused" out_wait "$E2E_TMP/v.err" "File $P/notes.txt has no supported extension."
  sleep 0.3
  window_shot "$WID" "$E2E_TMP/shot.png"
  check "the picture fills the middle" near "$(pixel "$E2E_TMP/shot.png" 480 270)" 255,0,0
  check "and reaches its left edge" near "$(pixel "$E2E_TMP/shot.png" 80 400)" 255,0,0
  check "it is centred: the margin is background" not near "$(pixel "$E2E_TMP/shot.png" 65 400)" 255,0,0
  check "and the right margin too" not near "$(pixel "$E2E_TMP/shot.png" 895 400)" 255,0,0
  stop
}

home_new
start "$P" && {
  check "a folder starts at its first file" title_wait "$WID" "Vimago - a.jpg (800 x 600) 90%"
  stop
}

home_new
start "$P/missing.png" && {
  check "a missing file starts at the head of its folder" title_wait "$WID" "Vimago - a.jpg (800 x 600) 90%"
  stop
}

home_new
start "$P/d.webp" "$P/c.gif" "$P/notes.txt" && {
  check "several files start at the first" title_wait "$WID" "Vimago - d.webp (640 x 480) 113%"
  check "several files are not a folder scan" not grep -qF "File $P/a.jpg added." "$E2E_TMP/v.err"
  check "an unsupported argument is refused" grep -qF "File $P/notes.txt has no supported extension." "$E2E_TMP/v.err"
  stop
}

home_new
start "FILE://$P/with%20space.png" && {
  check "a URI with an escape opens its file" title_wait "$WID" "Vimago - with space.png (200 x 100) 480%"
  stop
}

home_new
start "$P/turned.jpg" && {
  check "EXIF orientation 6 shows upright" title_wait "$WID" "Vimago - turned.jpg (48 x 64) 844%"
  stop
}
home_new
"$CFGTOOL" automatic_orientation=0
start "$P/turned.jpg" && {
  check "without automatic orientation it shows as stored" title_wait "$WID" "Vimago - turned.jpg (64 x 48) 1125%"
  stop
}

# Files that are no pictures: the viewer says so and goes on.
B=$E2E_TMP/bad
mkdir -p "$B"
echo "words, not pixels" >"$B/text.png"
# a Photoshop file of 16 bits a channel cut short in its sections
printf '8BPS\0\1\0\0\0\0\0\0\0\3\0\0\0\3\0\0\0\4\0\x10\0\3' >"$B/deep.psd"
head -c 10 /dev/zero >>"$B/deep.psd"
: >"$B/empty.jpg"
for f in text.png deep.psd empty.jpg; do
  home_new
  start "$B/$f" "$P/b.png" || continue
  check "$f is refused with the loader's message" out_wait "$E2E_TMP/v.err" "Could not load image '$B/$f'"
  sleep 0.3
  check "$f leaves the viewer running" kill -0 "$VIEWER_PID"
  check_eq "$f is named in the title, with no other picture's size" "$(window_title "$WID")" "Vimago - $f"
  stop
done

# What is no regular file is refused before a loader opens it, and nothing
# blocks: a FIFO given first, or next to the picture on screen.
mkfifo "$B/pipe.png"
home_new
start "$B/pipe.png" "$P/b.png" && {
  check "a FIFO given first is refused with the loader's message" out_wait "$E2E_TMP/v.err" "Could not load image '$B/pipe.png'"
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  xdotool key Right
  check "the next file loads" title_wait "$WID" "Vimago - b.png (300 x 200) 270%"
  kill -TERM "$VIEWER_PID"; viewer_exit_wait
  check_eq "and SIGTERM ends it with 0" "$VIEWER_STATUS" 0
}
home_new
start "$P/b.png" "$B/pipe.png" && {
  check "a FIFO next to the picture leaves it shown" title_wait "$WID" "Vimago - b.png (300 x 200) 270%"
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  xdotool key Right
  check "the FIFO is refused when its turn comes" out_wait "$E2E_TMP/v.err" "Could not load image '$B/pipe.png'"
  xdotool key Left
  check "and the keys still work" title_wait "$WID" "Vimago - b.png (300 x 200) 270%"
  kill -TERM "$VIEWER_PID"; viewer_exit_wait
  check_eq "SIGTERM ends it with 0" "$VIEWER_STATUS" 0
}

# A link to a picture is listed and opened under its own name.
L=$E2E_TMP/links
mkdir -p "$L"
ln -s "$P/b.png" "$L/link.png"
cp "$P/c.gif" "$L/a.gif"
home_new
start "$L/link.png" && {
  check "a link given alone shows its picture under its own name" title_wait "$WID" "Vimago - link.png (300 x 200) 270%"
  stop
}

e2e_done
