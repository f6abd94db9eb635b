#!/usr/bin/env python3
"""How the time of a diff grows with the number of bytes that differ.

    bench/cost_table.py TARVEX [--runs N] [--big] [--workdir DIR]

Diffs seeded pairs whose differing bytes (insertions plus deletions) range
from a few hundred to a few hundred thousand: 1 MiB random inputs with
scattered one-byte edits, and unrelated random pairs, where nearly every
byte differs. Each is timed on one core (taskset -c 0) and on every core
the process may use, median of N runs (default 3), and the table is
printed in Markdown. The differing bytes are read back from the diff.
--big adds a 512 KiB unrelated pair, past the 256 KiB up to which such
pairs are compared by LCS columns (minutes on one core).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from compare import KIB, MIB, random_bytes, scatter_edits, tarvex_distance  # noqa: E402


def timed(argv, runs):
    walls = []
    for _ in range(runs):
        start = time.monotonic()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        walls.append(time.monotonic() - start)
    return statistics.median(walls)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tarvex")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--big", action="store_true")
    ap.add_argument("--workdir", default="")
    args = ap.parse_args()
    tarvex = os.path.abspath(args.tarvex)
    work = tempfile.mkdtemp(prefix="tarvex-cost-", dir=args.workdir or None)
    pairs = []
    base = random_bytes(MIB, 21)
    for edits in (100, 1000, 4000, 16000, 64000):
        pairs.append((f"1 MiB, {edits} one-byte edits", base,
                      scatter_edits(base, edits, edits)))
    for size in (4, 16, 64, 256) + ((512,) if args.big else ()):
        pairs.append((f"unrelated {size} KiB pair", random_bytes(size * KIB, 31),
                      random_bytes(size * KIB, 32)))
    cores = len(os.sched_getaffinity(0))
    print("| pair | bytes that differ | one core (s) | "
          f"{cores} cores (s) |")
    print("|---|---:|---:|---:|")
    try:
        for name, old_bytes, new_bytes in pairs:
            print(f"== {name}", file=sys.stderr, flush=True)
            old, new, out = (os.path.join(work, n) for n in ("old", "new", "out"))
            with open(old, "wb") as f:
                f.write(old_bytes)
            with open(new, "wb") as f:
                f.write(new_bytes)
            one = timed(["taskset", "-c", "0", tarvex, "-d", old, new, out],
                        args.runs)
            differ = tarvex_distance(out)
            every = timed([tarvex, "-d", old, new, out], args.runs)
            print(f"| {name} | {differ:,} | {one:.3f} | {every:.3f} |", flush=True)
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
