#include "cli/cli_serve_commands.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>

#include "cli/cli_error.h"
#include "cli/cli_support.h"
#include "cli/stop_signals.h"
#include "cli/terminal_reporter.h"
#include "config/config_location.h"
#include "mail/relay_lock.h"
#include "service/api_service.h"
#include "service/http_server.h"
#include "service/token_store.h"

namespace pannotar {

namespace {

const QString HttpOption = QStringLiteral("--http");
const QString CertOption = QStringLiteral("--tls-cert");
const QString KeyOption = QStringLiteral("--tls-key");
const QString PlainOption = QStringLiteral("--plain-http");
const QString TimestampsOption = QStringLiteral("--timestamps");
constexpr char DefaultListen[] = "127.0.0.1:8642";
// A certificate chain or a key is a few kilobytes; anything far larger is not one.
constexpr qint64 MaxPemBytes = 1024 * 1024;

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
  CheckOptions(inv, {HttpOption, CertOption, KeyOption, PlainOption, TimestampsOption});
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
  LoadEnvironment(inv);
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

  const TokenStore tokens(folder);
  HttpServer* serverPtr = nullptr;
  ApiService api(folder, [&serverPtr] { return serverPtr->StatusCounts(); });
  HttpServer server(
      tokens, [&api](const HttpRequest& request, HttpReply reply) { api.Handle(request, reply); },
      log);
  serverPtr = &server;
  if (!server.Start(listen)) throw UsageError(server.Error());
  const QString scheme = listen.Tls() ? QStringLiteral("https") : QStringLiteral("http");
  const QString host = listen.Address.protocol() == QAbstractSocket::IPv6Protocol
                           ? QLatin1Char('[') + listen.Address.toString() + QLatin1Char(']')
                           : listen.Address.toString();
  log(QStringLiteral("listening on %1://%2:%3").arg(scheme, host).arg(server.Port()));

  StopSignals stopSignals;
  QEventLoop loop;
  stopSignals.OnStop(&loop, [&loop] { loop.quit(); });
  loop.exec();
  server.Stop();
  log(QStringLiteral("stopped"));
  return ExitOk;
}

}  // namespace

bool IsServeCommandOption(const QString& option) {
  return ServeOptionTakesValue(option) || option == PlainOption || option == TimestampsOption;
}

bool ServeOptionTakesValue(const QString& option) {
  return option == HttpOption || option == CertOption || option == KeyOption;
}

QString ServeCommandsUsage() {
  return QStringLiteral(
      "  serve [--http ADDR:PORT] [--tls-cert FILE --tls-key FILE] [--plain-http] [--timestamps]\n"
      "                                the HTTP API until SIGTERM or SIGINT (default\n"
      "                                127.0.0.1:8642); another address needs TLS or\n"
      "                                --plain-http; one line per request on standard error\n");
}

std::optional<int> RunServeCommand(const Invocation& inv) {
  if (inv.Help || inv.Command != QLatin1String("serve")) return std::nullopt;
  return CommandServe(inv);
}

}  // namespace pannotar
