#!/usr/bin/env python3
"""Seeded inputs for timing patch and merge on large diff texts.

    bench/patch_merge_inputs.py DIR

writes into DIR:
  src64         64 MiB of random bytes
  src48         its first 48 MiB
  zero.diff     "b:0:" repeated to 64 MiB: the most records a text can hold
  rand1.diff    "b:0:" or "b:1:", drawn at random, to 64 MiB: as many
  rand2.diff    records, none of which the last one tells (two seeds)
  sparse1.diff  scripts over src64, one change about every 135 bytes
  sparse2.diff  (copies of 1 to 256 bytes, texts of 0 to 15 over 0 to 15)
  dense1.diff   scripts over src48, one change about every 20 bytes
  dense2.diff   (copies of 1 to 24 bytes, texts of 0 to 31 over 0 to 15)
  pairs.diff    "b:2:b:1:a:1:1:x:" repeated to 32 MiB: changes with two
                Copy records of one digit before each

Then, for instance:
  /usr/bin/time -v tarvex -p DIR/src64 DIR/zero.diff out
  /usr/bin/time -v tarvex -m DIR/dense1.diff DIR/dense2.diff out
"""
import os
import random
import sys

MIB = 1 << 20


def script_text(n, seed, max_copy, max_text, max_skip):
    """Alternating Copy and Replace records whose counts cover n bytes."""
    rng = random.Random(seed)
    records = []
    covered = 0
    while covered < n:
        copy = min(1 + rng.randrange(max_copy), n - covered)
        records.append(b"b:%d:" % copy)
        covered += copy
        if covered == n:
            break
        skip = min(rng.randrange(max_skip + 1), n - covered)
        text = rng.randbytes(rng.randrange(max_text + 1))
        records.append(b"a:%d:%d:%s:" % (skip, len(text), text))
        covered += skip
    return b"".join(records)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)

    def write(name, data):
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)

    source = random.Random(11).randbytes(64 * MIB)
    write("src64", source)
    write("src48", source[: 48 * MIB])
    write("zero.diff", b"b:0:" * (16 * MIB))
    for seed in (1, 2):
        rng = random.Random(4 + seed)
        write("rand%d.diff" % seed, b"".join(rng.choice((b"b:0:", b"b:1:"))
                                             for _ in range(16 * MIB)))
    for seed in (1, 2):
        write("sparse%d.diff" % seed, script_text(64 * MIB, seed, 256, 15, 15))
        write("dense%d.diff" % seed, script_text(48 * MIB, seed, 24, 31, 15))
    write("pairs.diff", b"b:2:b:1:a:1:1:x:" * (2 * MIB))


if __name__ == "__main__":
    main()
