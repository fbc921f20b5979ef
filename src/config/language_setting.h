#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace pannotar {

class ConfigStore;

// Where the language file is: Global/Language and the folders it is looked for in.

inline constexpr char DefaultLanguageFileName[] = "default.lng";

// Global/Language as stored (code page 1250; empty when absent), and its writer.
QByteArray LoadLanguageSetting(const ConfigStore& config);
void SaveLanguageSetting(ConfigStore& config, const QByteArray& path);

// The folders language files are looked for in, in order: the program's own folder (a build
// folder or a portable copy; `executableDir` defaults to the application's folder), then
// ../share/pannotar beside it (an installation).
QStringList LanguageDirectories(const QString& executableDir = {});
// An absolute `name` when that file exists; a relative one in the first of LanguageDirectories
// that holds it.
std::optional<QString> FindLanguageFile(const QString& name, const QString& executableDir = {});

// Global/Language resolved without writing anything: the stored file when FindLanguageFile finds
// it, else default.lng as FindLanguageFile finds it. The command-line tool uses this, since a
// query must leave ddata.ini as it was.
QString LanguageFilePath(const ConfigStore& config, const QString& executableDir = {});

// Global/Language as LanguageFilePath resolves it; the resolved default is written back to
// Global/Language. A relative stored path is looked up as FindLanguageFile does, wherever the
// program was started from, and is kept as it was typed. A failed write-back is not reported: the
// language still loads, and the next write to ddata.ini reports the file's trouble.
QString ResolveLanguageFile(ConfigStore& config, const QString& executableDir = {});

}  // namespace pannotar
