#!/usr/bin/env bash
# Memory over a long walk: starts the viewer on a folder of varied pictures
# (JPEGs and PNGs from 1920x1080 to 4000x3000) and flips through it, one
# key at a time, each flip waiting for the next picture's title, back and
# forth over the folder. It prints the viewer's resident memory (VmRSS),
# its peak (VmHWM) and smaps_rollup's anonymous and file-backed figures at
# the first picture and after every STEP flips.
#   bench/walk.sh [FLIPS] [STEP]      (default 1000 and 250)
#   VIMAGO=path/to/vimago             (default: the bench build's)
#   WALK_ENV="NAME=VALUE ..."         extra environment for the viewer
#   WALK_TRIM=1                       also after malloc_trim (through gdb)
#   WALK_MAPS=1                       also lists the large anonymous mappings
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
flips=${1:-1000}
step=${2:-250}
out=$top/bench/out
dir=$out/inputs/walk
mkdir -p "$dir"

if [ -z "${VIMAGO:-}" ]; then
  [ -d build-bench ] || meson setup build-bench --prefix="$top/build-bench/prefix" -Dbuildtype=release >/dev/null
  meson compile -C build-bench >/dev/null
  meson install -C build-bench --quiet >/dev/null
  VIMAGO=$top/build-bench/prefix/bin/vimago
fi

# The folder, made once: a grain-toned plasma resized to each size, a
# region of its own colour in each.
if [ ! -f "$dir/.made" ]; then
  [ -f "$dir/base.png" ] || convert -size 1000x750 -seed 7 plasma:fractal -modulate 100,40 "$dir/base.png"
  sizes=(1920x1080 2560x1440 3000x2000 3264x2448 4000x3000)
  jobs=()
  n=0
  for ext in jpg png; do
    for s in "${sizes[@]}"; do
      for k in 1 2; do
        n=$((n + 1))
        jobs+=("$(printf '%02d' "$n")|$s|$ext|$((n * 37 % 256)),$((n * 91 % 256)),$((255 - n * 23 % 256))")
      done
    done
  done
  printf '%s\n' "${jobs[@]}" | xargs -P 8 -I{} bash -c '
    IFS="|" read -r n s ext rgb <<<"{}"
    w=${s%x*}; h=${s#*x}
    convert "'"$dir"'/base.png" -resize "${s}!" -attenuate 0.3 +noise Gaussian \
      -fill "rgb($rgb)" -draw "rectangle $((w*2/5)),$((h*2/5)) $((w*3/5)),$((h*3/5))" \
      -quality 90 "'"$dir"'/p$n.$ext"'
  rm -f "$dir/base.png"
  touch "$dir/.made"
fi
count=$(find "$dir" -maxdepth 1 -name 'p*' | wc -l)

. src/tests/e2e/lib.sh
own_x=0
if [ -z "${DISPLAY:-}" ]; then x_start 1920x1080x24; own_x=1; fi
export HOME=$out/walk-home.$$
rm -rf "$HOME"; mkdir -p "$HOME"
first=$(find "$dir" -maxdepth 1 -name 'p*' | sort | head -n1)
# shellcheck disable=SC2086
env ${WALK_ENV:-} "$VIMAGO" "$first" >"$out/walk.$$.out" 2>"$out/walk.$$.err" &
VIEWER_PID=$!
stop() { kill "$VIEWER_PID" 2>/dev/null; wait "$VIEWER_PID" 2>/dev/null || true; rm -rf "$HOME"; [ "$own_x" = 1 ] && x_stop; }
trap stop EXIT
wid=$(window_wait)
for _ in $(seq 1000); do t=$(window_title "$wid"); [ "${t%\%}" != "$t" ] && break; sleep 0.01; done
xdotool windowactivate --sync "$wid" >/dev/null 2>&1 || true
sleep 1

mem() { # FLIPS: one line of figures in MB
  local s r
  s=/proc/$VIEWER_PID/status
  r=/proc/$VIEWER_PID/smaps_rollup
  awk -v f="$1" '
    FNR == NR && /^VmRSS:/ { rss = $2 } FNR == NR && /^VmHWM:/ { hwm = $2 }
    FNR != NR && /^Anonymous:/ { anon = $2 } FNR != NR && /^Rss:/ { all = $2 }
    END { printf "%6d flips  VmRSS %4d MB  VmHWM %4d MB  anonymous %4d MB  file %4d MB\n",
          f, rss / 1024, hwm / 1024, anon / 1024, (all - anon) / 1024 }' "$s" "$r"
}
mem 0
title=$(window_title "$wid")
key=Right
pos=0
for i in $(seq "$flips"); do
  # back and forth: the walk turns at each end of the folder
  if [ "$key" = Right ] && [ "$pos" -ge $((count - 1)) ]; then key=Left; fi
  if [ "$key" = Left ] && [ "$pos" -le 0 ]; then key=Right; fi
  xdotool key --window "$wid" "$key"
  [ "$key" = Right ] && pos=$((pos + 1)) || pos=$((pos - 1))
  # the next picture's title, at most 10 s
  for _ in $(seq 1000); do
    t=$(window_title "$wid")
    [ "$t" != "$title" ] && [ "${t%\%}" != "$t" ] && break
    sleep 0.01
  done
  title=$t
  if [ $((i % step)) = 0 ]; then
    sleep 1; mem "$i"
    # WALK_TRIM=1: the same after glibc hands back its free pages (through
    # gdb), which tells what is held from what malloc keeps
    if [ -n "${WALK_TRIM:-}" ]; then
      gdb -p "$VIEWER_PID" -batch -ex 'call (int) malloc_trim(0)' >/dev/null 2>&1
      mem "$i" | sed 's/flips /trimmed/'
    fi
    if [ -n "${WALK_GDB:-}" ]; then
      gdb -p "$VIEWER_PID" -batch -x "$WALK_GDB" 2>&1 | grep '^\$' | tr '\n' ' '; echo
      mem "$i" | sed 's/flips /gdb    /'
    fi
    # WALK_MAPS=1: the anonymous mappings of 1 MB and more, their resident kB
    [ -n "${WALK_MAPS:-}" ] && awk '/^[0-9a-f]+-/ { m = $0; n = split($0, f, " "); anon = (n < 6) }
      /^Rss:/ && anon && $2 >= 1024 { printf "    %s kB\n", $2 }' "/proc/$VIEWER_PID/smaps" | sort -k1 -n -r | tr '\n' ' ' && echo
  fi
done
