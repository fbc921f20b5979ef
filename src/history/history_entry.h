#pragma once

#include <optional>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace pannotar {

// Who ran an operation: the window, pannotarctl, the service, the mail relay, an API token
// ("api:" followed by the token's name), the MQTT bridge or the health checks.
namespace actors {
inline constexpr char Window[] = "window";
inline constexpr char Cli[] = "cli";
inline constexpr char Service[] = "service";
inline constexpr char Relay[] = "relay";
inline constexpr char Health[] = "health";
inline constexpr char Mqtt[] = "mqtt";
inline constexpr char ApiPrefix[] = "api:";
}  // namespace actors

// What was done. Free text in the database, so that a newer program's operations read back in an
// older one; these are the names the program itself writes.
namespace operations {
inline constexpr char Send[] = "send";
inline constexpr char Remove[] = "remove";
inline constexpr char SendAll[] = "send-all";
inline constexpr char Clear[] = "clear";
inline constexpr char Readback[] = "readback";
inline constexpr char SettingsSend[] = "settings-send";
inline constexpr char SettingsRefresh[] = "settings-refresh";
inline constexpr char NetworkSend[] = "network-send";
inline constexpr char NetworkRefresh[] = "network-refresh";
inline constexpr char RegistryChange[] = "registry-change";
}  // namespace operations

// One display an operation addressed and how it went there, in the words the command line prints
// ("acknowledged", "not responding", "link failed: REASON", ...); empty where the operation has
// no outcome per display (a registry change).
struct HistoryTarget {
  QString Display;
  QString Outcome;
  bool operator==(const HistoryTarget&) const = default;
};

// One row of the send history.
struct HistoryEntry {
  QDateTime Time;  // UTC; an invalid time is recorded as the moment of recording
  QString Actor;
  QString Operation;
  QList<HistoryTarget> Displays;  // in the order the operation served them
  std::optional<int> Slot;        // none for operations on whole displays
  QString Text;                   // the message text, rows separated by '\n'
  bool operator==(const HistoryEntry&) const = default;
};

// The displays with their outcomes as one line: "Gate: acknowledged, Lobby: busy" (a display
// without an outcome by its name alone).
QString TargetsText(const HistoryEntry& entry);
// One row as JSON: time, actor, operation, slot (null for none), displays (name and outcome), text.
// What `history --json` prints and the HTTP API answers.
QJsonObject HistoryEntryJson(const HistoryEntry& entry);

// Which rows a query returns, newest first.
struct HistoryFilter {
  QString Display;                 // only rows that addressed this display (exact name); empty: all
  std::optional<QDateTime> Since;  // only rows at or after this moment
  int Limit = 100;                 // at most this many rows; 0 or less: all
};

// The moment as stored: ISO-8601 in UTC with milliseconds ("2026-03-01T08:15:00.250Z"). Text of
// this one shape sorts as the moments do, which the queries rely on.
QString HistoryTimeText(const QDateTime& time);
// A moment typed by a person or a program: ISO-8601 with a date and optionally a time and an
// offset ("2026-03-01", "2026-03-01T08:15", "2026-03-01T08:15:00+01:00"). Without an offset the
// time is taken as UTC, so that a script gives the same answer in every time zone. Nothing for
// anything else.
std::optional<QDateTime> ParseHistoryTime(const QString& text);

}  // namespace pannotar
