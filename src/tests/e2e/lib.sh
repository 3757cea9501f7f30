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
  # A loaded machine can take seconds to bring openbox up, and now and
  # then it gives up early: it is started again while there is time.
  local i
  for i in $(seq 600); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    if ! kill -0 "$WM_PID" 2>/dev/null; then
      echo "# openbox ended early, started again: $(tail -n 3 "$X_DIR/openbox.log" | tr '\n' ' ')" >&2
      openbox >>"$X_DIR/openbox.log" 2>&1 &
      WM_PID=$!
    fi
    sleep 0.05
  done
  echo "openbox did not start: $(tail -n 5 "$X_DIR/openbox.log" | tr '\n' ' ')" >&2
  # nothing paints without it: the test ends here rather than timing out
  x_stop
  exit 1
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

# value_wait TEXT COMMAND...: waits (10 s at the most) until the command
# prints TEXT; says nothing either way.
value_wait() {
  local want=$1 i; shift
  for i in $(seq 200); do
    [ "$("$@")" = "$want" ] && return 0
    sleep 0.05
  done
  return 1
}

# title_wait WID TEXT: waits until the window's title is TEXT.
title_wait() {
  value_wait "$2" window_title "$1" && return 0
  echo "title is '$(window_title "$1")', expected '$2'" >&2
  return 1
}

# The file name in the title of the window WID, without the size and zoom
# after it.
shown() { local t; t=$(window_title "$WID"); t=${t#Vimago - }; echo "${t% (*}"; }
# shown_wait NAME: waits until the title of the window WID names the file.
shown_wait() {
  value_wait "$1" shown && return 0
  echo "# the title names '$(shown)', expected '$1'" >&2
  return 1
}

# expect_list WHAT NAMES...: Home, then Right along the list, shows these
# and no more; reported as one check, WHAT and the names.
expect_list() {
  local what=$1 n first=1; shift
  press Home
  for n in "$@"; do
    [ -z "$first" ] && press Right
    first=
    shown_wait "$n" 2>/dev/null || { not_ok "$what '$*' (stopped at '$(shown)')"; return; }
  done
  press Right; sleep 0.1
  if [ "$(shown)" = "$n" ]; then ok "$what '$*'"; else not_ok "$what '$*' (more after: '$(shown)')"; fi
}

# count_wait TEXT N: waits until the log of the viewer started on
# $E2E_TMP/v holds the text N times or more.
count_wait() {
  local i
  for i in $(seq 200); do
    [ "$(grep -c -- "$1" "$E2E_TMP/v.err")" -ge "$2" ] && return 0
    sleep 0.05
  done
  echo "# '$1' $(grep -c -- "$1" "$E2E_TMP/v.err") times, expected $2" >&2
  return 1
}

# press KEYS...: the keys as a user presses them, to the active window.
press() { xdotool key --clearmodifiers "$@"; }
# Ends the viewer started last and waits for it.
stop() { kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null; }

# viewer_exit_wait: waits for the viewer to end and sets VIEWER_STATUS
# ("timeout" when it had to be killed).
viewer_exit_wait() {
  local i
  for i in $(seq 200); do
    if ! kill -0 "$VIEWER_PID" 2>/dev/null; then
      wait "$VIEWER_PID"; VIEWER_STATUS=$?; return 0
    fi
    sleep 0.05
  done
  # what it was doing: its windows, the focus, and where it waits
  echo "# still running: windows $(xdotool search --classname '^vimago$' 2>/dev/null | tr '\n' ' ')," \
    "active $(xdotool getactivewindow 2>/dev/null), state $(awk '{print $3}' "/proc/$VIEWER_PID/stat" 2>/dev/null)," \
    "waiting in $(cat "/proc/$VIEWER_PID/wchan" 2>/dev/null)" >&2
  kill "$VIEWER_PID"; wait "$VIEWER_PID"; VIEWER_STATUS=timeout; return 1
}

# A tiny assertion kit for the test scripts: each check prints one line and
# the script ends with the number of failures as its status.
E2E_FAILS=0
ok() { echo "ok - $*"; }
not_ok() { echo "not ok - $*"; E2E_FAILS=$((E2E_FAILS + 1)); }
check() { local what=$1; shift; if "$@"; then ok "$what"; else not_ok "$what"; fi; }
not() { ! "$@"; }
check_eq() { if [ "$2" = "$3" ]; then ok "$1"; else not_ok "$1: got '$2', expected '$3'"; fi; }
e2e_done() { [ "$E2E_FAILS" -eq 0 ]; exit $?; }

# A scratch folder for one test script, removed at exit with the X server.
e2e_setup() {
  E2E_TMP=$(mktemp -d)
  trap 'kill "${VIEWER_PID:-}" 2>/dev/null; x_stop; rm -rf "$E2E_TMP"' EXIT
  [ -x "$VIMAGO" ] || { echo "no installed viewer at $VIMAGO: run meson install first" >&2; exit 1; }
}

# A new empty home folder.
home_new() {
  HOME=$(mktemp -d "$E2E_TMP/home.XXXXXX")
  export HOME
}

# window_size WID: prints WIDTHxHEIGHT of the client window.
window_size() {
  xwininfo -id "$1" | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w "x" h}'
}

# window_state_wait WID STATE: waits until _NET_WM_STATE holds (or, with
# "!STATE", lacks) STATE.
window_state_wait() {
  local want=$2 i st
  for i in $(seq 100); do
    st=$(xprop -id "$1" _NET_WM_STATE 2>/dev/null)
    case $want in
      !*) [[ $st != *"${want#!}"* ]] && return 0 ;;
      *) [[ $st == *"$want"* ]] && return 0 ;;
    esac
    sleep 0.05
  done
  return 1
}

