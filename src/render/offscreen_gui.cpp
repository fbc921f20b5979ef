/*
 * Builds an argument vector with "-platform offscreen" right after the program name, ended by a
 * null pointer as argv is, and installs a message handler that prints only critical and fatal
 * messages.
 */
#include "render/offscreen_gui.h"

#include <cstdio>

#include <QString>
#include <QtGlobal>

namespace pannotar {

namespace {

// Writable arrays, since argv is char**; static storage keeps the pointers valid for as long as Qt
// holds them.
char PlatformOption[] = "-platform";
char Offscreen[] = "offscreen";

void CriticalOnly(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtCriticalMsg || type == QtFatalMsg)
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

}  // namespace

OffscreenGuiArguments::OffscreenGuiArguments(int argc, char** argv) : values_(argv, argv + argc) {
  // With argc 0 there is no program name to keep in front, so the option goes first.
  values_.insert(values_.begin() + (argc > 0 ? 1 : 0), {PlatformOption, Offscreen});
  count_ = static_cast<int>(values_.size());
  values_.push_back(nullptr);
  qInstallMessageHandler(CriticalOnly);
}

}  // namespace pannotar
