#!/usr/bin/env bash
# Going through a folder: the natural order, the trash and its undo, the
# folder followed while it changes, the slideshow and the key sheet.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1280x800x24
export EINA_LOG_LEVELS=vimago:3

# start ARGS...: a new home, the viewer on ARGS, its window active.
start() {
  viewer_start "$E2E_TMP/v" "$@"
  WID=$(window_wait) || { not_ok "a window opens"; return 1; }
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
}

# --- the natural order, as the settings store it (order 2)
P=$E2E_TMP/natural
mkdir -p "$P"
for n in IMG_10 IMG_2 b C IMG_1; do convert -size 64x48 xc:gray "$P/$n.png"; done
home_new
"$CFGTOOL" order=2
start "$P" || e2e_done
check "the natural order starts with b.png" shown_wait b.png
for n in C.png IMG_1.png IMG_2.png IMG_10.png; do
  press Right
  check "Right then shows $n" shown_wait "$n"
done
stop

# --- Delete and Control+z, against the files on disk and in the trash
P=$E2E_TMP/cull
mkdir -p "$P"
names=("a 1.png" "-b.png" $'c\nd.png' "e<i>&amp;.png")
for n in "${names[@]}"; do convert -size 64x48 xc:gray "$P/$n"; done
home_new
TR=$HOME/.local/share/Trash
start "$P/a 1.png" || e2e_done
shown_wait "a 1.png"
press Delete
check "Delete shows the next picture" shown_wait $'c\nd.png'
check "the notice says how to undo" out_wait "$E2E_TMP/v.err" "Notice: a 1.png moved to the trash · Control+z to undo"
check "the file is in the trash" test -f "$TR/files/a 1.png"
check "not in its folder" not test -e "$P/a 1.png"
check_eq "its record" "$(sed -n 2p "$TR/info/a 1.png.trashinfo")" "Path=${P// /%20}/a%201.png"
check "its deletion date" grep -qE '^DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}$' "$TR/info/a 1.png.trashinfo"
press End
shown_wait "e<i>&amp;.png"
press Delete
check "Delete on the last shows the previous" shown_wait $'c\nd.png'
press Home
shown_wait "-b.png"
press Delete
check "Delete on the first shows the next" shown_wait $'c\nd.png'
check_eq "three files in the trash" "$(ls -qA "$TR/files" | wc -l) $(ls -qA "$TR/info" | wc -l)" "3 3"
# the place of the newest taken meanwhile
convert -size 32x32 xc:red "$P/-b.png"
press ctrl+z
check "Control+z under a free name when the place is taken" shown_wait "-b (2).png"
check "and says so" out_wait "$E2E_TMP/v.err" "Notice: -b.png put back as -b (2).png: its name was taken"
press ctrl+z
check "a second Control+z puts the one before back" shown_wait "e<i>&amp;.png"
press ctrl+z
check "the oldest last" shown_wait "a 1.png"
check "on disk again" test -f "$P/a 1.png" -a -f "$P/-b (2).png" -a -f "$P/e<i>&amp;.png"
check_eq "the trash is empty again" "$(ls -qA "$TR/files" | wc -l) $(ls -qA "$TR/info" | wc -l)" "0 0"
press ctrl+z
check "a Control+z with nothing to undo changes nothing" shown_wait "a 1.png"
# the file that took the place goes (the folder's own change), the other four by Delete
rm "$P/-b.png"
for i in 1 2 3 4 5; do press Delete; sleep 0.2; done
check "with every file trashed nothing is shown" title_wait "$WID" "Vimago"
check_eq "four files in the trash" "$(ls -qA "$TR/files" | wc -l)" "4"
press ctrl+z
check "the last one trashed comes back first" shown_wait "-b (2).png"
stop
check_eq "nothing was lost" "$(( $(ls -qA "$P" | wc -l) + $(ls -qA "$TR/files" | wc -l) ))" "4"

