/*
 * Connects a site to an MQTT broker through libmosquitto, driven by this thread's Qt event loop:
 * socket notifiers call the library's read and write steps, and a one-second timer drives its
 * housekeeping. After connecting it subscribes to four command topics under pannotar/<site>. It
 * parses each message with ParseMqttCommand, drops repeats remembered per command, and passes the
 * rest to the handler from a queued call. Results go to the result topic, or wait while the broker
 * is away. Retained status, display state and notifications are kept in retained_ and published
 * again after every reconnect. Lost connections are retried with a doubling delay, and Stop
 * publishes offline and disconnects before FinishStop tears the client down.
 */
#include "service/mqtt_bridge.h"

#include <mosquitto.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>

namespace pannotar {

namespace {

// The command topics the bridge subscribes to; OnMessage ignores every other name under the base
// topic.
const QStringList& CommandNames() {
  static const QStringList names{QStringLiteral("notify"), QStringLiteral("confirm"),
                                 QStringLiteral("send"), QStringLiteral("remove")};
  return names;
}

// An id longer than this is not an id anyone would look for; it is refused rather than echoed.
constexpr int MaxIdChars = 200;

// Booleans, null, arrays, objects and strings over MaxIdChars are refused as ids.
bool UsableId(const QJsonValue& id) {
  return (id.isString() && id.toString().size() <= MaxIdChars) || id.isDouble();
}

// The id of a request whose JSON does not parse, so that its sender can still match the error.
QJsonValue IdOfBrokenJson(const QByteArray& payload) {
  // The pattern takes the first "id" key followed by either a string of at most 200 escaped
  // characters or a number of at most 15 digits per part, and it must be followed by a comma or a
  // closing brace.
  static const QRegularExpression idField(QStringLiteral(
      R"re("id"\s*:\s*("(?:[^"\\]|\\.){0,200}"|-?\d{1,15}(?:\.\d{1,15})?)(?=\s*[,}]))re"));
  const QRegularExpressionMatch m = idField.match(QString::fromUtf8(payload));
  const QJsonValue none(QJsonValue::Undefined);
  if (!m.hasMatch()) return none;
  const QJsonDocument doc =
      QJsonDocument::fromJson(QByteArray("[") + m.captured(1).toUtf8() + QByteArray("]"));
  if (!doc.isArray() || doc.array().size() != 1) return none;
  const QJsonValue id = doc.array().first();
  return UsableId(id) ? id : none;
}

QString ErrnoText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// MOSQ_ERR_ERRNO means the cause is in errno rather than in the code itself.
QString LibraryText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return ErrnoText(errno);
  return QString::fromUtf8(mosquitto_strerror(rc));
}

// call_once keeps the library initialisation to a single call, however many bridges are built.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

// Checks run in order: size, emptiness, bare notify text, a leading '{', JSON syntax, object type,
// id. The first failure sets Error and leaves Command empty.
MqttParsed ParseMqttCommand(const QString& name, const QByteArray& payload) {
  MqttParsed out;
  if (payload.size() > MqttLimits::MaxPayloadBytes) {
    out.Error = QStringLiteral("the payload has %1 bytes, more than the limit of %2")
                    .arg(payload.size())
                    .arg(MqttLimits::MaxPayloadBytes);
    return out;
  }
  // The trimmed copy is used only for the emptiness test, the first character and bare notify
  // text; the JSON parser gets the payload as received.
  const QByteArray trimmed = payload.trimmed();
  if (trimmed.isEmpty()) {
    out.Error = QStringLiteral("the payload is empty");
    return out;
  }
  // A notify may be the bare text, as a person types it into mosquitto_pub; everything else, and
  // a notify that starts like JSON, must be a JSON object.
  const char first = trimmed.front();
  if (name == QLatin1String("notify") && first != '{' && first != '[') {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(trimmed);
    if (decoder.hasError()) {
      out.Error = QStringLiteral("the text is not valid UTF-8");
      return out;
    }
    out.Command = MqttCommand{name, QJsonObject{{QStringLiteral("text"), text}},
                              QJsonValue(QJsonValue::Undefined)};
    return out;
  }
  // This also catches a notify that starts with '[', which is JSON but not an object.
  if (first != '{') {
    out.Error = QStringLiteral("the payload must be a JSON object");
    return out;
  }
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(payload, &error);
  if (error.error != QJsonParseError::NoError) {
    // Only this error path searches for an id, so its reply can still carry it.
    out.Id = IdOfBrokenJson(payload);
    out.Error = QStringLiteral("malformed JSON at offset %1: %2")
                    .arg(error.offset)
                    .arg(error.errorString());
    return out;
  }
  if (!doc.isObject()) {
    out.Error = QStringLiteral("the payload must be a JSON object");
    return out;
  }
  QJsonObject body = doc.object();
  // The id is taken out of the body, so the handler sees only the command's own fields and reads
  // the id from MqttCommand.
  const QJsonValue id = body.take(QStringLiteral("id"));
  if (!id.isUndefined() && !UsableId(id)) {
    out.Error = QStringLiteral("\"id\" must be a string of at most %1 characters or a number")
                    .arg(MaxIdChars);
    return out;
  }
  out.Id = id;
  out.Command = MqttCommand{name, body, id};
  return out;
}

// libmosquitto's callbacks, back onto the bridge. They arrive only inside the library calls the
// bridge makes from its own slots.
struct MqttCallbacks {
  static void Connect(mosquitto*, void* self, int rc) {
    static_cast<MqttBridge*>(self)->OnConnect(rc);
  }
  static void Disconnect(mosquitto*, void* self, int rc) {
    static_cast<MqttBridge*>(self)->OnDisconnect(rc);
  }
  static void Message(mosquitto*, void* self, const mosquitto_message* message) {
    if (message != nullptr) static_cast<MqttBridge*>(self)->OnMessage(*message);
  }
  // Only the message id matters: OnSubscribed matches it against the subscriptions still waiting
  // for a reply.
  static void Subscribe(mosquitto*, void* self, int mid, int, const int*) {
    static_cast<MqttBridge*>(self)->OnSubscribed(mid);
  }
  static void Log(mosquitto*, void* self, int level, const char* text) {
    static_cast<MqttBridge*>(self)->OnLog(level, text);
  }
};

// Three timers drive the bridge: a repeating one for the library's housekeeping, a single-shot one
// for reconnect attempts, and a single-shot one that bounds how long a graceful stop waits for the
// broker to close.
MqttBridge::MqttBridge(MqttHandler handler, std::function<void(const QString&)> log,
                       QObject* parent)
    : QObject(parent), handler_(std::move(handler)), log_(std::move(log)) {
  InitLibrary();
  clock_.start();
  // The interval is one second, which is the pace at which mosquitto_loop_misc sends keepalive
  // pings and notices timeouts.
  miscTimer_ = new QTimer(this);
  miscTimer_->setInterval(1000);
  connect(miscTimer_, &QTimer::timeout, this, &MqttBridge::Misc);
  retryTimer_ = new QTimer(this);
  retryTimer_->setSingleShot(true);
  connect(retryTimer_, &QTimer::timeout, this, &MqttBridge::Connect);
  stopTimer_ = new QTimer(this);
  stopTimer_->setSingleShot(true);
  connect(stopTimer_, &QTimer::timeout, this, &MqttBridge::FinishStop);
}

MqttBridge::~MqttBridge() {
  // Reset first, so every reply closure still held by a handler finds its weak pointer expired and
  // does nothing.
  alive_.reset();
  // An aborted lookup never reaches OnLookup on a bridge being destroyed.
  if (lookupId_ >= 0) QHostInfo::abortHostLookup(lookupId_);
  if (mosq_ != nullptr) {
    // libmosquitto calls back from inside its own calls, disconnect included: nothing may reach
    // a bridge that is being taken apart.
    mosquitto_connect_callback_set(mosq_, nullptr);
    mosquitto_disconnect_callback_set(mosq_, nullptr);
    mosquitto_message_callback_set(mosq_, nullptr);
    mosquitto_subscribe_callback_set(mosq_, nullptr);
    mosquitto_log_callback_set(mosq_, nullptr);
    // Gone without Stop(): the last words are written if the socket takes them at once; the
    // broker's last will covers the rest.
    if (connected_ && !stopping_) {
      const QByteArray offline("offline");
      mosquitto_publish(mosq_, nullptr, Topic(QStringLiteral("status")).toUtf8().constData(),
                        static_cast<int>(offline.size()), offline.constData(), 1, true);
      mosquitto_disconnect(mosq_);
      // One write attempt only; whatever the socket does not take at once is lost with the client.
      mosquitto_loop_write(mosq_, 1);
    }
    readNotifier_.reset();
    writeNotifier_.reset();
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
  }
}

// Makes a display name into one topic level: "/" and the wildcards "+" and "#" would split it or
// match others, so "hall/left" becomes "hall_left". An empty name becomes "_".
QString MqttBridge::TopicName(const QString& display) {
  QString name = display;
  for (QChar& c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('+') || c == QLatin1Char('#') ||
        c.unicode() < 0x20)
      c = QLatin1Char('_');
  }
  return name.isEmpty() ? QStringLiteral("_") : name;
}

// Every option is checked before a client exists. A failure leaves started_ false and mosq_ null,
// so Start may be tried again.
bool MqttBridge::Start(const MqttBridgeOptions& options) {
  error_.clear();
  if (started_) {
    error_ = QStringLiteral("the bridge is already running");
    return false;
  }
  static const QRegularExpression badSite(QStringLiteral("[/+#\\x00-\\x1f]"));
  if (options.Site.isEmpty() || options.Site.contains(badSite)) {
    error_ = QStringLiteral(
        "the site name must be non-empty, without '/', '+', '#' or control characters");
    return false;
  }
  if (options.Host.isEmpty() || options.Port == 0) {
    error_ = QStringLiteral("the broker needs a host and a port");
    return false;
  }
  QByteArray password;
  if (!options.PasswordFile.isEmpty()) {
    if (options.User.isEmpty()) {
      error_ = QStringLiteral("a password file needs a user name");
      return false;
    }
    QFile file(options.PasswordFile);
    if (!file.open(QIODevice::ReadOnly)) {
      error_ = QStringLiteral("cannot read the password file %1: %2")
                   .arg(options.PasswordFile, file.errorString());
      return false;
    }
    // Only the first line counts, up to 4096 bytes, without its line ending.
    password = file.readLine(4096);
    while (password.endsWith('\n') || password.endsWith('\r')) password.chop(1);
  }
  if (!options.CaFile.isEmpty() && !QFileInfo(options.CaFile).isReadable()) {
    error_ = QStringLiteral("cannot read the CA file %1").arg(options.CaFile);
    return false;
  }

  options_ = options;
  base_ = QStringLiteral("pannotar/") + options.Site;
  // The default client id carries the process id, so two processes serving one site do not
  // displace each other at the broker.
  if (options_.ClientId.isEmpty())
    options_.ClientId =
        QStringLiteral("pannotar-%1-%2").arg(options.Site, QString::number(::getpid()));

  // The client is created with a clean session, which is why subscriptions are made again on every
  // connect and retained_ is published again.
  mosq_ = mosquitto_new(options_.ClientId.toUtf8().constData(), true, this);
  if (mosq_ == nullptr) {
    error_ = QStringLiteral("cannot create the MQTT client: %1").arg(ErrnoText(errno));
    return false;
  }
  // Used on each setup error after mosquitto_new, so a half-configured client is destroyed.
  auto fail = [this](const QString& what, int rc) {
    error_ = QStringLiteral("%1: %2").arg(what, LibraryText(rc));
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    return false;
  };
  // The protocol is set to MQTT 3.1.1.
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(mosq_, &MqttCallbacks::Connect);
  mosquitto_disconnect_callback_set(mosq_, &MqttCallbacks::Disconnect);
  mosquitto_message_callback_set(mosq_, &MqttCallbacks::Message);
  mosquitto_subscribe_callback_set(mosq_, &MqttCallbacks::Subscribe);
  mosquitto_log_callback_set(mosq_, &MqttCallbacks::Log);
  const QByteArray offline("offline");
  // The broker publishes this retained "offline" on the status topic if the connection drops
  // without a proper disconnect.
  int rc = mosquitto_will_set(mosq_, Topic(QStringLiteral("status")).toUtf8().constData(),
                              static_cast<int>(offline.size()), offline.constData(), 1, true);
  if (rc != MOSQ_ERR_SUCCESS) return fail(QStringLiteral("cannot set the last will"), rc);
  if (!options_.User.isEmpty()) {
    rc =
        mosquitto_username_pw_set(mosq_, options_.User.toUtf8().constData(),
                                  options_.PasswordFile.isEmpty() ? nullptr : password.constData());
    // The local copy of the password is overwritten as soon as it has been handed over.
    password.fill('\0');
    if (rc != MOSQ_ERR_SUCCESS) return fail(QStringLiteral("cannot set the user"), rc);
  }
  if (!options_.CaFile.isEmpty()) {
    rc = mosquitto_tls_set(mosq_, QFile::encodeName(options_.CaFile).constData(), nullptr, nullptr,
                           nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return fail(QStringLiteral("cannot use the CA file"), rc);
  }
  // The retry delay starts again from FirstRetryMs for each Start.
  started_ = true;
  stopping_ = false;
  retryMs_ = MqttLimits::FirstRetryMs;
  miscTimer_->start();
  Connect();
  return true;
}

// A host given by name is looked up by QHostInfo, on Qt's lookup threads, so that a slow resolver
// never holds this thread; libmosquitto then gets the address and its own lookup returns at once.
// Only with TLS does it get the name, because the broker's certificate is checked against it: the
// lookup just made has normally left the answer in the resolver's cache.
void MqttBridge::Connect() {
  // Also the retry timer's slot, so it does nothing once the bridge is stopping, stopped or
  // without a client.
  if (!started_ || stopping_ || mosq_ == nullptr) return;
  // Cleared so that Reason reports only what this attempt produces.
  refusal_.clear();
  lastError_.clear();
  connecting_ = true;
  QHostAddress address;
  // A literal address needs no lookup; it is passed back in its canonical text form.
  if (address.setAddress(options_.Host)) {
    ConnectTo(address.toString());
  } else if (options_.Host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
    ConnectTo(options_.CaFile.isEmpty() ? QStringLiteral("127.0.0.1") : options_.Host);
  } else {
    // lookupId_ marks the lookup as under way. Stop and the destructor abort it, and SyncNotifiers
    // does not take the missing socket for a lost connection meanwhile.
    lookupId_ = QHostInfo::lookupHost(options_.Host, this, &MqttBridge::OnLookup);
  }
}

// Only the first address is tried; if it fails, the next attempt looks the host up again.
void MqttBridge::OnLookup(const QHostInfo& info) {
  lookupId_ = -1;
  if (!started_ || stopping_) return;
  if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
    ScheduleRetry(QStringLiteral("cannot resolve %1: %2").arg(options_.Host, info.errorString()));
    return;
  }
  ConnectTo(options_.CaFile.isEmpty() ? info.addresses().first().toString() : options_.Host);
}

void MqttBridge::ConnectTo(const QString& address) {
  // The call returns before the handshake ends: OnConnect reports the result later from a read
  // step.
  const int rc = mosquitto_connect_async(mosq_, address.toUtf8().constData(), options_.Port,
                                         options_.KeepAliveSeconds);
  // Over loopback the TLS handshake may fail already inside the call.
  if (rc != MOSQ_ERR_SUCCESS) ScheduleRetry(Reason(rc));
  SyncNotifiers();
}

// Every failure to connect and every lost connection ends here. The state is reset, and unless the
// bridge is stopping, the next attempt is timed.
void MqttBridge::ScheduleRetry(const QString& reason) {
  const bool wasConnected = connected_;
  connected_ = false;
  connecting_ = false;
  // Subscription ids belong to the connection that made them; OnConnect subscribes again on the
  // next one.
  subscriptions_.clear();
  if (stopping_ || !started_) return;
  log_(QStringLiteral("MQTT: %1 %2:%3: %4; trying again in %5 s")
           .arg(wasConnected ? QStringLiteral("lost") : QStringLiteral("cannot connect to"),
                options_.Host, QString::number(options_.Port), reason,
                QString::number(retryMs_ / 1000)));
  // The delay doubles with each failure up to LastRetryMs. A first delay of d gives d, 2d, 4d and
  // so on, and the log names the delay about to be used.
  retryTimer_->start(retryMs_);
  retryMs_ = std::min(retryMs_ * 2, MqttLimits::LastRetryMs);
  // Queued, so that listeners run outside the library call that reported the failure.
  QMetaObject::invokeMethod(
      this, [this, reason] { emit disconnected(reason); }, Qt::QueuedConnection);
}

// A non-zero rc is the broker's CONNACK refusal. Only its text is kept here, because the
// disconnection callback that follows does the retry.
void MqttBridge::OnConnect(int rc) {
  if (rc != 0) {
    // The library drops the connection right after; the disconnection reports this reason.
    refusal_ = QString::fromUtf8(mosquitto_connack_string(rc));
    return;
  }
  connected_ = true;
  connecting_ = false;
  lastError_.clear();
  retryMs_ = MqttLimits::FirstRetryMs;
  subscriptions_.clear();
  // Each command topic is subscribed at QoS 1, and its message id is kept until the broker's
  // SUBACK arrives.
  for (const QString& name : CommandNames()) {
    int mid = 0;
    const int src = mosquitto_subscribe(mosq_, &mid, Topic(name).toUtf8().constData(), 1);
    if (src == MOSQ_ERR_SUCCESS) {
      subscriptions_.insert(mid);
    } else {
      log_(QStringLiteral("MQTT: cannot subscribe to %1: %2").arg(Topic(name), LibraryText(src)));
    }
  }
  // If no subscription could even be sent, nothing will be acknowledged. The bridge goes online at
  // once, so it is not left waiting.
  if (subscriptions_.isEmpty()) OnSubscribed(-1);
}

// Online, and what the broker may have lost while away, once the commands can be heard: whoever
// sees `online` may send a command at once.
void MqttBridge::OnSubscribed(int mid) {
  if (!connected_) return;
  // Ids not in the set, such as one from an earlier connection, are ignored.
  if (mid >= 0 && !subscriptions_.remove(mid)) return;
  if (!subscriptions_.isEmpty()) return;
  // Published only after the last SUBACK, so a client that sees "online" knows its commands will
  // be heard.
  Publish(Topic(QStringLiteral("status")), QByteArray("online"), true);
  for (auto it = retained_.cbegin(); it != retained_.cend(); ++it)
    Publish(it.key(), it.value(), true);
  // The waiting results are taken out before publishing, in the order they were given.
  const QList<QByteArray> waiting = std::exchange(waitingResults_, {});
  for (const QByteArray& result : waiting) Publish(Topic(QStringLiteral("result")), result, false);
  log_(QStringLiteral("MQTT: connected to %1:%2, topics under %3")
           .arg(options_.Host, QString::number(options_.Port), base_));
  QMetaObject::invokeMethod(
      this, [this] { emit connected(); }, Qt::QueuedConnection);
}

void MqttBridge::OnDisconnect(int rc) {
  // A second report of a connection already handled does nothing, so a loss is never retried
  // twice.
  if (!connected_ && !connecting_ && !stopping_) return;
  const QString reason = Reason(rc);
  if (stopping_) {
    connected_ = false;
    connecting_ = false;
    // FinishStop destroys the client, so it runs from the event loop rather than inside the
    // library call that reported this.
    QMetaObject::invokeMethod(this, &MqttBridge::FinishStop, Qt::QueuedConnection);
    return;
  }
  ScheduleRetry(reason);
}

// The broker's refusal, else the library's own word for the failure, else its code's text.
QString MqttBridge::Reason(int rc) const {
  if (!refusal_.isEmpty()) return refusal_;
  if (!lastError_.isEmpty()) return lastError_;
  return rc == MOSQ_ERR_SUCCESS ? QStringLiteral("disconnected") : LibraryText(rc);
}

void MqttBridge::OnLog(int level, const char* text) {
  // The library's error lines carry what its return codes do not, such as why a certificate
  // was refused. Nothing it logs holds the password.
  if ((level & MOSQ_LOG_ERR) != 0 && text != nullptr) lastError_ = QString::fromUtf8(text);
}

// Prunes before returning, so the memory holds at most RememberedCommands entries per command,
// with room for one more. Entries sit in Order by arrival, so the front is always the oldest, and
// stopping there at the first young entry is enough.
MqttBridge::TopicMemory& MqttBridge::Memory(const QString& command) {
  TopicMemory& memory = memory_[command];
  const qint64 now = clock_.elapsed();
  while (!memory.Order.empty() &&
         (static_cast<int>(memory.Order.size()) >= MqttLimits::RememberedCommands ||
          now - memory.Entries.value(memory.Order.front()).At > MqttLimits::RememberMs)) {
    memory.Entries.remove(memory.Order.front());
    memory.Order.pop_front();
  }
  return memory;
}

// Runs inside the library's read step, so the handler is not called from here.
void MqttBridge::OnMessage(const mosquitto_message& message) {
  if (stopping_ || message.topic == nullptr) return;
  const QString topic = QString::fromUtf8(message.topic);
  const QString prefix = base_ + QLatin1Char('/');
  // Only exact command names one level below the base topic count; deeper or foreign topics are
  // ignored.
  if (!topic.startsWith(prefix)) return;
  const QString name = topic.mid(prefix.size());
  if (!CommandNames().contains(name)) return;
  const QByteArray payload =
      message.payload != nullptr && message.payloadlen > 0
          ? QByteArray(static_cast<const char*>(message.payload), message.payloadlen)
          : QByteArray();

  const MqttParsed parsed = ParseMqttCommand(name, payload);
  // A command kept by the broker would run again on every reconnect: retained ones are refused.
  QString refused = parsed.Error;
  // The retain check comes after parsing, so a payload that is both broken and retained reports
  // the parse error.
  if (refused.isEmpty() && message.retain)
    refused = QStringLiteral("a retained command is not run; publish it without the retain flag");

  QByteArray key;
  const QJsonValue id = parsed.Command ? parsed.Command->Id : parsed.Id;
  // A usable id is the key, written as a one-element JSON array so the number 7 and the string "7"
  // differ: id:[7] against id:["7"].
  if (refused.isEmpty() && !id.isUndefined()) {
    key = QByteArray("id:") + QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact);
  } else {
    // Without an id, or for any refused message, the key is the SHA-256 of the raw payload, so
    // only byte-identical repeats match.
    key = QByteArray("sha256:") + QCryptographicHash::hash(payload, QCryptographicHash::Sha256);
  }
  TopicMemory& memory = Memory(name);
  const auto seen = memory.Entries.constFind(key);
  // A repeat of a finished command gets its stored result again. A repeat of one still running is
  // dropped, because the first one's reply will answer it.
  if (seen != memory.Entries.cend()) {
    log_(QStringLiteral("MQTT: %1: a repeated command was not run again").arg(name));
    if (seen->Done) Reply(name, id, seen->Result);
    return;
  }
  // Remembered before the handler is queued, so a repeat arriving while it runs is caught.
  memory.Entries.insert(key, Remembered{clock_.elapsed(), false, {}});
  memory.Order.push_back(key);

