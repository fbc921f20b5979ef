/*
 * Turns the period presets' fixed hour strings into "hh:mm" text and back: PresetHours cuts each
 * entry to five characters, MatchingPreset compares an hours field with them, and ParsePeriodHours
 * reads a typed field into a clamped time.
 */
#include "model/scheduling_rules.h"

#include <array>

namespace pannotar {

QString PresetHours(int preset) {
  static const std::array<const char*, 5> hours = {"00:00:00", "02:00:00", "01:00:00", "00:30:00",
                                                   "00:05:00"};
  if (preset < 0 || preset >= static_cast<int>(hours.size())) return {};
  // left(5) drops the seconds: "00:30:00" becomes "00:30", the form the hours field holds.
  return QString::fromLatin1(hours[preset]).left(5);
}

int MatchingPreset(int periodDays, const QString& hours, int current) {
  if (periodDays != 0) return current;
  int preset = CustomPreset;
  for (int i = 0; i < CustomPreset; ++i) {
    if (PresetHours(i) == hours) preset = i;
  }
  return preset;
}

std::optional<QTime> ParsePeriodHours(const QString& text) {
  const QStringList parts = text.trimmed().split(QLatin1Char(':'));
  if (parts.size() != 2) return std::nullopt;
  bool okHours = false;
  bool okMinutes = false;
  const int hours = parts[0].trimmed().toInt(&okHours);
  const int minutes = parts[1].trimmed().toInt(&okMinutes);
  // "7:75" reads as hours 7 and minutes 75 and becomes 07:59; "-1:00", "a:b" and "1:2:3" give
  // nothing.
  if (!okHours || !okMinutes || hours < 0 || minutes < 0) return std::nullopt;
  return QTime(qMin(hours, 23), qMin(minutes, 59));
}

}  // namespace pannotar
