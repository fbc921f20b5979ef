// pannotarctl: the command-line face of the editor. Same ddata.ini, same language file and the same
// transactions as the GUI; texts are read and printed as UTF-8.

#include <unistd.h>

#include <cstdio>
#include <exception>

#include <QCoreApplication>

#include "cli/cli_commands.h"
#include "cli/cli_error.h"
#include "cli/terminal_reporter.h"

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
class Application : public QCoreApplication {
 public:
  using QCoreApplication::QCoreApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QCoreApplication::notify(receiver, event);
    } catch (const std::exception& error) {
      Fail(QString::fromUtf8(error.what()));
    } catch (...) {
      Fail(QStringLiteral("unexpected error"));
    }
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  // The links are event driven: their waits turn this application's event loop.
  Application app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("pannotarctl"));
  try {
    return pannotar::RunCommand(pannotar::ParseCommandLine(QCoreApplication::arguments()));
  } catch (const pannotar::UsageError& error) {
    pannotar::PrintErr(QStringLiteral("pannotarctl: ") + error.Reason() + QLatin1Char('\n'));
    return pannotar::ExitUsage;
  } catch (const std::exception& error) {
    Fail(QString::fromUtf8(error.what()));
  } catch (...) {
    Fail(QStringLiteral("unexpected error"));
  }
}
