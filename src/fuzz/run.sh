#!/usr/bin/env bash
# run.sh TARGET SEEDS SECONDS ARTIFACTS
# Runs one fuzz target over its committed seed corpus (every input that once
# crashed it is kept there, so each is tried again first), then for SECONDS
# more on what it derives from them, in a temporary corpus. Fails on any
# crash, failed check, hang or sanitizer report (the toolkit keeps memory
# until exit, so leaks are not reported); the input that did it is
# left in ARTIFACTS, to be added to the seeds with its fix.
set -u
# the toolkit keeps memory until exit
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
target=$1 seeds=$2 seconds=$3 artifacts=$4

# A memory file system when there is one: the configuration target saves
# and syncs a file per input.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$artifacts"

"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -detect_leaks=0 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work/corpus" "$seeds" >"$work/log" 2>&1
status=$?
# the last lines: how far it got, or what it found
grep -E '^(#[0-9]+.*DONE|stat::number_of_executed_units|stat::peak_rss_mb|INFO: seed corpus)' "$work/log"
if [ $status -ne 0 ]; then
  tail -n 60 "$work/log"
  echo "$(basename "$target"): failed (status $status); input kept in $artifacts"
fi
# libFuzzer ends with 77 on what it finds, which the test runner would
# count as skipped: any finding is a failure.
[ $status -eq 0 ] || exit 1
exit 0