  // Refusals are stored as done, so a repeated broken message is answered with the same error
  // without being parsed again.
  if (!refused.isEmpty()) {
    log_(QStringLiteral("MQTT: %1: refused: %2").arg(name, refused));
    const QJsonObject error{{QStringLiteral("ok"), false}, {QStringLiteral("error"), refused}};
    Remembered& entry = memory.Entries[key];
    entry.Done = true;
    entry.Result = error;
    Reply(name, id, error);
    return;
  }

  // The handler runs from the event loop rather than inside the library's read, so that it may
  // publish, stop or even destroy the bridge.
  std::weak_ptr<bool> alive = alive_;
  auto answered = std::make_shared<bool>(false);
  // Only the first call of this reply counts. It does nothing once the bridge is destroyed, but
  // still works after a Stop.
  MqttReply reply = [this, alive, answered, name, id, key](const QJsonObject& result) {
    if (alive.expired() || *answered) return;
    *answered = true;
    // The entry is looked up again because Memory may have pruned it meanwhile. The reply is still
    // sent when the entry is gone.
    TopicMemory& memory = memory_[name];
    const auto entry = memory.Entries.find(key);
    if (entry != memory.Entries.end()) {
      entry->Done = true;
      entry->Result = result;
    }
    Reply(name, id, result);
  };
  const MqttCommand command = *parsed.Command;
  // The queued call runs from the event loop, outside the library's read step. A stop begun
  // meanwhile skips the handler.
  QMetaObject::invokeMethod(
      this,
      [this, command, reply] {
        if (!stopping_ && handler_) handler_(command, reply);
      },
      Qt::QueuedConnection);
}

