#include "cli/driver.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/file_io.h"
#include "cli/progress.h"
#include "tarvex/diff.h"
#include "tarvex/diff_text.h"
#include "tarvex/merge.h"
#include "tarvex/patch.h"
#include "tarvex/version.h"

namespace tarvex {

namespace {

constexpr const char* kUsage =
    "tarvex " TARVEX_VERSION
    "\n"
    "Usage: tarvex -[dpmh] {arguments...}\n"
    "  -d file1 file2 output   Diff file2 against file1. \n"
    "  -p file1 diff  output   Patch file1 with the file (diff).\n"
    "  -m diff1 diff2 output   Merge diff1 and diff2 to produce a new diff.\n"
    "  -h                      Print this message.\n"
    "\n"
    "The parameter (output) may be -, in which case any output is written to "
    "stdout.";

// The processors this process may run on (taskset and cgroup cpusets
// narrow it), so that a diff never runs more threads than it was given.
unsigned allowedProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// Each mode reads argument 3 before argument 2 and writes only after every
// input is in memory, so the output path may name one of the inputs.
void runDiff(char** argv) {
  const FileBytes target = readWholeFile(argv[3]);
  const FileBytes source = readWholeFile(argv[2]);
  DiffOptions options;
  options.threads = allowedProcessors();
  EditScript script;
  {
    ProgressLine progress("diffing", "settled");
    options.progress = progress.sink();
    options.differing = progress.differingSink();
    script = computeDiff(source, target, options);
  }
  writeOutput(argv[4], formatDiff(script));
}

// A diff text that cannot be read is refused, never applied as the empty
// script: that would silently empty a patched file or drop one side of a
// merge. Checked only once every input has been read, so a missing input
// is still named first, and before any output is opened, so an existing
// output keeps its bytes. Returns whether the text was refused.
bool refuseMalformed(const char* path, std::optional<std::size_t> at) {
  if (!at) return false;
  // Offsets stay below 2^31 (inputs are capped there), so this prints what
  // "%d" would, without narrowing.
  std::fprintf(stderr, "FATAL: Malformed diff file \"%s\" at offset %llu\n",
               path, static_cast<unsigned long long>(*at));
  return true;
}

// Patch and merge work straight from the diff texts, so a text of many
// small records costs no more memory than its bytes.
void runPatch(char** argv) {
  const FileBytes diffText = readWholeFile(argv[3]);
  const FileBytes source = readWholeFile(argv[2]);
  PatchedText patched;
  {
    ProgressLine progress("patching", "written");
    patched = applyDiffText(source, diffText, progress.sink());
  }
  if (refuseMalformed(argv[3], patched.malformedAt)) return;
  writeOutput(argv[4], patched.bytes);
}

// When both texts are malformed, the one read first (argument 3) is named.
void runMerge(char** argv) {
  const FileBytes secondText = readWholeFile(argv[3]);
  const FileBytes firstText = readWholeFile(argv[2]);
  const MergedText merged = mergeDiffTexts(firstText, secondText);
  if (refuseMalformed(argv[3], merged.secondMalformedAt)) return;
  if (refuseMalformed(argv[2], merged.firstMalformedAt)) return;
  writeOutput(argv[4], merged.text);
}

}  // namespace

void printUsageAndExit() {
  std::puts(kUsage);
  std::exit(1);
}

// The switch is matched whole before the count is looked at, so a wrong
// count is reported only for a known mode.
int runDriver(int argc, char** argv) {
  if (argc < 2) printUsageAndExit();
  const std::string mode = argv[1];
  if (mode == "-h") printUsageAndExit();
  void (*run)(char**) = nullptr;
  if (mode == "-d") {
    run = runDiff;
  } else if (mode == "-p") {
    run = runPatch;
  } else if (mode == "-m") {
    run = runMerge;
  } else {
    std::puts("Unknown mode.");
    printUsageAndExit();
  }
  if (argc != 5) {
    std::puts("Insufficient arguments.");
    printUsageAndExit();
  }
  run(argv);
  return 1;
}

}  // namespace tarvex
