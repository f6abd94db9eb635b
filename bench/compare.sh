#!/usr/bin/env bash
# Whole-process comparison of tarvex with GNU diff, dtl, cmp, xdelta3 and
# bsdiff on seeded workloads. Builds a Release tarvex (and dtl_distance),
# then runs bench/compare.py, which generates the inputs, times every tool,
# checks the exact peers' edit distances against tarvex's and prints a
# Markdown table on standard output (progress goes to standard error).
#
#   bench/compare.sh [--quick] [--runs N] [--big-peers] [--no-pin]
#                    [--timeout S] [--only TEXT]
#                    [--build-dir DIR] [--workdir DIR]
#
#   --quick       smaller inputs, for a run of a minute or so
#   --runs N      runs per tool and workload (default 3); the median is shown
#   --reference   also check every tarvex diff against the plain reference
#                 search of the tests (slow: minutes, and gigabytes of
#                 memory on the 64 MiB workloads)
#   --big-peers   also run GNU diff, dtl and bsdiff on inputs above 64 MiB
#                 (10 GB of memory or more, long runs)
#   --no-pin      do not pin the tools to one core with taskset
#   --build-dir   where to build (default build/compare)
#   --only TEXT   run only the workloads whose name holds TEXT
#   --timeout S   give up on a peer run after S seconds (default 120)
#   --workdir     parent of the temporary input directory (default $TMPDIR
#                 or /tmp); the full run needs about 2 GB there
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build_dir="$root/build/compare"
pass=()
reference=0

while (($#)); do
  case "$1" in
    --quick | --big-peers | --no-pin) pass+=("$1") ;;
    --reference) reference=1 ;;
    --runs | --workdir | --timeout | --only)
      [[ $# -ge 2 ]] || { echo "compare.sh: $1 needs a value" >&2; exit 2; }
      pass+=("$1" "$2")
      shift
      ;;
    --build-dir)
      [[ $# -ge 2 ]] || { echo "compare.sh: $1 needs a value" >&2; exit 2; }
      build_dir="$2"
      shift
      ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "compare.sh: unknown option $1" >&2
      exit 2
      ;;
  esac
  shift
done

for tool in python3 cmp diff taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || {
    echo "compare.sh: $tool is missing (apt-get install diffutils time util-linux python3)" >&2
    exit 2
  }
done
for tool in xdelta3 bsdiff bspatch; do
  command -v "$tool" >/dev/null ||
    echo "compare.sh: $tool not found; its rows are left out (apt-get install xdelta3 bsdiff)" >&2
done

echo "== building Release into $build_dir" >&2
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTARVEX_BUILD_TESTS=OFF -DTARVEX_BUILD_BENCHMARKS=ON >/dev/null
targets=(tarvex)
((reference)) && targets+=(reference_check)
if grep -q '^TARVEX_DTL_INCLUDE_DIR:PATH=/' "$build_dir/CMakeCache.txt"; then
  targets+=(dtl_distance)
else
  echo "compare.sh: dtl/dtl.hpp not found (apt-get install libdtl-dev); dtl rows are skipped" >&2
fi
cmake --build "$build_dir" --target "${targets[@]}" >/dev/null

((reference)) && pass+=(--reference "$build_dir/bench/reference_check")
dtl_arg=()
[[ -x "$build_dir/bench/dtl_distance" ]] && dtl_arg=(--dtl "$build_dir/bench/dtl_distance")

exec python3 "$here/compare.py" --tarvex "$build_dir/tarvex" "${dtl_arg[@]}" \
  "${pass[@]}"
