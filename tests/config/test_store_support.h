#pragma once

// Shared by the store tests: a private ddata.ini in a temporary folder and a view of one section
// exactly as it stands in the file.

#include <QFile>
#include <QList>
#include <QTemporaryDir>
#include <QtTest>

namespace pannotar::store_test {

inline QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The key lines of `section` in file order (blank lines left out).
inline QList<QByteArray> SectionLines(const QString& path, const QByteArray& section) {
  QList<QByteArray> lines;
  bool inside = false;
  for (QByteArray line : FileBytes(path).split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    if (line.startsWith('[')) {
      inside = line == '[' + section + ']';
      continue;
    }
    if (inside && !line.isEmpty()) lines.append(line);
  }
  return lines;
}

class Workspace {
 public:
  Workspace() : path_(dir_.filePath("ddata.ini")) {}
  void Write(const QByteArray& content) {
    QFile file(path_);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
  }
  void CopyFixture(const char* name) {
    Write(FileBytes(QStringLiteral(PANNOTAR_FIXTURES "/store/") + name));
  }
  const QString& Path() const { return path_; }

 private:
  QTemporaryDir dir_;
  QString path_;
};

}  // namespace pannotar::store_test
