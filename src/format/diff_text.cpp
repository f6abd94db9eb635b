#include "tarvex/diff_text.h"

#include <utility>

#include "common/huge_pages.h"
#include "format/diff_records.h"

namespace tarvex {

ByteString formatDecimal(std::int32_t value) {
  ByteString out;
  detail::appendDecimal(out, value);
  return out;
}

ByteString formatDiff(const EditScript& script) {
  // Size the output once: large scripts would otherwise regrow it many times.
  std::size_t size = 0;
  for (const EditOp& op : script) {
    if (op.kind == OpKind::Replace) size += 2 + 12 + 12 + op.text.size() + 1;
    if (op.kind == OpKind::Copy) size += 2 + 12;
  }
  ByteString out;
  out.reserve(size);
  detail::RecordWriter writer(out);
  for (const EditOp& op : script) writer.add(op.kind, op.count, op.text);
  writer.flush();
  return out;
}

// Two passes: the first checks the whole text and counts its records, so
// a malformed text costs no script at all and a good one is stored in one
// allocation of its final size. The first malformation anywhere throws
// away everything, records before it included.
CheckedScript parseDiffChecked(ByteView text) {
  std::size_t records = 0;
  CheckedScript result;
  result.malformedAt = detail::countRecords(text, records);
  if (result.malformedAt) return result;
  EditScript& script = result.script;
  script.reserve(records);
  detail::adviseHugePages(script.data(), script.capacity() * sizeof(EditOp));
  detail::DiffRecordReader reader(text);
  detail::DiffRecord record;
  while (reader.next(record)) {
    script.push_back({record.kind, ByteString(record.text), record.count});
  }
  return result;
}

EditScript parseDiff(ByteView text) {
  return std::move(parseDiffChecked(text).script);
}

}  // namespace tarvex
