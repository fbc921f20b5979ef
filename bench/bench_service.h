#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// What the benchmarks of `pannotarctl serve` share: the service of the build started as a child
// process on a configuration folder of its own, with an operator token, on a free port of
// 127.0.0.1; ended by its PID (SIGTERM) when it goes. And the service's resources as the kernel
// counts them.
class BenchService {
 public:
  static constexpr int LimitMs = 30000;

  // Starts the service on a new folder whose ddata.ini is `ini`; Ok() says whether it listens.
  explicit BenchService(const QByteArray& ini);
  ~BenchService();
  BenchService(const BenchService&) = delete;
  BenchService& operator=(const BenchService&) = delete;

  bool Ok() const { return port_ != 0 && !token_.isEmpty(); }
  // Why it did not start: what it wrote to standard error.
  QString Error() const { return QString::fromUtf8(err_); }
  quint16 Port() const { return port_; }
  QByteArray Token() const { return token_; }
  qint64 Pid() const { return process_.processId(); }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QByteArray err_;
  QByteArray token_;
  quint16 port_ = 0;
};

// A built program beside the benchmark's own executable.
QString BenchProgram(const QString& name);
// A field of /proc/PID/status ("VmRSS:", "VmHWM:"), in megabytes; -1 when unreadable.
double StatusMb(qint64 pid, const char* field);
// The CPU time the process has used so far (user and system, /proc/PID/stat), in seconds; -1 when
// unreadable.
double CpuSeconds(qint64 pid);
