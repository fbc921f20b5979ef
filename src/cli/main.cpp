// pannotarctl: the command-line face of the editor. Same ddata.ini, same language file and the same
// transactions as the GUI; texts are read and printed as UTF-8.

#include <QCoreApplication>

#include "cli/cli_commands.h"
#include "cli/cli_error.h"
#include "cli/terminal_reporter.h"

int main(int argc, char* argv[]) {
  // The links are event driven: their waits turn this application's event loop.
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("pannotarctl"));
  try {
    return pannotar::RunCommand(pannotar::ParseCommandLine(QCoreApplication::arguments()));
  } catch (const pannotar::UsageError& error) {
    pannotar::PrintErr(QStringLiteral("pannotarctl: ") + error.Reason() + QLatin1Char('\n'));
    return pannotar::ExitUsage;
  }
}
