#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostInfo>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QSocketNotifier;
class QTimer;
struct mosquitto;
struct mosquitto_message;

namespace pannotar {

struct MqttBridgeOptions {
  QString Host = QStringLiteral("127.0.0.1");
  quint16 Port = 1883;
  QString ClientId;      // empty: pannotar-SITE-PID
  QString User;          // empty: no authentication
  QString PasswordFile;  // its first line is the password; read by Start(), never logged
  QString CaFile;        // set: TLS, the broker's certificate verified against it
  QString Site;          // the topics live under pannotar/SITE
  int KeepAliveSeconds = 30;
};

struct MqttLimits {
  static constexpr int MaxPayloadBytes = 64 * 1024;
  // Commands remembered per topic so that a redelivered one is not run again.
  static constexpr int RememberedCommands = 1000;
  static constexpr qint64 RememberMs = 60 * 1000;
  static constexpr int FirstRetryMs = 1000;
  static constexpr int LastRetryMs = 60 * 1000;
  // Stop() waits this long for the broker to take the last words before it drops the socket.
  static constexpr int StopMs = 3000;
  // Results that wait for the broker to come back; beyond them the newest are dropped.
  static constexpr int WaitingResults = 100;
};

// A command as its handler sees it: checked, parsed, within bounds.
struct MqttCommand {
  QString Name;      // notify, confirm, send or remove
  QJsonObject Body;  // the JSON object; a plain-text notify arrives as {"text": ...}
  QJsonValue Id{QJsonValue::Undefined};  // the request's "id" (string or number), if it had one
};

// The result of a command's payload: the command, or the error to publish on SITE/result.
struct MqttParsed {
  std::optional<MqttCommand> Command;
  QString Error;
  QJsonValue Id{QJsonValue::Undefined};  // as far as it could be read, also when refused
};

// Checks and parses one payload received on the topic of command `name`. Pure, so that a fuzz
// target can drive it without a broker.
MqttParsed ParseMqttCommand(const QString& name, const QByteArray& payload);

// Hands the result of a command back; only the first call counts, and a call after the bridge
// is gone does nothing. Keys "id" and "command" are filled in by the bridge.
using MqttReply = std::function<void(const QJsonObject&)>;
using MqttHandler = std::function<void(const MqttCommand&, MqttReply)>;

// The service's bridge to an MQTT broker, on libmosquitto driven by this thread's Qt event loop:
// the client's socket is watched by socket notifiers (writing only while the library has bytes to
// send) and its keep-alive by a timer, so handlers run on the thread that owns the bridge and never
// need a lock. Topics, below pannotar/SITE:
//   out  status (online/offline, retained, offline also as the last will), display/NAME/state and
//        notifications (retained JSON, sent again after every reconnect), result (command results)
//   in   notify, confirm, send, remove (QoS 1)
// Connection losses are retried with a backoff from 1 s doubling to 60 s; every connect
// subscribes again. A command is run at most once per request id (or payload, when it has no id)
// within a minute, whatever the broker redelivers. Logs one line per event through `log`; never
// the password.
class MqttBridge : public QObject {
  Q_OBJECT

 public:
  MqttBridge(MqttHandler handler, std::function<void(const QString&)> log,
             QObject* parent = nullptr);
  ~MqttBridge() override;

  // Checks the options, reads the password file and starts connecting; false with Error() when
  // an option is unusable (no site, unreadable password file, missing CA file). Connection
  // failures are not errors here: they are retried and reported by disconnected().
  bool Start(const MqttBridgeOptions& options);
  // Publishes offline (retained), disconnects and emits stopped(), at the latest after
  // MqttLimits::StopMs; at once (from the event loop) when it was not running.
  void Stop();
  // The broker took the connection; connected() follows once the commands are subscribed and
  // `online` is published.
  bool Connected() const { return connected_; }
  QString Error() const { return error_; }
  QString BaseTopic() const { return base_; }

  // Retained on the broker, and published again after every reconnect.
  void PublishDisplayState(const QString& display, const QJsonObject& state);
  void ClearDisplayState(const QString& display);
  void PublishNotifications(const QJsonValue& pending);
  void PublishResult(const QJsonObject& result);

  // The topic word a display name becomes: MQTT's separators and wildcards made harmless.
  static QString TopicName(const QString& display);

 signals:
  void connected();
  void disconnected(const QString& reason);
  void stopped();

 private:
  struct Remembered {
    qint64 At = 0;
    bool Done = false;
    QJsonObject Result;
  };
  struct TopicMemory {
    QHash<QByteArray, Remembered> Entries;
    std::deque<QByteArray> Order;  // oldest first
  };
  friend struct MqttCallbacks;

  void Connect();
  void OnLookup(const QHostInfo& info);
  void ConnectTo(const QString& address);
  void ScheduleRetry(const QString& reason);
  void OnConnect(int rc);
  void OnDisconnect(int rc);
  void OnSubscribed(int mid);
  void OnMessage(const mosquitto_message& message);
  void OnLog(int level, const char* text);
  QString Reason(int rc) const;
  void Publish(const QString& topic, const QByteArray& payload, bool retain);
  void PublishRetained(const QString& topic, const QByteArray& payload);
  void Reply(const QString& command, const QJsonValue& id, QJsonObject result);
  // Runs libmosquitto's reading, writing or housekeeping and then follows its socket.
  void Read();
  void Write();
  void Misc();
  void SyncNotifiers();
  void DropNotifiers();
  void FinishStop();
  TopicMemory& Memory(const QString& command);
  QString Topic(const QString& leaf) const { return base_ + QLatin1Char('/') + leaf; }

  MqttHandler handler_;
  std::function<void(const QString&)> log_;
  MqttBridgeOptions options_;
  QByteArray password_;
  QString base_;
  QString error_;
  mosquitto* mosq_ = nullptr;
  int socket_ = -1;
  std::unique_ptr<QSocketNotifier> readNotifier_;
  std::unique_ptr<QSocketNotifier> writeNotifier_;
  QTimer* miscTimer_ = nullptr;
  QTimer* retryTimer_ = nullptr;
  QTimer* stopTimer_ = nullptr;
  int retryMs_ = MqttLimits::FirstRetryMs;
  int lookupId_ = -1;
  bool started_ = false;
  bool stopping_ = false;
  bool connected_ = false;
  bool connecting_ = false;
  QString refusal_;          // the broker's answer to CONNECT, when it refused
  QString lastError_;        // libmosquitto's last error line (a TLS failure says why here)
  QSet<int> subscriptions_;  // not yet acknowledged
  QList<QByteArray> waitingResults_;
  QMap<QString, QByteArray> retained_;  // topic -> payload, published again on every connect
  QHash<QString, TopicMemory> memory_;
  QElapsedTimer clock_;  // monotonic: a clock change neither keeps nor drops what is remembered
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pannotar
