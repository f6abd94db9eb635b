#!/usr/bin/env python3
"""Whole-process comparison of tarvex with its peers; driven by compare.sh.

Generates seeded workloads, runs every tool on each several times, checks
that the exact peers agree with tarvex on the edit distance and that
tarvex's own diffs patch back to the new file, and prints a Markdown table.
"""

import argparse
import atexit
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

KIB = 1024
MIB = 1024 * KIB

# GNU diff and dtl hold a record per byte (per line, for diff), about 70
# and 35 bytes each: above this they would need 10 to 20 GB, so they only
# run there when asked.
BIG_INPUT = 64 * MIB
# bsdiff's suffix sort costs about half a minute per 64 MiB; beyond that
# it is left out unless asked.
BSDIFF_LIMIT = 64 * MIB


def fail(message):
    print(f"compare: FAILED: {message}", file=sys.stderr)
    sys.exit(1)


# ---- workload generation ------------------------------------------------


def random_bytes(n, seed):
    # randbytes draws n * 8 bits at once, which overflows near 256 MiB.
    rng = random.Random(seed)
    chunk = 16 * MIB
    return b"".join(rng.randbytes(min(chunk, n - i)) for i in range(0, n, chunk))


def scatter_edits(base, edits, seed):
    """`edits` one-byte substitutions, insertions and deletions."""
    rng = random.Random(seed)
    positions = sorted(rng.randrange(len(base)) for _ in range(edits))
    parts = []
    start = 0
    for p in positions:
        if p < start:
            continue
        parts.append(base[start:p])
        other = bytes([base[p] ^ rng.randrange(1, 256)])
        kind = rng.randrange(3)
        if kind == 0:  # substitution
            parts.append(other)
            start = p + 1
        elif kind == 1:  # insertion before p
            parts.append(other)
            start = p
        else:  # deletion
            start = p + 1
    parts.append(base[start:])
    return b"".join(parts)


