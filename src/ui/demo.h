#pragma once

#include <QString>

namespace pannotar {

// `pannotar --demo`: two simulated displays (one on TCP, one on a pty) and a configuration folder
// that registers them, then the main window on it. `configDir` is the --config-dir option (empty
// for a fresh temporary folder). Returns the program's exit code.
int RunDemo(const QString& configDir);

}  // namespace pannotar
