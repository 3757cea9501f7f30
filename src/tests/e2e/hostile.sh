#!/usr/bin/env bash
# Files that a viewer did not choose: a folder of hostile files walked with
# Right, and a storm of keys over good, huge, animated and broken pictures.
# Nothing crashes, hangs or takes more memory than a picture may; every
# failure says so; the last key's picture shows.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1920x1080x24
export EINA_LOG_LEVELS=vimago:2

H=$E2E_TMP/hostile
G=$E2E_TMP/good
mkdir -p "$H" "$G"
convert -size 640x480 plasma:fractal -seed 7 "$G/g.jpg"
convert -size 64x48 xc:'#ff0000' "$G/g.png"
convert -size 32x24 xc:'#0000ff' "$G/g.gif"
convert -size 64x48 xc:'#00ff00' "$G/g.webp"
convert -size 64x48 xc:'#ffff00' "$G/g.tif"
convert -size 64x48 xc:'#ff00ff' "$G/g.jp2"
python3 "$(dirname "$0")/hostile_corpus.py" "$H" "$G"/g.{jpg,png,gif,webp,tif,jp2} >"$E2E_TMP/must-fail" ||
  { not_ok "the corpus is written"; e2e_done; }
# the good pictures among them, the last one the walk's end
cp "$G/g.png" "$H/good-1.png"
cp "$G/g.jpg" "$H/good-2.jpg"
convert -size 300x200 xc:'#00ffff' "$H/~last.png"
LAST="Vimago - ~last.png (300 x 200) 270%"
count=$(find "$H" -type f | wc -l)

stop() { kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null; }
press() { xdotool key --clearmodifiers "$@"; }
# peak_kb: the viewer's peak resident memory so far, in KiB
peak_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$VIEWER_PID/status" 2>/dev/null; }
# sanitizer_clean ERR: no sanitizer report in it (else the report, shown)
sanitizer_clean() {
  grep -qE "ERROR: AddressSanitizer|runtime error:|SUMMARY: UndefinedBehaviorSanitizer" "$1" || return 0
  grep -A40 -E "ERROR: AddressSanitizer|runtime error:" "$1" | head -60 | sed 's/^/# /'
  return 1
}

# The budget of one picture, and what the process may hold beyond it (the
# toolkit, the window and its neighbours' pictures; more under the
# sanitizers, whose shadow memory and quarantine count).
budget_kb=$(( $(awk '/^MemTotal:/ {print $2}' /proc/meminfo) / 8 ))
[ "$budget_kb" -gt 1048576 ] && budget_kb=1048576
if ldd "$VIMAGO" | grep -q libasan; then slack_kb=786432; else slack_kb=262144; fi

