// settings show|set|send|refresh and net show|refresh|set|search: a display's clock settings and
// its network settings from the command line, on the same transactions as the settings dialog.

#include "cli/cli_settings_commands.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include "cli/await_result.h"
#include "cli/cli_error.h"
#include "cli/cli_support.h"
#include "cli/stop_signals.h"
#include "config/display_settings_store.h"
#include "config/udp_settings.h"
#include "model/clock_date.h"
#include "model/codepage.h"
#include "model/network_addresses.h"
#include "transactions/network_transactions.h"

namespace pannotar {

namespace {

// display add|set
const QStringList RegistryOptions = {"--serial", "--ip"};
// settings set
const QStringList ClockOptions = {"--brightness",        "--language",       "--time-format",
                                  "--summer-offset",     "--winter-offset",  "--dst-start",
                                  "--dst-start-weekday", "--dst-start-time", "--dst-end",
                                  "--dst-end-weekday",   "--dst-end-time"};
// net set
const QStringList NetOptions = {"--dhcp", "--ip",      "--mask",        "--gateway",
                                "--ntp",  "--stratum", "--ntp-interval"};
// --window and --json sit outside the three option lists, so each command that accepts them names
// them in its own CheckOptions call. IsSettingsCommandOption adds --window on top of the lists but
// not --json.
const QString WindowOption = QStringLiteral("--window");
const QString JsonOption = QStringLiteral("--json");

// This bounds the comma list given to --ntp and is also the number of server fields written. Slots
// without a server are set to 0.0.0.0.
constexpr int MaxNtpServers = 3;
// A search longer than this is a typing mistake, not a network that slow.
constexpr int MaxSearchWindowMs = 60000;

// Accepts an optional sign and at most nine digits, so toInt cannot overflow int before the
// inclusive range check. For example, "07" gives 7, while " 2", "1e3" and a ten-digit number all
// fail. Any failure throws a UsageError naming the option and its range.
int IntegerValue(const QString& option, const QString& text, int low, int high) {
  static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]{1,9}$"));
  if (integer.match(text).hasMatch()) {
    const int value = text.toInt();
    if (value >= low && value <= high) return value;
  }
  throw UsageError(
      QStringLiteral("%1 must be %2-%3, not \"%4\"").arg(option).arg(low).arg(high).arg(text));
}

// ±H:MM. The display takes the hours signed and the minutes without a sign, so -0:30 cannot be
// told to it.
void OffsetValue(const QString& option, const QString& text, int& hours, int& minutes) {
  // The hour sign, 1–2 hour digits and optional two minute digits are captured apart. "+2" gives
  // hours 2 and minutes 0, and "-1:30" gives hours -1 and minutes 30. Only the shape is checked
  // here; the settings as a whole are checked after all options are applied.
  static const QRegularExpression offset(QStringLiteral("^([+-]?)([0-9]{1,2})(?::([0-9]{2}))?$"));
  const QRegularExpressionMatch m = offset.match(text);
  if (!m.hasMatch())
    throw UsageError(QStringLiteral("%1 must be ±H:MM, not \"%2\"").arg(option, text));
  const int h = m.captured(2).toInt();
  const int mm = m.captured(3).toInt();
  // "-0:30" would lose its sign once the hours become 0, so it is refused. "-0" and "-0:00" pass
  // as zero.
  if (m.captured(1) == QLatin1String("-") && h == 0 && mm > 0)
    throw UsageError(
        QStringLiteral("%1 %2 cannot be set: the hours carry the sign").arg(option, text));
  // Both outputs are written only after every check has passed, so a thrown error leaves the
  // caller's hours and minutes unchanged.
  hours = m.captured(1) == QLatin1String("-") ? -h : h;
  minutes = mm;
}

// DD.MM (every year) or DD.MM.YY (that year only), by the rule the settings page follows.
void DateValue(const QString& option, const QString& text, ClockChange& change) {
  // ParseClockDate gives either a date or an error text. For an every-year date, Year is not
  // touched and keeps whatever the change already held.
  const ClockDateParse parse = ParseClockDate(text);
  if (!parse.Date) throw UsageError(QStringLiteral("%1 %2: %3").arg(option, text, parse.Error));
  change.Day = parse.Date->Day;
  change.Month = parse.Date->Month;
  change.EveryYear = parse.Date->EveryYear;
  if (!change.EveryYear) change.Year = parse.Date->Year;
}

void TimeValue(const QString& option, const QString& text, ClockChange& change) {
  // The seconds are optional. An absent capture is an empty string, and toInt turns it into 0, so
  // "2:00" sets 02:00:00. Only the shape is checked here.
  static const QRegularExpression time(QStringLiteral("^([0-9]{1,2}):([0-9]{2})(?::([0-9]{2}))?$"));
  const QRegularExpressionMatch m = time.match(text);
  if (!m.hasMatch())
    throw UsageError(QStringLiteral("%1 must be HH:MM:SS, not \"%2\"").arg(option, text));
  change.Hour = m.captured(1).toInt();
  change.Minute = m.captured(2).toInt();
  change.Second = m.captured(3).toInt();
}

// Only the options actually given overwrite fields of `s`. Any bad value throws partway through
// and leaves `s` half changed. That is harmless because SettingsSet stores nothing unless every
// step succeeds.
void ApplyClockOptions(const Invocation& inv, DisplaySettings& s) {
  const auto given = [&inv](const char* option) { return inv.Values.contains(option); };
  const auto value = [&inv](const char* option) { return inv.Values.value(option); };
  if (given("--brightness"))
    s.Brightness =
        IntegerValue("--brightness", value("--brightness"), MinBrightness, MaxBrightness);
  if (given("--language"))
    s.Language = IntegerValue("--language", value("--language"), 0, MaxDisplayLanguage);
  if (given("--time-format"))
    s.TimeFormat = IntegerValue("--time-format", value("--time-format"), 0, MaxTimeFormat);
  if (given("--summer-offset"))
    OffsetValue("--summer-offset", value("--summer-offset"), s.SummerOffsetHours,
                s.SummerOffsetMinutes);
  if (given("--winter-offset"))
    OffsetValue("--winter-offset", value("--winter-offset"), s.WinterOffsetHours,
                s.WinterOffsetMinutes);
  // --dst-start edits the WinterToSummer change and --dst-end edits SummerToWinter. The weekday
  // and time options are these prefixes plus a suffix, for example "--dst-end-time", so they must
  // match the names in ClockOptions.
  const std::pair<const char*, ClockChange*> rules[] = {{"--dst-start", &s.WinterToSummer},
                                                        {"--dst-end", &s.SummerToWinter}};
  for (const auto& [prefix, change] : rules) {
    const QString date = QLatin1String(prefix);
    const QString weekday = date + QStringLiteral("-weekday");
    const QString time = date + QStringLiteral("-time");
    if (inv.Values.contains(date)) DateValue(date, inv.Values.value(date), *change);
    if (inv.Values.contains(weekday))
      change->Weekday = IntegerValue(weekday, inv.Values.value(weekday), FirstWeekday, LastWeekday);
    if (inv.Values.contains(time)) TimeValue(time, inv.Values.value(time), *change);
  }
}

// Values flagged Integer become JSON numbers through toInt; text that is not a number becomes 0.
// All other values are decoded from the code page into strings. If a key repeats, the later value
// replaces the earlier one.
QJsonObject ValuesJson(const QList<StoredValue>& values) {
  QJsonObject object;
  for (const StoredValue& v : values) {
    const QString key = QString::fromLatin1(v.Key);
    if (v.Integer)
      object.insert(key, v.Text.toInt());
    else
      object.insert(key, FromCodePage(v.Text));
  }
  return object;
}

// The plain form prints one KEY=value line per stored value, in list order. The --json form prints
// them as one object instead.
void PrintValues(const Invocation& inv, const QList<StoredValue>& values) {
  if (inv.Json) {
    PrintOut(Json(QJsonDocument(ValuesJson(values))));
    return;
  }
  for (const StoredValue& v : values)
    PrintOut(QString::fromLatin1(v.Key) + QLatin1Char('=') + FromCodePage(v.Text) +
             QLatin1Char('\n'));
}

// Refuses settings that loaded with any problem, so set and send never act on them. show goes
// through LoadDisplaySettings directly and only warns.
DisplaySettings LoadUsableSettings(const Environment& env, const QByteArray& name) {
  const DisplaySettingsLoad load = LoadDisplaySettings(*env.Config, name);
  if (!load.Ok())
    throw UsageError(QStringLiteral("the stored settings of %1 cannot be used: %2")
                         .arg(FromCodePage(name), load.Problems.join(QStringLiteral("; "))));
  return load.Settings;
}

// Each load problem goes to standard error as a warning. The values are printed anyway and the
// exit status stays OK.
int SettingsShow(const Invocation& inv, const Environment& env, const QByteArray& name) {
  CheckOptions(inv, {JsonOption});
  const DisplaySettingsLoad load = LoadDisplaySettings(*env.Config, name);
  for (const QString& problem : load.Problems)
    PrintErr(QStringLiteral("warning: ") + problem + '\n');
  PrintValues(inv, DisplaySettingsValues(load.Settings));
  return ExitOk;
}

// CheckOptions has already limited Values to the clock options, so an empty map means no clock
// option was given. Loading, applying, checking the whole result and then saving, in that order,
// lets CheckDisplaySettings judge the stored and new values together. It also means nothing is
// saved when any option or the combined check fails.
int SettingsSet(const Invocation& inv, const Environment& env, const QByteArray& name) {
  CheckOptions(inv, ClockOptions);
  if (inv.Values.isEmpty()) throw UsageError(QStringLiteral("settings set needs an option"));
  DisplaySettings settings = LoadUsableSettings(env, name);
  ApplyClockOptions(inv, settings);
  const QStringList problems = CheckDisplaySettings(settings);
  if (!problems.isEmpty()) throw UsageError(problems.join(QStringLiteral("; ")));
  SaveDisplaySettings(*env.Config, name, settings);
  PrintResult(name, QStringLiteral("settings stored"));
  return ExitOk;
}

// For send, the settings are loaded only so that unusable settings throw before any link is
// opened. The loaded value itself is discarded.
int SettingsExchange(const Invocation& inv, const Environment& env, const QByteArray& name,
                     bool send) {
  CheckOptions(inv, {});
  if (send) LoadUsableSettings(env, name);
  TransactionRun run(env, inv, {name});
  // SIGINT and SIGTERM cancel the exchange before the display is asked.
  StopSignals stop;
  // The stop handler is tied to the transactions object and cancels the exchange in progress. That
  // exchange then ends with the Cancelled outcome.
  stop.OnStop(run.Transactions.get(), [&run] { run.Transactions->Cancel(); });
  // AwaitResult starts the transaction and blocks until `done` delivers its result.
  const SettingsResult result =
      AwaitResult<SettingsResult>([&](const std::function<void(const SettingsResult&)>& done) {
        if (send)
          run.Transactions->SendDisplaySettings(name, done);
        else
          run.Transactions->RefreshDisplaySettings(name, {}, done);
      });
  QString text;
  bool ok = false;
  // Only Sent and Received count as success. Every other outcome prints its reason and leads to
  // ExitDisplayFailed.
  switch (result.Outcome) {
    case SettingsOutcome::Sent:
      ok = true;
      text = QStringLiteral("sent");
      break;
    case SettingsOutcome::Received:
      ok = true;
      text = QStringLiteral("received");
      break;
    case SettingsOutcome::NoValidAnswer:
      text = QStringLiteral("no valid answer");
      break;
    case SettingsOutcome::LinkFailed:
      text = QStringLiteral("link failed: ") + result.Detail;
      break;
    case SettingsOutcome::InvalidSettings:
      text = QStringLiteral("not sent: ") + result.Detail;
      break;
    case SettingsOutcome::NoDisplay:
      text = QStringLiteral("not served");
      break;
    case SettingsOutcome::Cancelled:
      text = QStringLiteral("cancelled");
      break;
  }
  PrintResult(name, text);
  // A successful outcome still fails the command if the reporter showed an error during the run.
  return ok && !run.Reporter.ErrorShown() ? ExitOk : ExitDisplayFailed;
}

// Operand 0 is the subcommand and operand 1 the display. The subcommand is checked against the
// list before CheckOperands, so its error names the four subcommands.
int CommandSettings(const Invocation& inv) {
  const QString sub = inv.Operands.value(0);
  static const QStringList subcommands = {"show", "set", "send", "refresh"};
  if (!subcommands.contains(sub))
    throw UsageError(QStringLiteral("settings needs show, set, send or refresh"));
  CheckOperands(inv, sub + QStringLiteral(" DISPLAY"));
  const Environment env = LoadEnvironment(inv);
  const QByteArray name = ResolveOneDisplay(env, inv.Operands[1]);
  if (sub == QLatin1String("show")) return SettingsShow(inv, env, name);
  if (sub == QLatin1String("set")) return SettingsSet(inv, env, name);
  return SettingsExchange(inv, env, name, sub == QLatin1String("send"));
}

// The stored UDP settings with the command line's on top.
UdpSettings UdpSettingsFor(const Invocation& inv, const Environment& env) {
  const UdpSettingsLoad load = LoadUdpSettings(*env.Config);
  const bool allGiven = !inv.BroadcastAddress.isEmpty() && !inv.UdpPorts.isEmpty();
  if (!load.Ok() && !allGiven) throw UsageError(load.Error);
  UdpSettings settings = load.Settings;
  if (!inv.BroadcastAddress.isEmpty())
    settings.BroadcastAddress = DottedAddress(QStringLiteral("--broadcast"), inv.BroadcastAddress);
  if (!inv.UdpPorts.isEmpty()) {
    static const QRegularExpression ports(QStringLiteral("^([0-9]{1,5}):([0-9]{1,5})$"));
    const QRegularExpressionMatch m = ports.match(inv.UdpPorts);
    if (!m.hasMatch())
      throw UsageError(
          QStringLiteral("--udp-ports must be LOCAL:REMOTE, not \"%1\"").arg(inv.UdpPorts));
    settings.LocalPort = m.captured(1).toInt();
    settings.RemotePort = m.captured(2).toInt();
  }
  if (const QString problem = CheckUdpSettings(settings); !problem.isEmpty())
    throw UsageError(problem);
  return settings;
}

// Reporter is declared before Network, so it is built first and Network can be handed a live
// reference. Swapping the two members would give Network an unconstructed reporter. The
// constructor applies the UDP settings, so their usage errors are thrown before any exchange
// starts.
struct NetworkRun {
  NetworkRun(const Environment& env, const Invocation& inv)
      : Reporter(inv.Verbose, StandardErrorIsTerminal()),
        Network(Reporter, *env.Config, &env.Language) {
    Network.SetUdpSettings(UdpSettingsFor(inv, env));
  }
  CommandReporter Reporter;
  NetworkTransactions Network;

