// Helpers shared by the test suites.
#ifndef TARVEX_TESTS_TEST_SUPPORT_H_
#define TARVEX_TESTS_TEST_SUPPORT_H_

#include <ostream>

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

}  // namespace tarvex

#endif  // TARVEX_TESTS_TEST_SUPPORT_H_
