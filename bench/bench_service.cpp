#include "bench_service.h"

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

QString BenchProgram(const QString& name) {
  return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

double StatusMb(qint64 pid, const char* field) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field))
      return line.mid(qstrlen(field)).trimmed().split(' ')[0].toDouble() / 1024.0;
  return -1;
}

double CpuSeconds(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return -1;
  const QByteArray line = stat.readAll();
  // The command name in parentheses may hold blanks: the fields are counted after its end.
  // utime and stime are fields 14 and 15, the 12th and 13th after the state.
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return -1;
  const double ticks = fields[11].toDouble() + fields[12].toDouble();
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

BenchService::BenchService(const QByteArray& ini) {
  QFile file(dir_.filePath(QStringLiteral("ddata.ini")));
  if (!file.open(QIODevice::WriteOnly) || file.write(ini) != ini.size()) return;
  file.close();

  QProcess token;
  token.start(
      BenchProgram(QStringLiteral("pannotarctl")),
      {QStringLiteral("--config-dir"), dir_.path(), QStringLiteral("token"), QStringLiteral("add"),
       QStringLiteral("bench"), QStringLiteral("--role"), QStringLiteral("operator")});
  token.waitForFinished(LimitMs);
  token_ = token.readAllStandardOutput().trimmed();

  // Its log goes to a file: a pipe nobody reads while the benchmark runs its blocking client
  // would fill after a few thousand request lines and stop the service in the middle of one.
  const QString log = dir_.filePath(QStringLiteral("serve.log"));
  process_.setStandardErrorFile(log);
  process_.start(BenchProgram(QStringLiteral("pannotarctl")),
                 {QStringLiteral("--config-dir"), dir_.path(), QStringLiteral("serve"),
                  QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")});
  static const QRegularExpression listening(QStringLiteral("listening on http://127.0.0.1:(\\d+)"));
  for (int i = 0; i < 300 && port_ == 0 && process_.state() != QProcess::NotRunning; ++i) {
    process_.waitForFinished(LimitMs / 300);
    QFile file(log);
    if (file.open(QIODevice::ReadOnly)) err_ = file.read(64 * 1024);
    const QRegularExpressionMatch m = listening.match(QString::fromUtf8(err_));
    if (m.hasMatch()) port_ = static_cast<quint16>(m.captured(1).toUInt());
  }
}

BenchService::~BenchService() {
  if (process_.state() == QProcess::NotRunning) return;
  ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
  if (!process_.waitForFinished(LimitMs)) process_.kill();
  process_.waitForFinished(LimitMs);
}