  // Runs one exchange to its end; SIGINT and SIGTERM cancel it.
  template <typename Result>
  Result Await(const std::function<void(std::function<void(const Result&)>)>& start) {
    // The stop action passed to AwaitResult is Network.Cancel. A signal therefore ends the
    // exchange with its Cancelled outcome rather than leaving the wait hanging.
    return AwaitResult<Result>(start, [this] { Network.Cancel(); });
  }
};

StoredNetworkSettings NetworkPage(const Invocation& inv, StoredNetworkSettings s) {
  if (inv.Values.contains("--dhcp")) {
    const QString dhcp = inv.Values.value("--dhcp");
    if (dhcp != QLatin1String("on") && dhcp != QLatin1String("off"))
      throw UsageError(QStringLiteral("--dhcp must be on or off, not \"%1\"").arg(dhcp));
    s.Dhcp = dhcp == QLatin1String("on");
  }
  const std::pair<const char*, QByteArray*> addresses[] = {
      {"--ip", &s.Ip}, {"--mask", &s.Mask}, {"--gateway", &s.Gateway}};
  for (const auto& [option, field] : addresses) {
    if (inv.Values.contains(option))
      *field = DottedAddress(QLatin1String(option), inv.Values.value(option));
  }
  if (inv.Values.contains("--ntp")) {
    const QStringList servers = inv.Values.value("--ntp").split(QLatin1Char(','));
    if (servers.size() > MaxNtpServers)
      throw UsageError(QStringLiteral("--ntp takes at most %1 servers").arg(MaxNtpServers));
    QByteArray* fields[] = {&s.Ntp1, &s.Ntp2, &s.Ntp3};
    for (int i = 0; i < MaxNtpServers; ++i)
      *fields[i] = i < servers.size() ? DottedAddress(QStringLiteral("--ntp"), servers[i])
                                      : QByteArray("0.0.0.0");
  }
  if (inv.Values.contains("--stratum"))
    s.Stratum =
        IntegerValue("--stratum", inv.Values.value("--stratum"), MinNtpStratum, MaxNtpStratum);
  if (inv.Values.contains("--ntp-interval"))
    s.NtpInterval =
        IntegerValue("--ntp-interval", inv.Values.value("--ntp-interval"), 0, MaxNtpInterval);
  return s;
}

// Decodes a display's field from the code page and strips surrounding whitespace before it is
// printed.
QString Trimmed(const QByteArray& field) {
  return FromCodePage(field).trimmed();
}

// One answer can report several displays. Each is printed as added when it is new to the registry
// and as refreshed otherwise.
int NetRefresh(const Invocation& inv, const Environment& env, const QByteArray& name) {
  NetworkRun run(env, inv);
  const NetworkResult result = run.Await<NetworkResult>(
      [&](auto done) { run.Network.RefreshNetworkSettings(name, std::move(done)); });
  switch (result.Outcome) {
    case NetworkOutcome::Answered:
      for (const ReportedDisplay& d : result.Reported)
        PrintResult(d.Name, d.New ? QStringLiteral("added") : QStringLiteral("refreshed"));
      // Even an answered refresh fails when the reporter showed an error on the way.
      return run.Reporter.ErrorShown() ? ExitDisplayFailed : ExitOk;
    case NetworkOutcome::LinkFailed:
      PrintResult(name, QStringLiteral("link failed: ") + result.Detail);
      break;
    case NetworkOutcome::Cancelled:
      PrintResult(name, QStringLiteral("cancelled"));
      return ExitCancelled;
    // Every outcome not named above is reported as not responding.
    default:
      PrintResult(name, QStringLiteral("not responding"));
      break;
  }
  return ExitDisplayFailed;
}

// The merged page is converted only to validate it. Invalid input therefore throws before the UDP
// settings are loaded and before anything is sent.
int NetSet(const Invocation& inv, const Environment& env, const QByteArray& name) {
  const StoredNetworkSettings page = NetworkPage(inv, LoadNetworkSettings(*env.Config, name));
  if (const NetworkSettingsConversion c = ToNetworkSettings(page); !c.Ok())
    throw UsageError(c.Error);
  NetworkRun run(env, inv);
  const NetworkResult result = run.Await<NetworkResult>(
      [&](auto done) { run.Network.SendNetworkSettings(name, page, std::move(done)); });
  switch (result.Outcome) {
    case NetworkOutcome::Accepted:
      PrintResult(name, QStringLiteral("accepted"));
      return run.Reporter.ErrorShown() ? ExitDisplayFailed : ExitOk;
    // The transaction itself has already reported the reason, so only the usage exit status is
    // returned.
    case NetworkOutcome::Invalid:
      // msg05, msg06 or an unknown MAC: shown by the transaction, nothing sent.
      return ExitUsage;
    case NetworkOutcome::LinkFailed:
      PrintResult(name, QStringLiteral("link failed: ") + result.Detail);
      break;
    case NetworkOutcome::Cancelled:
      // Stopped before the display answered: nothing was stored.
      PrintResult(name, QStringLiteral("cancelled"));
      return ExitCancelled;
    default:
      PrintResult(name, QStringLiteral("not responding"));
      break;
  }
  return ExitDisplayFailed;
}

// The window defaults to the transaction's minimum and may range from that minimum to
// MaxSearchWindowMs. The only operand allowed is "search".
int NetSearch(const Invocation& inv) {
  CheckOptions(inv, {WindowOption, JsonOption});
  CheckOperands(inv, QStringLiteral("search"));
  const int window = inv.Values.contains(WindowOption)
                         ? IntegerValue(WindowOption, inv.Values.value(WindowOption),
                                        NetworkTransactions::MinSearchWindowMs, MaxSearchWindowMs)
                         : NetworkTransactions::MinSearchWindowMs;
  const Environment env = LoadEnvironment(inv);
  NetworkRun run(env, inv);
  const SearchResult result = run.Await<SearchResult>(
      [&](auto done) { run.Network.SearchDisplays(window, std::move(done)); });
  // A link failure prints only its detail, with no list and no tally.
  if (result.LinkFailed) {
    PrintErr(QStringLiteral("pannotarctl: ") + result.Detail + QLatin1Char('\n'));
    return ExitDisplayFailed;
  }
  // Both forms list every display that replied. A cancelled search still prints what it found
  // before returning ExitCancelled.
  if (inv.Json) {
    QJsonArray displays;
    for (const ReportedDisplay& d : result.Found) {
      displays.append(QJsonObject{{"name", FromCodePage(d.Name)},
                                  {"serial", QString::fromLatin1(d.Serial)},
                                  {"ip", QString::fromLatin1(d.Ip)},
                                  {"mac", QString::fromLatin1(d.Mac)},
                                  {"type", Trimmed(d.Type)},
                                  {"new", d.New}});
    }
    QJsonObject report{
        {"replies", result.Replies}, {"new", result.NewDisplays}, {"displays", displays}};
    if (result.Cancelled) report.insert(QStringLiteral("cancelled"), true);
    PrintOut(Json(QJsonDocument(report)));
  } else {
    for (const ReportedDisplay& d : result.Found) {
      PrintOut(QStringList{QString::fromLatin1(d.Serial), QString::fromLatin1(d.Ip),
                           QString::fromLatin1(d.Mac), Trimmed(d.Type),
                           d.New ? QStringLiteral("new") : QStringLiteral("known"),
                           FromCodePage(d.Name)}
                   .join(QLatin1Char('\t')) +
               QLatin1Char('\n'));
    }
    // The tally line reads "1 reply, 0 new" for a single reply and "3 replies, 1 new" otherwise.
    PrintOut(QStringLiteral("%1 %2, %3 new\n")
                 .arg(result.Replies)
                 .arg(result.Replies == 1 ? QStringLiteral("reply") : QStringLiteral("replies"))
                 .arg(result.NewDisplays));
  }
  if (result.Cancelled) {
    // The displays listed answered before the stop and are registered; others may not have.
    PrintErr(QStringLiteral("pannotarctl: search cancelled before its window ended\n"));
    return ExitCancelled;
  }
  return run.Reporter.ErrorShown() ? ExitDisplayFailed : ExitOk;
}

// search is handled first because it takes no DISPLAY operand. show allows only --json, set allows
// the net options, and refresh allows none.
int CommandNet(const Invocation& inv) {
  const QString sub = inv.Operands.value(0);
  if (sub == QLatin1String("search")) return NetSearch(inv);
  static const QStringList subcommands = {"show", "refresh", "set"};
  if (!subcommands.contains(sub))
    throw UsageError(QStringLiteral("net needs show, refresh, set or search"));
  CheckOperands(inv, sub + QStringLiteral(" DISPLAY"));
  if (sub == QLatin1String("show"))
    CheckOptions(inv, {JsonOption});
  else
    CheckOptions(inv, sub == QLatin1String("set") ? NetOptions : QStringList());
  const Environment env = LoadEnvironment(inv);
  const QByteArray name = ResolveOneDisplay(env, inv.Operands[1]);
  if (sub == QLatin1String("show")) {
    PrintValues(inv, NetworkSettingsValues(LoadNetworkSettings(*env.Config, name)));
    return ExitOk;
  }
  if (sub == QLatin1String("refresh")) return NetRefresh(inv, env, name);
  return NetSet(inv, env, name);
}

}  // namespace

