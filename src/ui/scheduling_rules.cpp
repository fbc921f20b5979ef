/*
 * Checks and converts the values of the scheduling fields (a day text, a preset period, an "h:m"
 * period) and moves stored message times forward. The functions share no state. AdvanceStoredTimes
 * alone touches the ConfigStore: it reads every slot first, then writes all changed times in one
 * Update call.
 */
#include "scheduling_rules.h"

#include <array>

#include "config/config_store.h"

namespace pannotar {

std::optional<QByteArray> CheckDayText(const QByteArray& text, const DayNames& days) {
  // XXX in any letter case is accepted and returned unchanged.
  if (text.toUpper() == "XXX") return text;
  // A leading digit 1 to 7 means a day number. The whole text must be that number and name an
  // entry of days, and the entry itself is returned, so "3" gives days[2]; "3a" or "8" is refused.
  if (!text.isEmpty() && text[0] >= '1' && text[0] <= '7') {
    bool ok = false;
    const int day = text.toInt(&ok);
    if (ok && day >= 1 && day <= 7 && day <= days.size()) return days[day - 1];
    return std::nullopt;
  }
  // A name matches whatever its letter case but comes back as typed. An empty text matches no name
  // and is refused.
  for (const QByteArray& name : days) {
    if (!name.isEmpty() && text.toUpper() == name.toUpper()) return text;
  }
  return std::nullopt;
}

QString PresetHours(int preset) {
  static const std::array<const char*, 5> hours = {"00:00:00", "02:00:00", "01:00:00", "00:30:00",
                                                   "00:05:00"};
  if (preset < 0 || preset >= static_cast<int>(hours.size())) return {};
  // Only hours and minutes are kept, so preset 3 gives "00:30". An index outside the table gives
  // an empty string.
  return QString::fromLatin1(hours[preset]).left(5);
}

int MatchingPreset(int periodDays, const QString& hours, int current) {
  // Only a period of zero days picks a preset by its hours; otherwise the current choice stands.
  if (periodDays != 0) return current;
  int preset = CustomPreset;
  for (int i = 0; i < CustomPreset; ++i) {
    if (PresetHours(i) == hours) preset = i;
  }
  return preset;
}

std::optional<QTime> ParsePeriodHours(const QString& text) {
  const QStringList parts = text.trimmed().split(':');
  if (parts.size() != 2) return std::nullopt;
  bool okHours = false;
  bool okMinutes = false;
  const int hours = parts[0].trimmed().toInt(&okHours);
  const int minutes = parts[1].trimmed().toInt(&okMinutes);
  if (!okHours || !okMinutes || hours < 0 || minutes < 0) return std::nullopt;
  // Too large values are clamped, not refused, so "30:75" gives 23:59. Anything but exactly one
  // colon, a non-number or a negative is refused.
  return QTime(qMin(hours, 23), qMin(minutes, 59));
}

QList<QPair<int, QTime>> AdvanceStoredTimes(ConfigStore& store, const QByteArray& section,
                                            QTime now) {
  QList<QPair<int, QTime>> moved;
  const QString nowText = now.toString("hh:mm:ss");
  QList<QPair<int, QByteArray>> writes;
  for (int i = 1; i <= MessageSlotCount; ++i) {
    const QByteArray n = QByteArray::number(i);
    if (!store.HasKey(section, "Message" + n)) continue;
    const QByteArray time = store.ReadText(section, "Time" + n);
    const QByteArray period = store.ReadText(section, "Period" + n);
    // The stored time and period both carry three leading characters, as the written "xxx" + time
    // does. The period holds hours and minutes only.
    const QTime stored = QTime::fromString(QString::fromLatin1(time.mid(3, 8)), "hh:mm:ss");
    const QTime step = QTime::fromString(QString::fromLatin1(period.mid(3, 5)) + ":00", "hh:mm:ss");
    // A slot whose time or period does not parse ends the scan; the slots after it are not read.
    if (!stored.isValid() || !step.isValid()) break;
    if (stored.toString("hh:mm:ss") != nowText) continue;
    // QTime wraps at midnight, so 23:30:00 with a period of 01:00 gives 00:30:00.
    const QTime next = stored.addSecs(step.msecsSinceStartOfDay() / 1000);
    writes.append({i, "xxx" + next.toString("hh:mm:ss").toLatin1()});
    moved.append({i, next});
  }
  if (!writes.isEmpty()) {
    store.Update([&](IniDocument& doc) {
      for (const auto& [slot, value] : writes) {
        doc.SetValue(section, "Time" + QByteArray::number(slot), value);
      }
    });
  }
  return moved;
}

}  // namespace pannotar