# --- the walk ---------------------------------------------------------
home_new
viewer_start "$E2E_TMP/w" "$H/good-1.png"
WID=$(window_wait) || { not_ok "a window opens on the corpus"; e2e_done; }
xdotool windowactivate --sync "$WID" >/dev/null 2>&1
title_wait "$WID" "Vimago - good-1.png (64 x 48) 1125%" >/dev/null || true
press Home
start=$(date +%s.%N)
slowest=0 slowest_at= hung=0
for i in $(seq "$count"); do
  # each file ends one way or the other: shown (a new title) or failed (a
  # new error line); the next key waits for that
  title=$(window_title "$WID")
  failed=$(grep -c "Could not load image '" "$E2E_TMP/w.err")
  before=$(date +%s.%N)
  press Right
  done_=
  for j in $(seq 400); do
    kill -0 "$VIEWER_PID" 2>/dev/null || break 2
    [ "$(window_title "$WID")" != "$title" ] && { done_=1; break; }
    [ "$(grep -c "Could not load image '" "$E2E_TMP/w.err")" -gt "$failed" ] && { done_=1; break; }
    # the last file: Right has nowhere to go
    [ "$title" = "$LAST" ] && { done_=1; break; }
    sleep 0.025
  done
  [ -z "$done_" ] && { hung=$((hung + 1)); echo "# no answer in 10 s after '$title'"; }
  took=$(echo "$(date +%s.%N) - $before" | bc)
  if (( $(echo "$took > $slowest" | bc) )); then slowest=$took slowest_at=$title; fi
done
check_eq "every file is answered within 10 s" "$hung" 0
check "the walk over $count files ends alive" kill -0 "$VIEWER_PID"
check "and at the last good picture" title_wait "$WID" "$LAST"
walk_s=$(echo "$(date +%s.%N) - $start" | bc)
peak=$(peak_kb)
echo "# walk: $count files in ${walk_s}s; peak ${peak} KiB (budget ${budget_kb} KiB); slowest answer ${slowest}s (after '$slowest_at')"
check "peak memory ${peak} KiB stays under the budget and the program's own" \
  test "${peak:-99999999}" -lt $((budget_kb + slack_kb))
stop
check "no sanitizer report on the walk" sanitizer_clean "$E2E_TMP/w.err"
missing=0
while read -r _ name; do
  grep -qF "Could not load image '$H/$name'" "$E2E_TMP/w.err" || { missing=$((missing + 1)); echo "# no failure lines for $name"; }
done <"$E2E_TMP/must-fail"
check_eq "every file that fails says so" "$missing" 0
check_eq "every failure has its second line" \
  "$(grep -c "Verify that the Evas loader is available" "$E2E_TMP/w.err")" \
  "$(grep -c "Could not load image '" "$E2E_TMP/w.err")"
check "a refusal by header says why" grep -qF "Refused '$H/huge-png-32768.png': its size of 32768 x 32768 is more than its decoder can count" "$E2E_TMP/w.err"
check "a bomb is refused by what it would take" grep -qF "Refused '$H/bomb-png.png': decoding its 20000 x 20000 pixels would take" "$E2E_TMP/w.err"
check "a JPEG 2000 cut short never reaches its decoder" grep -qF "Refused '$H/cut-jp2-half.jp2': its JPEG 2000 codestream" "$E2E_TMP/w.err"
check "no file name reached a shell" not test -e pwned -o -e "$H/pwned"

# the worst files one by one: time to the failure, and the peak memory
for name in huge-jpeg-progressive.jpg huge-webp-canvas.webp bomb-png.png bomb-svg.svg.gz huge-png-60000.png huge-gif-screen.gif; do
  home_new
  viewer_start "$E2E_TMP/one" "$H/$name"
  WID=$(window_wait) || { not_ok "a window opens on $name"; continue; }
  t0=$(date +%s.%N)
  for i in $(seq 100); do grep -qF "Could not load image '$H/$name'" "$E2E_TMP/one.err" && break; sleep 0.05; done
  echo "# $name: failed after $(echo "$(date +%s.%N) - $t0" | bc)s from the window; peak $(peak_kb) KiB"
  check "$name fails at once" grep -qF "Could not load image '$H/$name'" "$E2E_TMP/one.err"
  stop
done

# --- files that change under the viewer, decoders that crash or run on --
R=$E2E_TMP/round
mkdir -p "$R"
convert -size 64x48 xc:'#ff0000' "$R/a.png"
# title_like WID GLOB: waits for a title that matches
title_like() {
  local i
  for i in $(seq 200); do
    # shellcheck disable=SC2053
    [[ $(window_title "$1") == $2 ]] && return 0
    sleep 0.05
  done
  echo "title is '$(window_title "$1")'" >&2
  return 1
}
# log_wait FILE TEXT: waits up to 10 s for the text in the log
log_wait() {
  local i
  for i in $(seq 200); do grep -qF "$2" "$1" && return 0; sleep 0.05; done
  return 1
}
# for N SECONDS: presses the keys in turn, 10 a second
keys_for() {
  local end=$((SECONDS + $1)); shift
  while [ $SECONDS -lt $end ]; do xdotool key --clearmodifiers --delay 100 "$@"; done
}

# A HEIF whose header claims a larger picture than the one coded: its
# decoder crashes, already on a neighbour decoded ahead.
convert -size 400x300 plasma:fractal -seed 3 "heic:$E2E_TMP/in.heic"
python3 - "$E2E_TMP/in.heic" "$R/b.heic" <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], "rb").read()); i = b.find(b"ispe")
b[i + 8:i + 16] = struct.pack(">II", 4000, 3000); open(sys.argv[2], "wb").write(b)
PY
home_new
viewer_start "$E2E_TMP/heif" "$R/a.png"
WID=$(window_wait) || not_ok "a window opens beside the HEIF"
xdotool windowactivate --sync "$WID" >/dev/null 2>&1
title_like "$WID" "Vimago - a.png (64 x 48) *" >/dev/null
# the path on the clipboard is the path, byte for byte
press ctrl+shift+c; sleep 0.3
check "Copy filename leaves exactly the path" cmp -s <(xclip -o -selection clipboard 2>/dev/null) <(printf '%s' "$R/a.png")
check "and says nothing of its terminator" not grep -qF "Last character is not a null character" "$E2E_TMP/heif.err"
sleep 1
check "a HEIF whose coded picture is smaller than its header does not end the viewer as a neighbour" kill -0 "$VIEWER_PID"
press Right
# (its fenced decoder shows the picture it holds, or says why not)
heif_answered() {
  local i
  for i in $(seq 200); do
    [[ $(window_title "$WID") == "Vimago - b.heic "* ]] && return 0
    grep -qF "Could not load image '$R/b.heic'" "$E2E_TMP/heif.err" && return 0
    sleep 0.05
  done
  return 1
}
check "shown, it is answered" heif_answered
check "and the viewer lives" kill -0 "$VIEWER_PID"
stop