// The id and the command name are added to the result, for example
// {"ok":false,"error":"…","id":7,"command":"send"}.
void MqttBridge::Reply(const QString& command, const QJsonValue& id, QJsonObject result) {
  if (!id.isUndefined()) result.insert(QStringLiteral("id"), id);
  result.insert(QStringLiteral("command"), command);
  const QByteArray payload = QJsonDocument(result).toJson(QJsonDocument::Compact);
  if (connected_) {
    Publish(Topic(QStringLiteral("result")), payload, false);
  } else if (waitingResults_.size() < MqttLimits::WaitingResults) {
    waitingResults_.append(payload);
  }
}

// All messages go out at QoS 1. The write notifier is synced so the queued bytes are written when
// the socket allows.
void MqttBridge::Publish(const QString& topic, const QByteArray& payload, bool retain) {
  // Nothing is sent while disconnected. Retained topics are still kept in retained_ and published
  // on the next online.
  if (mosq_ == nullptr || !connected_) return;
  const int rc =
      mosquitto_publish(mosq_, nullptr, topic.toUtf8().constData(),
                        static_cast<int>(payload.size()), payload.constData(), 1, retain);
  if (rc != MOSQ_ERR_SUCCESS)
    log_(QStringLiteral("MQTT: cannot publish to %1: %2").arg(topic, LibraryText(rc)));
  SyncNotifiers();
}

