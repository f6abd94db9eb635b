#include "cli/driver.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
    ProgressLine progress("settled");
    options.progress = progress.sink();
    script = computeDiff(source, target, options);
  }
  writeOutput(argv[4], formatDiff(script));
}

void runPatch(char** argv) {
  const EditScript script = parseDiff(readWholeFile(argv[3]));
  const FileBytes source = readWholeFile(argv[2]);
  ByteString patched;
  {
    ProgressLine progress("written");
    patched = applyPatch(source, script, progress.sink());
  }
  writeOutput(argv[4], patched);
}

void runMerge(char** argv) {
  const EditScript second = parseDiff(readWholeFile(argv[3]));
  const EditScript first = parseDiff(readWholeFile(argv[2]));
  const ByteString text = formatDiff(mergeDiffs(first, second));
  writeOutput(argv[4], text);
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
