#!/usr/bin/env bash
# Settings survive faults: the viewer is killed with SIGKILL at random
# moments while settings change through the panel, and every time the
# configuration file on disk is the record from before the change or one
# from after it, never a broken or mixed one.
set -u
. "$(dirname "$0")/lib.sh"
e2e_setup
x_start 1920x1080x24
export ELM_SCALE=1.0

P=$E2E_TMP/pics
mkdir -p "$P"
convert -size 640x360 xc:white "$P/a.png"

CFG() { echo "$HOME/.config/vimago/config/base.cfg"; }
# dump: the configuration file as the toolkit's eet tool decodes it, one
# line a value; fails when the file does not decode.
dump() {
  local out
  out=$(eet -d "$(CFG)" config 2>/dev/null) || return 1
  grep -q '"duration_controls"' <<<"$out" || return 1
  sed -n 's/^ *value "\([a-z_]*\)" [a-z]*: \(.*\);$/\1=\2/p' <<<"$out"
}
# field DUMP NAME: the value of one field in a dump.
field() { sed -n "s/^$2=//p" <<<"$1"; }
# others DUMP NAME: the dump without that field.
others() { grep -v "^$2=" <<<"$1"; }

# start [slow]: the viewer on the picture, its settings panel shown; with
# "slow", every write and sync of the configuration's files takes 0.25 s,
# so that a kill lands inside a save.
start() {
  if [ "${1:-}" = slow ]; then
    strace -f -qq -o /dev/null -P "$(CFG)" -P "$(CFG).tmp" -e trace=write,fsync \
      -e inject=write:delay_enter=250000 -e inject=fsync:delay_enter=250000 \
      "$VIMAGO" "$P/a.png" >"$E2E_TMP/v.out" 2>"$E2E_TMP/v.err" &
    TRACER_PID=$!
    for i in $(seq 100); do
      VIEWER_PID=$(pgrep -P "$TRACER_PID" | head -n1)
      [ -n "$VIEWER_PID" ] && break
      sleep 0.02
    done
    [ -n "$VIEWER_PID" ] || return 1
  else
    TRACER_PID=
    viewer_start "$E2E_TMP/v" "$P/a.png"
  fi
  WID=$(window_wait) || return 1
  xdotool windowactivate --sync "$WID" >/dev/null 2>&1
  # the picture is shown (at 100% or fitted, as best_fit_startup says)
  for i in $(seq 200); do
    [[ $(window_title "$WID") == "Vimago - a.png (640 x 360) "* ]] && break
    sleep 0.05
  done
  [[ $(window_title "$WID") == "Vimago - a.png (640 x 360) "* ]] || return 1
  xdotool key --clearmodifiers s
  sleep 0.6 # the panel slides in
}
click() { xdotool mousemove --window "$WID" "$1" "$2" click 1; }

home_new
# A first record on disk, written by the panel itself.
start || { not_ok "the viewer starts"; e2e_done; }
click 32 306
for i in $(seq 40); do dump >/dev/null && break; sleep 0.05; done
kill -KILL "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null
check "the panel writes a first record" dump