# Closes the window the way the window manager's close button does. Now
# and then the window manager lets the key go by (the viewer idle, its
# window up and active): it is pressed again, up to three times, while the
# viewer is still there after two seconds.
window_close() {
  local try i
  for try in 1 2 3; do
    xdotool windowactivate --sync "$1" >/dev/null 2>&1
    xdotool key --clearmodifiers alt+F4
    for i in $(seq 40); do
      kill -0 "$VIEWER_PID" 2>/dev/null || return 0
      sleep 0.05
    done
    echo "# alt+F4 left the window up (try $try)" >&2
  done
}

# pixel PNG X Y: prints the colour of one pixel as "R,G,B" (0-255).
pixel() {
  convert "$1" -format "%[fx:int(255*p{$2,$3}.r)],%[fx:int(255*p{$2,$3}.g)],%[fx:int(255*p{$2,$3}.b)]" info:
}

# window_shot WID PNG: a screenshot of the window's client area.
window_shot() { import -window "$1" "$2"; }
# shot NAME: a screenshot of the window WID in the scratch folder; prints its path.
shot() { window_shot "$WID" "$E2E_TMP/$1.png"; echo "$E2E_TMP/$1.png"; }

# Makes the peak memory measured the viewer's own: freed memory goes back
# at once, and blocks are not filled on allocation (which makes every page
# of a block resident, touched or not). Before the viewer starts.
memory_own() {
  export ASAN_OPTIONS="${ASAN_OPTIONS:-}:quarantine_size_mb=8"
  unset MALLOC_PERTURB_
}
# The viewer's peak resident memory so far, in KiB.
peak_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$VIEWER_PID/status"; }

# near R,G,B R,G,B: true when the colours differ by at most 24 a channel.
near() {
  local IFS=,
  read -r r1 g1 b1 <<<"$1"
  read -r r2 g2 b2 <<<"$2"
  local d
  for d in $((r1 - r2)) $((g1 - g2)) $((b1 - b2)); do
    [ "${d#-}" -le 24 ] || return 1
  done
}

# out_wait FILE TEXT: waits until the file holds the text.
out_wait() {
  local i
  for i in $(seq 200); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# until SECONDS COMMAND...: retries the command for a while.
until_true() {
  local end=$(( $(date +%s%N) / 1000000 + $1 * 1000 )); shift
  while ! "$@"; do
    [ $(( $(date +%s%N) / 1000000 )) -gt $end ] && return 1
    sleep 0.1
  done
}

# The pointer's shape as the X server has it: "WxH opaque-pixels".
cursor() {
  python3 - <<'PY'
import ctypes, ctypes.util, sys
x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xf = ctypes.CDLL(ctypes.util.find_library("Xfixes") or "libXfixes.so.3")
class Image(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short), ("width", ctypes.c_ushort),
                ("height", ctypes.c_ushort), ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]
x11.XOpenDisplay.restype = ctypes.c_void_p
xf.XFixesGetCursorImage.restype = ctypes.POINTER(Image)
xf.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
display = x11.XOpenDisplay(None)
if not display:
    sys.exit(2)
im = xf.XFixesGetCursorImage(display).contents
n = im.width * im.height
print("%dx%d %d" % (im.width, im.height, sum(1 for i in range(n) if im.pixels[i] >> 24)))
PY
}
pointer_blank() { [ "$(cursor | cut -d' ' -f2)" = 0 ]; }

# The X server's screen saver: "saver" prints its state ("off", "on" or
# "disabled") and the idle time in ms; "saver SECONDS" sets its timeout.
saver() {
  python3 - "$@" <<'PY'
import ctypes, ctypes.util, sys
x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
xss = ctypes.CDLL(ctypes.util.find_library("Xss") or "libXss.so.1")
class Info(ctypes.Structure):
    _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong), ("mask", ctypes.c_ulong)]
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSetScreenSaver.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_int]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xss.XScreenSaverAllocInfo.restype = ctypes.POINTER(Info)
xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Info)]
d = x11.XOpenDisplay(None)
if not d:
    sys.exit(2)
if len(sys.argv) > 1:
    x11.XSetScreenSaver(d, int(sys.argv[1]), 0, 1, 0)
    x11.XSync(d, 0)
    sys.exit(0)
info = xss.XScreenSaverAllocInfo()
if not xss.XScreenSaverQueryInfo(d, x11.XDefaultRootWindow(d), info):
    sys.exit(2)
print({0: "off", 1: "on", 3: "disabled"}.get(info.contents.state, "?"), info.contents.idle)
PY
}
