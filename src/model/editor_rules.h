#pragma once

#include <QByteArray>
#include <QList>

namespace pannotar {

// The editing rules of the message text area that do not depend on any widget. Texts are code page
// 1250 bytes with CR LF for typed line breaks, exactly as the message holds them, so every offset
// here is also a character position in the text area.

// Where one row of EditorRows lies in the text. A row ends either where the wrap falls or at a
// typed line break, which follows it and belongs to no row.
struct RowSpan {
  qsizetype Start = 0;
  qsizetype Length = 0;
  int BreakLength = 0;  // 2 for CR LF (1 for a lone CR or LF) after the row, 0 after a wrap

  qsizetype End() const { return Start + Length; }
  bool TypedBreak() const { return BreakLength > 0; }
};

QList<RowSpan> EditorRowSpans(const QByteArray& text);

// The longest text allowed in the text area.
int EditorMaxLength(bool longText, bool softEnd);

// Set when the text holds 11 rows and the eleventh holds 20 or more characters: then only
// Backspace and Delete may change the text.
bool IsTextFull(const QByteArray& text);

// The part of `inserted` (from its start) that may replace text[selStart, selEnd): the result stays
// within maxLength characters and, when maxRows > 0, within maxRows rows, where a break left at the
// very end counts the line it opens. A CR LF pair is never split. Empty when nothing fits.
QByteArray FitInsertion(const QByteArray& text, qsizetype selStart, qsizetype selEnd,
                        const QByteArray& inserted, int maxLength, int maxRows);

// The text up to the end of its row `maxRows`; rows after it (and the line break before them) go.
QByteArray CutToRows(const QByteArray& text, int maxRows);

enum class RowAlignment { Left, Centre, Right };

// The text with row `row` aligned within 20 columns. Unchanged for a row that is empty, holds only
// blanks, or does not exist. A row that continues on the next row by a wrap keeps a blank at its
// end, so that alignment never joins two words; a row that the row above wraps into keeps its
// leading blanks, the row above being closed with trailing blanks.
QByteArray AlignRow(const QByteArray& text, int row, RowAlignment alignment);

}  // namespace pannotar
