#include "model/editor_rules.h"

#include "model/editor_rows.h"
#include "model/message_record.h"

namespace pannotar {

QList<RowSpan> EditorRowSpans(const QByteArray& text) {
  // EditorRows hands back exact pieces of the text in order; walking them along the text gives
  // their positions and tells wraps from typed breaks.
  const QList<QByteArray> rows = EditorRows(text);
  QList<RowSpan> spans;
  spans.reserve(rows.size());
  qsizetype pos = 0;
  for (const QByteArray& row : rows) {
    RowSpan span;
    span.Start = pos;
    span.Length = row.size();
    pos += row.size();
    if (pos < text.size() && text[pos] == '\r') {
      span.BreakLength = (pos + 1 < text.size() && text[pos + 1] == '\n') ? 2 : 1;
    } else if (pos < text.size() && text[pos] == '\n') {
      span.BreakLength = 1;
    }
    pos += span.BreakLength;
    spans.append(span);
  }
  return spans;
}

int EditorMaxLength(bool longText, bool softEnd) {
  if (!longText) return LineModeMaxChars;
  return softEnd ? LongTextSoftMaxChars : LongTextMaxChars;
}

bool IsTextFull(const QByteArray& text) {
  const QList<QByteArray> rows = EditorRows(text);
  return rows.size() == EditorMaxRows && rows.last().size() >= EditorColumns;
}

QByteArray FitInsertion(const QByteArray& text, qsizetype selStart, qsizetype selEnd,
                        const QByteArray& inserted, int maxLength, int maxRows) {
  selStart = qBound<qsizetype>(0, selStart, text.size());
  selEnd = qBound<qsizetype>(selStart, selEnd, text.size());
  const QByteArray before = text.left(selStart);
  const QByteArray after = text.mid(selEnd);
  const qsizetype room = maxLength - before.size() - after.size();
  if (room <= 0) return {};
  qsizetype n = qMin(inserted.size(), room);
  auto fits = [&](qsizetype count) {
    if (count > 0 && inserted[count - 1] == '\r' && count < inserted.size() &&
        inserted[count] == '\n') {
      return false;  // half a line break
    }
    if (maxRows <= 0) return true;
    const QByteArray result = before + inserted.left(count) + after;
    qsizetype rows = EditorRows(result).size();
    // A break put in at the very end opens the line the caret then stands on. It counts as a row,
    // as Enter on the last row does: otherwise a paste could leave a line past the last row that
    // the text area shows but nothing can be typed into.
    if (after.isEmpty() && count > 0 && (result.endsWith('\r') || result.endsWith('\n'))) ++rows;
    return rows <= maxRows;
  };
  while (n > 0 && !fits(n)) --n;
  return inserted.left(n);
}

QByteArray CutToRows(const QByteArray& text, int maxRows) {
  const QList<RowSpan> spans = EditorRowSpans(text);
  if (spans.size() <= maxRows) return text;
  if (maxRows <= 0) return {};
  return text.left(spans[maxRows - 1].End());
}

namespace {

QByteArray AlignedLeft(QByteArray row) {
  while (row.startsWith(' ')) {
    row.remove(0, 1);
    row.insert(qMin<qsizetype>(EditorColumns - 1, row.size()), ' ');
  }
  return row.left(EditorColumns);
}

qsizetype LengthWithoutTrailingBlanks(const QByteArray& row) {
  qsizetype n = row.size();
  while (n > 0 && row[n - 1] == ' ') --n;
  return n;
}

}  // namespace

QByteArray AlignRow(const QByteArray& text, int row, RowAlignment alignment) {
  const QList<RowSpan> spans = EditorRowSpans(text);
  if (row < 0 || row >= spans.size()) return text;
  const RowSpan& span = spans[row];
  const QByteArray old = text.mid(span.Start, span.Length);
  if (LengthWithoutTrailingBlanks(old) == 0) return text;

  QByteArray aligned;
  switch (alignment) {
    case RowAlignment::Left:
      aligned = AlignedLeft(old);
      break;
    case RowAlignment::Centre: {
      aligned = AlignedLeft(old);
      const qsizetype n = LengthWithoutTrailingBlanks(aligned);
      aligned = (QByteArray((EditorColumns - n) / 2, ' ') + aligned).left(EditorColumns);
      break;
    }
    case RowAlignment::Right: {
      aligned = old.left(LengthWithoutTrailingBlanks(old));
      if (aligned.size() < EditorColumns) {
        aligned.prepend(QByteArray(EditorColumns - aligned.size(), ' '));
      }
      aligned.append(' ');  // the 21st column: the next text starts a row of its own
      break;
    }
  }
  const bool wrapsOn = !span.TypedBreak() && span.End() < text.size();
  if (wrapsOn && old.endsWith(' ') && !aligned.endsWith(' ')) aligned.append(' ');
  QByteArray head = text.left(span.Start);
  // A row that the row above wraps into would lose its leading blanks to it: a row ended by a
  // wrap takes blanks up to column 20, and a full row one hanging blank. Closing the row above
  // with blanks of its own keeps them in this row; the display does not show trailing blanks.
  if (row > 0 && !spans[row - 1].TypedBreak() && aligned.startsWith(' ')) {
    const RowSpan& above = spans[row - 1];
    if (above.Length < EditorColumns) {
      head.append(QByteArray(EditorColumns - above.Length, ' '));
    } else if (above.Length == EditorColumns && text[above.End() - 1] != ' ') {
      head.append(' ');
    }
  }
  return head + aligned + text.mid(span.End());
}

}  // namespace pannotar
