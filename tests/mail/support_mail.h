#pragma once

#include <QDir>
#include <QDirIterator>
#include <QStringList>

namespace pannotar::mailtest {

// Every file below `root` (hidden ones and links included), relative to it, sorted: what a test
// compares to show that nothing was written where it must not be.
inline QStringList FilesBelow(const QString& root) {
  QStringList files;
  QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
  files.sort();
  return files;
}

}  // namespace pannotar::mailtest
