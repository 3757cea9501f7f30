#!/usr/bin/env python3
"""Prints the side-by-side table of a benchmark run, each figure also as a
ratio to feh's from the same run, the goals as ratios to the peer or floor
measured in the same run with their targets beside them, and draws
bench/out/chart.png."""

import csv
import os
import subprocess
import sys

rows = list(csv.DictReader(open(sys.argv[1])))
out = sys.argv[2]

feh = {(r["bench"], r["input"]): r for r in rows if r["viewer"] == "feh"}
floor = {(r["bench"], r["input"]): r for r in rows if r["viewer"] == "floor"}


def ratio(r, key, to=feh):
    f = to.get((r["bench"], r["input"]))
    try:
        return "%.2fx" % (float(r[key]) / float(f[key]))
    except (TypeError, ValueError, ZeroDivisionError):
        return "-"


print()
print("| bench | input | viewer | median ms | min | max | vs feh | vs floor | peak MB | vs feh |")
print("|---|---|---|---|---|---|---|---|---|---|")
for r in rows:
    mem = r["peak_rss_mb"] if r["peak_rss_mb"] not in ("0", "-1") else "-"
    print(f"| {r['bench']} | {r['input']} | {r['viewer']} | {r['median_ms']} | {r['min_ms']} | "
          f"{r['max_ms']} | {ratio(r, 'median_ms')} | {ratio(r, 'median_ms', floor)} | {mem} | {ratio(r, 'peak_rss_mb') if mem != '-' else '-'} |")



def row(bench, name, viewer):
    for r in rows:
        if r["bench"] == bench and r["input"] == name and r["viewer"] == viewer:
            return r
    return None


def num(r, key="median_ms"):
    try:
        v = float(r[key])
        return v if v >= 0 else None
    except (TypeError, ValueError, KeyError):
        return None


# The goals: (what, the viewer's row, the row it is held against or a
# fixed figure, the key compared, the target ratio or figure).
goals = [
    ("A 4000x3000 JPEG, time", ("A", "4000x3000 JPEG", "vimago"), ("A", "4000x3000 JPEG", "feh"), "median_ms", 0.6),
    ("A 1920x1080 PNG, time", ("A", "1920x1080 PNG", "vimago"), ("A", "1920x1080 PNG", "feh"), "median_ms", 0.8),
    ("A 12000x9000 JPEG, time", ("A", "12000x9000 JPEG", "vimago"), ("A", "12000x9000 JPEG", "feh"), "median_ms", 0.3),
    ("A 12000x9000 JPEG, memory", ("A", "12000x9000 JPEG", "vimago"), ("A", "12000x9000 JPEG", "feh"), "peak_rss_mb", 0.15),
    ("A 4000x3000 JPEG, memory (MB)", ("A", "4000x3000 JPEG", "vimago"), 41, "peak_rss_mb", None),
    ("A 12000x9000 JPEG, memory (MB)", ("A", "12000x9000 JPEG", "vimago"), 47, "peak_rss_mb", None),
    ("B next picture (ms)", ("B", "20 x 4000x3000 JPEG", "vimago"), 16, "median_ms", None),
    ("B next picture, against qimgv", ("B", "20 x 4000x3000 JPEG", "vimago"), ("B", "20 x 4000x3000 JPEG", "qimgv"), "median_ms", 1.0),
    ("C 1,000 files, against the floor", ("C", "1000 files", "vimago"), ("C", "1000 files", "floor"), "median_ms", 1.05),
    ("C 100,000 files, folder against file argument", ("C", "100000 files: folder argument", "vimago"), ("C", "100000 files", "vimago"), "median_ms", 1.10),
]
print()
print("| goal | Vimago | against | ratio | target | met |")
print("|---|---|---|---|---|---|")
for what, mine, other, key, target in goals:
    m = num(row(*mine), key)
    if isinstance(other, tuple):
        o = num(row(*other), key)
        against = f"{other[2]} {o:g}" if o is not None else f"{other[2]} -"
        ratio = m / o if m is not None and o else None
        shown = f"{ratio:.2f}x" if ratio is not None else "-"
        met = "-" if ratio is None else ("yes" if (ratio < target if target == 1.0 else ratio <= target) else "no")
        print(f"| {what} | {m if m is not None else '-'} | {against} | {shown} | {'<' if target == 1.0 else '<='} {target:g}x | {met} |")
    else:
        met = "-" if m is None else ("yes" if m <= other else "no")
        print(f"| {what} | {m if m is not None else '-'} | - | - | <= {other:g} | {met} |")

