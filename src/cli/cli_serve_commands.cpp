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
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QRegularExpression>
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

int CommandServe(const Invocation& inv) {
  CheckOptions(inv, {HttpOption, CertOption, KeyOption, PlainOption, TimestampsOption, NoMailOption,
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
  if (run.Http) {
    tokens = std::make_unique<TokenStore>(folder);
    api = std::make_unique<ApiService>(
        folder, [&server] { return server->StatusCounts(); }, &relay, &arbiter);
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
  return ExitOk;
}

bool IsServeCommandOption(const QString& option) {
  return ServeOptionTakesValue(option) || option == PlainOption || option == TimestampsOption ||
         option == NoMailOption;
}

bool ServeOptionTakesValue(const QString& option) {
  return option == HttpOption || option == CertOption || option == KeyOption ||
         option == ProbeSecondsOption;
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
      "                                60; 0 is off)\n");
}

std::optional<int> RunServeCommand(const Invocation& inv) {
  if (inv.Help || inv.Command != QLatin1String("serve")) return std::nullopt;
  return CommandServe(inv);
}

}  // namespace pannotar
