#include "cli/cli_serve_commands.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <utility>

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimer>

#include "cli/cli_error.h"
#include "cli/cli_relay_commands.h"
#include "cli/cli_status_commands.h"
#include "cli/cli_support.h"
#include "cli/stop_signals.h"
#include "cli/terminal_reporter.h"
#include "config/config_location.h"
#include "config/mail_relay_settings.h"
#include "config/message_store.h"
#include "config/program_settings.h"
#include "config/selector_text.h"
#include "history/history_entry.h"
#include "mail/mail_log.h"
#include "mail/mail_relay.h"
#include "mail/relay_lock.h"
#include "model/codepage.h"
#include "service/api_service.h"
#include "service/display_arbiter.h"
#include "service/health_monitor.h"
#include "service/http_server.h"
#include "service/token_store.h"
#include "transactions/display_transactions.h"

namespace pannotar {

namespace {

const QString HttpOption = QStringLiteral("--http");
const QString CertOption = QStringLiteral("--tls-cert");
const QString KeyOption = QStringLiteral("--tls-key");
const QString PlainOption = QStringLiteral("--plain-http");
const QString TimestampsOption = QStringLiteral("--timestamps");
const QString NoMailOption = QStringLiteral("--no-mail");
const QString MqttOption = QStringLiteral("--mqtt");
const QString MqttUserOption = QStringLiteral("--mqtt-user");
const QString MqttPasswordOption = QStringLiteral("--mqtt-password-file");
const QString MqttCaOption = QStringLiteral("--mqtt-cafile");
const QString SiteOption = QStringLiteral("--site");
constexpr char DefaultListen[] = "127.0.0.1:8642";
// A certificate chain or a key is a few kilobytes; anything far larger is not one.
constexpr qint64 MaxPemBytes = 1024 * 1024;
// A confirmation request is one short line; anything longer is not from this tool.
constexpr qint64 MaxConfirmRequestBytes = 64;
// The relay's stop may have to wait for a send to a display that does not answer; the service
// ends regardless after this.
constexpr int StopLimitMs = 15000;
// A clock tick that comes late (a busy machine) catches up on the seconds it missed, this many
// at most.
constexpr int MaxClockCatchUp = 5;

// Whether the peer of a local connection runs as this user. The socket file is the user's only
// already; this holds even where a folder above it is shared.
bool PeerIsThisUser(QLocalSocket& socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED,
                      &credentials, &length) == 0 &&
         credentials.uid == ::getuid();
}

QString OneLine(const QString& text) {
  QString line = text;
  line.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
  return EscapeControlCharacters(line).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

// A service has no editor: it tells what the relay did in lines, and lets the API's operations
// have the displays whenever a chain of the relay has ended.
class ServiceRelayFace : public MailRelayFace {
 public:
  ServiceRelayFace(std::function<void(const QString&)> line, std::function<void()> idle)
      : line_(std::move(line)), idle_(std::move(idle)) {}
  void MailRelayed(const MailMessage& mail, const QString& mailText) override {
    (void)mail;
    line_(QStringLiteral("relayed: ") + OneLine(mailText));
  }
  void LogLine(const QString& text) override {
    if (text == QLatin1String("Mail Confirmed")) line_(QStringLiteral("confirmed"));
  }
  void SetRelayBusy(bool on) override {
    if (!on) idle_();
  }

 private:
  std::function<void(const QString&)> line_;
  std::function<void()> idle_;
};

// relay --confirm's way in: one line, "confirm", from this user; the answer is the relay's word.
class ConfirmSocket {
 public:
  ConfirmSocket(const QString& folder, MailRelay& relay) : relay_(relay) {
    // The relay lock is the caller's: a socket left there is a killed service's.
    const QString path = RelaySocketPath(folder);
    QLocalServer::removeServer(path);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path))
      throw UsageError(QStringLiteral("cannot listen on %1: %2").arg(path, server_.errorString()));
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] { Accept(); });
  }

 private:
  void Accept() {
    while (QLocalSocket* client = server_.nextPendingConnection()) {
      QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
      if (!PeerIsThisUser(*client)) {
        client->abort();
        continue;
      }
      QObject::connect(client, &QLocalSocket::readyRead, client, [this, client] {
        if (!client->canReadLine()) {
          if (client->bytesAvailable() > MaxConfirmRequestBytes) client->abort();
          return;
        }
        const QByteArray request = client->readLine(MaxConfirmRequestBytes).trimmed();
        // The answer may have to wait for a send; the client may be gone by then.
        const QPointer<QLocalSocket> guard(client);
        const QByteArray answer =
            request == "confirm" ? ConfirmResultText(relay_.ConfirmButtonClick()).toLatin1() + '\n'
                                 : QByteArray("unknown request\n");
        if (guard) {
          guard->write(answer);
          guard->disconnectFromServer();
        }
      });
    }
  }

  MailRelay& relay_;
  QLocalServer server_;
};

