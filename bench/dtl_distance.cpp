// Prints the insert/delete edit distance between two files, treated as byte
// sequences, as computed by the dtl library. A reference peer for the
// whole-process comparison: distance only, no script is built.
#include <cstdio>
#include <dtl/dtl.hpp>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool readFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in),
             std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dtl_distance old new\n");
    return 2;
  }
  std::string a;
  std::string b;
  if (!readFile(argv[1], a) || !readFile(argv[2], b)) {
    std::fprintf(stderr, "dtl_distance: cannot read input\n");
    return 2;
  }
  dtl::Diff<char, std::string> diff(a, b);
  diff.onOnlyEditDistance();
  diff.compose();
  std::printf("%lld\n", diff.getEditDistance());
  return 0;
}
