#include "config/language_setting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "config/config_store.h"
#include "config/ini_keys.h"
#include "model/codepage.h"

namespace pannotar {

QByteArray LoadLanguageSetting(const ConfigStore& config) {
  return config.ReadText(keys::Global, keys::Language);
}

void SaveLanguageSetting(ConfigStore& config, const QByteArray& path) {
  config.WriteText(keys::Global, keys::Language, path);
}

QStringList LanguageDirectories(const QString& executableDir) {
  const QDir exeDir(executableDir.isEmpty() ? QCoreApplication::applicationDirPath()
                                            : executableDir);
  return {QDir::cleanPath(exeDir.absolutePath()),
          QDir::cleanPath(exeDir.absoluteFilePath(QStringLiteral("../share/pannotar")))};
}

std::optional<QString> FindLanguageFile(const QString& name, const QString& executableDir) {
  if (name.isEmpty()) return std::nullopt;
  const QStringList dirs =
      QDir::isAbsolutePath(name) ? QStringList{QString()} : LanguageDirectories(executableDir);
  for (const QString& dir : dirs) {
    const QFileInfo info(dir.isEmpty() ? name : QDir(dir).absoluteFilePath(name));
    if (info.isFile() && info.isReadable()) return QDir::cleanPath(info.absoluteFilePath());
  }
  return std::nullopt;
}

namespace {

// The file Global/Language names, when it exists.
std::optional<QString> StoredLanguageFile(const ConfigStore& config, const QString& executableDir) {
  return FindLanguageFile(FromCodePage(LoadLanguageSetting(config)), executableDir);
}

// default.lng where the lookup finds it; where it is nowhere, the name it would have beside the
// program (it then loads as empty, and every text shows its fallback).
QString DefaultLanguageFile(const QString& executableDir) {
  const QString name = QString::fromLatin1(DefaultLanguageFileName);
  return FindLanguageFile(name, executableDir)
      .value_or(QDir(LanguageDirectories(executableDir).first()).absoluteFilePath(name));
}

}  // namespace

QString LanguageFilePath(const ConfigStore& config, const QString& executableDir) {
  return StoredLanguageFile(config, executableDir).value_or(DefaultLanguageFile(executableDir));
}

QString ResolveLanguageFile(ConfigStore& config, const QString& executableDir) {
  if (const auto stored = StoredLanguageFile(config, executableDir)) return *stored;
  const QString fallback = DefaultLanguageFile(executableDir);
  const QByteArray stored = LoadLanguageSetting(config);
  const QByteArray resolved = ToCodePage(fallback);
  if (resolved == stored) return fallback;
  try {
    SaveLanguageSetting(config, resolved);
  } catch (const ConfigWriteError&) {
    // The texts matter more than remembering where they came from; see the header.
  }
  return fallback;
}

}  // namespace pannotar