# Side by side, as the README shows it: the median and the peak memory of
# each viewer, and the ratio of Vimago's to feh's.
names = []
for r in rows:
    if r["viewer"] != "xclient" and (r["bench"], r["input"]) not in names and r["bench"] in "ABC" \
            and "list only" not in r["input"]:
        names.append((r["bench"], r["input"]))
cols = [v for v in ["vimago", "feh", "nsxiv", "eog", "qimgv", "imv", "floor"] if any(r["viewer"] == v for r in rows)]
print()
print("| | input | " + " | ".join(cols) + " |")
print("|---|---|" + "---|" * len(cols))
for bench, name in names:
    cells = []
    for v in cols:
        r = row(bench, name, v)
        ms = num(r)
        if ms is None:
            cells.append("-")
            continue
        cell = f"{ms:g} ms"
        if v == "vimago" and num(row(bench, name, "feh")):
            cell += f" ({ms / num(row(bench, name, 'feh')):.2f}x)"
        mb = num(r, "peak_rss_mb")
        if mb:
            cell += f", {mb:g} MB"
        cells.append(cell)
    print(f"| {bench} | {name} | " + " | ".join(cells) + " |")

# The chart: bars for A and B (median ms by input and viewer), a line for C.
viewers = []
for r in rows:
    if r["viewer"] not in viewers and r["viewer"] != "xclient":
        viewers.append(r["viewer"])
bars = [r for r in rows if r["bench"] in ("A", "B") and r["viewer"] != "xclient"]
groups = []
for r in bars:
    g = f"{r['bench']}: {r['input']}"
    if g not in groups:
        groups.append(g)
with open(os.path.join(out, "bars.dat"), "w") as f:
    f.write("group " + " ".join(viewers) + "\n")
    for g in groups:
        vals = []
        for v in viewers:
            m = [r["median_ms"] for r in bars if f"{r['bench']}: {r['input']}" == g and r["viewer"] == v]
            vals.append(m[0] if m and m[0] != "-" else "NaN")
        f.write('"%s" %s\n' % (g, " ".join(vals)))
line_rows = [r for r in rows if r["bench"] == "C" and "list only" not in r["input"]
             and "folder argument" not in r["input"]]
with open(os.path.join(out, "line.dat"), "w") as f:
    for v in viewers:
        pts = [(int(r["input"].split()[0]), r["median_ms"]) for r in line_rows if r["viewer"] == v]
        if pts:
            f.write(f'"{v}"\n')
            for n, ms in pts:
                f.write(f"{n} {ms}\n")
            f.write("\n\n")
n_line = sum(1 for v in viewers if any(r["viewer"] == v for r in line_rows))
plot = f"""
set terminal pngcairo size 1400,560 font "DejaVu Sans,10"
set output "{out}/chart.png"
set multiplot layout 1,{2 if n_line else 1}
set title "A and B: time to pixels on screen (median ms, lower is better)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set key top left
set xtics rotate by -20
set ylabel "ms"
plot for [i=2:{len(viewers) + 1}] "{out}/bars.dat" using i:xtic(1) title columnheader
{"" if n_line else "unset multiplot; exit"}
set title "C: first picture in a big folder (median ms)"
set style data linespoints
set logscale x
set xlabel "files in the folder"
unset xtics
set xtics ("1,000" 1000, "10,000" 10000, "100,000" 100000)
plot for [i=0:{max(n_line - 1, 0)}] "{out}/line.dat" index i using 1:2 with linespoints lw 2 title columnheader(1)
unset multiplot
"""
try:
    subprocess.run(["gnuplot"], input=plot, text=True, check=True)
    print(f"\nchart: {out}/chart.png")
except (OSError, subprocess.CalledProcessError) as e:
    print(f"\nno chart: {e}")
