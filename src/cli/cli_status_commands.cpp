/*
 * Implements the status command, which gets each display's health in one of two ways. It either
 * asks a running service's HTTP API, sending a bearer token read from a file or the environment,
 * or with --probe it runs one local HealthMonitor round over the registry. Both ways produce a
 * JSON array of display objects, printed either as JSON or one line per display. The command exits
 * with the display-failure status when any display is offline. For serve, the file also parses
 * --probe-seconds and starts the periodic HealthMonitor, whose state changes are logged through
 * the line callback.
 */
#include "cli/cli_status_commands.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QTimer>

#include "cli/cli_error.h"
#include "cli/cli_support.h"
#include "cli/terminal_reporter.h"
#include "config/config_location.h"
#include "model/codepage.h"
#include "service/health_monitor.h"

namespace pannotar {

namespace {

// This is the upper bound for --probe-seconds, one day. 0 turns probing off.
constexpr int MaxProbeSeconds = 86400;

const QString ProbeOption = QStringLiteral("--probe");
const QString UrlOption = QStringLiteral("--url");
const QString TokenFileOption = QStringLiteral("--token-file");
// Used when --url is absent. "/api/v1/displays" is appended to whichever base is used.
constexpr char DefaultUrl[] = "http://127.0.0.1:8642";
constexpr char TokenVariable[] = "PANNOTAR_TOKEN";
// A token is 43 characters; a file much larger than that is not a token file.
constexpr qint64 MaxTokenFileBytes = 4096;
// This is the transfer timeout of the API request. The fallback timer below fires one second after
// it.
constexpr int ServiceLimitMs = 10000;
// At most this much of the reply body is read before it is parsed.
constexpr qint64 MaxAnswerBytes = 16 * 1024 * 1024;

// --token-file takes precedence over PANNOTAR_TOKEN. One byte more than the limit is read so that
// an oversized file is caught: a 5000-byte file yields 4097 bytes and is refused. Surrounding
// whitespace is trimmed from either source, and an empty result throws.
QString ReadToken(const Invocation& inv) {
  if (inv.Values.contains(TokenFileOption)) {
    const QString path = inv.Values.value(TokenFileOption);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
      throw UsageError(QStringLiteral("%1: cannot read %2").arg(TokenFileOption, path));
    const QByteArray bytes = file.read(MaxTokenFileBytes + 1).trimmed();
    if (bytes.isEmpty() || bytes.size() > MaxTokenFileBytes)
      throw UsageError(QStringLiteral("%1: %2 holds no token").arg(TokenFileOption, path));
    return QString::fromUtf8(bytes);
  }
  const QString token =
      QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(TokenVariable)).trimmed();
  if (token.isEmpty())
    throw UsageError(QStringLiteral("status needs an API token: give %1 FILE or set %2 (or use %3)")
                         .arg(TokenFileOption, QString::fromLatin1(TokenVariable), ProbeOption));
  return token;
}

// The displays with their health from the running service; throws UsageError with the reason when
// it cannot be had.
QJsonArray FromService(const Invocation& inv) {
  const QString base = inv.Values.value(UrlOption, QString::fromLatin1(DefaultUrl));
  const QUrl url(base + QStringLiteral("/api/v1/displays"));
  if (!url.isValid() ||
      (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
    throw UsageError(
        QStringLiteral("%1: an http:// or https:// address, not \"%2\"").arg(UrlOption, base));
  const QString token = ReadToken(inv);
  QNetworkAccessManager manager;
  QNetworkRequest request(url);
  // The token is sent as a bearer credential in the Authorization header.
  request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  request.setTransferTimeout(ServiceLimitMs);
  std::unique_ptr<QNetworkReply> reply(manager.get(request));
  // A one-shot command may wait; the transfer timeout bounds it.
  QEventLoop loop;
  QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The transfer timeout normally ends the request first. This timer only guarantees that the loop
  // returns, and a reply still unfinished afterwards becomes a UsageError.
  QTimer::singleShot(ServiceLimitMs + 1000, &loop, &QEventLoop::quit);
  // exec is skipped for a reply that has already finished, since its finished signal has passed.
  if (!reply->isFinished()) loop.exec();
  if (!reply->isFinished())
    throw UsageError(QStringLiteral("the service at %1 did not answer").arg(base));
  // Status 0 means no HTTP answer came, so the network error text is used. Otherwise the reason is
  // the status plus the body's "error" field, which is empty when that field is absent.
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QByteArray body = reply->read(MaxAnswerBytes);
  if (status != 200) {
    const QString reason = status == 0 ? reply->errorString()
                                       : QStringLiteral("HTTP %1 %2")
                                             .arg(status)
                                             .arg(QJsonDocument::fromJson(body)
                                                      .object()
                                                      .value(QStringLiteral("error"))
                                                      .toString());
    throw UsageError(QStringLiteral("the service at %1: %2").arg(base, reason.trimmed()));
  }
  const QJsonDocument document = QJsonDocument::fromJson(body);
  if (!document.isArray())
    throw UsageError(QStringLiteral("the service at %1 gave no list of displays").arg(base));
  return document.array();
}

// One probe round by this program itself, with the displays as ddata.ini lists them.
QJsonArray ProbeHere(const Invocation& inv) {
  const Environment env = LoadEnvironment(inv);
  const QString folder = ConfigDirectory(inv.ConfigDir);
  // An interval of 0 is passed as the default; only the single ProbeAll round below is run.
  HealthMonitor::Options options = HealthMonitor::ReadOptions(folder, 0);
  options.SerialDevice = inv.SerialDevice;
  HealthMonitor monitor(folder, options);
  QEventLoop loop;
  bool done = false;
  // The flag covers a callback that fires before exec would start. In that case the loop is not
  // entered at all.
  monitor.ProbeAll([&] {
    done = true;
    loop.quit();
  });
  // Every probe ends by its link's connect limit and the answer window.
  if (!done) loop.exec();
  QJsonArray list;
  // Rows follow the registry order. The health object's keys are merged into each row and
  // overwrite any same-named key.
  for (const DisplayEntry& entry : env.Registry.Entries()) {
    QJsonObject display{{QStringLiteral("name"), FromCodePage(entry.Name)},
                        {QStringLiteral("serial"), FromCodePage(entry.Serial)},
                        {QStringLiteral("address"), FromCodePage(entry.Ip)},
                        {QStringLiteral("link"),
                         entry.Ip.isEmpty() ? QStringLiteral("serial") : QStringLiteral("tcp")}};
    const QJsonObject health = DisplayHealthJson(monitor.Health(entry.Name));
    for (auto it = health.begin(); it != health.end(); ++it) display.insert(it.key(), it.value());
    list.append(display);
  }
  return list;
}

// "Lobby: online since 2026-03-01T08:00:00.100Z, last seen 2026-03-01T08:15:00.250Z, 12 ms"
QString StatusLine(const QJsonObject& display) {
  QString line = display.value(QStringLiteral("name")).toString() + QStringLiteral(": ") +
                 display.value(QStringLiteral("health")).toString();
  const auto text = [&](const char* key) {
    return display.value(QString::fromLatin1(key)).toString();
  };
  if (!text("since").isEmpty()) line += QStringLiteral(" since ") + text("since");
  if (!text("last_seen").isEmpty()) line += QStringLiteral(", last seen ") + text("last_seen");
  if (display.value(QStringLiteral("rtt_ms")).isDouble())
    line += QStringLiteral(", %1 ms").arg(display.value(QStringLiteral("rtt_ms")).toInt());
  if (!text("reason").isEmpty()) line += QStringLiteral(" (%1)").arg(text("reason"));
  return line;
}

// --probe is stored in Values without taking a value. Combining it with --url or --token-file is
// refused before any display or service is contacted.
int CommandStatus(const Invocation& inv) {
  CheckOptions(inv, {QStringLiteral("--json"), ProbeOption, UrlOption, TokenFileOption});
  CheckOperands(inv, {});
  const bool probe = inv.Values.contains(ProbeOption);
  if (probe && (inv.Values.contains(UrlOption) || inv.Values.contains(TokenFileOption)))
    throw UsageError(QStringLiteral("--probe asks the displays, not the service: no %1 or %2")
                         .arg(UrlOption, TokenFileOption));
  const QJsonArray list = probe ? ProbeHere(inv) : FromService(inv);
  bool offline = false;
  // Only the health "offline" sets the failure status. "unknown" does not.
  for (const QJsonValue& display : list)
    offline |= display.toObject().value(QStringLiteral("health")) == QLatin1String("offline");
  if (inv.Json) {
    PrintOut(Json(QJsonDocument(list)));
  } else {
    for (const QJsonValue& display : list)
      PrintOut(StatusLine(display.toObject()) + QLatin1Char('\n'));
  }
  return offline ? ExitDisplayFailed : ExitOk;
}

}  // namespace

bool IsStatusCommandOption(const QString& option) {
  return option == ProbeOption || StatusOptionTakesValue(option);
}

bool StatusOptionTakesValue(const QString& option) {
  return option == UrlOption || option == TokenFileOption;
}

QString StatusCommandsUsage() {
  return QStringLiteral(
      "  status [--json] [--url URL] [--token-file FILE]\n"
      "                                each display's health as a running service knows it\n"
      "                                (online, offline or unknown, since, last seen, reason),\n"
      "                                through its API at URL (default http://127.0.0.1:8642);\n"
      "                                the API token is read from FILE or from the environment\n"
      "                                variable PANNOTAR_TOKEN. Exit status 1 when one is offline\n"
      "  status --probe [--json]       probes every display once itself (the settings request\n"
      "                                on its own link) and tells the same\n");
}

std::optional<int> RunStatusCommand(const Invocation& inv) {
  // With --help the command is left to the caller.
  if (inv.Help || inv.Command != QLatin1String("status")) return std::nullopt;
  return CommandStatus(inv);
}

// Accepts 0 (off) to MaxProbeSeconds. Text that toInt cannot read throws, and so does any value
// outside that range.
std::optional<int> ParseProbeSeconds(const Invocation& inv) {
  if (!inv.Values.contains(ProbeSecondsOption)) return std::nullopt;
  const QString text = inv.Values.value(ProbeSecondsOption);
  bool ok = false;
  const int seconds = text.toInt(&ok);
  if (!ok || seconds < 0 || seconds > MaxProbeSeconds)
    throw UsageError(QStringLiteral("%1: seconds from 0 (off) to %2, not \"%3\"")
                         .arg(ProbeSecondsOption)
                         .arg(MaxProbeSeconds)
                         .arg(text));
  return seconds;
}

// Defaults come from the folder's options. A given --probe-seconds overrides the interval, and an
// interval of 0 or less logs "off" and returns no monitor. StateChanged is connected before Start
// so that the first change is already logged. The connection's context is the monitor, so it ends
// with the monitor.
std::unique_ptr<HealthMonitor> StartServiceHealth(const Invocation& inv, const QString& folder,
                                                  std::optional<int> seconds,
                                                  DisplayArbiter* arbiter, HistoryStore* history,
                                                  std::function<void(const QString&)> line) {
  HealthMonitor::Options options =
      HealthMonitor::ReadOptions(folder, HealthMonitor::DefaultServeSeconds);
  if (seconds) options.IntervalSeconds = *seconds;
  options.SerialDevice = inv.SerialDevice;
  if (options.IntervalSeconds <= 0) {
    line(QStringLiteral("display health: off"));
    return nullptr;
  }
  line(QStringLiteral("display health: probing every %1 s, at most %2 TCP displays at once")
           .arg(options.IntervalSeconds)
           .arg(options.Parallel));
  auto monitor = std::make_unique<HealthMonitor>(folder, options, arbiter, history);
  QObject::connect(
      monitor.get(), &HealthMonitor::StateChanged, monitor.get(),
      [line](const QByteArray& name, const DisplayHealth& health) {
        line(QStringLiteral("display health: %1 %2%3")
                 .arg(FromCodePage(name), health.State,
                      health.Reason.isEmpty() ? QString()
                                              : QStringLiteral(" (%1)").arg(health.Reason)));
      });
  monitor->Start();
  return monitor;
}

}  // namespace pannotar
