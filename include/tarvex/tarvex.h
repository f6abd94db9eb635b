// Everything a program needs to diff, patch and merge byte strings:
// computeDiff, formatDiff, parseDiff, applyPatch, mergeDiffs and their types,
// and TARVEX_VERSION.
#ifndef TARVEX_TARVEX_H_
#define TARVEX_TARVEX_H_

#include "tarvex/diff.h"
#include "tarvex/diff_text.h"
#include "tarvex/edit_script.h"
#include "tarvex/merge.h"
#include "tarvex/patch.h"
#include "tarvex/version.h"

#endif  // TARVEX_TARVEX_H_