def repeating_pattern(n, period, seed):
    unit = random_bytes(period, seed)
    return (unit * (n // period + 1))[:n]


def slotted_edits(n, parity, seed):
    """Changes in every other 256-byte slot (even or odd by `parity`), so
    the edits of the two parities never touch and merge to their union.
    Each is (position, skipped bytes, new text)."""
    rng = random.Random(seed)
    edits = []
    for slot in range(parity, n // 256, 2):
        pos = slot * 256 + rng.randrange(128)
        edits.append((pos, rng.randrange(16), rng.randbytes(rng.randrange(1, 17))))
    return edits


def apply_edits(base, edits):
    parts = []
    start = 0
    for pos, skip, text in edits:
        parts.append(base[start:pos])
        parts.append(text)
        start = pos + skip
    parts.append(base[start:])
    return b"".join(parts)


def diff_text_of(n, edits):
    parts = []
    start = 0
    for pos, skip, text in edits:
        if pos > start:
            parts.append(b"b:%d:" % (pos - start))
        parts.append(b"a:%d:%d:" % (skip, len(text)) + text + b":")
        start = pos + skip
    if start < n:
        parts.append(b"b:%d:" % (n - start))
    return b"".join(parts)


def hex_lines(data):
    """One line per byte, as two hex digits, so all 256 values are distinct
    lines and no byte of the input can act as a line break."""
    if not data:
        return b""
    return data.hex("\n").encode() + b"\n"


def c_program(functions, seed, extra_at=None):
    """A generated C program of `functions` small functions; with
    `extra_at`, one more function is inserted at that place and called."""
    rng = random.Random(seed)
    bodies = []
    for i in range(functions):
        a, b, c = rng.randrange(1, 97), rng.randrange(1, 89), rng.randrange(3, 29)
        bodies.append(
            f"int f{i}(int x, const char *s) {{\n"
            f"  int acc = {a};\n"
            f"  for (int i = 0; i < x % {c} + 3; ++i) acc = acc * {b} + s[i % 7] + i;\n"
            f"  if (acc % {c} == {a % c}) printf(\"f{i} %d %s\\n\", acc, \"{'xyzw'[i % 4] * (i % 9 + 1)}\");\n"
            f"  return acc ^ (x << {i % 13});\n}}\n")
    if extra_at is not None:
        bodies.insert(extra_at,
                      "int added(int x, const char *s) {\n"
                      "  int acc = 0;\n"
                      "  while (*s) acc = acc * 31 + *s++;\n"
                      "  printf(\"added %d\\n\", acc + x);\n  return acc;\n}\n")
    names = [f"f{i}" for i in range(functions)]
    if extra_at is not None:
        names.insert(extra_at, "added")
    calls = "".join(f"  total += {n}(argc + {j}, argv[0]);\n" for j, n in enumerate(names))
    return ("#include <stdio.h>\n" + "".join(bodies) +
            "int main(int argc, char **argv) {\n  int total = 0;\n" + calls +
            "  printf(\"%d\\n\", total);\n  return 0;\n}\n")


def c_program_builds(work, functions):
    """Two builds of a generated program, the second with one function
    added in the middle, or None without a C compiler."""
    cc = shutil.which("cc") or shutil.which("gcc")
    if not cc:
        return None
    d = os.path.join(work, "c-program")
    os.makedirs(d)
    builds = []
    for name, extra in (("v1", None), ("v2", functions // 2)):
        src = os.path.join(d, name + ".c")
        with open(src, "w") as f:
            f.write(c_program(functions, 13, extra))
        exe = os.path.join(d, name)
        subprocess.run([cc, "-O2", "-o", exe, src], check=True)
        with open(exe, "rb") as f:
            builds.append(f.read())
    shutil.rmtree(d)
    return builds


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


# ---- measuring --------------------------------------------------------


class Runner:
    def __init__(self, runs, pin):
        self.runs = runs
        self.pin = pin

    def measure(self, argv, stdout_path=None, pinned=True, timeout=None):
        """Median wall seconds and peak RSS (KiB) over the runs, or None when
        a run outlasts `timeout` seconds (it is killed; no more runs). The
        wall time is taken around the process here, at sub-millisecond
        resolution; /usr/bin/time supplies the peak memory."""
        prefix = ["taskset", "-c", "0"] if (pinned and self.pin) else []
        walls = []
        rss = []
        for _ in range(self.runs):
            with tempfile.NamedTemporaryFile("r", suffix=".time") as tf:
                cmd = ["/usr/bin/time", "-f", "%e %M", "-o", tf.name] + prefix + argv
                out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
                try:
                    t0 = time.perf_counter()
                    # Its own session, so a timeout can end the tool too
                    # and not only /usr/bin/time.
                    proc = subprocess.Popen(cmd, stdout=out, start_new_session=True)
                    try:
                        proc.wait(timeout=timeout)
                    except subprocess.TimeoutExpired:
                        os.killpg(proc.pid, signal.SIGKILL)
                        proc.wait()
                        return None
                    walls.append(time.perf_counter() - t0)
                finally:
                    if stdout_path:
                        out.close()
                fields = tf.read().split()
                rss.append(int(fields[-1]))
        return statistics.median(walls), max(rss)


def tarvex_distance(diff_path):
    """Sum over Replace records of text length plus count."""
    with open(diff_path, "rb") as f:
        d = f.read()
    p = 0
    total = 0
    while p < len(d):
        tag = d[p : p + 2]
        if tag == b"b:":
            p = d.index(b":", p + 2) + 1
        elif tag == b"a:":
            e1 = d.index(b":", p + 2)
            e2 = d.index(b":", e1 + 1)
            count = int(d[p + 2 : e1])
            length = int(d[e1 + 1 : e2])
            total += count + length
            p = e2 + 1 + length + 1
        else:
            fail(f"{diff_path}: unreadable diff text at byte {p}")
    return total


def gnu_diff_distance(out_path):
    n = 0
    with open(out_path, "rb") as f:
        for line in f:
            if line[:1] in (b"<", b">"):
                n += 1
    return n


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def human_size(n):
    if n is None:
        return "-"
    for unit, scale in (("MiB", MIB), ("KiB", KIB)):
        if n >= scale:
            return f"{n / scale:.1f} {unit}"
    return f"{n} B"


# ---- the comparison -----------------------------------------------------


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarvex", required=True)
    ap.add_argument("--dtl", default="")
    ap.add_argument("--reference", default="")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--big-peers", action="store_true")
    ap.add_argument("--no-pin", action="store_true")
    ap.add_argument("--workdir", default="")
    ap.add_argument("--timeout", type=float, default=120.0)
    ap.add_argument("--only", default="")
    args = ap.parse_args()

    tarvex = os.path.abspath(args.tarvex)
    dtl = os.path.abspath(args.dtl) if args.dtl else ""
    runner = Runner(args.runs, not args.no_pin)
    work = tempfile.mkdtemp(prefix="tarvex-compare-", dir=args.workdir or None)
    # Inputs run to hundreds of MB: never leave them behind, not even when
    # a check fails.
    atexit.register(shutil.rmtree, work, True)
    have = {t: shutil.which(t) is not None for t in ("xdelta3", "bsdiff", "bspatch")}
    q = args.quick
    rows = []

    def row(workload, tool, wall, rss, out_size, note=""):
        rows.append([workload, tool, wall, rss, out_size, note])

    def peer(workload, tool, argv, output=None, stdout=False, pinned=True):
        """Times one tool; tarvex itself is never cut short. Returns False
        when a peer timed out (its row says so)."""
        limit = None if tool.startswith("tarvex") else args.timeout
        out = output if stdout else None
        measured = runner.measure(argv, out, pinned, limit)
        if measured is None:
            row(workload, tool, None, None, None, f"timed out (> {limit:g} s per run)")
            return False
        size = os.path.getsize(output) if output and os.path.exists(output) else None
        row(workload, tool, *measured, size)
        return True

    def skipped(workload, tool, why):
        row(workload, tool, None, None, None, why)

    def wanted(name):
        return not args.only or args.only in name

    def diff_workload(name, old_bytes, new_bytes, multi_core=False):
        if not wanted(name):
            return
        print(f"== {name}", file=sys.stderr, flush=True)
        d = os.path.join(work, name)
        os.makedirs(d)
        old, new = os.path.join(d, "old"), os.path.join(d, "new")
        write(old, old_bytes)
        write(new, new_bytes)
        # Sized by the source, so a 64 MiB input with an insertion or two
        # still counts as 64 MiB.
        size = len(old_bytes)
        big = size > BIG_INPUT and not args.big_peers

        out = os.path.join(d, "out.tarvex")
        peer(name, "tarvex -d", [tarvex, "-d", old, new, out], out)
        dist = tarvex_distance(out)
        back = os.path.join(d, "back")
        subprocess.run([tarvex, "-p", old, out, back], stdout=subprocess.DEVNULL)
        if not same_file(back, new):
            fail(f"{name}: patching with tarvex's own diff does not give the new file")
        os.remove(back)
        rows[-1][5] = f"distance {dist}; patch round trip ok"
        if args.reference:
            check = subprocess.run([args.reference, old, new, out],
                                   capture_output=True, text=True)
            if check.returncode != 0:
                fail(f"{name}: {check.stdout.strip() or check.stderr.strip()}")
            rows[-1][5] += "; reference agrees"
        if multi_core:
            single = out + ".one-core"
            shutil.copyfile(out, single)
            peer(name, "tarvex -d (all cores)", [tarvex, "-d", old, new, out], out,
                 pinned=False)
            if not same_file(out, single):
                fail(f"{name}: tarvex on all cores writes another diff text")
            os.remove(single)
            rows[-1][5] = "diff text identical to the one-core run"

        if big:
            skipped(name, "GNU diff --minimal", "skipped (--big-peers)")
        else:
            oh, nh = old + ".hex", new + ".hex"
            write(oh, hex_lines(old_bytes))
            write(nh, hex_lines(new_bytes))
            gout = os.path.join(d, "out.gnu")
            if peer(name, "GNU diff --minimal", ["diff", "--minimal", oh, nh], gout,
                    True):
                g = gnu_diff_distance(gout)
                if g != dist:
                    fail(f"{name}: GNU diff --minimal distance {g} != tarvex {dist}")
                rows[-1][5] = f"distance {g} (agrees)"
            os.remove(oh)
            os.remove(nh)
            os.remove(gout)

        if not dtl:
            skipped(name, "dtl (distance only)", "skipped (not built)")
        elif big:
            skipped(name, "dtl (distance only)", "skipped (--big-peers)")
        else:
            dout = os.path.join(d, "out.dtl")
            if peer(name, "dtl (distance only)", [dtl, old, new], dout, True):
                with open(dout) as f:
                    text = f.read().strip()
                if not text.isdigit() or int(text) != dist:
                    fail(f"{name}: dtl distance {text!r} != tarvex {dist}")
                rows[-1][5] = f"distance {text} (agrees)"

        same = os.path.join(d, "old.copy")
        shutil.copyfile(old, same)
        peer(name, "cmp (identical copies)", ["cmp", old, same])
        rows[-1][5] = "floor: read and compare"
        os.remove(same)

        if have["xdelta3"]:
            xout = os.path.join(d, "out.xd3")
            peer(name, "xdelta3 -e", ["xdelta3", "-e", "-f", "-s", old, new, xout], xout)
        if not have["bsdiff"]:
            pass
        elif size > BSDIFF_LIMIT and not args.big_peers:
            skipped(name, "bsdiff", "skipped (--big-peers)")
        else:
            bout = os.path.join(d, "out.bsdiff")
            peer(name, "bsdiff", ["bsdiff", old, new, bout], bout)
        shutil.rmtree(d)

    # Diff workloads, each seeded.
    n256 = (8 if q else 256) * MIB
    base = random_bytes(n256, 1)
    diff_workload(f"identical {human_size(n256)}", base, base)
    del base

    n64 = (4 if q else 64) * MIB
    base = random_bytes(n64, 2)
    diff_workload(f"{human_size(n64)} random, 20 one-byte edits", base,
                  scatter_edits(base, 20, 3))
    del base

    n1 = (256 * KIB) if q else MIB
    base = random_bytes(n1, 4)
    diff_workload(f"{human_size(n1)} random, 0.5% edits", base,
                  scatter_edits(base, n1 // 200, 5))

    nu = (16 if q else 64) * KIB
    diff_workload(f"unrelated random {human_size(nu)} pair", random_bytes(nu, 6),
                  random_bytes(nu, 7), multi_core=True)

    licenses = "/usr/share/common-licenses/"
    for one, two, name, cores in (
            ("GPL-2", "GPL-3", "GPL-2 vs GPL-3", True),
            # Texts of very different lengths: 26.5 KB against 7.7 KB.
            ("LGPL-2.1", "LGPL-3", "LGPL-2.1 vs LGPL-3", False)):
        if os.path.exists(licenses + one) and os.path.exists(licenses + two):
            with open(licenses + one, "rb") as f1, open(licenses + two, "rb") as f2:
                diff_workload(name, f1.read(), f2.read(), multi_core=cores)

    name = "two builds of a generated C program, one function added"
    if wanted(name):
        builds = c_program_builds(work, 200 if q else 1500)
        if builds:
            diff_workload(name, *builds, multi_core=True)

    # Real related binaries of about 1 MB: the gcc and g++ drivers, built
    # from one source.
    gcc, gpp = shutil.which("gcc"), shutil.which("g++")
    name = "gcc driver vs g++ driver (real binaries)"
    if gcc and gpp and not q and wanted(name):
        with open(os.path.realpath(gcc), "rb") as f1, \
                open(os.path.realpath(gpp), "rb") as f2:
            diff_workload(name, f1.read(), f2.read(), multi_core=True)

    npat = (1 if q else 16) * MIB
    base = repeating_pattern(npat, 7, 8)
    diff_workload(f"{human_size(npat)} 7-byte pattern, 10 edits", base,
                  scatter_edits(base, 10, 9))
    del base

    if not (wanted("patch") or wanted("merge")):
        print_table(rows, args, runner)
        return

    # Patch and merge of diffs with a change in every other 256-byte slot.
    print("== patch and merge", file=sys.stderr, flush=True)
    d = os.path.join(work, "patchmerge")
    os.makedirs(d)
    np_ = n64
    base = random_bytes(np_, 10)
    e1 = slotted_edits(np_, 0, 11)
    e2 = slotted_edits(np_, 1, 12)
    new1 = apply_edits(base, e1)
    paths = {k: os.path.join(d, k) for k in
             ("base", "new1", "both", "d1", "d2", "out", "merged")}
    write(paths["base"], base)
    write(paths["new1"], new1)
    write(paths["both"], apply_edits(base, sorted(e1 + e2)))
    write(paths["d1"], diff_text_of(np_, e1))
    write(paths["d2"], diff_text_of(np_, e2))
    del base, new1

    wname = f"patch {human_size(np_)} ({len(e1)} changes)"
    print(f"== {wname}", file=sys.stderr, flush=True)
    peer(wname, "tarvex -p", [tarvex, "-p", paths["base"], paths["d1"], paths["out"]],
         paths["out"])
    if not same_file(paths["out"], paths["new1"]):
        fail("patch: tarvex -p does not give the new file")
    rows[-1][5] = f"diff text {human_size(os.path.getsize(paths['d1']))}; output ok"
    same = paths["base"] + ".copy"
    shutil.copyfile(paths["base"], same)
    peer(wname, "cmp (identical copies)", ["cmp", paths["base"], same])
    rows[-1][5] = "floor: read and compare"
    os.remove(same)
    if have["xdelta3"]:
        xd = os.path.join(d, "p.xd3")
        subprocess.run(["xdelta3", "-e", "-f", "-s", paths["base"], paths["new1"], xd],
                       check=True)
        if peer(wname, "xdelta3 -d", ["xdelta3", "-d", "-f", "-s", paths["base"], xd,
                                      paths["out"]], paths["out"]):
            if not same_file(paths["out"], paths["new1"]):
                fail("patch: xdelta3 -d does not give the new file")
            rows[-1][5] = f"patch {human_size(os.path.getsize(xd))}; output ok"
    if have["bsdiff"] and have["bspatch"] and (np_ <= BSDIFF_LIMIT or args.big_peers):
        bs = os.path.join(d, "p.bsdiff")
        subprocess.run(["bsdiff", paths["base"], paths["new1"], bs], check=True)
        if peer(wname, "bspatch", ["bspatch", paths["base"], paths["out"], bs],
                paths["out"]):
            if not same_file(paths["out"], paths["new1"]):
                fail("patch: bspatch does not give the new file")
            rows[-1][5] = f"patch {human_size(os.path.getsize(bs))}; output ok"

    wname = f"merge two diffs of {human_size(np_)}"
    print(f"== {wname}", file=sys.stderr, flush=True)
    peer(wname, "tarvex -m", [tarvex, "-m", paths["d1"], paths["d2"], paths["merged"]],
         paths["merged"])
    subprocess.run([tarvex, "-p", paths["base"], paths["merged"], paths["out"]],
                   stdout=subprocess.DEVNULL)
    if not same_file(paths["out"], paths["both"]):
        fail("merge: the merged diff does not carry both sets of changes")
    rows[-1][5] = (f"inputs {human_size(os.path.getsize(paths['d1']))} + "
                   f"{human_size(os.path.getsize(paths['d2']))}; "
                   "patched result ok; no peer")
    shutil.rmtree(d)

    print_table(rows, args, runner)


def print_table(rows, args, runner):
    nproc = os.cpu_count()
    pin = "pinned to one core with `taskset -c 0`" if runner.pin else "not pinned"
    print()
    print(f"Machine: `nproc` = {subprocess.run(['nproc'], capture_output=True, text=True).stdout.strip()}"
          f" (os.cpu_count() = {nproc}); {runner.runs} runs per tool, median wall time;"
          f" every run {pin} unless marked \"all cores\"."
          f"{' Quick (reduced) sizes.' if args.quick else ''}")
    print("Peak memory is the maximum resident set size over the runs"
          " (`/usr/bin/time -f '%e %M'`). \"vs tarvex\" is the tool's median time"
          " divided by tarvex's on the same workload (above 1: slower than tarvex).")
    print()
    print("| Workload | Tool | Median wall (s) | Peak RSS (MiB) | Output | vs tarvex | Notes |")
    print("|---|---|---:|---:|---:|---:|---|")
    ref = {}
    for w, tool, wall, rss, size, note in rows:
        if tool.startswith("tarvex") and "all cores" not in tool and w not in ref:
            ref[w] = wall
    for w, tool, wall, rss, size, note in rows:
        if wall is None:
            what = "timed out" if note.startswith("timed out") else "skipped"
            print(f"| {w} | {tool} | {what} | - | - | - | {note} |")
            continue
        r = ref.get(w)
        ratio = "1" if (tool.startswith("tarvex") and wall == r) else (
            f"{wall / r:.3g}" if r else "-")
        print(f"| {w} | {tool} | {wall:.4f} | {rss / 1024:.1f} | {human_size(size)} "
              f"| {ratio} | {note} |")


if __name__ == "__main__":
    main()
