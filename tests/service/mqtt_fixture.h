#pragma once

// A private mosquitto broker on a free port of 127.0.0.1 and a libmosquitto client of the test's
// own that records what arrives: what the bridge's tests and the service's share.

#include <mosquitto.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace pannotar::mqtttest {

inline constexpr int LimitMs = 15000;
// The broker comes back after the bridge's first retries: 1 + 2 + 4 + 8 s at most before it tries
// again, with room to spare.
inline constexpr int ReconnectLimitMs = 30000;
inline const QString Site = QStringLiteral("hall");
inline const QString Base = QStringLiteral("pannotar/hall");

inline QString BrokerProgram() {
  const QString named = qEnvironmentVariable("PANNOTAR_TEST_MOSQUITTO");
  if (!named.isEmpty()) return named;
  const QString found = QStandardPaths::findExecutable(
      QStringLiteral("mosquitto"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
  return found.isEmpty() ? QStringLiteral("/usr/sbin/mosquitto") : found;
}

inline quint16 FreePort() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
  return server.serverPort();
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  const bool written = file.write(bytes) == bytes.size();
  // As root the broker drops to its own user, which must still read these.
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
  return written;
}

// A private mosquitto: its configuration in a temporary folder, one listener on 127.0.0.1,
// nothing kept on disk. Ended by its process id.
class Broker {
 public:
  ~Broker() { Stop(); }

  // users: name -> password; none: anonymous clients are let in. tls: the listener speaks TLS
  // only, with a certificate for 127.0.0.1 issued by CaFile().
  bool Start(const QList<QPair<QString, QString>>& users = {}, bool tls = false) {
    if (!dir_.isValid()) return Fail(QStringLiteral("no temporary folder"));
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                           QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                           QFile::ExeGroup);
    if (port_ == 0) port_ = FreePort();
    QByteArray conf = "listener " + QByteArray::number(port_) + " 127.0.0.1\npersistence false\n";
    if (users.isEmpty()) {
      conf += "allow_anonymous true\n";
    } else {
      const QString passwords = dir_.filePath(QStringLiteral("passwords"));
      if (!WriteFile(passwords, {})) return Fail(QStringLiteral("cannot write the password file"));
      for (const auto& [user, password] : users) {
        QProcess tool;
        tool.start(QStringLiteral("mosquitto_passwd"),
                   {QStringLiteral("-b"), passwords, user, password});
        if (!tool.waitForFinished(LimitMs) || tool.exitCode() != 0)
          return Fail(QStringLiteral("mosquitto_passwd failed: ") +
                      QString::fromLocal8Bit(tool.readAllStandardError()));
      }
      QFile::setPermissions(passwords, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
      conf += "allow_anonymous false\npassword_file " + QFile::encodeName(passwords) + "\n";
    }
    if (tls) {
      if (!MakeCertificates()) return false;
      for (const char* file : {"ca.pem", "server.pem", "server.key"})
        QFile::setPermissions(dir_.filePath(QLatin1String(file)),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
      conf += "cafile " + QFile::encodeName(CaFile()) + "\ncertfile " +
              QFile::encodeName(dir_.filePath(QStringLiteral("server.pem"))) + "\nkeyfile " +
              QFile::encodeName(dir_.filePath(QStringLiteral("server.key"))) + "\n";
    }
    const QString confPath = dir_.filePath(QStringLiteral("mosquitto.conf"));
    if (!WriteFile(confPath, conf)) return Fail(QStringLiteral("cannot write mosquitto.conf"));

    process_.setProgram(BrokerProgram());
    process_.setArguments({QStringLiteral("-c"), confPath});
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // The broker goes with the test process, even one that crashed.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start();
    if (!process_.waitForStarted(LimitMs))
      return Fail(QStringLiteral("mosquitto did not start: ") + process_.errorString());
    for (int attempt = 0; attempt < LimitMs / 50; ++attempt) {
      if (process_.state() != QProcess::Running) break;
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, port_);
      if (probe.waitForConnected(200)) return true;
      QTest::qWait(50);
    }
    return Fail(QStringLiteral("mosquitto is not serving: ") +
                QString::fromLocal8Bit(process_.readAll()));
  }

  void Stop() {
    if (process_.state() == QProcess::NotRunning) return;
    const qint64 pid = process_.processId();
    if (pid > 0) ::kill(pid_t(pid), SIGTERM);
    if (!process_.waitForFinished(LimitMs) && pid > 0) {
      ::kill(pid_t(pid), SIGKILL);
      process_.waitForFinished(LimitMs);
    }
  }

  quint16 Port() const { return port_; }
  QString Error() const { return error_; }
  QString CaFile() const { return dir_.filePath(QStringLiteral("ca.pem")); }
  // A CA that issued nothing the broker shows.
  QString OtherCaFile() const { return dir_.filePath(QStringLiteral("other-ca.pem")); }

 private:
  bool MakeCertificates() {
    const QStringList steps[] = {
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
         "-days", "2", "-subj", "/CN=Pannotar test CA"},
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other-ca.key", "-out",
         "other-ca.pem", "-days", "2", "-subj", "/CN=Pannotar other CA"},
        {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
         "-subj", "/CN=127.0.0.1"},
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
         "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
    };
    if (!WriteFile(dir_.filePath(QStringLiteral("server.ext")),
                   "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                   "extendedKeyUsage=serverAuth\n"))
      return Fail(QStringLiteral("cannot write server.ext"));
    for (const QStringList& step : steps) {
      QProcess openssl;
      openssl.setWorkingDirectory(dir_.path());
      openssl.start(QStringLiteral("openssl"), step);
      if (!openssl.waitForFinished(LimitMs) || openssl.exitCode() != 0)
        return Fail(QStringLiteral("openssl %1 failed: %2")
                        .arg(step.first(), QString::fromLocal8Bit(openssl.readAllStandardError())));
    }
    return true;
  }

  bool Fail(const QString& error) {
    error_ = error;
    Stop();
    return false;
  }

  QTemporaryDir dir_;
  QProcess process_;
  quint16 port_ = 0;
  QString error_;
};

struct Received {
  QString Topic;
  QByteArray Payload;
  bool Retained = false;
};

// The test's own MQTT client, on libmosquitto's thread: it records what arrives and publishes
// what a site's operator would.
class Client {
 public:
  Client() { mosquitto_lib_init(); }
  ~Client() {
    if (mosq_ == nullptr) return;
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }

  bool Connect(quint16 port) {
    mosq_ = mosquitto_new(nullptr, true, this);
    if (mosq_ == nullptr) return false;
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* client = static_cast<Client*>(self);
      const std::lock_guard<std::mutex> lock(client->mutex_);
      client->received_.append({QString::fromUtf8(m->topic),
                                QByteArray(static_cast<const char*>(m->payload), m->payloadlen),
                                m->retain});
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
      ++static_cast<Client*>(self)->subscribed_;
    });
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
    return mosquitto_loop_start(mosq_) == MOSQ_ERR_SUCCESS;
  }

  // Returns once the broker has acknowledged the subscription.
  bool Subscribe(const QString& topic) {
    const int before = subscribed_;
    if (mosquitto_subscribe(mosq_, nullptr, topic.toUtf8().constData(), 1) != MOSQ_ERR_SUCCESS)
      return false;
    return QTest::qWaitFor([&] { return subscribed_ > before; }, LimitMs);
  }

  void Publish(const QString& topic, const QByteArray& payload, bool retain = false) {
    QCOMPARE(mosquitto_publish(mosq_, nullptr, topic.toUtf8().constData(),
                               static_cast<int>(payload.size()), payload.constData(), 1, retain),
             MOSQ_ERR_SUCCESS);
  }

  QList<Received> On(const QString& topic) {
    const std::lock_guard<std::mutex> lock(mutex_);
    QList<Received> found;
    for (const Received& r : received_)
      if (r.Topic == topic) found.append(r);
    return found;
  }
  QList<QJsonObject> Results() {
    QList<QJsonObject> results;
    for (const Received& r : On(Base + QStringLiteral("/result")))
      results.append(QJsonDocument::fromJson(r.Payload).object());
    return results;
  }

 private:
  mosquitto* mosq_ = nullptr;
  std::mutex mutex_;
  QList<Received> received_;
  std::atomic<int> subscribed_{0};
};

// The retained payload of `topic` as a subscriber arriving now sees it. A message that reaches the
// subscriber live (it was published while the subscription was being made) is no answer: a later
// subscriber is asked again.
inline QByteArray RetainedNow(quint16 port, const QString& topic) {
  QByteArray seen = "(nothing retained)";
  const QDeadlineTimer deadline(LimitMs);
  while (!deadline.hasExpired()) {
    Client reader;
    if (!reader.Connect(port) || !reader.Subscribe(topic)) return "(no subscription)";
    (void)QTest::qWaitFor([&] { return !reader.On(topic).isEmpty(); },
                          int(std::min<qint64>(deadline.remainingTime(), 2000)));
    const QList<Received> got = reader.On(topic);
    if (got.isEmpty()) continue;
    if (got.first().Retained) return got.first().Payload;
    seen = "(not retained)";
  }
  return seen;
}

}  // namespace pannotar::mqtttest