# Checked, then swapped: another program swaps a harmless icon and one that
# crashes its decoder by renames, every 10 ms, while the viewer goes back
# and forth over it.
convert -size 16x16 xc:'#0000ff' "$R/harmless.ico"
python3 - "$R/crash.ico" <<'PY'
import struct, sys
open(sys.argv[1], "wb").write(b"\x00\x00\x01\x00\x01\x00\x10\x10\x00\x00\x01\x00\x20\x00" + struct.pack("<II", 40, 22)
    + struct.pack("<IiiHH", 40, 16383, 32766, 1, 32) + b"\x00" * 24 + b"\x00" * 1024)
PY
cp "$R/harmless.ico" "$R/c.ico"
home_new
viewer_start "$E2E_TMP/swap" "$R/a.png" "$R/c.ico"
WID=$(window_wait) || not_ok "a window opens for the swap"
xdotool windowactivate --sync "$WID" >/dev/null 2>&1
( end=$((SECONDS + 3))
  while [ $SECONDS -lt $end ]; do
    cp "$R/crash.ico" "$R/.x" && mv -f "$R/.x" "$R/c.ico"; sleep 0.01
    cp "$R/harmless.ico" "$R/.y" && mv -f "$R/.y" "$R/c.ico"; sleep 0.01
  done ) &
swapper=$!
# long enough on the icon for its check to end
end=$((SECONDS + 3))
while [ $SECONDS -lt $end ]; do xdotool key --clearmodifiers --delay 250 Right Left; done
wait "$swapper"
check "an icon swapped for a crashing one while it is checked does not end the viewer" kill -0 "$VIEWER_PID"
stop
check "no sanitizer report in the swap" sanitizer_clean "$E2E_TMP/swap.err"

# A file cut short under the viewer: another program rewrites the GIF on
# screen in place, again and again, while it is looked at and copied.
convert -size 1200x1200 plasma:fractal -seed 5 "$R/big.gif"
convert -size 16x16 xc:'#00ff00' "$R/small.gif"
cp "$R/big.gif" "$R/d.gif"
home_new
viewer_start "$E2E_TMP/cut" "$R/a.png" "$R/d.gif"
WID=$(window_wait) || not_ok "a window opens for the rewrite"
xdotool windowactivate --sync "$WID" >/dev/null 2>&1
( end=$((SECONDS + 3))
  while [ $SECONDS -lt $end ]; do cp "$R/small.gif" "$R/d.gif"; cp "$R/big.gif" "$R/d.gif"; done ) &
