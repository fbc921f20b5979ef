#include "support_cli.h"

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include "model/codepage.h"

namespace pannotar::clitest {

namespace {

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

CliRun RunCli(const QStringList& arguments, int limitMs) {
  QProcess process;
  process.setProgram(QStringLiteral(PANNOTAR_BIN_DIR "/pannotarctl"));
  process.setArguments(arguments);
  QEventLoop loop;
  QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
  QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
    if (error == QProcess::FailedToStart) loop.quit();
  });
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(limitMs);
  process.start();
  loop.exec();

  CliRun run;
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(5000);
  } else {
    run.Finished =
        process.exitStatus() == QProcess::NormalExit && process.error() != QProcess::FailedToStart;
    run.ExitCode = process.exitCode();
  }
  run.Out = QString::fromUtf8(process.readAllStandardOutput());
  run.Err = QString::fromUtf8(process.readAllStandardError());
  return run;
}

ConfigFolder::ConfigFolder() = default;

QString ConfigFolder::IniPath() const {
  return dir_.filePath(QStringLiteral("ddata.ini"));
}

void ConfigFolder::WriteRegistry(const QList<DisplaySpec>& displays, quint16 port, int repeat) {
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
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write(bytes);
}

QByteArray ConfigFolder::ReadIni() const {
  QFile file(IniPath());
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

CliRun ConfigFolder::Run(const QStringList& arguments) const {
  return RunCli(QStringList{QStringLiteral("--config-dir"), Dir()} + arguments);
}

}  // namespace pannotar::clitest
