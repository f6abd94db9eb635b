// Helpers shared by the test suites.
#ifndef TARVEX_TESTS_TEST_SUPPORT_H_
#define TARVEX_TESTS_TEST_SUPPORT_H_

#include <cstddef>
#include <ostream>
#include <string>

#include "tarvex/diff_text.h"
#include "tarvex/edit_script.h"

namespace tarvex {

// Failures show scripts as their diff text, which is far easier to read
// than GoogleTest's byte dumps.
inline void PrintTo(const EditOp& op, std::ostream* os) {
  if (op.kind == OpKind::Copy || op.kind == OpKind::Replace) {
    *os << formatDiff({op});
  } else {
    *os << "kind " << static_cast<int>(op.kind) << " count " << op.count;
  }
}

// n bytes drawn from `alphabet` values counted from `first`, one draw of
// rng a byte.
template <class Rng>
std::string randomBytes(Rng& rng, std::size_t n, unsigned alphabet,
                        unsigned first = 0) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(first + rng() % alphabet);
  return s;
}

}  // namespace tarvex

#endif  // TARVEX_TESTS_TEST_SUPPORT_H_
