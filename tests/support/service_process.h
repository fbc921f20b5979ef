#pragma once

#include <signal.h>

#include <memory>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QtTest>

// `pannotarctl serve` of the build as a process on a free loopback port of its choosing. The port
// is read from its "listening on" line; the calling thread's event loop turns while it starts, so
// simulated displays living on this thread answer it. Ended by SIGTERM when it goes.
class ServiceProcess {
 public:
  static constexpr int LimitMs = 20000;

  explicit ServiceProcess(const QString& configDir, const QStringList& extra = {}) {
    process_.setProgram(QStringLiteral(PANNOTAR_BIN_DIR "/pannotarctl"));
    process_.setArguments(QStringList{QStringLiteral("--config-dir"), configDir,
                                      QStringLiteral("serve"), QStringLiteral("--http"),
                                      QStringLiteral("127.0.0.1:0")} +
                          extra);
    process_.start();
    static const QRegularExpression listening(
        QStringLiteral("listening on https?://127.0.0.1:(\\d+)"));
    (void)QTest::qWaitFor(
        [&] {
          err_ += process_.readAllStandardError();
          const QRegularExpressionMatch m = listening.match(QString::fromUtf8(err_));
          if (m.hasMatch()) port_ = static_cast<quint16>(m.captured(1).toUInt());
          return port_ != 0 || process_.state() == QProcess::NotRunning;
        },
        LimitMs);
  }
  ~ServiceProcess() { Stop(SIGTERM); }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  quint16 Port() const { return port_; }
  qint64 Pid() const { return process_.processId(); }
  QProcess& Process() { return process_; }
  QString Err() {
    err_ += process_.readAllStandardError();
    return QString::fromUtf8(err_);
  }

  // Sends `signal` and waits for the end while the calling thread's loop turns (a simulator living
  // in the test answers the service's last sends: the relay takes message 0 off as it stops);
  // false when the process was still there after the limit (it is then killed).
  bool Stop(int signal) {
    if (process_.state() == QProcess::NotRunning) return true;
    ::kill(static_cast<pid_t>(process_.processId()), signal);
    if (QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, LimitMs))
      return true;
    process_.kill();
    process_.waitForFinished(LimitMs);
    return false;
  }

 private:
  QProcess process_;
  QByteArray err_;
  quint16 port_ = 0;
};

struct ServiceAnswer {
  int Status = 0;  // 0: no answer within the limit
  QByteArray Body;
};

// One request to the service on `port` through QNetworkAccessManager, with `token` as the bearer
// (none when empty) and `body` as JSON.
inline ServiceAnswer CallService(quint16 port, const QByteArray& method, const QString& path,
                                 const QString& token, const QByteArray& body = {}) {
  QNetworkAccessManager manager;
  QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
  if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
  if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
  if (!QTest::qWaitFor([&] { return reply->isFinished(); }, ServiceProcess::LimitMs)) return {};
  return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}
