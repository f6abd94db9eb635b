#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each one for a bounded time.
#
#   fuzz/run_all.sh [build-dir] [seconds-per-target]
#
# build-dir defaults to build/fuzz (relative to the repository root) and
# seconds to $FUZZ_SECONDS or 60. The targets run side by side, each on a
# scratch copy of its seed corpus so the corpus in the repository stays as
# it is. Exits non-zero when any target fails; its log and crashing input
# are kept in the scratch directory, whose path is printed.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-build/fuzz}
seconds=${2:-${FUZZ_SECONDS:-60}}
case $build_dir in /*) ;; *) build_dir=$repo/$build_dir ;; esac
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "run_all.sh: seconds must be a positive whole number, got '$seconds'" >&2
  exit 2
fi

targets=(parse_fuzzer patch_fuzzer diff_fuzzer merge_fuzzer driver_fuzzer)

# Inputs larger than this teach a target nothing new and slow it down: diff
# inputs are two pieces of at most 2 KiB behind a byte that picks the
# kernel and a 2-byte length.
max_len_for() {
  case $1 in
    diff_fuzzer) echo 4101 ;;
    patch_fuzzer) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

# Targets that read diff texts get the format's tokens as a dictionary.
dict_for() {
  case $1 in
    diff_fuzzer) ;;
    *) echo "-dict=$repo/fuzz/diff_text.dict" ;;
  esac
}

can_build_fuzzers() {
  command -v clang++ >/dev/null || return 1
  local probe
  probe=$(mktemp -d)
  printf '%s\n' \
    'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' \
    >"$probe/probe.cpp"
  local ok=0
  clang++ -fsanitize=fuzzer,address "$probe/probe.cpp" -o "$probe/probe" \
    >/dev/null 2>&1 || ok=1
  rm -rf "$probe"
  return $ok
}

# A fresh Debian machine may lack the compiler, its fuzzer runtime or the
# build tools; install them when we are allowed to.
missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v ninja >/dev/null || missing+=(ninja-build)
if ! can_build_fuzzers; then
  command -v clang++ >/dev/null || missing+=(clang-14 clang)
  missing+=(libclang-rt-14-dev)
fi
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  else
    echo "run_all.sh: missing ${missing[*]}; install them (as root: apt-get install ${missing[*]})" >&2
    exit 2
  fi
  can_build_fuzzers || {
    echo "run_all.sh: clang++ still cannot link a libFuzzer target" >&2
    exit 2
  }
fi

cmake -S "$repo" -B "$build_dir" -G Ninja \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVEX_BUILD_FUZZERS=ON \
  -DTARVEX_BUILD_TESTS=OFF \
  -DTARVEX_SANITIZE=ON \
  -DTARVEX_WERROR=ON
cmake --build "$build_dir" --target fuzzers

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-fuzz-run.XXXXXX")
echo "Scratch directory: $scratch"

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t/corpus" "$scratch/$t/artifacts"
  cp "$repo/fuzz/corpus/$t/"* "$scratch/$t/corpus/"
  # shellcheck disable=SC2046  # dict_for gives zero or one word
  (
    cd "$scratch/$t"
    "$build_dir/fuzz/$t" corpus \
      -max_total_time="$seconds" \
      -max_len="$(max_len_for "$t")" \
      -timeout=20 \
      -rss_limit_mb=2048 \
      -print_final_stats=1 \
      -artifact_prefix="$scratch/$t/artifacts/" \
      $(dict_for "$t") \
      >"$scratch/$t/log" 2>&1
  ) &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  stats=$(grep -E '^#[0-9]+' "$scratch/$t/log" | tail -n 1 || true)
  if [ "$status" -eq 0 ]; then
    echo "PASS $t: $stats"
  else
    failed=1
    echo "FAIL $t (status $status): $stats"
    grep -E 'ERROR|invariant failed|SUMMARY' "$scratch/$t/log" | head -n 5 || true
    find "$scratch/$t/artifacts" -type f -printf '  artifact: %p\n'
    echo "  log: $scratch/$t/log"
  fi
done

if [ "$failed" -ne 0 ]; then
  echo "Some targets failed; see $scratch" >&2
  exit 1
fi
rm -rf "$scratch"
