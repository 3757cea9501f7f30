#!/usr/bin/env python3
"""Medians of the start-up trace by input and phase.
   trace.py TRACES CSV: TRACES holds lines "input|run|ms phase" (as the
   pixel waiter's trace mode prints them, prefixed); prints one table of the
   phases in the order they came, and writes them as CSV."""

import collections
import csv
import statistics
import sys

times = collections.OrderedDict()  # input -> phase -> [ms]
for line in open(sys.argv[1]):
    try:
        name, _run, rest = line.rstrip("\n").split("|", 2)
        ms, phase = rest.split(" ", 1)
        ms = float(ms)
    except ValueError:
        continue
    if ms < 0:
        continue
    times.setdefault(name, collections.OrderedDict()).setdefault(phase, []).append(ms)

with open(sys.argv[2], "w", newline="") as f:
    out = csv.writer(f)
    out.writerow(["input", "phase", "median_ms", "step_ms", "runs"])
    for name, phases in times.items():
        print(f"\n{name}")
        print("| phase | ms from exec | step |")
        print("|---|---|---|")
        rows = sorted(((statistics.median(v), p, len(v)) for p, v in phases.items()), key=lambda r: r[0])
        last = 0.0
        for ms, phase, n in rows:
            print(f"| {phase} | {ms:.1f} | +{ms - last:.1f} |")
            out.writerow([name, phase, f"{ms:.1f}", f"{ms - last:.1f}", n])
            last = ms
