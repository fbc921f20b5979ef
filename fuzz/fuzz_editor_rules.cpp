// The editor's row rules over any text: a paste, a loaded slot or a readback can hold any bytes,
// and the window lays out, cuts, fills and aligns its rows with these functions.
// Input: 7 header bytes, then the text; the last `inserted length` bytes of it are the insertion.
//   0: bits 0-1 alignment (Left, Centre, Right; 3 is Left), bits 2-3 limits (line mode 230/11,
//      sliding 241, soft end 221, or bytes 5 and 6)
//   1, 2: selection start and end (not clamped: the rule clamps them)
//   3: row to align, signed, -13..13
//   4: inserted length
//   5, 6: maximum length and rows for the limits of bits 2-3 = 3 (rows 0 = no row limit)

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "model/editor_rows.h"
#include "model/editor_rules.h"
#include "model/message_record.h"
#include "model/message_rules.h"

using namespace pannotar;

namespace {

bool IsBreak(char c) {
  return c == '\r' || c == '\n';
}

QByteArray WithoutBlanks(QByteArray text) {
  text.removeIf([](char c) { return c == ' '; });
  return text;
}

QByteArray WithoutTrailingBlanks(QByteArray row) {
  while (row.endsWith(' ')) row.chop(1);
  return row;
}

qsizetype LeadingBlanks(const QByteArray& row) {
  qsizetype n = 0;
  while (n < row.size() && row[n] == ' ') ++n;
  return n;
}

// Rows as the editor shows them, counting the line a final break opens for the caret.
qsizetype OpenRows(const QByteArray& text) {
  const qsizetype rows = EditorRows(text).size();
  return !text.isEmpty() && IsBreak(text.back()) ? rows + 1 : rows;
}

// The spans are the rows, in order, each followed by exactly its break, and together with the
// breaks they cover the text.
void CheckSpans(const QByteArray& text) {
  const QList<RowSpan> spans = EditorRowSpans(text);
  const QList<QByteArray> rows = EditorRows(text);
  FUZZ_CHECK(spans.size() == rows.size());
  qsizetype pos = 0;
  for (qsizetype i = 0; i < spans.size(); ++i) {
    const RowSpan& s = spans[i];
    FUZZ_CHECK(s.Start == pos && s.Length >= 0 && s.End() <= text.size());
    FUZZ_CHECK(text.mid(s.Start, s.Length) == rows[i]);
    const QByteArray brk = text.mid(s.End(), s.BreakLength);
    if (s.BreakLength == 2) {
      FUZZ_CHECK(brk == "\r\n");
    } else if (s.BreakLength == 1) {
      FUZZ_CHECK(brk == "\n" || (brk == "\r" && text.mid(s.End() + 1, 1) != "\n"));
    } else {
      FUZZ_CHECK(s.BreakLength == 0);
      FUZZ_CHECK(s.End() == text.size() || !IsBreak(text[s.End()]));
    }
    pos = s.End() + s.BreakLength;
  }
  FUZZ_CHECK(pos == text.size());
}

void CheckFit(const QByteArray& text, qsizetype selStart, qsizetype selEnd,
              const QByteArray& inserted, int maxLength, int maxRows) {
  const QByteArray fitting = FitInsertion(text, selStart, selEnd, inserted, maxLength, maxRows);
  FUZZ_CHECK(inserted.startsWith(fitting));
  // The half of a CR LF is never put in alone.
  FUZZ_CHECK(fitting.isEmpty() || fitting.back() != '\r' || fitting.size() == inserted.size() ||
             inserted[fitting.size()] != '\n');

  const qsizetype start = qBound<qsizetype>(0, selStart, text.size());
  const qsizetype end = qBound<qsizetype>(start, selEnd, text.size());
  const QByteArray kept = text.left(start) + text.mid(end);
  auto withRows = [&](const QByteArray& part) {
    const QByteArray result = text.left(start) + part + text.mid(end);
    // The rows of the text after the caret are counted as they are; a break the insertion leaves
    // at the very end opens a line of its own.
    return end == text.size() && !part.isEmpty() ? OpenRows(result) : EditorRows(result).size();
  };
  if (!fitting.isEmpty()) {
    FUZZ_CHECK(kept.size() + fitting.size() <= maxLength);
    if (maxRows > 0) FUZZ_CHECK(withRows(fitting) <= maxRows);
  }
  // Nothing that fits whole is cut.
  if (kept.size() + inserted.size() <= maxLength &&
      (maxRows <= 0 || withRows(inserted) <= maxRows)) {
    FUZZ_CHECK(fitting == inserted);
  }

  // The editor's fit and the message check are one rule: what the text area takes, a send takes.
  if (!fitting.isEmpty() && maxLength == LineModeMaxChars && maxRows == EditorMaxRows) {
    MessageRecord m;
    m.Text = text.left(start) + fitting + text.mid(end);
    const qsizetype rows = EditorRows(m.Text).size();
    m.LineTimes = QList<int>(rows, DefaultLineTime);
    m.LineModes = QList<LineMode>(rows, LineMode::First);
    FUZZ_CHECK(CheckMessage(m).isEmpty());
  }
}

void CheckCut(const QByteArray& text, int maxRows) {
  const QByteArray cut = CutToRows(text, maxRows);
  FUZZ_CHECK(text.startsWith(cut));
  FUZZ_CHECK(cut.isEmpty() || cut.back() != '\r' || text.mid(cut.size(), 1) != "\n");
  const QList<QByteArray> rows = EditorRows(text);
  const QList<QByteArray> kept = EditorRows(cut);
  if (rows.size() <= maxRows) {
    FUZZ_CHECK(cut == text);
    return;
  }
  // The first rows stay as they were; only an empty last one may go with the break before it.
  FUZZ_CHECK(kept == rows.mid(0, kept.size()));
  if (maxRows <= 0) {
    FUZZ_CHECK(cut.isEmpty());
  } else {
    FUZZ_CHECK(kept.size() == maxRows ||
               (kept.size() == maxRows - 1 && rows[maxRows - 1].isEmpty()));
  }
}

void CheckAlign(const QByteArray& text, int row, RowAlignment alignment) {
  const QByteArray aligned = AlignRow(text, row, alignment);
  const QList<QByteArray> before = EditorRows(text);
  if (row < 0 || row >= before.size() || WithoutTrailingBlanks(before[row]).isEmpty()) {
    FUZZ_CHECK(aligned == text);
    return;
  }
  // Only blanks move; every other byte, line breaks included, stays in its order.
  FUZZ_CHECK(WithoutBlanks(aligned) == WithoutBlanks(text));
  const QList<QByteArray> after = EditorRows(aligned);
  FUZZ_CHECK(after.size() == before.size());
  for (qsizetype i = 0; i < before.size(); ++i) {
    if (i == row) continue;
    // The other rows keep what the display shows of them: all but trailing blanks.
    FUZZ_CHECK(WithoutTrailingBlanks(after[i]) == WithoutTrailingBlanks(before[i]));
  }
  const QByteArray old = WithoutTrailingBlanks(before[row]);
  const QByteArray now = WithoutTrailingBlanks(after[row]);
  const qsizetype words = old.size() - LeadingBlanks(old);  // leading to last non-blank
  FUZZ_CHECK(now.mid(LeadingBlanks(now)) == old.mid(LeadingBlanks(old)));
  switch (alignment) {
    case RowAlignment::Left:
      FUZZ_CHECK(LeadingBlanks(now) == 0);
      break;
    case RowAlignment::Centre:
      FUZZ_CHECK(LeadingBlanks(now) == (EditorColumns - words) / 2);
      break;
    case RowAlignment::Right:
      FUZZ_CHECK(now.size() == EditorColumns);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t HeaderSize = 7;
  if (size < HeaderSize) return 0;
  const QByteArray body(reinterpret_cast<const char*>(data + HeaderSize),
                        qsizetype(size - HeaderSize));
  const qsizetype insertedLength = qMin<qsizetype>(data[4], body.size());
  const QByteArray text = body.left(body.size() - insertedLength);
  const QByteArray inserted = body.right(insertedLength);

  static constexpr RowAlignment Alignments[] = {RowAlignment::Left, RowAlignment::Centre,
                                                RowAlignment::Right, RowAlignment::Left};
  const RowAlignment alignment = Alignments[data[0] & 3];
  int maxLength = LineModeMaxChars;
  int maxRows = EditorMaxRows;
  switch ((data[0] >> 2) & 3) {
    case 1:
      maxLength = EditorMaxLength(true, false);
      maxRows = 0;
      break;
    case 2:
      maxLength = EditorMaxLength(true, true);
      maxRows = 0;
      break;
    case 3:
      maxLength = data[5];
      maxRows = data[6] & 15;
      break;
  }
  const int row = static_cast<int8_t>(data[3]) % 14;

  CheckSpans(text);
  CheckFit(text, data[1], data[2], inserted, maxLength, maxRows);
  CheckCut(text, maxRows > 0 ? maxRows : EditorMaxRows);
  CheckAlign(text, row, alignment);
  return 0;
}
