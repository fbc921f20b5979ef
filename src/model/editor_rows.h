#pragma once

#include <QByteArray>
#include <QList>

namespace pannotar {

// The rows the editor shows for a text, wrapped at EditorColumns characters: a typed CR LF ends a
// row; otherwise a row that would grow past 20 characters breaks after its last space, or at 20
// characters when it has none. Rows hold no line-break bytes. An empty text has no rows.
// The record's line count, its line texts, the store and the CLI all use these rows.
QList<QByteArray> EditorRows(const QByteArray& text);

}  // namespace pannotar
