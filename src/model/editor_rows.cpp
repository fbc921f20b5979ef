/*
 * Splits a text at its line breaks and hands each stretch between breaks to WrapStretch, which
 * appends that stretch's wrapped rows to one shared list, so rows come back in text order.
 * JoinRows and CutForLineMode build on these rows and on the line-mode limits.
 */
#include "editor_rows.h"

#include "message_record.h"

namespace pannotar {

namespace {

void WrapStretch(const QByteArray& stretch, QList<QByteArray>& rows) {
  if (stretch.isEmpty()) {
    rows.append(QByteArray());
    return;
  }
  qsizetype start = 0;
  while (start < stretch.size()) {
    const qsizetype left = stretch.size() - start;
    if (left <= EditorColumns) {
      rows.append(stretch.mid(start));
      return;
    }
    qsizetype length = EditorColumns;
    // Example with 20 columns: 20 letters, a space, then "B": index 20 is a space and index 19 is
    // not, so the row takes 21 bytes and the next row starts at "B".
    if (stretch[start + EditorColumns] == ' ' && stretch[start + EditorColumns - 1] != ' ') {
      length = EditorColumns + 1;
    } else {
      for (qsizetype i = EditorColumns - 1; i >= 0; --i) {
        if (stretch[start + i] == ' ') {
          length = i + 1;
          break;
        }
      }
    }
    rows.append(stretch.mid(start, length));
    start += length;
  }
}

}  // namespace

QList<QByteArray> EditorRows(const QByteArray& text) {
  QList<QByteArray> rows;
  qsizetype start = 0;
  qsizetype i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      ++i;
      continue;
    }
    WrapStretch(text.mid(start, i - start), rows);
    // CR LF advances by two so it yields one break; a lone CR or LF advances by one.
    i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    start = i;
  }
  // After a final break, start equals the text size, so no empty row is added.
  if (start < text.size()) WrapStretch(text.mid(start), rows);
  return rows;
}

QByteArray JoinRows(const QByteArray& text) {
  return EditorRows(text).join();
}

QByteArray CutForLineMode(const QByteArray& text) {
  return text.size() > LineModeCutThreshold ? text.left(LineModeKeptChars) : text;
}

}  // namespace pannotar
