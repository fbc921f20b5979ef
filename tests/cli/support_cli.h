#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace pannotar::clitest {

// What one run of pannotarctl gave.
struct CliRun {
  int ExitCode = -1;
  QString Out;  // standard output, UTF-8 decoded
  QString Err;  // standard error, UTF-8 decoded
  bool Finished = false;

  QStringList OutLines() const;
  QStringList ErrLines() const;
};

// How the program is started beyond its arguments.
struct RunOptions {
  // Standard error is a pseudo-terminal (what the program writes there lands in CliRun::Err).
  bool StderrTerminal = false;
  // Files the program writes cannot grow beyond this many bytes (0: no limit).
  long FileSizeLimit = 0;
  int LimitMs = 120000;
  // Sent to the program once, as soon as `SignalWhen` holds while it runs (checked as the loop
  // turns), to stop it the way an operator or a service manager does.
  int Signal = 0;
  std::function<bool()> SignalWhen;
};

// Runs the built pannotarctl with `arguments`. The calling thread's event loop turns while the
// program runs, so simulated displays living on this thread answer it. Bounded: a program still
// running after LimitMs is killed and the run reported as not finished.
CliRun RunCli(const QStringList& arguments, const RunOptions& options = {});

// A display entry for a hand-made ddata.ini. The name is written in code page 1250.
struct DisplaySpec {
  QString Name;
  QByteArray Serial;
  QByteArray Ip;         // empty: a serial display
  QByteArray Keys = {};  // further lines of the display's section, code page 1250, CR LF ended
};

// A temporary configuration folder with its ddata.ini.
class ConfigFolder {
 public:
  ConfigFolder();
  QString Dir() const { return dir_.path(); }
  QString IniPath() const;

  // Global (NofDisplays, Port, Repeat), Displays and one section per display.
  void WriteRegistry(const QList<DisplaySpec>& displays, quint16 port, int repeat = 1);
  void WriteIni(const QByteArray& bytes);
  QByteArray ReadIni() const;

  // pannotarctl --config-dir <this folder> arguments...
  CliRun Run(const QStringList& arguments, const RunOptions& options = {}) const;

 private:
  QTemporaryDir dir_;
};

}  // namespace pannotar::clitest
