// Checks a diff text written by tarvex against the plain, literal version
// of the search kept with the tests: both must be the same bytes.
//
//   reference_check OLD NEW DIFF
//
// Prints "reference agrees" and exits 0, or says where they part and
// exits 1. Slow on purpose: the reference trades speed for being obviously
// right, and holds frontier arrays sized to both inputs.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "diff/reference_diff.h"
#include "tarvex/diff_text.h"

namespace {

bool readAll(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in),
             std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: reference_check OLD NEW DIFF\n");
    return 2;
  }
  std::string source;
  std::string target;
  std::string written;
  if (!readAll(argv[1], source) || !readAll(argv[2], target) ||
      !readAll(argv[3], written)) {
    std::fprintf(stderr, "reference_check: cannot read the inputs\n");
    return 2;
  }
  const std::string expected =
      tarvex::formatDiff(tarvex::reference::computeDiff(source, target));
  if (expected == written) {
    std::puts("reference agrees");
    return 0;
  }
  std::size_t at = 0;
  while (at < expected.size() && at < written.size() &&
         expected[at] == written[at]) {
    ++at;
  }
  std::printf("reference differs from byte %zu (%zu bytes against %zu)\n", at,
              expected.size(), written.size());
  return 1;
}
