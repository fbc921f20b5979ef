/*
 * Writes fixture bytes exactly, and reports a failed open, short write or flush as false.
 */
#include "support_lang.h"

#include <QFile>

namespace pannotar::test {

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

}  // namespace pannotar::test
