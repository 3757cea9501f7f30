#!/usr/bin/env bash
# Going through a folder: the natural order, the trash and its undo, the
# folder followed while it changes, the slideshow and the key sheet.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1280x800x24
export EINA_LOG_LEVELS=vimago:3

press() { xdotool key --clearmodifiers "$@"; }
stop() { kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null; }

# start ARGS...: a new home, the viewer on ARGS, its window active.
start() {
  viewer_start "$E2E_TMP/v" "$@"
  WID=$(window_wait) || { not_ok "a window opens"; return 1; }
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
}

# The file name in the title, without the size and zoom after it.
shown() { local t; t=$(window_title "$WID"); t=${t#Vimago - }; echo "${t% (*}"; }
# shown_wait NAME: waits until the title names the file.
shown_wait() {
  local i
  for i in $(seq 200); do
    [ "$(shown)" = "$1" ] && return 0
    sleep 0.05
  done
  echo "# the title names '$(shown)', expected '$1'" >&2
  return 1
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

e2e_done
