/*
 * Test helpers that run pannotarctl as a child process and collect whether it finished, its exit
 * code, its standard output and its error output. RunCli waits in a local event loop until the
 * program finishes, fails to start, or its time limit runs out. On request it gives the child a
 * pseudo-terminal as stderr, a file-size limit, or a signal sent once a condition holds.
 * ConfigFolder writes and reads ddata.ini in its folder and runs the program with --config-dir
 * pointing there.
 */
#include "support_cli.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include "model/codepage.h"

namespace pannotar::clitest {

namespace {

// Drops only one trailing empty entry, so "a\nb\n" gives ["a","b"] and "" gives an empty list.
// Empty lines inside the text are kept.
QStringList Lines(const QString& text) {
  QStringList lines = text.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

QStringList CliRun::OutLines() const {
  return Lines(Out);
}

QStringList CliRun::ErrLines() const {
  return Lines(Err);
}

CliRun RunCli(const QStringList& arguments, const RunOptions& options) {
  QProcess process;
  process.setProgram(QStringLiteral(PANNOTAR_BIN_DIR "/pannotarctl"));
  process.setArguments(arguments);

  int master = -1;
  int slave = -1;
  // If no pseudo-terminal can be opened, the run is a default CliRun and the program never starts.
  if (options.StderrTerminal && ::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
    return {};
  QByteArray terminalOutput;
  std::unique_ptr<QSocketNotifier> terminalReader;
  if (master >= 0) {
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // The master is non-blocking, so the read loop stops at EAGAIN instead of stalling the event
    // loop.
    terminalReader = std::make_unique<QSocketNotifier>(master, QSocketNotifier::Read);
    QObject::connect(terminalReader.get(), &QSocketNotifier::activated, [&] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(master, buffer, sizeof buffer)) > 0) terminalOutput.append(buffer, n);
      // The terminal closes with the program's last descriptor of it.
      if (n == 0 || (n < 0 && errno != EAGAIN)) terminalReader->setEnabled(false);
    });
  }
  const long fileSizeLimit = options.FileSizeLimit;
  // The modifier runs in the child between fork and exec, so it captures plain values rather than
  // the options reference.
  process.setChildProcessModifier([slave, fileSizeLimit] {
    // Makes the pseudo-terminal the child's stderr, so the program sees a terminal there.
    if (slave >= 0) ::dup2(slave, STDERR_FILENO);
    if (fileSizeLimit > 0) {
      // A write past the limit then fails with EFBIG instead of killing the program.
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
  });

  QEventLoop loop;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  // Only a failed start ends the wait here. Other errors leave that to the finished signal or the
  // time limit.
  QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) loop.quit();
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  // When the limit fires first, the process is still running and is killed below.
  limit.start(options.LimitMs);
  QTimer signalCheck;
  if (options.Signal != 0 && options.SignalWhen) {
    QObject::connect(&signalCheck, &QTimer::timeout, &loop, [&] {
      // Polled every 10 ms. The signal goes out at most once, on the first check that finds the
      // process running and SignalWhen true.
      if (process.state() != QProcess::Running || !options.SignalWhen()) return;
      signalCheck.stop();
      ::kill(pid_t(process.processId()), options.Signal);
    });
    signalCheck.start(10);
  }
  process.start();
  // The parent's copy of the slave is closed, so the master reports end of input once the child's
  // copies are gone.
  if (slave >= 0) ::close(slave);
  loop.exec();

  CliRun run;
  // Still running means the time limit ended the wait. Finished and ExitCode then keep their
  // CliRun defaults.
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(5000);
  } else {
    run.Finished =
        process.exitStatus() == QProcess::NormalExit && process.error() != QProcess::FailedToStart;
    run.ExitCode = process.exitCode();
  }
  run.Out = QString::fromUtf8(process.readAllStandardOutput());
  if (master >= 0) {
    // The notifier goes first so it cannot fire during the final drain, which reads what the child
    // wrote before exiting.
    terminalReader.reset();
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(master, buffer, sizeof buffer)) > 0) terminalOutput.append(buffer, n);
    ::close(master);
    run.Err = QString::fromUtf8(terminalOutput);
  } else {
    run.Err = QString::fromUtf8(process.readAllStandardError());
  }
  return run;
}

ConfigFolder::ConfigFolder() = default;

QString ConfigFolder::IniPath() const {
  return dir_.filePath(QStringLiteral("ddata.ini"));
}

void ConfigFolder::WriteRegistry(const QList<DisplaySpec>& displays, quint16 port, int repeat) {
  // Lines end in CRLF. NofDisplays is the list size, and the entries are Display1 to DisplayN in
  // list order.
  QByteArray ini = "[Global]\r\nNofDisplays=" + QByteArray::number(displays.size()) +
                   "\r\nPort=" + QByteArray::number(port) +
                   "\r\nRepeat=" + QByteArray::number(repeat) + "\r\n[Displays]\r\n";
  for (int i = 0; i < displays.size(); ++i)
    ini += "Display" + QByteArray::number(i + 1) + "=" + ToCodePage(displays[i].Name) + "\r\n";
  for (const DisplaySpec& d : displays)
    ini +=
        "[" + ToCodePage(d.Name) + "]\r\nserial=" + d.Serial + "\r\nIP=" + d.Ip + "\r\n" + d.Keys;
  WriteIni(ini);
}

void ConfigFolder::WriteIni(const QByteArray& bytes) {
  QFile file(IniPath());
  // If the file cannot be opened, nothing is written and no error is reported.
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

QByteArray ConfigFolder::ReadIni() const {
  QFile file(IniPath());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

CliRun ConfigFolder::Run(const QStringList& arguments, const RunOptions& options) const {
  // --config-dir comes before the caller's arguments.
  return RunCli(QStringList{QStringLiteral("--config-dir"), Dir()} + arguments, options);
}

}  // namespace pannotar::clitest