// --ip appears in both RegistryOptions and NetOptions, so one name serves display add|set and net
// set.
bool IsSettingsCommandOption(const QString& option) {
  return RegistryOptions.contains(option) || ClockOptions.contains(option) ||
         NetOptions.contains(option) || option == WindowOption;
}

QString SettingsCommandsUsage() {
  return QStringLiteral(
      "  display add NAME [--serial HEX] [--ip ADDR]\n"
      "                                register a display (serial 00000000 unless given; no\n"
      "                                --ip: a serial display)\n"
      "  display rename OLD NEW        rename a display; its settings and messages move along\n"
      "  display remove NAME           remove a display with everything stored for it\n"
      "  display set NAME [--serial HEX] [--ip ADDR]\n"
      "                                change a display's serial or TCP address (\"\" for none)\n"
      "  copy FROM TO                  copy everything stored for FROM onto TO, which keeps its\n"
      "                                own serial and addresses\n"
      "  settings show DISPLAY [--json]\n"
      "                                a display's stored clock settings\n"
      "  settings set DISPLAY [--brightness 1-3] [--language N] [--time-format 0|1]\n"
      "               [--summer-offset ±H:MM] [--winter-offset ±H:MM]\n"
      "               [--dst-start DD.MM|DD.MM.YY] [--dst-start-weekday 1-7]\n"
      "               [--dst-start-time HH:MM:SS] [--dst-end ...] [--dst-end-weekday ...]\n"
      "               [--dst-end-time ...]\n"
      "                                store clock settings (weekday 1 Monday .. 7 Sunday;\n"
      "                                a date without a year repeats every year)\n"
      "  settings send DISPLAY         send the stored clock settings to the display\n"
      "  settings refresh DISPLAY      read the display's clock settings into the store\n"
      "  net show DISPLAY [--json]     a display's stored network settings and information\n"
      "  net refresh DISPLAY           ask a networked display for its settings (UDP)\n"
      "  net set DISPLAY [--dhcp on|off] [--ip A] [--mask M] [--gateway G]\n"
      "          [--ntp A[,B[,C]]] [--stratum 1-15] [--ntp-interval S]\n"
      "                                send network settings (others as stored); stored when\n"
      "                                the display accepts them\n"
      "  net search [--window MS] [--json]\n"
      "                                find networked displays (window 500 ms or more) and\n"
      "                                register them\n");
}

// The display and copy commands are handled elsewhere. This dispatch only routes to them.
std::optional<int> RunSettingsCommand(const Invocation& inv) {
  if (inv.Command == QLatin1String("display")) return CommandDisplay(inv);
  if (inv.Command == QLatin1String("copy")) return CommandCopy(inv);
  if (inv.Command == QLatin1String("settings")) return CommandSettings(inv);
  if (inv.Command == QLatin1String("net")) return CommandNet(inv);
  return std::nullopt;
}

}  // namespace pannotar
