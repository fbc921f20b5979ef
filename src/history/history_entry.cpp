#include "history/history_entry.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

namespace pannotar {

QString TargetsText(const HistoryEntry& entry) {
  QStringList parts;
  for (const HistoryTarget& target : entry.Displays) {
    parts << (target.Outcome.isEmpty() ? target.Display
                                       : target.Display + QLatin1String(": ") + target.Outcome);
  }
  return parts.join(QLatin1String(", "));
}

QString HistoryTimeText(const QDateTime& time) {
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

std::optional<QDateTime> ParseHistoryTime(const QString& text) {
  // The shape is checked first: Qt's ISO parser accepts more than ISO-8601 (and less bounded
  // input), and its answer to an offset-less time depends on the machine's time zone.
  static const QRegularExpression shape(
      QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(?:[T ](\\d{2}:\\d{2}(?::\\d{2}(?:\\.\\d{1,3})?)?))?"
                     "(Z|[+-]\\d{2}:\\d{2})?$"));
  if (text.size() > 40) return std::nullopt;
  const QRegularExpressionMatch m = shape.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QDate date = QDate::fromString(m.captured(1), Qt::ISODate);
  if (!date.isValid()) return std::nullopt;
  QTime time(0, 0);
  if (m.hasCaptured(2)) {
    // Qt reads "24:00" as the day's start, not its end: refused here as no time of the day.
    if (m.captured(2).left(2).toInt() > 23) return std::nullopt;
    time = QTime::fromString(m.captured(2), Qt::ISODateWithMs);
    if (!time.isValid()) return std::nullopt;
  }
  int offsetSeconds = 0;
  const QString zone = m.captured(3);
  if (zone.size() == 6) {
    const int hours = zone.mid(1, 2).toInt();
    const int minutes = zone.mid(4, 2).toInt();
    if (hours > 14 || minutes > 59) return std::nullopt;
    offsetSeconds = (hours * 60 + minutes) * 60 * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
  }
  const QDateTime utc = QDateTime(date, time, QTimeZone(offsetSeconds)).toUTC();
  // An offset may carry the first or the last day out of the four-digit years the stored text
  // sorts by.
  if (utc.date().year() < 1 || utc.date().year() > 9999) return std::nullopt;
  return utc;
}

QJsonObject HistoryEntryJson(const HistoryEntry& entry) {
  QJsonArray displays;
  for (const HistoryTarget& target : entry.Displays)
    displays.append(QJsonObject{{QStringLiteral("name"), target.Display},
                                {QStringLiteral("outcome"), target.Outcome}});
  return QJsonObject{{QStringLiteral("time"), HistoryTimeText(entry.Time)},
                     {QStringLiteral("actor"), entry.Actor},
                     {QStringLiteral("operation"), entry.Operation},
                     {QStringLiteral("slot"), entry.Slot ? QJsonValue(*entry.Slot) : QJsonValue()},
                     {QStringLiteral("displays"), displays},
                     {QStringLiteral("text"), entry.Text}};
}

}  // namespace pannotar
