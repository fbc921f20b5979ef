#include "config/config_location.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pannotar {

namespace {

bool IsWritableFolder(const QString& dir) {
  return QFileInfo(dir).isDir() && ::access(QFile::encodeName(dir).constData(), W_OK) == 0;
}

QString UserConfigDirectory() {
  // Relative values are to be ignored, as the base-directory convention asks.
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || QDir::isRelativePath(base)) {
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) home = QDir::homePath();
    base = home + "/.config";
  }
  return QDir::cleanPath(base + "/pannotar");
}

}  // namespace

QString ConfigDirectory(const QString& overrideDir, const QString& executableDir) {
  if (!overrideDir.isEmpty()) {
    const QString dir = QDir::cleanPath(QDir(overrideDir).absolutePath());
    QDir().mkpath(dir);
    return dir;
  }
  QString exeDir = executableDir;
  if (exeDir.isEmpty() && QCoreApplication::instance()) {
    exeDir = QCoreApplication::applicationDirPath();
  }
  if (!exeDir.isEmpty()) {
    exeDir = QDir::cleanPath(QDir(exeDir).absolutePath());
    if (QFileInfo::exists(exeDir + '/' + ConfigFileName) || IsWritableFolder(exeDir)) {
      return exeDir;
    }
  }
  const QString dir = UserConfigDirectory();
  QDir().mkpath(dir);
  return dir;
}

QString ConfigFilePath(const QString& overrideDir, const QString& executableDir) {
  return ConfigDirectory(overrideDir, executableDir) + '/' + ConfigFileName;
}

}  // namespace pannotar