rewriter=$!
keys_for 3 Right ctrl+c Left
wait "$rewriter"
check "a GIF rewritten in place while shown and copied does not end the viewer" kill -0 "$VIEWER_PID"
stop
check "no sanitizer report in the rewrite" sanitizer_clean "$E2E_TMP/cut.err"

# JPEG scan bombs: a progressive JPEG of 100,000 empty scans is refused at
# once; ones of fewer scans decode for a while, and q ends the viewer at
# once all the same.
convert -size 4000x3000 plasma:fractal -seed 9 -quality 60 -interlace JPEG "$E2E_TMP/prog.jpg"
python3 - "$E2E_TMP/prog.jpg" "$R/bomb.jpg" "$R/slow.jpg" <<'PY'
import sys
b = open(sys.argv[1], "rb").read(); assert b[-2:] == b"\xff\xd9"
scan = b"\xff\xda\x00\x08\x01\x01\x00\x01\x3f\x00"
open(sys.argv[2], "wb").write(b[:-2] + scan * 100000 + b"\xff\xd9")
open(sys.argv[3], "wb").write(b[:-2] + scan * 990 + b"\xff\xd9")
PY
home_new
viewer_start "$E2E_TMP/bomb" "$R/bomb.jpg"
WID=$(window_wait) || not_ok "a window opens on the scan bomb"
check "a scan bomb is refused by its header" log_wait "$E2E_TMP/bomb.err" "Refused '$R/bomb.jpg': it holds far more scans than any encoder writes"
stop
for i in 1 2; do cp "$R/slow.jpg" "$R/slow-$i.jpg"; done
home_new
viewer_start "$E2E_TMP/quit" "$R/slow-1.jpg" "$R/slow-2.jpg"
WID=$(window_wait) || not_ok "a window opens on the slow JPEGs"
xdotool windowactivate --sync "$WID" >/dev/null 2>&1
sleep 0.3
t0=$(date +%s.%N)
press q
for i in $(seq 200); do kill -0 "$VIEWER_PID" 2>/dev/null || break; sleep 0.02; done
quit_s=$(echo "$(date +%s.%N) - $t0" | bc)
echo "# quit while two JPEGs of 990 scans decode: ${quit_s}s"
# the decodes take seconds more (about 1 s here, longer under the sanitizers)
check "q ends the viewer at once while decodes run" test "$(echo "$quit_s < 0.6" | bc)" = 1
stop

# --- names that a shell takes for commands ---------------------------
# The toolkit starts its XCF helper through a shell with the file's name
# in the command: the helper is given a name of the decoder's own making,
# and SVG is drawn in the decoder. Under strace, the only programs that
# start are the viewer, its decoders, and the XCF helper with its shell;
# each picture shows.
N=$E2E_TMP/names
mkdir -p "$N"
printf '<svg xmlns="http://www.w3.org/2000/svg" width="64" height="48"><rect width="64" height="48" fill="#ff0000"/></svg>' >"$E2E_TMP/n.svg"
gzip -c "$E2E_TMP/n.svg" >"$E2E_TMP/n.svg.gz"
python3 "$(dirname "$0")/mkxcf.py" 64 48 "$E2E_TMP/n.xcf"
gzip -c "$E2E_TMP/n.xcf" >"$E2E_TMP/n.xcf.gz"
names=('a;id;' $'b\nid\n' "c'q\"q" 'd<x' 'e>x' 'f$(id)' '-g')
files=()
for name in "${names[@]}"; do
  for ext in svg svg.gz xcf xcf.gz; do cp "$E2E_TMP/n.$ext" "$N/$name.$ext"; files+=("$N/$name.$ext"); done
