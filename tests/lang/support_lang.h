#pragma once

#include <QByteArray>
#include <QString>

namespace pannotar::test {

// Writes `bytes` to `path` as they are (no line-end translation); false on any failure.
bool WriteFile(const QString& path, const QByteArray& bytes);

}  // namespace pannotar::test
