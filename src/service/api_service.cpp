/*
 * Serves the HTTP API. The constructor builds a route table (method, path pattern, summary,
 * allowed query parameters, handler) and Handle matches each request against it in order. Read
 * routes load ddata.ini or the history store again on each call. Operation routes parse the body
 * and pass it to ApiOperations, which answers through the reply callback when the operation ends,
 * or at once with 202 when the client does not wait. Notify and confirm need the mail relay.
 * Metrics assembles Prometheus text from the status counts, the history, the health monitor and
 * the relay, and OpenApi builds its document from the same route table.
 */
#include "service/api_service.h"

#include <memory>
#include <utility>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTime>

#include "config/config_location.h"
#include "config/config_store.h"
#include "config/display_registry.h"
#include "config/message_store.h"
#include "config/program_settings.h"
#include "config/selector_text.h"
#include "history/history_entry.h"
#include "history/history_store.h"
#include "mail/mail_relay.h"
#include "model/codepage.h"
#include "model/message_json.h"
#include "model/message_options.h"
#include "model/message_record.h"
#include "service/health_monitor.h"

namespace pannotar {

namespace {

// A label's value in the exposition format: backslash, double quote and line feed escaped.
QByteArray LabelValue(const QString& value) {
  // Works on UTF-8 bytes: a backslash or double quote gets a backslash in front and a line feed
  // becomes \n, so a"b becomes a\"b. Bytes of multi-byte characters never equal these ASCII
  // values, so they pass unchanged.
  QByteArray out;
  for (const char c : value.toUtf8()) {
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// A comment of the exposition format ends at the line's end.
QByteArray OneLine(const QString& text) {
  QString line = text;
  // Both CR and LF become spaces, so "a\r\nb" becomes "a  b".
  line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  return line.toUtf8();
}

QString ActorOf(const HttpRequest& request) {
  // A request with no explicit Actor is recorded as ApiPrefix followed by the caller's name.
  return request.Actor.isEmpty() ? QString::fromLatin1(actors::ApiPrefix) + request.Caller.Name
                                 : request.Actor;
}

QString S(const char* latin1) {
  return QString::fromLatin1(latin1);
}

HttpResponse JsonAnswer(const QJsonDocument& document) {
  HttpResponse response;
  // Compact JSON with a trailing newline; Status stays at HttpResponse's default, which callers
  // override for 202 or errors.
  response.Body = document.toJson(QJsonDocument::Compact) + '\n';
  return response;
}

// ddata.ini as the request finds it, read once; an error answer when it cannot be read.
struct Loaded {
  // Kept with the result so callers such as Slot and Notify read further from the same store that
  // produced Registry.
  std::unique_ptr<ConfigStore> Config;
  DisplayRegistry Registry;
  std::optional<HttpResponse> Error;
};

Loaded Load(const QString& configDir) {
  Loaded loaded;
  const QString path = ConfigFilePath(configDir);
  loaded.Config = std::make_unique<ConfigStore>(path);
  // The batch lives until Load returns, covering both the ReadProblem check and the registry load.
  const ConfigStore::ReadBatch batch(*loaded.Config);
  if (const QString problem = loaded.Config->ReadProblem(); !problem.isEmpty()) {
    // An unreadable file is answered with 503 and the store's own reason; Registry is then left
    // empty.
    loaded.Error = ApiError(503, problem);
    return loaded;
  }
  loaded.Registry = DisplayRegistry::Load(*loaded.Config);
  return loaded;
}

QString LinkKind(const DisplayEntry& entry) {
  // A display with no IP address is reached over a serial link.
  return entry.Ip.isEmpty() ? S("serial") : S("tcp");
}

// The path's parameters named in a pattern, in order.
QStringList PatternParameters(const QString& pattern) {
  // For example, "/api/v1/displays/{name}/slots/{n}" gives name, n.
  QStringList names;
  for (const QString& segment : pattern.split(QLatin1Char('/')))
    if (segment.startsWith(QLatin1Char('{')) && segment.endsWith(QLatin1Char('}')))
      names << segment.mid(1, segment.size() - 2);
  return names;
}

}  // namespace

HttpResponse ApiError(int status, const QString& reason) {
  HttpResponse response = JsonAnswer(QJsonDocument(QJsonObject{{S("error"), reason}}));
  response.Status = status;
  return response;
}

// Compares slash-separated segments one by one, so counts must match: a trailing slash adds an
// empty segment and the path misses. A braced segment captures a non-empty value:
// /api/v1/displays/hall/slots/3 gives {name: hall, n: 3}.
std::optional<QHash<QString, QString>> MatchRoute(const QString& pattern, const QString& path) {
  const QStringList want = pattern.split(QLatin1Char('/'));
  const QStringList have = path.split(QLatin1Char('/'));
  if (want.size() != have.size()) return std::nullopt;
  QHash<QString, QString> params;
  for (qsizetype i = 0; i < want.size(); ++i) {
    const QString& w = want[i];
    if (w.startsWith(QLatin1Char('{')) && w.endsWith(QLatin1Char('}'))) {
      if (have[i].isEmpty()) return std::nullopt;
      params.insert(w.mid(1, w.size() - 2), have[i]);
    } else if (w != have[i]) {
      return std::nullopt;
    }
  }
  return params;
}

ApiService::ApiService(QString configDir, std::function<std::map<int, quint64>()> statusCounts,
                       MailRelay* relay, DisplayArbiter* arbiter)
    : configDir_(std::move(configDir)),
      statusCounts_(std::move(statusCounts)),
      relay_(relay),
      operations_(configDir_, arbiter) {
  // Adapts a const handler that returns a response into the reply-callback form every route uses.
  const auto sync = [](HttpResponse (ApiService::*handler)(const ApiCall&) const,
                       const ApiService* self) {
    return
        [handler, self](const ApiCall& c, const HttpReply& reply) { reply((self->*handler)(c)); };
  };
  // Binds an operation kind to Run, which answers later through the reply it keeps.
  const auto run = [this](ApiOperationKind kind) {
    return [this, kind](const ApiCall& c, const HttpReply& reply) { Run(kind, c, reply); };
  };
  // Handle takes the first route whose pattern and method match.
  routes_ = {
      {"GET",
       S("/api/v1/displays"),
       S("The registered displays: name, serial, address, link (tcp, serial), health (online, "
         "offline, unknown), since, last_seen, reason (of the last failed probe), rtt_ms (of the "
         "last answered probe); the moments in UTC, null when none"),
       {},
       sync(&ApiService::Displays, this)},
      {"GET",
       S("/api/v1/displays/{name}/slots/{n}"),
       S("The stored message of a slot (0-31), the fields of show --json"),
       {},
       sync(&ApiService::Slot, this)},
      {"POST",
       S("/api/v1/send"),
       S("Sends a slot to displays: {displays, slot 1-31, message {option: value}, wait}"),
       {},
       run(ApiOperationKind::Send)},
      {"POST",
       S("/api/v1/remove"),
       S("Removes a slot (0-31) from displays: {displays, slot, wait}"),
       {},
       run(ApiOperationKind::Remove)},
      {"POST",
       S("/api/v1/send-all"),
       S("Sends every stored slot of the first display: {displays, wait}"),
       {},
       run(ApiOperationKind::SendAll)},
      {"POST",
       S("/api/v1/clear"),
       S("Erases all slots of displays: {displays, wait}"),
       {},
       run(ApiOperationKind::Clear)},
      {"POST",
       S("/api/v1/notify"),
       S("Puts a notification on the relay's stack as message 0: {text, displays (default: the "
         "selected displays), repeat 1-1000 or 0 until confirmed, sliding, sound}; 202 with its "
         "id, 503 when 19 mails and notifications are pending"),
       {},
       [this](const ApiCall& c, const HttpReply& reply) { reply(Notify(c)); }},
      {"GET",
       S("/api/v1/notifications"),
       S("The pending mails and notifications, newest (on view) first"),
       {},
       sync(&ApiService::Notifications, this)},
      {"POST",
       S("/api/v1/confirm"),
       S("Confirms the mail or notification on top, as the Confirm button: {result: confirmed, "
         "queued (after the running send) or nothing to confirm}"),
       {},
       [this](const ApiCall& c, const HttpReply& reply) { reply(Confirm(c)); }},
      {"GET",
       S("/api/v1/operations/{id}"),
       S("An operation's state and results"),
       {},
       sync(&ApiService::Operation, this)},
      {"GET",
       S("/api/v1/history"),
       S("The operations done on the displays, newest first"),
       {S("display"), S("since"), S("limit")},
       sync(&ApiService::History, this)},
      {"GET",
       S("/metrics"),
       S("Counters in the Prometheus text format"),
       {},
       sync(&ApiService::Metrics, this)},
      {"GET",
       S("/api/v1/openapi.json"),
       S("This document"),
       {},
       [this](const ApiCall&, const HttpReply& reply) {
         reply(JsonAnswer(QJsonDocument(OpenApi())));
       }},
  };
}

// A path whose pattern matches but whose method does not adds that route's method to allowed. If
// no route fits in full, a non-empty list gives 405 with an Allow header and an empty one gives
// 404: POST /api/v1/displays answers 405 "takes GET".
void ApiService::Handle(const HttpRequest& request, const HttpReply& reply) {
  QStringList allowed;
  for (const ApiRoute& route : routes_) {
    const std::optional<QHash<QString, QString>> params = MatchRoute(route.Pattern, request.Path);
    if (!params) continue;
    if (route.Method != request.Method) {
      allowed << QString::fromLatin1(route.Method);
      continue;
    }
    // Any query key a route does not list is refused, so a typo in ?limit= fails with 400 rather
    // than being ignored.
    for (auto it = request.Query.cbegin(); it != request.Query.cend(); ++it) {
      if (!route.QueryParameters.contains(it.key()))
        return reply(ApiError(400, S("unknown query parameter: %1").arg(it.key())));
    }
    // Only reached with a match, so *params holds the path's captures.
    return route.Handle(ApiCall{request, *params}, reply);
  }
  if (allowed.isEmpty()) return reply(ApiError(404, S("no such resource: %1").arg(request.Path)));
  HttpResponse response =
      ApiError(405, S("%1 takes %2").arg(request.Path, allowed.join(QStringLiteral(", "))));
  response.Headers.append({"Allow", allowed.join(QStringLiteral(", ")).toLatin1()});
  reply(response);
}

HttpResponse ApiService::Displays(const ApiCall&) const {
  const Loaded loaded = Load(configDir_);
  if (loaded.Error) return *loaded.Error;
  QJsonArray list;
  for (const DisplayEntry& entry : loaded.Registry.Entries()) {
    QJsonObject display{{S("name"), FromCodePage(entry.Name)},
                        {S("serial"), FromCodePage(entry.Serial)},
                        {S("address"), FromCodePage(entry.Ip)},
                        {S("link"), LinkKind(entry)}};
    // Without a health monitor a default DisplayHealth is used, so the health fields are present
    // for every display either way.
    const QJsonObject health =
        DisplayHealthJson(health_ ? health_->Health(entry.Name) : DisplayHealth{});
    // The health fields are merged into the same object as name, serial, address and link.
    for (auto it = health.begin(); it != health.end(); ++it) display.insert(it.key(), it.value());
    list.append(display);
  }
  return JsonAnswer(QJsonDocument(list));
}

HttpResponse ApiService::Slot(const ApiCall& call) const {
  // Only one or two digits pass, so "-1", "+3", "007" or an empty text become -1 and get a 400
  // before the file is read.
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,2}$"));
  const QString slotText = call.Params.value(S("n"));
  const int slot = digits.match(slotText).hasMatch() ? slotText.toInt() : -1;
  if (slot < 0 || slot > MessageSlotCount)
    return ApiError(
        400,
        S("the slot is a number from 0 to %1, not \"%2\"").arg(MessageSlotCount).arg(slotText));
  const Loaded loaded = Load(configDir_);
  if (loaded.Error) return *loaded.Error;
  const QString name = call.Params.value(S("name"));
  const QByteArray bytes = ToCodePage(name);
  // A name the code page cannot carry does not survive the round trip and is treated as unknown,
  // so no lossy conversion can match another display.
  const int index = FromCodePage(bytes) == name ? loaded.Registry.IndexOf(bytes) : -1;
  if (index < 0) return ApiError(404, S("unknown display: %1").arg(name));
  const SlotLoad load =
      LoadSlot(*loaded.Config, loaded.Registry.At(index).Name, slot, QTime::currentTime());
  // A slot that cannot be loaded is a server-side failure, not the client's.
  if (!load.Ok()) return ApiError(500, load.Error);
  return JsonAnswer(QJsonDocument(MessageRecordJson(load.Record, load.TimeStored)));
}

HttpResponse ApiService::History(const ApiCall& call) const {
  const QHash<QString, QString>& query = call.Request.Query;
  HistoryFilter filter;
  filter.Display = query.value(S("display"));
  // since must parse and limit must be a whole number from 1 to MaxHistoryQueryRows; limit=0 or
  // limit=abc answers 400. The display filter is passed as given.
  if (query.contains(S("since"))) {
    filter.Since = ParseHistoryTime(query.value(S("since")));
    if (!filter.Since)
      return ApiError(400, S("since takes an ISO-8601 date or time, such as 2026-03-01 or "
                             "2026-03-01T08:15:00Z"));
  }
  if (query.contains(S("limit"))) {
    bool ok = false;
    filter.Limit = query.value(S("limit")).toInt(&ok);
    if (!ok || filter.Limit < 1 || filter.Limit > MaxHistoryQueryRows)
      return ApiError(400, S("limit takes a number of rows, 1-%1").arg(MaxHistoryQueryRows));
  }
  // The history store is found beside ddata.ini; if it cannot be read the answer is 503.
  const ConfigStore config(ConfigFilePath(configDir_));
  const HistoryRows rows = HistoryStore::Beside(config)->Query(filter);
  if (rows.Error) return ApiError(503, *rows.Error);
  QJsonArray list;
  for (const HistoryEntry& entry : rows.Entries) list.append(HistoryEntryJson(entry));
  return JsonAnswer(QJsonDocument(list));
}

HttpResponse ApiService::Operation(const ApiCall& call) const {
  const QJsonObject operation = operations_.Find(call.Params.value(S("id")));
  // Find returns an empty object for an id that is unknown or no longer kept.
  if (operation.isEmpty())
    return ApiError(404, S("no such operation: %1").arg(call.Params.value(S("id"))));
  return JsonAnswer(QJsonDocument(operation));
}

HttpResponse ApiService::Notify(const ApiCall& call) {
  // Checks run in order: relay, body, ddata.ini, display names, what the displays can carry, then
  // room on the relay's stack.
  if (!relay_) return ApiError(503, S("notifications need the relay, which does not run here"));
  const ParsedNotifyRequest parsed = ParseNotifyRequest(call.Request.Body);
  if (!parsed.Ok()) return ApiError(400, parsed.Error);
  const NotifyRequest& request = parsed.Request;
  const Loaded loaded = Load(configDir_);
  if (loaded.Error) return *loaded.Error;
  // Served in registry order, as the window serves its checked displays.
  QList<QByteArray> wanted;
  // Without names in the body, the main window's selection is used. SelectedDisplayName yields an
  // empty name past the end, which stops the loop.
  if (request.Displays.isEmpty()) {
    const QByteArray selection = LoadSelectedDisplays(*loaded.Config);
    for (int k = 0; !SelectedDisplayName(selection, k).isEmpty(); ++k)
      wanted << SelectedDisplayName(selection, k);
  }
  for (const QString& name : request.Displays) {
    const QByteArray bytes = ToCodePage(name);
    // Explicit names must all be registered, or the request is refused before anything is queued.
    if (FromCodePage(bytes) != name || loaded.Registry.IndexOf(bytes) < 0)
      return ApiError(404, S("unknown display: %1").arg(name));
    wanted << bytes;
  }
  Notification notification;
  // The list follows registry order, not request order, and names missing from the registry drop
  // out: ["b", "a"] against a, b, c gives a, b.
  for (const DisplayEntry& entry : loaded.Registry.Entries())
    if (wanted.contains(entry.Name)) notification.Displays << entry.Name;
  if (notification.Displays.isEmpty())
    return ApiError(400, S("no \"displays\" given and none selected in the main window"));
  // The send route's own check of what a display can carry (its characters, and the length or
  // the rows of a sliding or a static text), so that both refuse alike rather than cut the text.
  MessageOptions text;
  text.Text = request.Text;
  text.Sliding = request.Sliding;
  try {
    (void)ApplyMessageOptions(NewMessageRecord(QTime::currentTime()), text, BuiltInDayNames());
  } catch (const MessageOptionError& error) {
    return ApiError(400, error.Reason());
  }
  notification.Text = request.Text;
  notification.Repeat = request.Repeat;
  notification.Sliding = request.Sliding;
  notification.Sound = request.Sound;
  notification.Source = ActorOf(call.Request);
  const quint64 id = relay_->Notify(notification);
  // Notify returns 0 when the stack is full; any other value is the id returned with 202.
  if (id == 0)
    return ApiError(503, S("%1 mails and notifications are pending: confirm one or wait until one "
                           "has finished")
                             .arg(MaxPendingMails));
  HttpResponse accepted = JsonAnswer(QJsonDocument(QJsonObject{{S("id"), QString::number(id)}}));
  accepted.Status = 202;
  return accepted;
}

HttpResponse ApiService::Notifications(const ApiCall&) const {
  return JsonAnswer(QJsonDocument(PendingJson()));
}

// Without a relay the list is empty rather than an error.
QJsonArray ApiService::PendingJson() const {
  QJsonArray list;
  if (!relay_) return list;
  bool onView = false;
  for (const PendingEntry& entry : relay_->PendingEntries()) {
    // The first entry on the stack is on the displays; those below wait to be resumed.
    const QString state = !entry.Shown                   ? S("queued")
                          : !std::exchange(onView, true) ? S("showing")
                                                         : S("waiting");
    QJsonArray displays;
    for (const QByteArray& name : entry.Displays) displays.append(FromCodePage(name));
    QJsonObject item{{S("id"), QString::number(entry.Id)},
                     {S("text"), entry.Text},
                     {S("displays"), displays},
                     {S("until_confirmed"), entry.UntilConfirmed},
                     {S("awaiting_confirmation"), entry.AwaitingConfirmation},
                     {S("state"), state},
                     {S("source"), entry.Source}};
    // repeats_left is left out for an entry repeated until confirmed.
    if (!entry.UntilConfirmed) item.insert(S("repeats_left"), entry.RepeatsLeft);
    list.append(item);
  }
  return list;
}

HttpResponse ApiService::Confirm(const ApiCall&) {
  if (!relay_) return ApiError(503, S("confirmations need the relay, which does not run here"));
  // ConfirmResultText names what the Confirm button did, such as confirmed, queued or nothing to
  // confirm.
  return JsonAnswer(
      QJsonDocument(QJsonObject{{S("result"), ConfirmResultText(relay_->ConfirmButtonClick())}}));
}

// The reply is answered exactly once: with 400 for a bad body, with Start's refusal status, with
// 202 at once when the client does not wait, or else from the done callback when the operation
// ends.
void ApiService::Run(ApiOperationKind kind, const ApiCall& call, const HttpReply& reply) {
  const ParsedOperationRequest parsed = ParseOperationRequest(call.Request.Body, kind);
  if (!parsed.Ok()) return reply(ApiError(400, parsed.Error));
  const bool wait = parsed.Request.Wait;
  const ApiOperations::Started started = operations_.Start(
      kind, parsed.Request, ActorOf(call.Request), [reply, wait](const QJsonObject& result) {
        if (!wait) return;
        // An operation that could not start when its turn came (ddata.ini locked elsewhere) is
        // answered with 503 and its error.
        if (result.value(S("state")) == S("refused"))
          return reply(ApiError(503, result.value(S("error")).toString()));
        reply(JsonAnswer(QJsonDocument(result)));
      });
  if (started.Status != 0) return reply(ApiError(started.Status, started.Error));
  if (!wait) {
    // The 202 body is the operation's JSON as it stands just after Start, with its id to poll.
    HttpResponse accepted = JsonAnswer(QJsonDocument(operations_.Find(started.Id)));
    accepted.Status = 202;
    reply(accepted);
  }
}

HttpResponse ApiService::Metrics(const ApiCall&) const {
  // Status counts come from the statusCounts_ callback, one line per HTTP status code.
  QByteArray text =
      "# HELP pannotar_http_requests_total HTTP requests answered, by status code.\n"
      "# TYPE pannotar_http_requests_total counter\n";
  // This request is answered after the counts are read: it shows in the next scrape.
  for (const auto& [status, count] : statusCounts_())
    text += "pannotar_http_requests_total{code=\"" + QByteArray::number(status) + "\"} " +
            QByteArray::number(count) + '\n';
  // Who ran them does not matter to whoever watches the displays: every face records in the one
  // history, so the window's and pannotarctl's operations count too.
  const ConfigStore config(ConfigFilePath(configDir_));
  // Only outcomes since startedAt_ are counted, so the counters start at zero with each service
  // run.
  const OutcomeCounts counts = HistoryStore::Beside(config)->CountOutcomes(startedAt_);
  text +=
      "# HELP pannotar_display_operations_total Operations on the displays since the service "
      "started, by operation, display and outcome.\n"
      "# TYPE pannotar_display_operations_total counter\n";
  // On a read error the metric's header still appears, followed by a comment line with the reason,
  // and the counts after it are those CountOutcomes still returned.
  if (counts.Error) text += "# the history could not be read: " + OneLine(*counts.Error) + '\n';
  for (const OutcomeCount& count : counts.Counts)
    text += "pannotar_display_operations_total{operation=\"" + LabelValue(count.Operation) +
            "\",display=\"" + LabelValue(count.Display) + "\",outcome=\"" +
            LabelValue(count.Outcome) + "\"} " + QByteArray::number(count.Count) + '\n';
  // The health gauges appear only with a health monitor and the pending gauge only with a relay.
  if (health_) text += HealthMetrics();
  if (relay_)
    text +=
        "# HELP pannotar_notifications_pending Mails and notifications on the relay's stack or "
        "waiting for it.\n"
        "# TYPE pannotar_notifications_pending gauge\n"
        "pannotar_notifications_pending " +
        QByteArray::number(relay_->PendingEntries().size()) + '\n';
  HttpResponse response;
  response.ContentType = "text/plain; version=0.0.4; charset=utf-8";
  response.Body = text;
  return response;
}

QByteArray ApiService::HealthMetrics() const {
  // pannotar_display_up is written only for the states online and offline; a display in any other
  // state has no line.
  QByteArray up =
      "# HELP pannotar_display_up Whether the display answered its last probe (1) or not (0); "
      "absent while unknown.\n"
      "# TYPE pannotar_display_up gauge\n";
  QByteArray seen =
      "# HELP pannotar_display_last_seen_timestamp_seconds When the display last answered a "
      "probe or acknowledged an operation.\n"
      "# TYPE pannotar_display_last_seen_timestamp_seconds gauge\n";
  const ConfigStore config(ConfigFilePath(configDir_));
  // The registry is loaded directly here, without the 503 check that Load performs.
  const DisplayRegistry registry = DisplayRegistry::Load(config);
  for (const DisplayEntry& entry : registry.Entries()) {
    const DisplayHealth health = health_->Health(entry.Name);
    const QByteArray label = "{display=\"" + LabelValue(FromCodePage(entry.Name)) + "\"} ";
    if (health.State == QLatin1String("online") || health.State == QLatin1String("offline"))
      up += "pannotar_display_up" + label + (health.State == QLatin1String("online") ? "1" : "0") +
            '\n';
    if (health.LastSeen.isValid())
      seen += "pannotar_display_last_seen_timestamp_seconds" + label +
              QByteArray::number(health.LastSeen.toMSecsSinceEpoch() / 1000.0, 'f', 3) + '\n';
  }
  return up + seen;
}

QJsonObject ApiService::OpenApi() const {
  // One response for every error status, pointing at the shared Error schema.
  const QJsonObject error{
      {S("description"), S("An error, with its reason")},
      {S("content"),
       QJsonObject{{S("application/json"),
                    QJsonObject{{S("schema"),
                                 QJsonObject{{S("$ref"), S("#/components/schemas/Error")}}}}}}}};
  QJsonObject paths;
  for (const ApiRoute& route : routes_) {
    QJsonArray parameters;
    // Path and query parameters are all typed as strings: path ones are required, query ones
    // optional.
    for (const QString& name : PatternParameters(route.Pattern))
      parameters.append(QJsonObject{{S("name"), name},
                                    {S("in"), S("path")},
                                    {S("required"), true},
                                    {S("schema"), QJsonObject{{S("type"), S("string")}}}});
    for (const QString& name : route.QueryParameters)
      parameters.append(QJsonObject{{S("name"), name},
                                    {S("in"), S("query")},
                                    {S("required"), false},
                                    {S("schema"), QJsonObject{{S("type"), S("string")}}}});
    // Each route lists the same set of statuses, whether or not it can return each one.
    const QJsonObject responses{{S("200"), QJsonObject{{S("description"), S("Success")}}},
                                {S("202"), QJsonObject{{S("description"), S("Accepted")}}},
                                {S("400"), error},
                                {S("401"), error},
                                {S("404"), error},
                                {S("413"), error},
                                {S("429"), error},
                                {S("503"), error}};
    QJsonObject operation{{S("summary"), route.Summary}, {S("responses"), responses}};
    if (!parameters.isEmpty()) operation.insert(S("parameters"), parameters);
    // Routes with the same pattern merge into one path item keyed by the lower-case method.
    QJsonObject path = paths.value(route.Pattern).toObject();
    path.insert(QString::fromLatin1(route.Method).toLower(), operation);
    paths.insert(route.Pattern, path);
  }
  return QJsonObject{
      {S("openapi"), S("3.0.3")},
      {S("info"), QJsonObject{{S("title"), S("Pannotar service")}, {S("version"), S("1")}}},
      {S("paths"), paths},
      {S("security"), QJsonArray{QJsonObject{{S("bearer"), QJsonArray{}}}}},
      {S("components"),
       QJsonObject{
           {S("securitySchemes"),
            QJsonObject{
                {S("bearer"), QJsonObject{{S("type"), S("http")}, {S("scheme"), S("bearer")}}}}},
           {S("schemas"),
            QJsonObject{{S("Error"),
                         QJsonObject{{S("type"), S("object")},
                                     {S("properties"),
                                      QJsonObject{{S("error"),
                                                   QJsonObject{{S("type"), S("string")}}}}}}}}}}},
  };
}

}  // namespace pannotar
