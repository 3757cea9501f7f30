#!/usr/bin/env bash
# What the way to the first picture must not change: keys pressed while a
# large folder is still being read, the title of its given file, and a
# first file that fails.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1920x1080x24
export EINA_LOG_LEVELS=vimago:3

# A folder of 60,000 small pictures (links to one file) and a picture of its
# own in the middle, which sorts between img030000.png and img030001.png.
H=$E2E_TMP/huge
mkdir -p "$H"
convert -size 16x16 xc:'#646464' "$E2E_TMP/grey.png"
perl -e 'my ($src, $dir) = @ARGV; link $src, sprintf("%s/img%06d.png", $dir, $_) or die "$!" for 0 .. 59999' \
  "$E2E_TMP/grey.png" "$H" || { not_ok "the folder is made"; e2e_done; }
convert -size 160x120 xc:'#ff00ff' "$H/img030000x.png"
T_GIVEN="Vimago - img030000x.png (160 x 120) 450%"
T_NEXT="Vimago - img030001.png (16 x 16) 3375%"
T_PREV="Vimago - img030000.png (16 x 16) 3375%"
T_LAST="Vimago - img059999.png (16 x 16) 3375%"

start() {
  home_new
  viewer_start "$E2E_TMP/v" "$@"
  WID=$(window_wait) || { not_ok "a window opens for $*"; return 1; }
}
stop() { kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null; }
press() { xdotool key --window "$WID" "$@"; }

start "$H/img030000x.png" && {
  check "the given file of a huge folder is titled" title_wait "$WID" "$T_GIVEN"
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  press Right
  check "Right goes to the next file of the whole folder" title_wait "$WID" "$T_NEXT"
  stop
}

# The keys go as soon as the window is there, before its first picture.
start "$H/img030000x.png" && {
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  press Right Right Left
  check "keys pressed at start-up act on the whole list, in order" title_wait "$WID" "$T_NEXT"
  press Left Left
  check "and the way back passes the given file" title_wait "$WID" "$T_PREV"
  press End
  check "End reaches the folder's last file" title_wait "$WID" "$T_LAST"
  stop
}

start "$H/img030000x.png" && {
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  press End
  check "End pressed at start-up reaches the last file" title_wait "$WID" "$T_LAST"
  stop
}

# A folder given starts from its first entry the same way: the picture
# first, the whole list once it is read.
T_FIRST="Vimago - img000000.png (16 x 16) 3375%"
marks() { grep -o 'vimago_startup_mark() .*' "$E2E_TMP/v.err" | sed 's/vimago_startup_mark() //'; }
EINA_LOG_LEVELS=vimago:3,vimago-startup:3 start "$H" && {
  check "a huge folder starts at its first file" title_wait "$WID" "$T_FIRST"
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  press End
  check "End reaches the folder's last file" title_wait "$WID" "$T_LAST"
  # (the marks end with the first frame)
  check_eq "its list is not built before the first frame" \
    "$(marks | grep -E '^(decode started|first frame|list built)$' | tr '\n' ,)" "decode started,first frame,"
  stop
}

# A first file that fails says what it said before, and the next one loads.
F=$E2E_TMP/failing
mkdir -p "$F"
head -c 4096 /dev/urandom >"$F/a-broken.png"
convert -size 300x200 xc:'#ff0000' "$F/b-good.png"
# the loader's lines, less the process id that each carries
errors() { grep -F -e "Could not load image" -e "Verify that the Evas loader" "$E2E_TMP/v.err" | sed 's/<[0-9]*>//'; }

# the lines the broken file gives when it is not the first one shown
start "$F/b-good.png" && {
  title_wait "$WID" "Vimago - b-good.png (300 x 200) 270%" >/dev/null 2>&1
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  press Left
  out_wait "$E2E_TMP/v.err" "Verify that the Evas loader" || true
  later=$(errors)
  stop
}
start "$F/a-broken.png" && {
  check "a failing first file says why" out_wait "$E2E_TMP/v.err" "Verify that the Evas loader"
  sleep 0.3
  check_eq "with the same lines as a failing file later on" "$(errors)" "$later"
  check_eq "its window names it alone" "$(window_title "$WID")" "Vimago - a-broken.png"
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  press Right
  check "the next file loads" title_wait "$WID" "Vimago - b-good.png (300 x 200) 270%"
  press q
  viewer_exit_wait
  check_eq "and the viewer ends as usual" "$VIEWER_STATUS" 0
}

e2e_done
