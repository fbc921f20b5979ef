#pragma once

#include <QString>

namespace pannotar {

inline constexpr char ConfigFileName[] = "ddata.ini";
inline constexpr char BackupFileName[] = "ddata.bak";

// Where ddata.ini lives: `overrideDir` (the --config-dir option) when not empty; otherwise the
// executable's folder when it already holds ddata.ini (a portable copy); otherwise
// $XDG_CONFIG_HOME/pannotar (default ~/.config/pannotar), created with mode 0700 when missing.
// `executableDir` defaults to QCoreApplication::applicationDirPath().
QString ConfigDirectory(const QString& overrideDir, const QString& executableDir = {});

// ConfigDirectory(...) + "/ddata.ini"
QString ConfigFilePath(const QString& overrideDir, const QString& executableDir = {});

}  // namespace pannotar
