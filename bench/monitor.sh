#!/usr/bin/env bash
# What following a folder costs: the viewer on a folder of FILES pictures
# (hard links, made once), its context switches while nothing changes, then
# a copy of BURST new pictures into it, the time until the last is listed
# and how long each of the list's updates held the main loop.
#   bench/monitor.sh VIMAGO [FILES] [BURST]   (default 100000 and 5000)
set -u
VIMAGO=$1 FILES=${2:-100000} BURST=${3:-5000}
export VIMAGO
. "$(dirname "$0")/../src/tests/e2e/lib.sh"
e2e_setup
x_start 1920x1080x24
export EINA_LOG_LEVELS=vimago:3
D=$E2E_TMP/big S=$E2E_TMP/burst
mkdir -p "$D" "$S"
convert -size 64x48 xc:gray "$E2E_TMP/a.png"
# hard links, from a few sources: ext4 takes at most 65,000 to one file
python3 - "$E2E_TMP/a.png" "$D" "$FILES" "$S" "$BURST" <<'PY'
import os, shutil, sys
src, d, files, s, burst = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5])
for i in range(files):
    if i % 50000 == 0:
        base = "%s.%d.png" % (src, i)
        shutil.copy(src, base)
    os.link(base, "%s/f%d.png" % (d, i))
for i in range(burst):
    os.link(src, "%s/n%d.png" % (s, i))
PY
home_new
viewer_start "$E2E_TMP/v" "$D"
WID=$(window_wait) || { echo "no window"; exit 1; }
sleep 8
switches() { awk '/^voluntary_ctxt_switches/ {v=$2} /^nonvoluntary_ctxt_switches/ {n=$2} END {print v + n}' "/proc/$VIEWER_PID/status"; }
a=$(switches); sleep 20; b=$(switches)
echo "idle, 20 s with $FILES files watched: $((b - a)) context switches"
t0=$(date +%s%N)
cp "$S"/*.png "$D"/
t1=$(date +%s%N)
until [ "$(grep -c "File $D/n[0-9]*.png added." "$E2E_TMP/v.err")" -ge "$BURST" ]; do sleep 0.01; done
t2=$(date +%s%N)
echo "copy of $BURST files: $(( (t1 - t0) / 1000000 )) ms; all listed $(( (t2 - t1) / 1000000 )) ms after the copy ended"
grep -o "Folder changes applied: .*" "$E2E_TMP/v.err"
echo "(the updates' times include the info log of every file added)"
