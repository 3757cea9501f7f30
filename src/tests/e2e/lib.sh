# Shared by the end-to-end tests and ./run: a virtual X server with a window
# manager, the viewer started as a user would, and ways to look at it.

# Starts Xvfb with openbox on a free display and exports DISPLAY.
x_start() {
  local geometry=${1:-1920x1080x24}
  local fifo
  X_DIR=$(mktemp -d)
  fifo=$X_DIR/displayfd
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp 3>"$fifo" >"$X_DIR/xvfb.log" 2>&1 &
  X_PID=$!
  read -r -t 10 X_NUM <"$fifo" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=:$X_NUM
  openbox >"$X_DIR/openbox.log" 2>&1 &
  WM_PID=$!
  local i
  for i in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.05
  done
  echo "openbox did not start" >&2
  return 1
}

x_stop() {
  [ -n "${WM_PID:-}" ] && kill "$WM_PID" 2>/dev/null
  [ -n "${X_PID:-}" ] && kill "$X_PID" 2>/dev/null
  wait 2>/dev/null
  [ -n "${X_DIR:-}" ] && rm -rf "$X_DIR"
  WM_PID= X_PID= X_DIR=
}

# The environment the viewer runs in: a quiet toolkit without a system bus.
export ECORE_NO_SYSTEM_MODULES=1 EINA_LOG_BACKTRACE=0

# viewer_start OUT_PREFIX ARGS...: starts the viewer in the background;
# its standard output and error go to OUT_PREFIX.out and OUT_PREFIX.err.
viewer_start() {
  local out=$1; shift
  "$VIMAGO" "$@" >"$out.out" 2>"$out.err" &
  VIEWER_PID=$!
}

# Prints the id of the viewer's window once it is mapped.
window_wait() {
  local i wid
  for i in $(seq 200); do
    wid=$(xdotool search --onlyvisible --pid "$VIEWER_PID" 2>/dev/null | head -n1)
    [ -z "$wid" ] && wid=$(xdotool search --onlyvisible --classname '^vimago$' 2>/dev/null | head -n1)
    if [ -n "$wid" ]; then echo "$wid"; return 0; fi
    kill -0 "$VIEWER_PID" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

window_title() { xdotool getwindowname "$1" 2>/dev/null; }

# title_wait WID TEXT: waits until the window's title is TEXT.
title_wait() {
  local i
  for i in $(seq 200); do
    [ "$(window_title "$1")" = "$2" ] && return 0
    sleep 0.05
  done
  echo "title is '$(window_title "$1")', expected '$2'" >&2
  return 1
}

# viewer_exit_wait: waits for the viewer to end and prints its status.
viewer_exit_wait() {
  local i
  for i in $(seq 200); do
    if ! kill -0 "$VIEWER_PID" 2>/dev/null; then
      wait "$VIEWER_PID"; echo $?; return 0
    fi
    sleep 0.05
  done
  kill "$VIEWER_PID"; wait "$VIEWER_PID"; echo timeout; return 1
}