// The window's stored-time clock, for every display of the service: a slot whose appearance time
// has come moves on by its period. A headless service has no editor showing one display, so the
// times of all of them keep moving.
class StoredTimeClock {
 public:
  StoredTimeClock(ConfigStore& config, QList<QByteArray> displays)
      : config_(config), displays_(std::move(displays)) {
    timer_.setInterval(1000);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { Tick(); });
    last_ = Second(QTime::currentTime());
    if (!displays_.isEmpty()) timer_.start();
  }

 private:
  static QTime Second(QTime time) { return QTime(time.hour(), time.minute(), time.second()); }
  void Tick() {
    const QTime now = Second(QTime::currentTime());
    // Every second since the last tick, so that a late tick skips no appearance time; a clock
    // set back starts again from now.
    int behind = last_.secsTo(now);
    if (behind < 0) behind += 86400;
    if (behind > MaxClockCatchUp) behind = 1;
    for (int k = behind - 1; k >= 0; --k)
      for (const QByteArray& name : displays_) AdvanceStoredTimes(config_, name, now.addSecs(-k));
    last_ = now;
  }

  ConfigStore& config_;
  QList<QByteArray> displays_;
  QTimer timer_;
  QTime last_;
};

// A command from the broker as the request the HTTP API would have had for it: the same checks
// and the same operations, an operator's, recorded with actor "mqtt". send and remove wait for
// their results unless the command says otherwise.
HttpRequest MqttRequest(const MqttCommand& command) {
  HttpRequest request;
  request.Method = "POST";
  request.Path = QStringLiteral("/api/v1/") + command.Name;
  request.Body = QJsonDocument(command.Body).toJson(QJsonDocument::Compact);
  request.Peer = QStringLiteral("mqtt");
  request.Caller = TokenIdentity{QStringLiteral("mqtt"), TokenRole::Operator};
  request.Actor = QString::fromLatin1(actors::Mqtt);
  return request;
}

// The API's answer as a result on the broker: its JSON object with "ok" and the HTTP "status".
QJsonObject MqttResult(const HttpResponse& response) {
  const QJsonDocument body = QJsonDocument::fromJson(response.Body);
  QJsonObject result = body.isObject() ? body.object() : QJsonObject{};
  // "id" on the broker is the request's own; the notification's or operation's id the API gave
  // goes beside it.
  if (result.contains(QStringLiteral("id")))
    result.insert(QStringLiteral("api_id"), result.take(QStringLiteral("id")));
  if (body.isArray()) result.insert(QStringLiteral("result"), body.array());
  result.insert(QStringLiteral("ok"), response.Status >= 200 && response.Status < 300);
  result.insert(QStringLiteral("status"), response.Status);
  return result;
}

// ADDR:PORT, the address as numbers ("127.0.0.1", "[::1]") or "localhost"; port 0 takes any free
// one.
HttpServerOptions ParseListen(const QString& text) {
  static const QRegularExpression form(
      QStringLiteral("^(\\[([^\\]]+)\\]|([^:\\[\\]]+)):([0-9]{1,5})$"));
  const QRegularExpressionMatch match = form.match(text);
  const auto refuse = [&] {
    return UsageError(QStringLiteral("--http takes ADDRESS:PORT, such as 127.0.0.1:8642 or "
                                     "[::1]:8642, not \"%1\"")
                          .arg(text));
  };
  if (!match.hasMatch()) throw refuse();
  const QString host = match.captured(2).isEmpty() ? match.captured(3) : match.captured(2);
  HttpServerOptions options;
  if (host == QLatin1String("localhost"))
    options.Address = QHostAddress(QHostAddress::LocalHost);
  else if (!options.Address.setAddress(host))
    throw refuse();
  const int port = match.captured(4).toInt();
  if (port > 65535) throw refuse();
  options.Port = static_cast<quint16>(port);
  return options;
}

QByteArray ReadPem(const QString& option, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw UsageError(QStringLiteral("%1: cannot read %2").arg(option, path));
  const QByteArray bytes = file.read(MaxPemBytes + 1);
  if (bytes.isEmpty() || bytes.size() > MaxPemBytes)
    throw UsageError(QStringLiteral("%1: %2 is no PEM file").arg(option, path));
  return bytes;
}