void MqttBridge::PublishRetained(const QString& topic, const QByteArray& payload) {
  // retained_ mirrors what the broker should hold, so OnSubscribed can restore it after a
  // clean-session reconnect.
  if (payload.isEmpty()) {
    retained_.remove(topic);
  } else {
    retained_.insert(topic, payload);
  }
  // An empty retained message is how MQTT forgets one.
  Publish(topic, payload, true);
}

// Each display has its own state topic, with the name passed through TopicName.
void MqttBridge::PublishDisplayState(const QString& display, const QJsonObject& state) {
  PublishRetained(Topic(QStringLiteral("display/%1/state").arg(TopicName(display))),
                  QJsonDocument(state).toJson(QJsonDocument::Compact));
}

void MqttBridge::ClearDisplayState(const QString& display) {
  PublishRetained(Topic(QStringLiteral("display/%1/state").arg(TopicName(display))), QByteArray());
}

void MqttBridge::PublishNotifications(const QJsonValue& pending) {
  // A value that is neither an array nor an object is published as an empty object.
  const QJsonDocument doc =
      pending.isArray() ? QJsonDocument(pending.toArray()) : QJsonDocument(pending.toObject());
  PublishRetained(Topic(QStringLiteral("notifications")), doc.toJson(QJsonDocument::Compact));
}

// Like Reply but with the result as given, without an id or a command name.
void MqttBridge::PublishResult(const QJsonObject& result) {
  const QByteArray payload = QJsonDocument(result).toJson(QJsonDocument::Compact);
  if (connected_) {
    Publish(Topic(QStringLiteral("result")), payload, false);
  } else if (waitingResults_.size() < MqttLimits::WaitingResults) {
    waitingResults_.append(payload);
  }
}

void MqttBridge::Stop() {
  if (stopping_) return;
  // Callers hear stopped in every case, even when nothing was running.
  if (!started_) {
    QMetaObject::invokeMethod(
        this, [this] { emit stopped(); }, Qt::QueuedConnection);
    return;
  }
  // From here on, retries, lookups, incoming commands and queued handler calls stand down.
  stopping_ = true;
  retryTimer_->stop();
  if (lookupId_ >= 0) {
    QHostInfo::abortHostLookup(lookupId_);
    lookupId_ = -1;
  }
  // A proper disconnect discards the last will, so "offline" is published here explicitly.
  if (connected_) {
    Publish(Topic(QStringLiteral("status")), QByteArray("offline"), true);
    log_(QStringLiteral("MQTT: disconnecting from %1:%2")
             .arg(options_.Host, QString::number(options_.Port)));
  }
  // Write pushes out the queued messages and the DISCONNECT right away.
  if (mosq_ != nullptr && mosquitto_socket(mosq_) >= 0) {
    mosquitto_disconnect(mosq_);
    Write();
    if (mosq_ != nullptr && mosquitto_socket(mosq_) >= 0) {
      // The broker closing the socket ends the stop through OnDisconnect; StopMs bounds the wait
      // if it never does.
      stopTimer_->start(MqttLimits::StopMs);
      return;
    }
  }
  // Queued, so stopped is always emitted from the event loop and never inside Stop itself.
  QMetaObject::invokeMethod(this, &MqttBridge::FinishStop, Qt::QueuedConnection);
}

