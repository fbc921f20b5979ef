// The editor's rows for any text: a readback, a stored message or a CLI argument can hold any
// bytes, and the record, the store and the grid all cut the text with EditorRows.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "model/editor_rows.h"
#include "model/message_record.h"

using namespace pannotar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
  const QList<QByteArray> rows = EditorRows(text);

  QByteArray joined;
  for (const QByteArray& row : rows) {
    FUZZ_CHECK(!row.contains('\r') && !row.contains('\n'));
    FUZZ_CHECK(row.size() <= EditorColumns + 1);
    // Only a hanging space after a full row makes a row longer than the editor is wide.
    if (row.size() == EditorColumns + 1) {
      FUZZ_CHECK(row[EditorColumns] == ' ' && row[EditorColumns - 1] != ' ');
    }
    joined += row;
  }

  // Rows only cut the text: every byte but the line breaks is in exactly one row, in order.
  QByteArray withoutBreaks = text;
  withoutBreaks.removeIf([](char c) { return c == '\r' || c == '\n'; });
  FUZZ_CHECK(joined == withoutBreaks);

  // Every line break ends a row (CR LF being one break); the text after the last one adds a row
  // only when it is not empty.
  qsizetype breaks = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
      ++breaks;
  }
  FUZZ_CHECK(rows.size() >= breaks);
  FUZZ_CHECK(text.isEmpty() == rows.isEmpty());
  return 0;
}