// The bridge's options from --mqtt and its companions, or Global/MqttBroker; nothing when no
// broker is named. The site is --site, Global/SiteName, or the host name.
std::optional<MqttBridgeOptions> MqttOptions(const Invocation& inv, const ConfigStore& config) {
  const QString broker = inv.Values.value(MqttOption, LoadMqttBroker(config));
  if (broker.isEmpty()) {
    for (const QString& option : {MqttUserOption, MqttPasswordOption, MqttCaOption, SiteOption})
      if (inv.Values.contains(option))
        throw UsageError(QStringLiteral("%1 needs a broker: --mqtt HOST:PORT").arg(option));
    return std::nullopt;
  }
  static const QRegularExpression form(
      QStringLiteral("^(\\[([^\\]]+)\\]|([^:\\[\\]]+)):([0-9]{1,5})$"));
  const QRegularExpressionMatch match = form.match(broker);
  const int port = match.hasMatch() ? match.captured(4).toInt() : 0;
  if (port < 1 || port > 65535)
    throw UsageError(
        QStringLiteral("--mqtt takes HOST:PORT, such as 127.0.0.1:1883, not \"%1\"").arg(broker));
  MqttBridgeOptions options;
  options.Host = match.captured(2).isEmpty() ? match.captured(3) : match.captured(2);
  options.Port = static_cast<quint16>(port);
  options.User = inv.Values.value(MqttUserOption);
  options.PasswordFile = inv.Values.value(MqttPasswordOption);
  options.CaFile = inv.Values.value(MqttCaOption);
  options.Site = inv.Values.value(SiteOption, LoadSiteName(config));
  if (options.Site.isEmpty()) options.Site = QSysInfo::machineHostName();
  return options;
}

int CommandServe(const Invocation& inv) {
  CheckOptions(inv, {HttpOption, CertOption, KeyOption, PlainOption, TimestampsOption, NoMailOption,
                     MqttOption, MqttUserOption, MqttPasswordOption, MqttCaOption, SiteOption,
                     ProbeSecondsOption});
  CheckOperands(inv, {});
  HttpServerOptions listen =
      ParseListen(inv.Values.value(HttpOption, QString::fromLatin1(DefaultListen)));
  const bool certGiven = inv.Values.contains(CertOption);
  if (certGiven != inv.Values.contains(KeyOption))
    throw UsageError(QStringLiteral("--tls-cert and --tls-key go together"));
  if (certGiven && inv.Values.contains(PlainOption))
    throw UsageError(QStringLiteral("--plain-http and --tls-cert contradict each other"));
  // Tokens travel in every request: in clear, only this machine may see them.
  if (!listen.Address.isLoopback() && !certGiven && !inv.Values.contains(PlainOption))
    throw UsageError(
        QStringLiteral("refusing to listen on %1 without TLS: the API tokens would cross the "
                       "network in clear; give --tls-cert FILE --tls-key FILE, or --plain-http "
                       "if the network is trusted")
            .arg(listen.Address.toString()));
  if (certGiven) {
    if (!HttpTlsAvailable())
      throw UsageError(QStringLiteral("this libmicrohttpd was built without TLS"));
    listen.TlsCertPem = ReadPem(CertOption, inv.Values.value(CertOption));
    listen.TlsKeyPem = ReadPem(KeyOption, inv.Values.value(KeyOption));
  }
  // The configuration must be readable before anything listens.
  const Environment env = LoadEnvironment(inv);
  const QString folder = ConfigDirectory(inv.ConfigDir);

  // One service per configuration folder: it shares the relay's lock, since the service runs the
  // relay's work and two would send every operation's mail twice.
  RelayLock lock(folder, QStringLiteral("pannotarctl serve"));
  if (!lock.Acquire()) {
    if (!lock.OtherHolder().isEmpty())
      throw UsageError(QStringLiteral("a service or relay already runs for %1: %2 holds it")
                           .arg(folder, lock.OtherHolder()));
    throw UsageError(lock.Error());
  }

  const bool timestamps = inv.Values.contains(TimestampsOption);
  const auto log = [timestamps](const QString& line) {
    const QString stamp =
        timestamps ? QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ')
                   : QString();
    PrintErr(stamp + line + QLatin1Char('\n'));
  };

  ServiceRun run;
  // The main window's saved selection: the relayed mails go there, and its times move on.
  const QByteArray selection = LoadSelectedDisplays(*env.Config);
  QList<QByteArray> wanted;
  for (int k = 0; !SelectedDisplayName(selection, k).isEmpty(); ++k)
    wanted << SelectedDisplayName(selection, k);
  for (const DisplayEntry& entry : env.Registry.Entries())
    if (wanted.contains(entry.Name) && !run.Displays.contains(entry.Name))
      run.Displays << entry.Name;
  const MailRelaySettings mail = LoadMailRelaySettings(*env.Config);
  if (inv.Values.contains(NoMailOption)) {
    log(QStringLiteral("mail relay: off (--no-mail); notifications are relayed"));
  } else if (!mail.Account.Complete() || mail.Account.CheckIntervalSeconds <= 0) {
    log(
        QStringLiteral("mail relay: no mailbox to poll (the account is incomplete or "
                       "Email/MailCheckInterval is 0); notifications are relayed"));
  } else if (run.Displays.isEmpty()) {
    log(
        QStringLiteral("mail relay: no displays selected in the main window; the mailbox is not "
                       "polled"));
  } else {
    run.Poll = true;
    QStringList shown;
    for (const QByteArray& name : run.Displays) shown << FromCodePage(name);
    log(QStringLiteral("mail relay: polling %1 every %2 s for %3")
            .arg(FromCodePage(mail.Account.PopServer))
            .arg(mail.Account.CheckIntervalSeconds)
            .arg(shown.join(QLatin1Char(','))));
  }
  run.Http = listen;
  run.Mqtt = MqttOptions(inv, *env.Config);
  run.Line = log;
  run.ProbeSeconds = ParseProbeSeconds(inv);
  RunService(inv, env, run);
  log(QStringLiteral("stopped"));
  return ExitOk;
}

}  // namespace