void MqttBridge::FinishStop() {
  // The stop timer and OnDisconnect may both lead here; only the first call finds started_ set.
  if (!started_) return;
  stopTimer_->stop();
  miscTimer_->stop();
  DropNotifiers();
  if (mosq_ != nullptr) {
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
  }
  started_ = false;
  stopping_ = false;
  connected_ = false;
  connecting_ = false;
  // Emitted directly; this always runs from the event loop or the stop timer.
  emit stopped();
}

// One packet per readiness signal. The callbacks it triggers, and any socket change, are handled
// before the notifiers are synced.
void MqttBridge::Read() {
  if (mosq_ == nullptr) return;
  mosquitto_loop_read(mosq_, 1);
  SyncNotifiers();
}

void MqttBridge::Write() {
  if (mosq_ == nullptr) return;
  mosquitto_loop_write(mosq_, 1);
  SyncNotifiers();
}

// The misc timer's slot: keepalive and timeouts, which may also close the socket.
void MqttBridge::Misc() {
  if (mosq_ == nullptr) return;
  mosquitto_loop_misc(mosq_);
  SyncNotifiers();
}

// libmosquitto opens a new socket for every connection and closes it inside its own calls: after
// each call the notifiers follow the socket it has now, and writing is watched only while it has
// bytes waiting, so that an idle connection costs no wake-ups.
void MqttBridge::SyncNotifiers() {
  // A new socket after a reconnect gets fresh notifiers; comparing with socket_ notices each
  // change.
  const int socket = mosq_ != nullptr ? mosquitto_socket(mosq_) : -1;
  if (socket != socket_) {
    DropNotifiers();
    socket_ = socket;
    if (socket >= 0) {
      readNotifier_ = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
      connect(readNotifier_.get(), &QSocketNotifier::activated, this, &MqttBridge::Read);
      writeNotifier_ = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
      connect(writeNotifier_.get(), &QSocketNotifier::activated, this, &MqttBridge::Write);
    }
  }
  // A disabled write notifier does not wake the loop for a socket that is always writable.
  if (writeNotifier_) writeNotifier_->setEnabled(mosquitto_want_write(mosq_));
  // The socket went away without the library saying so: treated as the lost connection it is.
  if (socket < 0 && (connected_ || connecting_) && lookupId_ < 0 && !stopping_)
    OnDisconnect(MOSQ_ERR_CONN_LOST);
}

// The notifiers may be the ones whose signal is running: they are switched off now and deleted
// once that is over.
void MqttBridge::DropNotifiers() {
  for (std::unique_ptr<QSocketNotifier>* notifier : {&readNotifier_, &writeNotifier_}) {
    if (*notifier) {
      (*notifier)->setEnabled(false);
      notifier->release()->deleteLater();
    }
  }
  // Reset so the next SyncNotifiers sees any socket as new.
  socket_ = -1;
}

}  // namespace pannotar
