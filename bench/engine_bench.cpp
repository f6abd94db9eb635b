// Micro-benchmarks of the engines on generated, seeded inputs.
//
// Every input is made from a fixed seed, so two runs measure the same work.
// Inputs are built once per size and shared by every benchmark that needs
// them; building them is never timed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diff/core.h"
#include "diff/edit_distance.h"
#include "diff/lcs_snake.h"
#include "diff/phase_pool.h"
#include "diff/sweep.h"
#include "tarvex/diff.h"
#include "tarvex/diff_text.h"
#include "tarvex/edit_script.h"
#include "tarvex/merge.h"
#include "tarvex/patch.h"

namespace tarvex {
namespace {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;

ByteString randomBytes(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  ByteString out(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    std::uint64_t word = rng();
    for (std::size_t j = i; j < std::min(n, i + 8); ++j) {
      out[j] = static_cast<char>(word & 0xff);
      word >>= 8;
    }
  }
  return out;
}

// `period` bytes of seeded data repeated to length n: every shifted
// diagonal that is a multiple of the period matches for long stretches,
// which is the hard case for the search.
ByteString repeatingPattern(std::size_t n, std::size_t period,
                            std::uint64_t seed) {
  const ByteString unit = randomBytes(period, seed);
  ByteString out;
  out.reserve(n);
  while (out.size() < n) out.append(unit, 0, std::min(period, n - out.size()));
  return out;
}

// Applies `edits` one-byte edits at seeded positions, each a substitution,
// an insertion or a deletion. Built in one pass so large inputs stay cheap.
ByteString scatterEdits(const ByteString& base, std::size_t edits,
                        std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::size_t> positions(edits);
  for (auto& p : positions) p = rng() % base.size();
  std::sort(positions.begin(), positions.end());
  ByteString out;
  out.reserve(base.size() + edits);
  std::size_t from = 0;
  for (std::size_t p : positions) {
    if (p < from) continue;  // two edits drew the same byte
    out.append(base, from, p - from);
    const auto other = static_cast<char>(
        std::uint64_t{static_cast<unsigned char>(base[p])} ^ (1 + rng() % 255));
    switch (rng() % 3) {
      case 0:  // substitution
        out.push_back(other);
        from = p + 1;
        break;
      case 1:  // insertion before p
        out.push_back(other);
        from = p;
        break;
      default:  // deletion of p
        from = p + 1;
        break;
    }
  }
  out.append(base, from, ByteString::npos);
  return out;
}

// A script over a source of n bytes: alternating Copy runs of 1 to 256
// bytes and Replace ops of 0 to 15 new bytes over 0 to 15 source bytes,
// about one change per 135 source bytes.
EditScript syntheticScript(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  EditScript script;
  std::size_t covered = 0;
  while (covered < n) {
    const std::size_t copy =
        std::min<std::size_t>(1 + rng() % 256, n - covered);
    script.push_back(copyOp(static_cast<std::int32_t>(copy)));
    covered += copy;
    if (covered == n) break;
    const std::size_t skip = std::min<std::size_t>(rng() % 16, n - covered);
    script.push_back(replaceOp(randomBytes(rng() % 16, rng()),
                               static_cast<std::int32_t>(skip)));
    covered += skip;
  }
  return script;
}

// Inputs are cached per size: the 64 MiB ones take a while to make.
const ByteString& sourceOf(std::int64_t n) {
  static std::map<std::int64_t, ByteString> cache;
  auto it = cache.find(n);
  if (it == cache.end()) {
    it = cache.emplace(n, randomBytes(static_cast<std::size_t>(n), 11)).first;
  }
  return it->second;
}

const EditScript& scriptOf(std::int64_t n, std::uint64_t seed) {
  static std::map<std::pair<std::int64_t, std::uint64_t>, EditScript> cache;
  auto it = cache.find({n, seed});
  if (it == cache.end()) {
    it = cache
             .emplace(std::pair{n, seed},
                      syntheticScript(static_cast<std::size_t>(n), seed))
             .first;
  }
  return it->second;
}

const ByteString& textOf(std::int64_t n) {
  static std::map<std::int64_t, ByteString> cache;
  auto it = cache.find(n);
  if (it == cache.end())
    it = cache.emplace(n, formatDiff(scriptOf(n, 1))).first;
  return it->second;
}

void reportSize(benchmark::State& state, std::int64_t bytes) {
  state.SetBytesProcessed(state.iterations() * bytes);
}

// ---- computeDiff ------------------------------------------------------

// Random data with a few one-byte edits: mostly long snakes.
void BM_DiffScatteredEdits(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const auto edits = static_cast<std::size_t>(state.range(1));
  const ByteString& a = sourceOf(n);
  const ByteString b = scatterEdits(a, edits, 21);
  for (auto _ : state) benchmark::DoNotOptimize(computeDiff(a, b));
  reportSize(state, n);
}
BENCHMARK(BM_DiffScatteredEdits)
    ->Args({64 * kKiB, 20})
    ->Args({1 * kMiB, 20})
    ->Args({16 * kMiB, 20})
    ->Args({1 * kMiB, 5000})
    ->Unit(benchmark::kMillisecond);

// Two unrelated random inputs: D is close to the sum of the lengths, so
// this is the quadratic worst case.
void BM_DiffUnrelated(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const ByteString a = randomBytes(static_cast<std::size_t>(n), 31);
  const ByteString b = randomBytes(static_cast<std::size_t>(n), 32);
  for (auto _ : state) benchmark::DoNotOptimize(computeDiff(a, b));
  reportSize(state, n);
}
BENCHMARK(BM_DiffUnrelated)
    ->Arg(1 * kKiB)
    ->Arg(4 * kKiB)
    ->Arg(16 * kKiB)
    ->Unit(benchmark::kMillisecond);

// A 7-byte pattern repeated, with a few edits.
void BM_DiffRepeatingPattern(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const ByteString a = repeatingPattern(static_cast<std::size_t>(n), 7, 41);
  const ByteString b = scatterEdits(a, 10, 42);
  for (auto _ : state) benchmark::DoNotOptimize(computeDiff(a, b));
  reportSize(state, n);
}
BENCHMARK(BM_DiffRepeatingPattern)
    ->Arg(64 * kKiB)
    ->Arg(1 * kMiB)
    ->Unit(benchmark::kMillisecond);

// ---- the search itself, kernel by kernel ------------------------------
//
// Registered once for every kernel and cell width; those this CPU cannot
// run, or widths a kernel has no code of its own for, report why instead
// of a time.

// A 256 KiB random pair whose ends differ, as findMiddleSnake requires,
// with about 1500 edits in between (D about 2000).
std::pair<ByteString, ByteString> searchPair() {
  ByteString a = randomBytes(256 * kKiB, 51);
  ByteString b = scatterEdits(a, 1500, 52);
  b.front() = static_cast<char>(a.front() ^ 1);
  b.back() = static_cast<char>(a.back() ^ 1);
  return {std::move(a), std::move(b)};
}

// The sweep `request` asks for, or none, with the benchmark told why.
std::optional<Sweep> forced(benchmark::State& state,
                            const SweepRequest& request, std::size_t size) {
  const SweepChoice choice = chooseSweep(request, size, size);
  if (!choice.sweep) state.SkipWithError(std::string(choice.refused).c_str());
  return choice.sweep;
}

void BM_FindMiddleSnake(benchmark::State& state, SweepRequest request) {
  const auto [a, b] = searchPair();
  const std::optional<Sweep> sweep = forced(state, request, a.size());
  if (!sweep) return;
  SearchSetup setup;
  setup.sweep = *sweep;
  const MarkedSequence ma(a);
  const MarkedSequence mb(b);
  Frontier forward;
  Frontier backward;
  for (auto _ : state) {
    benchmark::DoNotOptimize(findMiddleSnake(
        ma, 0, static_cast<std::int32_t>(a.size()), mb, 0,
        static_cast<std::int32_t>(b.size()), forward, backward, setup));
  }
  reportSize(state, static_cast<std::int64_t>(a.size()));
}

// Marks only ever get set, so each pass needs fresh sequences; making them
// costs one small allocation each and is timed along with the search.
void BM_Bisect(benchmark::State& state, SweepRequest request) {
  const auto [a, b] = searchPair();
  const std::optional<Sweep> sweep = forced(state, request, a.size());
  if (!sweep) return;
  SearchSetup setup;
  setup.sweep = *sweep;
  Frontier forward;
  Frontier backward;
  for (auto _ : state) {
    MarkedSequence ma(a);
    MarkedSequence mb(b);
    bisect(ma, 0, static_cast<std::int32_t>(a.size()), mb, 0,
           static_cast<std::int32_t>(b.size()), forward, backward, setup);
    benchmark::DoNotOptimize(ma.changed.findNext(0, true));
  }
  reportSize(state, static_cast<std::int64_t>(a.size()));
}

// The quadratic worst case again, where the sweep is nearly all the work.
void BM_DiffUnrelatedByKernel(benchmark::State& state, SweepRequest request) {
  const std::int64_t n = state.range(0);
  const ByteString a = randomBytes(static_cast<std::size_t>(n), 31);
  const ByteString b = randomBytes(static_cast<std::size_t>(n), 32);
  const std::optional<Sweep> sweep = forced(state, request, a.size());
  if (!sweep) return;
  for (auto _ : state) {
    benchmark::DoNotOptimize(computeDiff(a, b, {}, *sweep));
  }
  reportSize(state, n);
}

const bool kKernelBenchmarks = [] {
  for (const KernelId kernel : kAllKernels) {
    for (const CellWidth cells : kAllCellWidths) {
      // The kernel over every range: LCS columns, which would take the
      // unrelated pair whatever the kernel, are timed on their own below.
      const SweepRequest request{kernel, cells, false};
      auto name = [&](const char* stem) {
        std::string out = stem;
        out += '/';
        out += kernelName(kernel);
        out += cells == CellWidth::Bits32 ? "/32-bit" : "/64-bit";
        return out;
      };
      benchmark::RegisterBenchmark(name("BM_FindMiddleSnake").c_str(),
                                   BM_FindMiddleSnake, request)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(name("BM_Bisect").c_str(), BM_Bisect,
                                   request)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(name("BM_DiffUnrelatedByKernel").c_str(),
                                   BM_DiffUnrelatedByKernel, request)
          ->Arg(16 * kKiB)
          ->Unit(benchmark::kMillisecond);
    }
  }
  return true;
}();

// An unrelated pair of n bytes whose ends differ, as the middle snakes
// require.
std::pair<ByteString, ByteString> unrelatedPair(std::size_t n) {
  ByteString a = randomBytes(n, 61);
  ByteString b = randomBytes(n, 62);
  b.front() = static_cast<char>(a.front() ^ 1);
  b.back() = static_cast<char>(a.back() ^ 1);
  return {std::move(a), std::move(b)};
}

// The first middle snake of unrelated pairs as the LCS columns find it:
// the edit distance, then the columns' two passes, on one thread, with the
// kernel's own steps for the columns (the portable one's are the plain
// loops).
void BM_LcsMiddleSnake(benchmark::State& state, KernelId kernel) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::optional<Sweep> sweep = forced(state, {kernel, std::nullopt}, n);
  if (!sweep) return;
  const detail::LcsSteps* const steps = sweep->kernel().lcs;
  const auto [a, b] = unrelatedPair(n);
  for (auto _ : state) {
    const std::int64_t total = detail::editDistance(a, b, nullptr, steps);
    benchmark::DoNotOptimize(
        detail::lcsMiddleSnake(a, b, total, nullptr, 1, steps));
  }
  reportSize(state, static_cast<std::int64_t>(n));
}

const bool kLcsBenchmarks = [] {
  for (const KernelId kernel : kAllKernels) {
    const std::string name =
        std::string("BM_LcsMiddleSnake/") + std::string(kernelName(kernel));
    benchmark::RegisterBenchmark(name.c_str(), BM_LcsMiddleSnake, kernel)
        ->Arg(16 * kKiB)
        ->Arg(64 * kKiB)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

// The first range of the unrelated 64 KiB pair on a pool of t threads, as
// the bisection runs it: the edit distance, keeping its columns, then the
// columns' middle snake from them. Wall time, since the pool's threads do
// most of the work; run under taskset with at least t processors, or the
// threads share them. Without the snake, the edit distance alone.
void BM_FirstRangeThreads(benchmark::State& state, bool snake) {
  const auto threads = static_cast<unsigned>(state.range(0));
  if (threads > std::max(1u, std::thread::hardware_concurrency())) {
    state.SkipWithError("fewer processors than threads");
    return;
  }
  const std::size_t n = 64 * kKiB;
  const std::optional<Sweep> sweep = forced(state, {}, n);
  if (!sweep) return;
  const detail::LcsSteps* const steps = sweep->kernel().lcs;
  const auto [a, b] = unrelatedPair(n);
  std::optional<PhasePool> pool;
  if (threads > 1) pool.emplace(threads);
  PhasePool* const shared = pool ? &*pool : nullptr;
  for (auto _ : state) {
    detail::SnakeColumns columns;
    columns.overA = true;
    const std::int64_t total =
        detail::editDistance(a, b, shared, steps, &columns.fromStart);
    if (snake) {
      benchmark::DoNotOptimize(detail::lcsMiddleSnake(
          a, b, total, shared, threads, steps, &columns));
    } else {
      benchmark::DoNotOptimize(total);
    }
  }
  reportSize(state, static_cast<std::int64_t>(n));
}
// Up to this machine kind's 15 processors; more than a machine has skip.
void threadCounts(benchmark::internal::Benchmark* b) {
  for (const int threads : {1, 2, 4, 8, 15}) b->Arg(threads);
  b->UseRealTime()->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(BM_FirstRangeThreads, edit_distance, false)
    ->Apply(threadCounts);
BENCHMARK_CAPTURE(BM_FirstRangeThreads, with_snake, true)->Apply(threadCounts);

// ---- format, parse, patch, merge --------------------------------------

void BM_FormatDiff(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const EditScript& script = scriptOf(n, 1);
  for (auto _ : state) benchmark::DoNotOptimize(formatDiff(script));
  reportSize(state, n);
}
BENCHMARK(BM_FormatDiff)
    ->Arg(1 * kMiB)
    ->Arg(64 * kMiB)
    ->Unit(benchmark::kMillisecond);

void BM_ParseDiff(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const ByteString& text = textOf(n);
  for (auto _ : state) benchmark::DoNotOptimize(parseDiff(text));
  reportSize(state, n);
  state.counters["diff_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ParseDiff)
    ->Arg(1 * kMiB)
    ->Arg(64 * kMiB)
    ->Unit(benchmark::kMillisecond);

void BM_ApplyPatch(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const ByteString& source = sourceOf(n);
  const EditScript& script = scriptOf(n, 1);
  for (auto _ : state) benchmark::DoNotOptimize(applyPatch(source, script));
  reportSize(state, n);
}
BENCHMARK(BM_ApplyPatch)
    ->Arg(1 * kMiB)
    ->Arg(64 * kMiB)
    ->Unit(benchmark::kMillisecond);

void BM_MergeDiffs(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const EditScript& first = scriptOf(n, 1);
  const EditScript& second = scriptOf(n, 2);
  for (auto _ : state) benchmark::DoNotOptimize(mergeDiffs(first, second));
  reportSize(state, n);
}
BENCHMARK(BM_MergeDiffs)
    ->Arg(1 * kMiB)
    ->Arg(64 * kMiB)
    ->Unit(benchmark::kMillisecond);

// ---- patch and merge as the tool runs them ----------------------------
//
// The tool patches and merges straight from the diff texts. "ViaScript" is
// the same work through parseDiff and the EditScript engines, for
// comparison. Throughput counts source bytes, as above.

const ByteString& secondTextOf(std::int64_t n) {
  static std::map<std::int64_t, ByteString> cache;
  auto it = cache.find(n);
  if (it == cache.end())
    it = cache.emplace(n, formatDiff(scriptOf(n, 2))).first;
  return it->second;
}

void BM_ApplyDiffText(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const ByteString& source = sourceOf(n);
  const ByteString& text = textOf(n);
  for (auto _ : state) benchmark::DoNotOptimize(applyDiffText(source, text));
  reportSize(state, n);
}
BENCHMARK(BM_ApplyDiffText)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond);

void BM_ApplyDiffTextViaScript(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const ByteString& source = sourceOf(n);
  const ByteString& text = textOf(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(applyPatch(source, parseDiff(text)));
  }
  reportSize(state, n);
}
BENCHMARK(BM_ApplyDiffTextViaScript)
    ->Arg(64 * kMiB)
    ->Unit(benchmark::kMillisecond);

void BM_MergeDiffTexts(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const ByteString& first = textOf(n);
  const ByteString& second = secondTextOf(n);
  for (auto _ : state) benchmark::DoNotOptimize(mergeDiffTexts(first, second));
  reportSize(state, n);
}
BENCHMARK(BM_MergeDiffTexts)->Arg(64 * kMiB)->Unit(benchmark::kMillisecond);

void BM_MergeDiffTextsViaScript(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  const ByteString& first = textOf(n);
  const ByteString& second = secondTextOf(n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        formatDiff(mergeDiffs(parseDiff(first), parseDiff(second))));
  }
  reportSize(state, n);
}
BENCHMARK(BM_MergeDiffTextsViaScript)
    ->Arg(64 * kMiB)
    ->Unit(benchmark::kMillisecond);

// A diff text of nothing but "b:0:": the most records a text of its size
// can hold, so the cost per record is all there is. Throughput counts the
// bytes of the text.
const ByteString& zeroCopies() {
  static const ByteString text = [] {
    ByteString t;
    t.reserve(64 * kMiB);
    while (t.size() < 64 * kMiB) t.append("b:0:");
    return t;
  }();
  return text;
}

void BM_ZeroCopiesParse(benchmark::State& state) {
  const ByteString& text = zeroCopies();
  for (auto _ : state) benchmark::DoNotOptimize(parseDiffChecked(text));
  reportSize(state, static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ZeroCopiesParse)->Unit(benchmark::kMillisecond);

void BM_ZeroCopiesPatch(benchmark::State& state) {
  const ByteString& text = zeroCopies();
  const ByteString& source = sourceOf(1 * kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(applyDiffText(source, text));
  reportSize(state, static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ZeroCopiesPatch)->Unit(benchmark::kMillisecond);

void BM_ZeroCopiesMerge(benchmark::State& state) {
  const ByteString& text = zeroCopies();
  for (auto _ : state) benchmark::DoNotOptimize(mergeDiffTexts(text, text));
  reportSize(state, static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ZeroCopiesMerge)->Unit(benchmark::kMillisecond);

// As many records, "b:0:" or "b:1:" drawn at random: no record tells the
// next, so whatever guesses at repeats guesses wrong half the time.
ByteString randomShortCopiesOf(std::uint32_t seed) {
  ByteString t;
  t.reserve(64 * kMiB);
  std::mt19937 rng(seed);
  while (t.size() < 64 * kMiB) t.append(rng() % 2 == 0 ? "b:0:" : "b:1:");
  return t;
}
const ByteString& randomShortCopies() {
  static const ByteString text = randomShortCopiesOf(5);
  return text;
}

void BM_RandomShortCopiesPatch(benchmark::State& state) {
  const ByteString& text = randomShortCopies();
  const ByteString& source = sourceOf(64 * kMiB);
  for (auto _ : state) benchmark::DoNotOptimize(applyDiffText(source, text));
  reportSize(state, static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RandomShortCopiesPatch)->Unit(benchmark::kMillisecond);

// Against the all-"b:0:" text, against itself, where both fronts are
// equal at every pass, against another such text, where which front is
// spent first is random, and against changes with two Copy records before
// each, where the stretches of Copy records of one digit on that side are
// two records long.
void BM_RandomShortCopiesMerge(benchmark::State& state) {
  const ByteString& text = randomShortCopies();
  static const ByteString another = randomShortCopiesOf(6);
  static const ByteString changes = [] {
    ByteString t;
    while (t.size() < 32 * kMiB) t.append("b:2:b:1:a:1:1:x:");
    return t;
  }();
  const ByteString& other = state.range(0) == 0   ? zeroCopies()
                            : state.range(0) == 1 ? text
                            : state.range(0) == 2 ? another
                                                  : changes;
  for (auto _ : state) benchmark::DoNotOptimize(mergeDiffTexts(text, other));
  reportSize(state, static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_RandomShortCopiesMerge)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvex
