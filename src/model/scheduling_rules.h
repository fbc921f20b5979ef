#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QTime>

#include "model/message_record.h"

namespace pannotar {

// The rules of the scheduling fields that do not depend on any widget.

// Period presets of ComboBox3: None, Rarely, Normally, Frequently, Very frequently, Custom.
inline constexpr int PeriodPresetCount = 6;
inline constexpr int CustomPreset = 5;
// The hours field a preset sets ("00:00", "02:00", "01:00", "00:30", "00:05"); empty for Custom.
QString PresetHours(int preset);
// The preset that matches the period: `current` while the days are not 0; otherwise the preset
// whose hours field equals `hours`, or Custom.
int MatchingPreset(int periodDays, const QString& hours, int current);

// The hours field ("hh:mm", an hour of one digit allowed) as a time; hours above 23 and minutes
// above 59 are taken as 23 and 59. Nothing for a text that is not a time.
std::optional<QTime> ParsePeriodHours(const QString& text);

}  // namespace pannotar