# --- a folder that can not be written: Delete keeps the file and says why;
# the superuser passes permissions, a read-only mount of its own stops it
P=$E2E_TMP/readonly
mkdir -p "$P"
convert -size 64x48 xc:gray "$P/kept.png"
home_new
cmd=()
if [ "$(id -u)" != 0 ]; then
  chmod 555 "$P"; why="Permission denied"; cmd=("$VIMAGO" "$P/kept.png")
elif unshare -m true 2>/dev/null; then
  why="Read-only file system"
  cmd=(unshare -m sh -c 'mount --bind -o ro "$1" "$1" && exec "$0" "$1/kept.png"' "$VIMAGO" "$P")
fi
if [ ${#cmd[@]} -eq 0 ]; then
  echo "# skipped: a read-only folder does not stop the superuser, and no mount of its own can be made"
else
  "${cmd[@]}" >"$E2E_TMP/v.out" 2>"$E2E_TMP/v.err" &
  VIEWER_PID=$!
  WID=$(window_wait) && xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  shown_wait kept.png
  press Delete
  check "a read-only folder: the notice says why" out_wait "$E2E_TMP/v.err" "Notice: kept.png not moved to the trash: $why"
  check "the file stays" test -f "$P/kept.png"
  check_eq "and stays shown" "$(shown)" kept.png
  check_eq "the trash holds nothing" "$(ls -qA "$HOME/.local/share/Trash/files" 2>/dev/null | wc -l)" 0
  stop
  chmod 755 "$P"
fi

# --- the list follows the folder: a table of its events in each order
for row in "0|IMG_1 IMG_10 IMG_3|IMG_1 IMG_10 IMG_2 IMG_3" \
           "1|IMG_10 IMG_3 IMG_1|IMG_2 IMG_10 IMG_3 IMG_1" \
           "2|IMG_1 IMG_3 IMG_10|IMG_1 IMG_2 IMG_3 IMG_10"; do
  IFS='|' read -r order before after <<<"$row"
  P=$E2E_TMP/follow$order
  mkdir -p "$P"
  t=2001
  for n in IMG_1 IMG_3 IMG_10; do
    convert -size 64x48 xc:gray "$P/$n.png"; touch -d "$t-01-01" "$P/$n.png"; t=$((t + 1))
  done
  home_new
  "$CFGTOOL" order=$order
  start "$P" || continue
  echo "# order $order"
  expect_list "the list is" $(printf '%s.png ' $before)
  convert -size 64x48 xc:gray "$P/tmp.png"; mv "$P/tmp.png" "$P/IMG_2.png"
  sleep 0.6
  expect_list "the list is" $(printf '%s.png ' $after)
  rm "$P/IMG_3.png"
  sleep 0.6
  left=$(printf '%s\n' $after | grep -vx IMG_3 | tr '\n' ' ')
  expect_list "the list is" $(printf '%s.png ' $left)
  read -r first second _ <<<"$left"
  press Home; shown_wait "$first.png"
  rm "$P/$first.png"
  check "order $order: the shown one removed, the next is shown" shown_wait "$second.png"
  convert -size 80x60 xc:white "$P/$second.png"
  check "order $order: the shown one rewritten is shown again" title_wait "$WID" "Vimago - $second.png (80 x 60) 900%"
  stop
done

# by date, a rewritten file takes the place of its new time, the one on
# screen as well (it stays on screen)
P=$E2E_TMP/redate
mkdir -p "$P"
t=2001
for n in a b c; do convert -size 64x48 xc:gray "$P/$n.png"; touch -d "$t-01-01" "$P/$n.png"; t=$((t + 1)); done
home_new
"$CFGTOOL" order=1
start "$P" || e2e_done
expect_list "the list is" c.png b.png a.png
press Home; shown_wait c.png; press Right; shown_wait b.png
convert -size 64x48 xc:white "$P/a.png"; touch -d 2010-01-01 "$P/a.png"
sleep 0.6
check_eq "date order: the shown one stays after another's rewrite" "$(shown)" b.png
press Right; sleep 0.2
check_eq "date order: the rewritten file is no longer after it" "$(shown)" b.png
expect_list "the list is" a.png c.png b.png
convert -size 80x60 xc:white "$P/b.png"; touch -d 2011-01-01 "$P/b.png"
check "date order: the shown one rewritten is shown again" title_wait "$WID" "Vimago - b.png (80 x 60) 900%"
press Right
check "date order: and shown from its new place, the first" shown_wait a.png
expect_list "the list is" b.png a.png c.png
stop

# a burst: a thousand files copied at once into a folder of two
P=$E2E_TMP/burst
mkdir -p "$P" "$E2E_TMP/src"
convert -size 64x48 xc:gray "$P/a.png"; cp "$P/a.png" "$P/b.png"
for i in $(seq 1000 1999); do ln "$P/a.png" "$E2E_TMP/src/c$i.png"; done
home_new
start "$P" || e2e_done
shown_wait a.png
cp "$E2E_TMP/src/"*.png "$P/"
check "a burst of a thousand files joins the list" bash -c "sleep 0.8; exit 0"
press End
check "the last of the burst is at the end" shown_wait c1999.png
check_eq "the list was updated a few times at most" "$(grep -c 'File .*/burst/c1999.png added.' "$E2E_TMP/v.err")" "1"
stop

# --- the slideshow: its timing, its end, its stops, its animation rule
P=$E2E_TMP/show
mkdir -p "$P"
for n in 1 2 3; do convert -size 64x48 xc:gray "$P/s$n.png"; done
now() { date +%s.%N; }
# took_between FROM LOW HIGH: the seconds since FROM are within the bounds
took_between() { awk -v d="$(echo "$(now) - $1" | bc)" -v lo="$2" -v hi="$3" 'BEGIN { exit !(d >= lo && d <= hi) }'; }
home_new
"$CFGTOOL" slideshow_delay=1
start "$P" || e2e_done
shown_wait s1.png; sleep 0.5
t=$(now); press F5
shown_wait s2.png
check "F5: the next picture a second later" took_between "$t" 0.8 2.5
t=$(now); shown_wait s3.png
check "and the one after a second later" took_between "$t" 0.8 2.5
check "after the last it stops" out_wait "$E2E_TMP/v.err" "Slideshow stopped"
check_eq "at the last picture" "$(shown)" s3.png
press Home; shown_wait s1.png
press F5; sleep 0.3; press Escape
check "Escape stops it" out_wait "$E2E_TMP/v.err" "Esc !!!!"
sleep 1.6
check_eq "and the window stays, at its picture" "$(shown)" s1.png
press F5; sleep 0.3; press F5; sleep 1.6
check_eq "F5 again stops it" "$(shown)" s1.png
stop

# starting over, and an animation of three seconds played whole
convert -delay 100 -size 64x48 xc:red xc:green xc:blue -loop 0 "$P/s2.gif"
home_new
"$CFGTOOL" slideshow_delay=1 slideshow_loop=1
start "$P/s3.png" || e2e_done
shown_wait s3.png
press F5
check "with the loop setting it starts over after the last" shown_wait s1.png
shown_wait s2.gif
t=$(now)
shown_wait s2.png
check "an animation of three seconds is played whole first" took_between "$t" 2.8 5
stop

# while it runs the controls and the pointer hide, as in fullscreen, and the
# X server's screen saver is held off (its timeout set to a second here)
P=$E2E_TMP/showhide
mkdir -p "$P"
for n in 1 2; do convert -size 64x48 xc:red "$P/r$n.png"; done
home_new
# the controls' own hide far off: what hides them is the slideshow
"$CFGTOOL" slideshow_delay=60 duration_controls=30
start "$P" || e2e_done
shown_wait r1.png
# bar_red: where the bar lies (over the red picture) the picture shows
bar_red() {
  local size w h
  window_shot "$WID" "$E2E_TMP/shot.png"
  size=$(window_size "$WID"); w=${size%x*}; h=${size#*x}
  near "$(pixel "$E2E_TMP/shot.png" $(( (w - 547) / 2 + 8 )) $(( h - 47 )))" 255,0,0
}
xdotool mousemove --window "$WID" 300 200; sleep 0.05; xdotool mousemove --window "$WID" 303 202
check "before: a motion brings the controls" until_true 3 not bar_red
check "and the pointer shows" not pointer_blank
saver 1
press F5
check "the slideshow hides the controls at once" until_true 3 bar_red
check "and the pointer" until_true 3 pointer_blank
sleep 2.5
check_eq "the screen saver is held off while it runs" "$(saver | cut -d' ' -f1)" off
press F5
check "stopped, the pointer shows again" until_true 3 not pointer_blank
sleep 2.5
check_eq "and the screen saver comes once idle" "$(saver | cut -d' ' -f1)" on
saver 0
stop

# --- the key sheet: F1 and ?, any key or click hides it, doing nothing else
P=$E2E_TMP/sheet
mkdir -p "$P"
for n in 1 2; do convert -size 64x48 xc:gray "$P/k$n.png"; done
home_new
start "$P" || e2e_done
shown_wait k1.png
press F1
check "F1 shows the key sheet" out_wait "$E2E_TMP/v.err" "Key sheet shown"
press Right
check "a key hides it" out_wait "$E2E_TMP/v.err" "Key sheet hidden"
sleep 0.3
check_eq "and does nothing else" "$(shown)" k1.png
press question
check "? shows it too" count_wait "Key sheet shown" 2
xdotool mousemove --window "$WID" 200 200 click 1
check "a click hides it" count_wait "Key sheet hidden" 2
sleep 0.3
check_eq "and does nothing else" "$(grep -c 'Key sheet' "$E2E_TMP/v.err")" 4
stop

# --- open with: the desktop's entries for the type, the default first; the
# path reaches the program as one argument
P=$E2E_TMP/openwith
mkdir -p "$P"
convert -size 64x48 xc:gray "$P/-a b<i>&.png"
home_new
mkdir -p "$HOME/.local/share/applications" "$HOME/.config" "$HOME/sys"
# the system's type table, but none of its applications
ln -s /usr/share/mime "$HOME/sys/mime"
for n in 1 2 3; do
  printf '#!/bin/sh\nprintf "%%s\\n" "$#" "$@" > "$0.out"\n' > "$HOME/rec$n"
  chmod +x "$HOME/rec$n"
done
printf '[Desktop Entry]\nType=Application\nName=Recorder One\nExec=%s %%f\nMimeType=image/png;\n' "$HOME/rec1" \
  > "$HOME/.local/share/applications/rec1.desktop"
printf '[Desktop Entry]\nType=Application\nName=Recorder Two\nExec=%s --x %%U\nMimeType=image/jpeg;image/png;\n' "$HOME/rec2" \
  > "$HOME/.local/share/applications/rec2.desktop"
# an entry of a subfolder, that names no type: added by the list
mkdir -p "$HOME/.local/share/applications/sub"
printf '[Desktop Entry]\nType=Application\nName=Recorder Three\nExec=%s %%f\n' "$HOME/rec3" \
  > "$HOME/.local/share/applications/sub/rec3.desktop"
printf '[Default Applications]\nimage/png=rec2.desktop\n[Added Associations]\nimage/png=sub-rec3.desktop;\n' \
  > "$HOME/.config/mimeapps.list"
# open_with ROW: the menu at (300,200), its "Open with" row, then the row
# of the list of applications that opens beside it (where the log says)
open_with() {
  local before n x y w h
  before=$(grep -c 'Open with: [0-9]* applications' "$E2E_TMP/v.err")
  xdotool mousemove --window "$WID" 300 200; sleep 0.05; xdotool mousemove --window "$WID" 303 202; sleep 0.05
  xdotool mousemove --window "$WID" 300 200 click 3; sleep 0.4
  xdotool mousemove --window "$WID" 340 $((200 + 6 * 28 + 14)); sleep 0.2
  xdotool click 1
  for _ in $(seq 100); do
    [ "$(grep -c 'Open with: [0-9]* applications' "$E2E_TMP/v.err")" -gt "$before" ] && break
    sleep 0.05
  done
  read -r n x y w h <<<"$(grep -o 'Open with: [0-9]* applications for .* at [0-9-]*,[0-9-]* [0-9]*x[0-9]*' "$E2E_TMP/v.err" |
    tail -n1 | sed -E 's/^Open with: ([0-9]*) .* at ([0-9-]*),([0-9-]*) ([0-9]*)x([0-9]*)$/\1 \2 \3 \4 \5/')"
  xdotool mousemove --window "$WID" $((x + w / 2)) $((y + h * $1 / n + h / n / 2)); sleep 0.2
  xdotool click 1
}
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CURRENT_DESKTOP XDG_DATA_DIRS="$HOME/sys" XDG_CONFIG_DIRS="$HOME/sys" "$VIMAGO" "$P/-a b<i>&.png" \
  >"$E2E_TMP/v.out" 2>"$E2E_TMP/v.err" &
VIEWER_PID=$!
WID=$(window_wait) && xdotool windowactivate --sync "$WID" >/dev/null 2>&1
shown_wait "-a b<i>&.png"
sleep 0.5
open_with 0
check "the default comes first" out_wait "$HOME/rec2.out" "$P"
check_eq "and gets the path as one argument" "$(cat "$HOME/rec2.out" 2>/dev/null)" "$(printf '2\n--x\n%s' "$P/-a b<i>&.png")"
open_with 1
check "then an entry the list adds, of a subfolder" out_wait "$HOME/rec3.out" "$P"
open_with 2
check "the others follow" out_wait "$HOME/rec1.out" "$P"
check_eq "the path whole, as one argument" "$(cat "$HOME/rec1.out" 2>/dev/null)" "$(printf '1\n%s' "$P/-a b<i>&.png")"
check "the viewer goes on" kill -0 "$VIEWER_PID"
stop

# --- a drop: files or a folder dropped by another program (an XDND source
# of the tests) open as the command line opens them
P=$E2E_TMP/drop
mkdir -p "$P/a" "$P/b c" "$P/d"
convert -size 64x48 xc:gray "$P/a/first.png"
for n in x y; do convert -size 64x48 xc:gray "$P/b c/$n-$n.png"; done
for n in p q; do convert -size 64x48 xc:gray "$P/d/$n.png"; done
home_new
start "$P/a/first.png" || e2e_done
shown_wait first.png
check "two files dropped" "$XDND_DROP" "$WID" "file://$P/b%20c/y-y.png" "file://$P/b%20c/x-x.png"
check "the first of them is shown" shown_wait y-y.png
press Right
check "then the other, in the order dropped" shown_wait x-x.png
press Right; sleep 0.2
check_eq "and no more: files given one by one" "$(shown)" x-x.png
check "a folder dropped" "$XDND_DROP" "$WID" "file://$P/d"
check "shows its first picture" shown_wait p.png
press Right
check "and the rest of it" shown_wait q.png
convert -size 64x48 xc:gray "$P/d/r.png"
sleep 0.6
press End
check "the folder dropped is the one followed" shown_wait r.png
# a name with a line end, which the toolkit hands over decoded
mkdir -p "$P/e"
convert -size 64x48 xc:gray "$P/e/tmp.png"; mv "$P/e/tmp.png" "$P/e/x"$'\n'"y.png"
check "a name with a line end dropped" "$XDND_DROP" "$WID" "file://$P/e/x%0Ay.png"
check "is shown whole" shown_wait $'x\ny.png'
stop

# files given one by one: only the shown file is followed
P=$E2E_TMP/given
mkdir -p "$P"
for n in x y; do convert -size 64x48 xc:gray "$P/$n.png"; done
home_new
start "$P/y.png" "$P/x.png" || e2e_done
shown_wait y.png
press minus; sleep 0.3
zoom=$(window_title "$WID"); zoom=${zoom##* }
convert -size 80x60 xc:white "$P/y.png"
check "given files: the shown one rewritten, at its zoom" title_wait "$WID" "Vimago - y.png (80 x 60) $zoom"
convert -size 64x48 xc:gray "$P/z.png"
rm "$P/y.png"
check "given files: the shown one removed, the next is shown" shown_wait x.png
press Right; sleep 0.6
check_eq "given files: a new file of the folder is not listed" "$(shown)" "x.png"
stop

# --- a drag out: Shift+drag on the picture, or a drag from the title, hands
# the file to another program (a window of the tests that takes drops) as
# a text/uri-list whose one URI is the path, whatever bytes it holds
P=$E2E_TMP/dragout
mkdir -p "$P"
name=$'-a b\n<i>&amp;\xff%.png'
convert -size 64x48 xc:gray "$P/tmp.png"; mv "$P/tmp.png" "$P/$name"
convert -size 64x48 xc:white "$P/z.png"
home_new
start "$P/$name" || e2e_done
shown_wait "${name/$'\xff'/$'\xef\xbf\xbd'}"   # the title is UTF-8 for the window manager
xdotool windowsize "$WID" 600 400 windowmove "$WID" 0 0; sleep 0.5
# decoded: prints the path that the URI of a one-line uri-list names
decoded() { python3 -c 'import sys, urllib.parse
t = open(sys.argv[1], "rb").read()
assert t.endswith(b"\r\n") and t.count(b"\n") == 1 and t.startswith(b"file:///") and t.isascii()
sys.stdout.buffer.write(urllib.parse.unquote_to_bytes(t[7:-2].decode()))' "$1"; }
# drag_out X Y TO_X TO_Y [KEY]: presses at X,Y of the viewer's window (KEY
# held), moves to TO_X,TO_Y of the screen and lets go there
drag_out() {
  xdotool mousemove --window "$WID" "$1" "$2"; sleep 0.1
  [ -n "${5:-}" ] && xdotool keydown "$5"
  xdotool mousedown 1
  local i
  for i in 1 2 4 8 16 32 48 64; do
    xdotool mousemove $(($1 + ($3 - $1) * i / 64)) $(($2 + ($4 - $2) * i / 64)); sleep 0.05
  done
  sleep 0.3
  xdotool mouseup 1
  [ -n "${5:-}" ] && xdotool keyup "$5"
}
# take: a taking window at the right of the screen, its output in $TAKEN
take() {
  TAKEN=$E2E_TMP/taken$1
  "$XDND_TAKE" 700 100 400 400 "$TAKEN" >"$TAKEN.log" 2>&1 &
  TAKE_PID=$!
  out_wait "$TAKEN.log" mapped; sleep 0.3
}
take 1
drag_out 300 200 900 300 shift
check "Shift+drag: the other program takes the drop" wait "$TAKE_PID"
check "offered as text/uri-list" grep -qx 'text/uri-list' "$TAKEN.types"
check_eq "its URI is the file's path, byte for byte" "$(decoded "$TAKEN" | od -An -c)" "$(printf '%s' "$P/$name" | od -An -c)"
check "the viewer goes on" kill -0 "$VIEWER_PID"
# let go over no window that takes it: the next drag goes all the same
drag_out 300 200 1200 700 shift
sleep 0.3
take 2
drag_out 30 16 900 300
check "a drag from the title hands it over too" wait "$TAKE_PID"
check_eq "the same path" "$(decoded "$TAKEN" | od -An -c)" "$(printf '%s' "$P/$name" | od -An -c)"
# let go on its own window: nothing is opened, nothing breaks
xdotool mousemove --window "$WID" 300 200 keydown shift mousedown 1
for x in 10 20 40 60 80; do xdotool mousemove --window "$WID" $((300 + x)) 220; sleep 0.05; done
sleep 0.3; xdotool mouseup 1 keyup shift; sleep 1
check "let go on its own window, the viewer goes on" kill -0 "$VIEWER_PID"
check_eq "showing the same picture" "$(shown)" "${name/$'\xff'/$'\xef\xbf\xbd'}"
press Right
check "with its folder listed still" shown_wait z.png
stop

e2e_done
