// Checks tarvex's diffs against the plain, literal version of the search
// kept with the tests: both must be the same bytes, for every sweep kernel
// and cell width this machine runs.
//
//   reference_check OLD NEW [DIFF]
//   reference_check --run ENGINE OLD NEW
//
// The first form diffs OLD and NEW with the reference and then with every
// kernel and width (one thread each), and compares each text, and DIFF if
// given (a diff written by the tool), with the reference's. It prints one
// line per engine with its time and how many times faster than the
// reference it ran, "reference agrees" at the end, and exits 0; or says
// where a text parts from the reference's and exits 1.
//
// The second form only computes the diff with ENGINE ("reference", or a
// kernel and width such as "portable/32-bit", with "/sweeps" added for
// every range swept by the kernel, none found from LCS columns) and prints
// nothing, so that whole processes can be timed side by side.
//
// Slow on purpose: the reference trades speed for being obviously right,
// and holds frontier arrays sized to both inputs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "diff/core.h"
#include "diff/reference_diff.h"
#include "diff/sweep.h"
#include "tarvex/diff_text.h"

namespace {

bool readAll(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in),
             std::istreambuf_iterator<char>());
  return true;
}

// "/sweeps": every range swept by the kernel, none taken by the LCS
// columns, so that the kernel itself is checked over every search.
std::string engineName(tarvex::KernelId kernel, tarvex::CellWidth cells,
                       bool lcsColumns) {
  return std::string(tarvex::kernelName(kernel)) +
         (cells == tarvex::CellWidth::Bits32 ? "/32-bit" : "/64-bit") +
         (lcsColumns ? "" : "/sweeps");
}

struct Engine {
  std::string name;
  std::optional<tarvex::Sweep> sweep;  // unset: the reference
  std::string refused;
};

std::vector<Engine> everyEngine(std::size_t sourceSize,
                                std::size_t targetSize) {
  std::vector<Engine> out;
  for (const tarvex::KernelId kernel : tarvex::kAllKernels) {
    for (const tarvex::CellWidth cells : tarvex::kAllCellWidths) {
      for (const bool lcsColumns : {true, false}) {
        const tarvex::SweepChoice choice = tarvex::chooseSweep(
            {kernel, cells, lcsColumns}, sourceSize, targetSize);
        out.push_back({engineName(kernel, cells, lcsColumns), choice.sweep,
                       std::string(choice.refused)});
      }
    }
  }
  return out;
}

std::string diffWith(const Engine& engine, const std::string& source,
                     const std::string& target) {
  if (!engine.sweep) {
    return tarvex::formatDiff(tarvex::reference::computeDiff(source, target));
  }
  return tarvex::formatDiff(
      tarvex::computeDiff(source, target, {}, *engine.sweep));
}

// Where `got` parts from `want`, or -1 when they are equal.
long long partsAt(const std::string& want, const std::string& got) {
  if (want == got) return -1;
  const auto at =
      std::mismatch(want.begin(), want.end(), got.begin(), got.end()).first;
  return static_cast<long long>(at - want.begin());
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

int usage() {
  std::fprintf(stderr,
               "usage: reference_check OLD NEW [DIFF]\n"
               "       reference_check --run ENGINE OLD NEW\n");
  return 2;
}

int runOne(const char* name, const std::string& source,
           const std::string& target) {
  Engine engine{"reference", std::nullopt, {}};
  if (std::strcmp(name, "reference") != 0) {
    bool found = false;
    for (Engine& e : everyEngine(source.size(), target.size())) {
      if (e.name == name) {
        engine = e;
        found = true;
      }
    }
    if (!found || !engine.sweep) {
      std::fprintf(stderr, "reference_check: %s: %s\n", name,
                   found ? engine.refused.c_str() : "no such engine");
      return 2;
    }
  }
  return diffWith(engine, source, target).empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool run = argc == 5 && std::strcmp(argv[1], "--run") == 0;
  if (!run && argc != 3 && argc != 4) return usage();
  const int first = run ? 3 : 1;  // OLD, then NEW
  std::string source;
  std::string target;
  if (!readAll(argv[first], source) || !readAll(argv[first + 1], target)) {
    std::fprintf(stderr, "reference_check: cannot read the inputs\n");
    return 2;
  }
  if (run) return runOne(argv[2], source, target);

  auto start = std::chrono::steady_clock::now();
  const std::string expected = diffWith({}, source, target);
  const double referenceSeconds = secondsSince(start);
  std::printf("reference: %.3f s\n", referenceSeconds);
  bool agree = true;
  if (argc == 4) {
    std::string written;
    if (!readAll(argv[3], written)) {
      std::fprintf(stderr, "reference_check: cannot read %s\n", argv[3]);
      return 2;
    }
    if (const long long at = partsAt(expected, written); at >= 0) {
      std::printf("%s differs from the reference from byte %lld\n", argv[3],
                  at);
      agree = false;
    }
  }
  for (const Engine& engine : everyEngine(source.size(), target.size())) {
    if (!engine.sweep) {
      std::printf("%s: skipped (%s)\n", engine.name.c_str(),
                  engine.refused.c_str());
      continue;
    }
    start = std::chrono::steady_clock::now();
    const std::string got = diffWith(engine, source, target);
    const double seconds = secondsSince(start);
    if (const long long at = partsAt(expected, got); at >= 0) {
      std::printf("%s differs from the reference from byte %lld\n",
                  engine.name.c_str(), at);
      agree = false;
      continue;
    }
    std::printf("%s: %.3f s, %.2fx the reference's speed\n",
                engine.name.c_str(), seconds,
                seconds > 0 ? referenceSeconds / seconds : 0.0);
  }
  if (!agree) return 1;
  std::puts("reference agrees");
  return 0;
}