int RunService(const Invocation& inv, const Environment& env, const ServiceRun& run) {
  const QString folder = ConfigDirectory(inv.ConfigDir);
  StopSignals stopSignals;

  TransactionRun transactions(env, inv, run.Displays);
  MailRelay* relayPtr = nullptr;
  DisplayArbiter* arbiterPtr = nullptr;
  QTimer pollTimer;
  QTimer repeatTimer;
  QtRelayTimer mailTimer(&pollTimer, [&] { relayPtr->MailTimerTimer(); });
  QtRelayTimer repeat(&repeatTimer, [&] { relayPtr->RepeatMailTimerTimer(); });
  ServiceRelayFace face(run.Line, [&] {
    if (arbiterPtr) arbiterPtr->RelayIdle();
  });
  MailLog mailLog(MailLogPath(folder));
  MailRelay relay(*transactions.Transactions, face, mailTimer, repeat,
                  [&mailLog](const QString& text) { mailLog.Append(text); });
  relayPtr = &relay;
  DisplayArbiter arbiter(&relay);
  arbiterPtr = &arbiter;
  QObject::connect(transactions.Transactions.get(), &DisplayTransactions::RunningChanged, &arbiter,
                   [&arbiter](bool running) {
                     if (!running) arbiter.RelayIdle();
                   });
  MailRelaySettings settings = LoadMailRelaySettings(*env.Config);
  // Without polling the relay still takes notifications: its repetition and confirmation.
  if (!run.Poll) settings.Account.CheckIntervalSeconds = 0;
  relay.Arm(settings);

  ConfirmSocket confirmations(folder, relay);
  StoredTimeClock clock(*env.Config, run.Displays);

  std::unique_ptr<TokenStore> tokens;
  std::unique_ptr<ApiService> api;
  std::unique_ptr<HttpServer> server;
  if (run.Http || run.Mqtt)
    api = std::make_unique<ApiService>(
        folder, [&server] { return server ? server->StatusCounts() : std::map<int, quint64>{}; },
        &relay, &arbiter);
  if (run.Http) {
    tokens = std::make_unique<TokenStore>(folder);
    server = std::make_unique<HttpServer>(
        *tokens,
        [&api](const HttpRequest& request, HttpReply reply) { api->Handle(request, reply); },
        run.Line);
    if (!server->Start(*run.Http)) throw UsageError(server->Error());
    const HttpServerOptions& listen = *run.Http;
    const QString scheme = listen.Tls() ? QStringLiteral("https") : QStringLiteral("http");
    const QString host = listen.Address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + listen.Address.toString() + QLatin1Char(']')
                             : listen.Address.toString();
    run.Line(QStringLiteral("listening on %1://%2:%3").arg(scheme, host).arg(server->Port()));
  }
  const std::unique_ptr<HealthMonitor> health = StartServiceHealth(
      inv, folder, run.ProbeSeconds, &arbiter, transactions.History.get(), run.Line);
  if (api) api->SetHealth(health.get());

  std::unique_ptr<MqttBridge> bridge;
  QTimer pendingWatch;
  if (run.Mqtt) {
    bridge = std::make_unique<MqttBridge>(
        [&api](const MqttCommand& command, const MqttReply& reply) {
          api->Handle(MqttRequest(command),
                      [reply](const HttpResponse& response) { reply(MqttResult(response)); });
        },
        run.Line);
    if (!bridge->Start(*run.Mqtt)) throw UsageError(QStringLiteral("--mqtt: ") + bridge->Error());
    run.Line(QStringLiteral("mqtt: %1:%2, topics under %3")
                 .arg(run.Mqtt->Host)
                 .arg(run.Mqtt->Port)
                 .arg(bridge->BaseTopic()));
    // The pending stack, retained on the broker: published when it has changed, looked at every
    // second like the stored-time clock.
    auto published = std::make_shared<QJsonArray>();
    bridge->PublishNotifications(*published);
    pendingWatch.setInterval(1000);
    QObject::connect(&pendingWatch, &QTimer::timeout, &pendingWatch, [&, published] {
      const QJsonArray pending = api->PendingJson();
      if (pending == *published) return;
      *published = pending;
      bridge->PublishNotifications(pending);
    });
    pendingWatch.start();
    // Each display's health, retained on the broker, on every change.
    if (health)
      QObject::connect(health.get(), &HealthMonitor::StateChanged, bridge.get(),
                       [&bridge](const QByteArray& name, const DisplayHealth& state) {
                         // The API's fields, the word under "state" as the topic's name says.
                         QJsonObject json = DisplayHealthJson(state);
                         json.insert(QStringLiteral("state"), json.take(QStringLiteral("health")));
                         bridge->PublishDisplayState(FromCodePage(name), json);
                       });
  }

  QEventLoop loop;
  // The API's operations go at once (their links closed); the relay finishes what it sends and
  // takes message 0 off, within a bound.
  stopSignals.OnStop(&loop, [&] {
    if (api) api->Operations().DropAll();
    if (health) health->Stop();
    relay.Stop([&loop] { loop.quit(); });
    QTimer::singleShot(StopLimitMs, &loop, [&] {
      run.Line(QStringLiteral("the relay did not stop within %1 s").arg(StopLimitMs / 1000));
      loop.quit();
    });
  });
  if (run.Started) run.Started();
  // A service that was just (re)started looks at the mailbox at once rather than an interval later.
  if (run.Poll) QTimer::singleShot(0, &loop, [&relay] { relay.MailTimerTimer(); });
  loop.exec();
  if (server) server->Stop();
  if (bridge) {
    // The broker hears "offline" before the service ends; the bridge bounds its own wait.
    pendingWatch.stop();
    QEventLoop last;
    QObject::connect(bridge.get(), &MqttBridge::stopped, &last, &QEventLoop::quit);
    bridge->Stop();
    last.exec();
  }
  return ExitOk;
}