done
home_new
strace -f -qq -e trace=execve -o "$E2E_TMP/names.trace" "$VIMAGO" "${files[@]}" >"$E2E_TMP/names.out" 2>"$E2E_TMP/names.err" &
VIEWER_PID=$!
WID=$(window_wait) || not_ok "a window opens on the hostile names"
xdotool windowactivate --sync "$WID" >/dev/null 2>&1
# shown_next PREVIOUS: waits for a title of a shown 64 x 48 picture other than PREVIOUS
shown_next() {
  local i t
  for i in $(seq 200); do
    t=$(window_title "$WID")
    [[ $t == *" (64 x 48) "* && $t != "$1" ]] && { printf '%s' "$t"; return 0; }
    sleep 0.05
  done
  return 1
}
shown=0 title=
for f in "${files[@]}"; do
  if title=$(shown_next "$title"); then shown=$((shown + 1)); else echo "# not shown: '$f' (title '$(window_title "$WID")')"; fi
  press Right
done
check_eq "every picture of a hostile name shows" "$shown" "${#files[@]}"
press q
wait "$VIEWER_PID"
started=$(grep -o 'execve("[^"]*"' "$E2E_TMP/names.trace" | sed 's/^execve("//; s/"$//' | sort -u |
  grep -v -e "^$VIMAGO\$" -e '/vimago-decode$' -e '^/bin/sh$' -e '/evas_image_loader\.xcf$' -e '/efreetd$' \
    -e '/efreet_[a-z]*_cache_create$')
check_eq "no other program starts" "$started" ""
check "nor does the shell ever try one" not grep -qE 'execve\("[^"]*/(id|x|q)"' "$E2E_TMP/names.trace"
links_left() {
  local pid
  for pid in $(awk '/execve\("[^"]*\/vimago-decode"/ {print $1}' "$E2E_TMP/names.trace"); do
    [ -L "/dev/shm/vimago-decode-$pid.xcf" ] && echo "$pid"
  done
}
check_eq "no decoder's link is left in /dev/shm" "$(links_left)" ""

# --- helpers ended with their decoder -------------------------------------
# Ten XCFs that keep the toolkit's helper busy for seconds: a move ends the
# helper of the picture left, and q ends every one, within a second; no
# helper holds the memory the answer comes back in.
X=$E2E_TMP/slow
mkdir -p "$X"
python3 "$(dirname "$0")/mkxcf.py" 2000 2000 "$X/s00.xcf" rle 400
for i in 01 02 03 04 05 06 07 08 09; do cp "$X/s00.xcf" "$X/s$i.xcf"; done
# running SID PATTERN: the pids of the session's processes that run (not
# yet waited for ones are gone) with PATTERN in their command
running() { ps -eo pid=,sid=,stat=,args= | awk -v s="$1" -v p="$2" '$2 == s && $3 !~ /^Z/ && index($0, p) {print $1}'; }
# helpers_of [NAME]: the session's XCF helpers (of the picture NAME), with
# their pid and what they hold open
helpers_of() {
  local pid
  for pid in $(running "$VIEWER_PID" evas_image_loader); do
    ls -l "/proc/$pid/fd" 2>/dev/null | grep -q "$X/${1:-}" && echo "$pid $(ls -l "/proc/$pid/fd" 2>/dev/null | tr '\n' ' ')"
  done
}
helper_runs() { [ -n "$(helpers_of "${1:-}")" ]; }
gone_within_1s() {
  local i
  for i in $(seq 20); do [ -z "$(helpers_of "${1:-}")" ] && return 0; sleep 0.05; done
  helpers_of "${1:-}" | sed 's/^/# left: /'
  return 1
}
home_new
setsid "$VIMAGO" "$X"/s*.xcf >"$E2E_TMP/slow.out" 2>"$E2E_TMP/slow.err" &
VIEWER_PID=$!
WID=$(window_wait) || not_ok "a window opens on the slow XCFs"
xdotool windowactivate --sync "$WID" >/dev/null 2>&1
check "a helper draws the first" until_true 10 helper_runs s00.xcf
check "which holds none of the viewer's shared memory" not grep -q 'memfd:vimago-decode' <(helpers_of s00.xcf)
press Right
check "the next is on its way" title_like "$WID" "Vimago - s01.xcf*"
check "a move ends the helper of the picture left" gone_within_1s s00.xcf
decoders=$(running "$VIEWER_PID" vimago-decode)
for i in $(seq 9); do press Right; sleep 0.3; decoders+=" $(running "$VIEWER_PID" vimago-decode)"; done
press q
for i in $(seq 200); do kill -0 "$VIEWER_PID" 2>/dev/null || break; sleep 0.05; done
check "q ends the viewer" not kill -0 "$VIEWER_PID" 2>/dev/null
check "and every helper within a second" gone_within_1s
check_eq "and every decoder" "$(running "$VIEWER_PID" vimago-decode)" ""
left=
for pid in $decoders; do [ -L "/dev/shm/vimago-decode-$pid.xcf" ] && left+=" $pid"; done
check_eq "leaving none of the links to their pictures" "$left" ""

