#!/usr/bin/env bash
# The main window as a user meets it: its size from the configuration and
# the scale, its title, fullscreen, the files it leaves, its exit status.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1920x1080x24

# start_empty [ARGS...]: starts the viewer on an empty folder.
start_empty() {
  mkdir -p "$HOME/empty"
  viewer_start "$E2E_TMP/v" "$@" "$HOME/empty"
  WID=$(window_wait) || { not_ok "a window opens"; return 1; }
}

for row in "1.0 - 960x540" "1.25 - 1200x675" "1.5 cg_width=333 499x810" "1.0 cg_width=700 700x540"; do
  read -r scale setting size <<<"$row"
  home_new
  [ "$setting" != - ] && "$CFGTOOL" "$setting"
  ELM_SCALE=$scale start_empty || continue
  sleep 0.3
  check_eq "scale $scale with $setting opens at $size" "$(window_size "$WID")" "$size"
  kill "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null
done

home_new
start_empty
title_wait "$WID" "Vimago"
check_eq "with no picture the title is Vimago" "$(window_title "$WID")" "Vimago"
window_close "$WID"
viewer_exit_wait
check_eq "closing the window exits with 0" "$VIEWER_STATUS" 0
check "the user theme folder is made" test -d "$HOME/.config/vimago/themes"
check "no configuration is written by a run" test ! -e "$HOME/.config/vimago/config"

home_new
start_empty -f
check "-f starts fullscreen" window_state_wait "$WID" _NET_WM_STATE_FULLSCREEN
kill "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null

home_new
"$CFGTOOL" fullscreen_startup=1
start_empty
check "the stored fullscreen setting starts fullscreen" window_state_wait "$WID" _NET_WM_STATE_FULLSCREEN
kill "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null

# Damaged configuration files: the offsets of the reader's string table
# overwritten (a plain reader crashes on them), and a FIFO in its place.
home_new
"$CFGTOOL" cg_width=700
cfg=$HOME/.config/vimago/config/base.cfg
cp "$cfg" "$E2E_TMP/good.cfg"
ndir=$(od -An -tu1 -j4 -N4 "$cfg" | awk '{print $4}')
ndict=$(od -An -tu1 -j8 -N4 "$cfg" | awk '{print $4}')
bad=0
for ((i = 0; i < ndict; i++)); do
  off=$((12 + 24 * ndir + 20 * i + 4))
  for v in '\xff\xff\xff\xf0' '\x7f\x00\x00\x00'; do
    cp "$E2E_TMP/good.cfg" "$cfg"
    printf "$v" | dd of="$cfg" bs=1 seek="$off" conv=notrunc status=none
    start_empty || { bad=$((bad + 1)); continue; }
    kill -TERM "$VIEWER_PID"; viewer_exit_wait
    [ "$VIEWER_STATUS" = 0 ] || { bad=$((bad + 1)); echo "# offset $off $v: status $VIEWER_STATUS"; }
  done
done
check_eq "every damaged copy of the configuration starts and exits with 0 ($ndict offsets)" "$bad" 0
check "the damaged file is named in the log" grep -qF "$cfg" "$E2E_TMP/v.err"
rm -f "$cfg"; mkfifo "$cfg"
start_empty && sleep 0.3
check_eq "a FIFO as the configuration file starts at the default size" "$(window_size "$WID")" 960x540
kill -TERM "$VIEWER_PID"; viewer_exit_wait
check_eq "... and exits with 0" "$VIEWER_STATUS" 0

home_new
mkdir -p "$E2E_TMP/nodata"
VIMAGO_DATA_DIR=$E2E_TMP/nodata "$VIMAGO" "$HOME" >"$E2E_TMP/out" 2>"$E2E_TMP/err"
check_eq "a missing layout theme exits with 1" "$?" 1
check "a missing layout theme says so" grep -qF "could not apply the theme." "$E2E_TMP/err"

# A prefix copied elsewhere runs from its own files: with its theme made
# unusable, the copy fails, which it would not do with the built one.
prefix=$(dirname "$(dirname "$VIMAGO")")
cp -a "$prefix" "$E2E_TMP/moved"
home_new
"$E2E_TMP/moved/bin/vimago" "$HOME" >"$E2E_TMP/out" 2>"$E2E_TMP/err" &
VIEWER_PID=$!
check "a moved prefix starts" window_wait
kill -TERM "$VIEWER_PID"; viewer_exit_wait
echo broken >"$E2E_TMP/moved/share/vimago/themes/default.edj"
timeout 20 "$E2E_TMP/moved/bin/vimago" "$HOME" >"$E2E_TMP/out" 2>"$E2E_TMP/err"
check_eq "a moved prefix loads its own theme" "$?" 1

e2e_done
