#include "config/config_location.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace pannotar {

namespace {

QString UserConfigDirectory() {
  // Relative values are to be ignored, as the base-directory convention asks.
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || QDir::isRelativePath(base)) {
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) home = QDir::homePath();
    base = home + QLatin1String("/.config");
  }
  return QDir::cleanPath(base + QLatin1String("/pannotar"));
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
    // A portable copy keeps its configuration beside it; an installed program never starts one
    // there, even when it could (run as root, or from a writable build folder).
    if (QFileInfo::exists(exeDir + QLatin1Char('/') + QLatin1String(ConfigFileName))) return exeDir;
  }
  const QString dir = UserConfigDirectory();
  if (!QFileInfo(dir).isDir()) {
    QDir().mkpath(dir);
    // Passwords of the mailbox live in there: for the user alone.
    ::chmod(QFile::encodeName(dir).constData(), 0700);
  }
  return dir;
}

QString ConfigFilePath(const QString& overrideDir, const QString& executableDir) {
  return ConfigDirectory(overrideDir, executableDir) + QLatin1Char('/') +
         QLatin1String(ConfigFileName);
}

}  // namespace pannotar