# Where the panel's checks and the duration's arrows are in a 960x540 window.
checks=("254 automatic_orientation" "280 best_fit_startup" "306 play_animated")
# For FAULTS_SECONDS (25), and on a slow machine on until 8 kills, but never
# past 90 seconds.
rounds=0 broken=0 kills=0 inside=0 deadline=$((SECONDS + ${FAULTS_SECONDS:-25})) cap=$((SECONDS + 90))
while { [ $SECONDS -lt $deadline ] || [ $kills -lt 8 ]; } && [ $SECONDS -lt $cap ]; do
  before=$(dump) || { broken=$((broken + 1)); break; }
  mode=$((RANDOM % 3))
  if [ $mode -eq 2 ]; then start slow; else start; fi || {
    not_ok "the viewer restarts after a kill (round $rounds, mode $mode): window '${WID:-}', title '$(window_title "${WID:-0}")'"
    tail -n 5 "$E2E_TMP/v.err" | sed 's/^/# /'
    # what became of it, and none left for the phases after this one
    if kill -0 "${VIEWER_PID:-0}" 2>/dev/null; then
      echo "# it was still running: $(tr '\0' ' ' <"/proc/$VIEWER_PID/wchan" 2>/dev/null)"
      kill -KILL "$VIEWER_PID"
    fi
    wait "${TRACER_PID:-$VIEWER_PID}" 2>/dev/null
    echo "# it ended with status $?"
    break
  }
  rounds=$((rounds + 1))
  if [ $mode -eq 2 ]; then
    # A kill inside the save of a click.
    read -r y name <<<"${checks[RANDOM % ${#checks[@]}]}"
    old=$(field "$before" "$name")
    click 32 "$y"
    sleep "0.$((RANDOM % 4))$((5 + RANDOM % 5))"
    kill -KILL "$VIEWER_PID"; wait "$TRACER_PID" 2>/dev/null
    inside=$((inside + 1))
    allowed=" $old $((1 - old)) "
  elif [ $mode -eq 0 ]; then
    # One click on a check, and the kill somewhere around its save.
    read -r y name <<<"${checks[RANDOM % ${#checks[@]}]}"
    old=$(field "$before" "$name")
    click 32 "$y"
    sleep "0.0$((RANDOM % 10))"
    kill -KILL "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null
    allowed=" $old $((1 - old)) "
  else
    # An arrow held down: the spinner steps and saves every step, and the
    # kill lands in the middle of the run of saves.
    name=duration_controls
    old=$(field "$before" "$name")
    if [ "$old" -lt 10 ]; then x=374; else x=34; fi
    xdotool mousemove --window "$WID" "$x" 350 mousedown 1
    sleep "$((RANDOM % 2)).$((RANDOM % 10))"
    kill -KILL "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null
    xdotool mouseup 1
    allowed=" $(seq -s ' ' 1 20) "
  fi
  kills=$((kills + 1))
  after=$(dump) || { broken=$((broken + 1)); echo "# round $rounds: the file does not decode"; continue; }
  value=$(field "$after" "$name")
  if [ "$(others "$after" "$name")" != "$(others "$before" "$name")" ] || [[ $allowed != *" $value "* ]]; then
    broken=$((broken + 1))
    echo "# round $rounds: $name was $old, the file holds:"; sed 's/^/#   /' <<<"$after"
  fi
done
check "the viewer was killed in many rounds ($kills, $inside inside a save)" test "$kills" -ge 8
check_eq "after every kill the file is the old or a new record" "$broken" 0

# A full disk and a read-only folder: HOME on a small file system of its own,
# filled to the last block, then made read-only. Clicks change the panel's
# values but nothing already saved is lost, and the viewer goes on.
if [ "$(id -u)" -ne 0 ]; then
  ok "# skip: a full disk and a read-only folder need root to mount"
  e2e_done
fi
FS=$E2E_TMP/small
mkdir -p "$FS"
if ! mount -t tmpfs -o size=8m,mode=0700 tmpfs "$FS"; then
  not_ok "a small file system can be mounted as root"
  e2e_done
fi
trap 'kill "${VIEWER_PID:-}" 2>/dev/null; umount -l "$FS/.config/vimago/config" 2>/dev/null; umount -l "$FS" 2>/dev/null; x_stop; rm -rf "$E2E_TMP"' EXIT
HOME=$FS
start || { not_ok "the viewer starts on the small file system"; e2e_done; }
click 32 306
for i in $(seq 100); do dump >/dev/null && break; sleep 0.05; done
saved=$(dump)
# what follows compares with this record
[ -n "$saved" ] || { not_ok "a first record is saved there"; e2e_done; }
ok "a first record is saved there"
dd if=/dev/zero of="$FS/fill" bs=4k status=none 2>/dev/null
for fault in "a full disk" "a read-only folder"; do
  # The viewer keeps files of its own open for writing on the file system,
  # which can then not be made read-only as a whole: the configuration's
  # folder is, through a read-only mount of its own over it.
  if [ "$fault" = "a read-only folder" ]; then
    rm -f "$FS/fill"
    RO=$FS/.config/vimago/config
    mount --bind "$RO" "$RO" && mount -o remount,bind,ro "$RO" \
      || { not_ok "the configuration's folder can be made read-only"; break; }
    check "the configuration's folder is read-only" sh -c "! touch '$RO/probe' 2>/dev/null"
  fi
  for y in 254 280 306 280; do click 32 "$y"; sleep 0.1; done
  sleep 0.3
  check "with $fault the viewer goes on" kill -0 "$VIEWER_PID"
  check_eq "with $fault the saved record is kept" "$(dump)" "$saved"
done
check "the save was tried and refused as read-only" grep -q "Could not save the configuration.*Read-only file system" "$E2E_TMP/v.err"
kill -KILL "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null
umount "$RO"
start || not_ok "the viewer starts again"
click 32 254
for i in $(seq 40); do [ "$(dump)" != "$saved" ] && break; sleep 0.05; done
check_eq "with room again the next change is saved" "$(field "$(dump)" automatic_orientation)" \
  "$((1 - $(field "$saved" automatic_orientation)))"
kill -KILL "$VIEWER_PID"; wait "$VIEWER_PID" 2>/dev/null

e2e_done