bool IsServeCommandOption(const QString& option) {
  return ServeOptionTakesValue(option) || option == PlainOption || option == TimestampsOption ||
         option == NoMailOption;
}

bool ServeOptionTakesValue(const QString& option) {
  return option == HttpOption || option == CertOption || option == KeyOption ||
         option == MqttOption || option == MqttUserOption || option == MqttPasswordOption ||
         option == MqttCaOption || option == SiteOption || option == ProbeSecondsOption;
}

QString ServeCommandsUsage() {
  return QStringLiteral(
      "  serve [--http ADDR:PORT] [--tls-cert FILE --tls-key FILE] [--plain-http] [--timestamps]\n"
      "        [--no-mail] [--probe-seconds N]\n"
      "                                the HTTP API until SIGTERM or SIGINT (default\n"
      "                                127.0.0.1:8642); another address needs TLS or\n"
      "                                --plain-http; one line per request on standard error.\n"
      "                                Runs the e-mail relay for the selected displays (its\n"
      "                                notifications always; polling unless --no-mail),\n"
      "                                relay --confirm, and the stored-time clock; probes each\n"
      "                                display's health every N s (Global/ProbeSeconds, default\n"
      "                                60; 0 is off)\n"
      "        [--mqtt HOST:PORT [--mqtt-user NAME --mqtt-password-file FILE]\n"
      "         [--mqtt-cafile FILE] [--site NAME]]\n"
      "                                also take commands from an MQTT broker (or\n"
      "                                Global/MqttBroker) under pannotar/SITE (Global/SiteName,\n"
      "                                else the host name): notify, confirm, send, remove;\n"
      "                                results on pannotar/SITE/result\n");
}

std::optional<int> RunServeCommand(const Invocation& inv) {
  if (inv.Help || inv.Command != QLatin1String("serve")) return std::nullopt;
  return CommandServe(inv);
}

}  // namespace pannotar
