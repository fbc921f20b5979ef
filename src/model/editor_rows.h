#pragma once

#include <QByteArray>
#include <QList>

namespace pannotar {

// The rows the editor shows for a text, wrapped at EditorColumns (20) characters. The record's line
// count and line texts, the store, the CLI and the GUI's grid all use these rows, so the rule lives
// here once:
// - A line break ends a row. CR LF is one break; a lone CR or a lone LF also counts as one, because
//   the Qt editor shows them as breaks and a display must never receive them inside a line.
//   Rows hold no line-break bytes.
// - A stretch of text between breaks that is longer than 20 characters wraps:
//   * when its 20th character is not a space and its 21st is, the row takes 21 characters: that one
//     space hangs at the end of the row (the record sends the first 20 characters only), and the
//     next row starts after it. This is the row a right-aligned line ends with, and it is how the
//     readback's added space after a full line makes the editor break where the display does;
//   * otherwise the row ends after its last space within the first 20 characters (the space
//     stays in the row, so the row is at most 20 characters);
//   * with no space there, the row is cut hard at 20 characters.
// - An empty stretch between two breaks is an empty row. The empty stretch after a final break is
//   not a row (the editor shows the caret there, but there is no line yet), so "HELLO\r\n" has one
//   row and an empty text has none.
QList<QByteArray> EditorRows(const QByteArray& text);

// Long text on: the rows joined without separators.
QByteArray JoinRows(const QByteArray& text);

// Long text off: a text longer than 220 characters keeps its first 219 (219, not 220: the program
// has always kept one character less than eleven full rows).
QByteArray CutForLineMode(const QByteArray& text);

}  // namespace pannotar
