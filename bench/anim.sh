#!/usr/bin/env bash
# The CPU an animation costs while it plays, beside a peer, in one run:
# each viewer shows the animation in a 960x540 window, fitted and at 100 %,
# and the CPU time of its process over a while (from /proc/PID/stat) is
# given as a share of one core, with the median of the runs.
#   bench/anim.sh FILE...      RUNS=N (default 3), SECONDS_=S (default 10)
# Needs an X display with a window manager (bench/run starts one), the
# viewer at $VIMAGO and nsxiv for the peer. It asserts nothing.
set -euo pipefail
RUNS=${RUNS:-3}
SPAN=${SECONDS_:-10}
VIMAGO=${VIMAGO:?the viewer to run}
hz=$(getconf CLK_TCK)

# cpu_ticks PID: user and system time of the process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# window_of PID: the id of its visible window, once it is mapped.
window_of() {
  local i wid
  for i in $(seq 400); do
    wid=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1 || true)
    [ -n "$wid" ] && { echo "$wid"; return 0; }
    sleep 0.05
  done
  return 1
}

# share VIEWER MODE FILE: one run; prints the percentage of a core.
share() {
  local v=$1 mode=$2 f=$3 pid wid t0 t1 a b
  case $v in
    vimago) env ECORE_NO_SYSTEM_MODULES=1 EINA_LOG_BACKTRACE=0 "$VIMAGO" "$f" >/dev/null 2>&1 & ;;
    nsxiv)
      if [ "$mode" = fit ]; then nsxiv -a -g 960x540 "$f" >/dev/null 2>&1 &
      else nsxiv -a -g 960x540 -z 100 "$f" >/dev/null 2>&1 &
      fi ;;
  esac
  pid=$!
  wid=$(window_of "$pid") || { kill "$pid" 2>/dev/null; echo -1; return; }
  if [ "$v" = vimago ] && [ "$mode" = 100 ]; then
    xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
    xdotool key --clearmodifiers ctrl+0
  fi
  # the decode of the first frames and the start-up left behind
  sleep 3
  a=$(cpu_ticks "$pid"); t0=$(date +%s%N)
  sleep "$SPAN"
  b=$(cpu_ticks "$pid"); t1=$(date +%s%N)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  awk -v d="$((b - a))" -v hz="$hz" -v ns="$((t1 - t0))" 'BEGIN { printf "%.1f\n", 100 * d / hz / (ns / 1e9) }'
}

median() { tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "load: $(uptime | sed 's/.*load average: //')"
for f in "$@"; do
  for mode in fit 100; do
    for v in vimago nsxiv; do
      command -v "$v" >/dev/null || [ "$v" = vimago ] || continue
      runs=()
      for _ in $(seq "$RUNS"); do runs+=("$(share "$v" "$mode" "$f")"); done
      printf '  %-28s %-4s %-7s %6s %% of a core   (runs: %s)\n' "$(basename "$f")" "$mode" "$v" \
        "$(median <<<"${runs[*]}")" "${runs[*]}"
    done
  done
done
