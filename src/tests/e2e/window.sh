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

# Stored sizes that are no size take the default; sizes past the screen
# (1920x1080 here) are held to it, also where the scale would overflow.
for row in "1.0 - 960x540" "1.25 - 1200x675" "1.5 cg_width=333 499x810" "1.0 cg_width=700 700x540" \
           "1.0 cg_width=0 960x540" "1.0 cg_height=-5 960x540"; do
  read -r scale setting size <<<"$row"
  home_new
  [ "$setting" != - ] && "$CFGTOOL" "$setting"
  ELM_SCALE=$scale start_empty || continue
  sleep 0.3
  check_eq "scale $scale with $setting opens at $size" "$(window_size "$WID")" "$size"
  kill "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null
done
# fits WIDTHxHEIGHT MINW MINH: the size is on the 1920x1080 screen and at
# least MINWxMINH (the window manager takes its border off a full side).
fits() {
  local w=${1%x*} h=${1#*x}
  [ "$w" -le 1920 ] && [ "$h" -le 1080 ] && [ "$w" -ge "$2" ] && [ "$h" -ge "$3" ]
}
for row in "1.0 cg_width=100000 1900 540" "2.0 cg_width=2147483647 1900 1000"; do
  read -r scale setting minw minh <<<"$row"
  home_new
  "$CFGTOOL" "$setting"
  ELM_SCALE=$scale start_empty || continue
  sleep 0.3
  size=$(window_size "$WID")
  check "scale $scale with $setting opens as wide as the screen ($size)" fits "$size" "$minw" "$minh"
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

# A theme path naming a FIFO, as the configured path or in the user theme
# folder, is left out: the toolkit would wait on it for good.
home_new
mkfifo "$E2E_TMP/theme.fifo"
"$CFGTOOL" theme="$E2E_TMP/theme.fifo"
EINA_LOG_LEVELS=vimago:2 start_empty
check "a FIFO as the configured theme does not hold the start" test -n "${WID:-}"
check "... and is named in the log" out_wait "$E2E_TMP/v.err" "The theme $E2E_TMP/theme.fifo is not a file: not used."
kill -TERM "$VIEWER_PID"; viewer_exit_wait
home_new
mkdir -p "$HOME/.config/vimago/themes"
mkfifo "$HOME/.config/vimago/themes/mine.edj"
"$CFGTOOL" theme=mine.edj
WID=
EINA_LOG_LEVELS=vimago:2 start_empty
check "a FIFO in the user theme folder does not hold the start" test -n "${WID:-}"
check "... and is named in the log" out_wait "$E2E_TMP/v.err" "The theme $HOME/.config/vimago/themes/mine.edj is not a file: not used."
kill -TERM "$VIEWER_PID"; viewer_exit_wait

# With an empty HOME the viewer makes none of its folders (they would go to
# the root of the file system), also when a setting changes. The toolkit
# makes its own there (.elementary; its run folder unless XDG_RUNTIME_DIR is
# set): what it made is removed again.
root_before=$(ls -A /)
mkdir -p "$E2E_TMP/pics" "$E2E_TMP/xdg"
convert -size 64x48 xc:gray "$E2E_TMP/pics/a.png"
WID=
HOME= XDG_RUNTIME_DIR=$E2E_TMP/xdg viewer_start "$E2E_TMP/v" "$E2E_TMP/pics/a.png"
if WID=$(window_wait); then
  title_wait "$WID" "Vimago - a.png (64 x 48) 1125%"
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  xdotool key --clearmodifiers s
  sleep 0.5
  xdotool mousemove --window "$WID" 32 306 click 1
  sleep 0.3
  window_close "$WID"
  viewer_exit_wait
  check_eq "with an empty HOME the viewer runs and exits with 0" "$VIEWER_STATUS" 0
else
  not_ok "a window opens with an empty HOME"
fi
check "with an empty HOME no folder of the viewer's is made at the root" test ! -e /.config/vimago
for d in $(comm -13 <(echo "$root_before") <(ls -A /)); do
  case $d in .elementary|.run|.cache) rm -rf "/${d:?}" ;; esac
done

# Nor in a folder that every user may write to, such as /tmp, which the
# toolkit takes for the home of a user who has none.
shared=$E2E_TMP/shared
mkdir -p "$shared" && chmod 1777 "$shared"
HOME=$shared viewer_start "$E2E_TMP/v" "$E2E_TMP/pics/a.png"
if WID=$(window_wait); then
  title_wait "$WID" "Vimago - a.png (64 x 48) 1125%"
  window_close "$WID"
  viewer_exit_wait
  check_eq "with a home every user may write to the viewer runs and exits with 0" "$VIEWER_STATUS" 0
else
  not_ok "a window opens with a home every user may write to"
fi
check "no folder of the viewer's is made there" test ! -e "$shared/.config/vimago"

# A theme another user planted in such a home is not loaded, and the log
# says why.
planted=$E2E_TMP/planted
mkdir -p "$planted/.config/vimago/themes" && chmod 1777 "$planted"
cp "$(dirname "$VIMAGO")/../share/vimago/themes/default.edj" "$planted/.config/vimago/themes/default.edj"
HOME=$planted EINA_LOG_LEVELS=vimago:2 viewer_start "$E2E_TMP/v" "$E2E_TMP/pics/a.png"
if WID=$(window_wait); then
  check "a theme planted in a shared home is refused in the log" out_wait "$E2E_TMP/v.err" \
    "The theme $planted/.config/vimago/themes/default.edj is not used: $planted: others may write to it."
  window_close "$WID"
  viewer_exit_wait
else
  not_ok "a window opens with a planted theme"
fi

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