# --- the key storm -----------------------------------------------------
# In both builds: the toolkit's out-of-bounds writes on re-orienting a
# picture that failed or was still decoding never reached the sanitizers
# (they are not in its code), only the plain build's heap.
S=$E2E_TMP/storm
mkdir -p "$S"
for i in 1 2 3; do convert -size 2400x1800 plasma:fractal -seed "$i" -quality 85 "$S/photo-$i.jpg"; done
cp "$H/huge-jpeg-tall.jpg" "$H/bomb-png.png" "$H/huge-tiff-deflate.tif" "$H/cut-jpg-000100.jpg" "$S/"
cp "$H/anim-zero.gif" "$H/anim-10000.gif" "$H/random.png" "$H/random.tga" "$H/cut-jp2-late.jp2" "$S/"
cp "$G/g.webp" "$G/g.jp2" "$S/"
python3 - "$G/g.jpg" "$S/huge-baseline.jpg" <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], "rb").read()); i = 2
while i + 9 < len(b):
    m = b[i + 1]; n = struct.unpack(">H", b[i + 2:i + 4])[0]
    if 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC):
        b[i + 5:i + 9] = struct.pack(">HH", 7000, 9000); break
    i += 2 + n
open(sys.argv[2], "wb").write(b)
PY
convert -size 200x300 xc:'#00ff00' "$S/~end.png"
home_new
viewer_start "$E2E_TMP/s" "$S/photo-1.jpg"
WID=$(window_wait) || { not_ok "a window opens for the storm"; e2e_done; }
xdotool windowactivate --sync "$WID" >/dev/null 2>&1
sleep 0.5
keys=(Right Right Right Left space BackSpace Down Up Next Prior Home End plus minus b n ctrl+r ctrl+shift+r
      ctrl+0 ctrl+c ctrl+shift+c Right Right Left)
RANDOM=29
storm=()
for i in $(seq 150); do storm+=("${keys[RANDOM % ${#keys[@]}]}"); done
storm+=(Right Right ctrl+r Right Right ctrl+r End b)
t0=$(date +%s.%N)
xdotool key --clearmodifiers --delay 80 "${storm[@]}"
echo "# storm: ${#storm[@]} keys in $(echo "$(date +%s.%N) - $t0" | bc)s; peak $(peak_kb) KiB"
check "the storm ends alive" kill -0 "$VIEWER_PID"
# turns carry over from picture to picture, and n sizes the window to a
# picture: the last one is fitted, upright or turned, in whatever window
last_shown() {
  local i
  for i in $(seq 200); do
    case $(window_title "$WID") in
      "Vimago - ~end.png (200 x 300) "* | "Vimago - ~end.png (300 x 200) "*) return 0 ;;
    esac
    sleep 0.05
  done
  echo "title is '$(window_title "$WID")'" >&2
  return 1
}
check "the last key's picture shows" last_shown
check "peak memory under the budget in the storm" test "$(peak_kb)" -lt $((budget_kb + slack_kb))
stop
check "no sanitizer report in the storm" sanitizer_clean "$E2E_TMP/s.err"
e2e_done
