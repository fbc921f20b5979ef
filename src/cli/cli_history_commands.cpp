/*
 * Serves the history command: it checks the options and builds a HistoryFilter from --display,
 * --since and --limit. It then queries the history store that sits beside the configuration file
 * and prints the rows, either as one JSON array or as tab-separated lines. A bad option value, a
 * missing configuration folder or a query error each ends as a UsageError, so the exit status is
 * ExitUsage rather than a display failure. The helpers at the bottom tell the parser which options
 * take a value and route only the history command here.
 */
#include "cli/cli_history_commands.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/cli_error.h"
#include "cli/cli_support.h"
#include "cli/terminal_reporter.h"
#include "config/config_location.h"
#include "config/config_store.h"
#include "history/history_store.h"

namespace pannotar {

namespace {

// Rows shown when --limit is absent; the usage text quotes the same 100.
constexpr int DefaultLimit = 100;

// A field of a tab-separated line: tabs, line breaks and other control characters escaped, so that
// one row stays one line.
QString Field(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c == QLatin1Char('\n'))
      out += QLatin1String("\\n");
    else if (c == QLatin1Char('\t'))
      out += QLatin1String("\\t");
    else if (c == QLatin1Char('\\'))
      out += QLatin1String("\\\\");
    else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
      out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    else
      out += c;
  }
  return out;
}

int CommandHistory(const Invocation& inv) {
  CheckOptions(inv, {"--display", "--since", "--limit", "--json"});
  CheckOperands(inv, {});
  HistoryFilter filter;
  filter.Display = inv.Values.value(QStringLiteral("--display"));
  // --since is checked only when it is given. A value that does not parse leaves Since empty, and
  // that becomes a usage error quoting the accepted forms.
  if (inv.Values.contains(QStringLiteral("--since"))) {
    filter.Since = ParseHistoryTime(inv.Values.value(QStringLiteral("--since")));
    if (!filter.Since)
      throw UsageError(
          QStringLiteral("--since takes an ISO-8601 date or time, such as 2026-03-01 "
                         "or 2026-03-01T08:15:00Z"));
  }
  // The default is set first, so an absent --limit still caps the query. A given value must parse
  // as an integer from 1 to MaxHistoryQueryRows, so "0", "-5" and "ten" are all refused.
  filter.Limit = DefaultLimit;
  if (inv.Values.contains(QStringLiteral("--limit"))) {
    bool ok = false;
    filter.Limit = inv.Values.value(QStringLiteral("--limit")).toInt(&ok);
    if (!ok || filter.Limit < 1 || filter.Limit > MaxHistoryQueryRows)
      throw UsageError(
          QStringLiteral("--limit takes a number of rows, 1-%1").arg(MaxHistoryQueryRows));
  }
  // An empty ConfigDir skips this check; a folder that is given must exist as a directory.
  if (!inv.ConfigDir.isEmpty() && !QFileInfo(inv.ConfigDir).isDir())
    throw UsageError(QStringLiteral("configuration folder not found: %1").arg(inv.ConfigDir));
  const ConfigStore config(ConfigFilePath(inv.ConfigDir));
  const HistoryRows rows = HistoryStore::Beside(config)->Query(filter);
  // A failed query is reported as a usage error with the store's own reason.
  if (rows.Error) throw UsageError(*rows.Error);

  if (inv.Json) {
    QJsonArray list;
    for (const HistoryEntry& entry : rows.Entries) list.append(HistoryEntryJson(entry));
    PrintOut(Json(QJsonDocument(list)));
    return ExitOk;
  }
  for (const HistoryEntry& entry : rows.Entries) {
    // There are six columns: the time, the actor, the operation, the slot ("-" when the entry has
    // none), the targets and the text. Every free-text column goes through Field, so each entry
    // stays on one line.
    const QStringList fields = {HistoryTimeText(entry.Time),
                                Field(entry.Actor),
                                Field(entry.Operation),
                                entry.Slot ? QString::number(*entry.Slot) : QStringLiteral("-"),
                                Field(TargetsText(entry)),
                                Field(entry.Text)};
    PrintOut(fields.join(QLatin1Char('\t')) + QLatin1Char('\n'));
  }
  return ExitOk;
}

}  // namespace

bool IsHistoryCommandOption(const QString& option) {
  return HistoryOptionTakesValue(option);
}

bool HistoryOptionTakesValue(const QString& option) {
  return option == QLatin1String("--display") || option == QLatin1String("--since") ||
         option == QLatin1String("--limit");
}

QString HistoryCommandsUsage() {
  return QStringLiteral(
      "  history [--display NAME] [--since ISO-8601] [--limit N] [--json]\n"
      "                                the operations done on the displays, newest first\n"
      "                                (default the last 100): time (UTC), who, what, slot,\n"
      "                                each display's outcome, the message text\n");
}

std::optional<int> RunHistoryCommand(const Invocation& inv) {
  // With Help set, or for any other command, nothing runs here and the caller gets no status.
  if (inv.Help || inv.Command != QLatin1String("history")) return std::nullopt;
  return CommandHistory(inv);
}

}  // namespace pannotar
