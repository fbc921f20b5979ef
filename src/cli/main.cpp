// pannotarctl: the command-line face of the editor. Same ddata.ini, same language file and the same
// transactions as the GUI; texts are read and printed as UTF-8.

#include <unistd.h>

#include <cstdio>
#include <exception>

#include <QCoreApplication>
#include <QGuiApplication>

#include "cli/cli_commands.h"
#include "cli/cli_error.h"
#include "cli/cli_history_commands.h"
#include "cli/cli_preview_commands.h"
#include "cli/cli_serve_commands.h"
#include "cli/cli_status_commands.h"
#include "cli/cli_token_commands.h"
#include "cli/terminal_reporter.h"
#include "links/open_files.h"
#include "model/message_options.h"
#include "render/offscreen_gui.h"

namespace {

[[noreturn]] void Fail(const QString& reason) {
  pannotar::PrintErr(QStringLiteral("pannotarctl: ") + reason + QLatin1Char('\n'));
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(pannotar::ExitUsage);
}

// The links wait in the event loop, so an error may escape from an event handler rather than
// from RunCommand. It ends the command with its one line, as an error at the top does; ddata.ini
// is only ever replaced whole, so leaving from there loses nothing.
template <typename Base>
class Application : public Base {
 public:
  using Base::Base;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return Base::notify(receiver, event);
    } catch (const std::exception& error) {
      Fail(QString::fromUtf8(error.what()));
    } catch (...) {
      Fail(QStringLiteral("unexpected error"));
    }
  }
};

}  // namespace

int Run() {
  QCoreApplication::setApplicationName(QStringLiteral("pannotarctl"));
  try {
    const pannotar::Invocation invocation =
        pannotar::ParseCommandLine(QCoreApplication::arguments());
    // The history and the tokens reach no display: they are served before the display commands.
    if (const auto status = pannotar::RunHistoryCommand(invocation)) return *status;
    if (const auto status = pannotar::RunTokenCommand(invocation)) return *status;
    if (const auto status = pannotar::RunServeCommand(invocation)) return *status;
    if (const auto status = pannotar::RunStatusCommand(invocation)) return *status;
    return pannotar::RunCommand(invocation);
  } catch (const pannotar::UsageError& error) {
    pannotar::PrintErr(QStringLiteral("pannotarctl: ") + error.Reason() + QLatin1Char('\n'));
    return pannotar::ExitUsage;
  } catch (const pannotar::MessageOptionError& error) {
    pannotar::PrintErr(QStringLiteral("pannotarctl: ") + error.Reason() + QLatin1Char('\n'));
    return pannotar::ExitUsage;
  } catch (const std::exception& error) {
    Fail(QString::fromUtf8(error.what()));
  } catch (...) {
    Fail(QStringLiteral("unexpected error"));
  }
}

int main(int argc, char* argv[]) {
  pannotar::RaiseOpenFileLimit();
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  // The links are event driven: their waits turn this application's event loop. A preview
  // draws with a font, which needs a QGuiApplication; the offscreen platform needs no display.
  if (pannotar::CommandDraws(arguments)) {
    pannotar::OffscreenGuiArguments gui(argc, argv);
    Application<QGuiApplication> app(gui.Count(), gui.Values());
    return Run();
  }
  Application<QCoreApplication> app(argc, argv);
  return Run();
}
