#pragma once

#include <optional>

#include <QByteArray>
#include <QStringList>

namespace pannotar {

// A display's own clock rules and presentation: the two daylight-saving changes, the summer and
// winter clock offsets, brightness, the display's language and its time format. The values are
// those the display takes on the wire; ddata.ini keeps them in its own text forms (see
// config/display_settings_store.h).

// One clock change: on the first `Weekday` after `Day`.`Month` at the given time, every year; or,
// in the next-year mode, on `Day`.`Month`.`Year` itself (the weekday is not used then).
struct ClockChange {
  int Day = 25;
  int Month = 3;
  bool EveryYear = true;
  int Year = 0;     // two-digit year of the next-year mode
  int Weekday = 7;  // 1 Monday .. 7 Sunday, as the frame carries it
  int Hour = 2;
  int Minute = 0;
  int Second = 0;

  bool operator==(const ClockChange&) const = default;
};

// Limits of the settings, one home for the rule: the settings page enforces them while typing,
// the command line checks them, and an answer from a display outside them is no valid answer.
// The date of a clock change follows the calendar (model/clock_date.h): day 1 to the month's
// last, month 1-12, a two-digit year in the next-year mode.
inline constexpr int FirstWeekday = 1;  // Monday
inline constexpr int LastWeekday = 7;   // Sunday
inline constexpr int MaxOffsetHours = 14;
inline constexpr int MaxOffsetMinutes = 59;
inline constexpr int MinBrightness = 1;
inline constexpr int MaxBrightness = 3;
inline constexpr int MaxDisplayLanguage = 255;  // one byte on the wire
inline constexpr int MaxTimeFormat = 1;         // 0 "Default", 1 "mm/dd/yy"

struct DisplaySettings {
  ClockChange WinterToSummer{25, 3, true, 0, 7, 2, 0, 0};
  ClockChange SummerToWinter{25, 10, true, 0, 7, 3, 0, 0};
  int SummerOffsetHours = 2;  // -14..14
  int SummerOffsetMinutes = 0;
  int WinterOffsetHours = 1;
  int WinterOffsetMinutes = 0;
  int Brightness = 3;  // 1..3
  int Language = 0;    // index in the display's language list (0 English, 1 German)
  int TimeFormat = 0;  // 0 "Default", 1 "mm/dd/yy"

  bool operator==(const DisplaySettings&) const = default;
};

// What is outside the limits above, one short English sentence each; empty when all is well.
QStringList CheckDisplaySettings(const DisplaySettings& settings);

// The 20 setting bytes at offsets 2-21 of the S frame and the settings answer, and at offsets
// 67-86 of a networked display's information reply.
inline constexpr int SettingBytesSize = 20;
inline constexpr int SettingsFrameSize = 32;
inline constexpr int SettingsRequestSize = 6;
inline constexpr int SettingBytesOffset = 2;  // in the S frame and the settings answer
inline constexpr quint8 EveryYearMarker = 0xFF;
inline constexpr char SettingsFrameTrailer[] = "slooon";

// The 20 bytes of `settings`. Values are written as the frame carries them: hours of the offsets
// in two's complement, brightness - 1, 0xFF for the year of an every-year rule and for the
// weekday of a next-year rule. Nothing when the settings fail CheckDisplaySettings: such a frame
// would tell the display something other than what the operator sees.
std::optional<QByteArray> EncodeSettingBytes(const DisplaySettings& settings);

// The settings that the 20 bytes describe, over `base`: the time format is not among them and
// keeps base's value; the weekday of a next-year rule is not carried and keeps base's. Nothing
// when fewer than 20 bytes are given or a value is outside the limits.
std::optional<DisplaySettings> DecodeSettingBytes(const QByteArray& bytes,
                                                  const DisplaySettings& base);

// The 32-byte S frame: 02 53, the 20 setting bytes, time format, 00, "slooon", XOR of bytes 1-29,
// 03. It carries no display address. Nothing when the settings fail CheckDisplaySettings.
std::optional<QByteArray> BuildSettingsFrame(const DisplaySettings& settings);

// The 6-byte P request 02 50 A1 A2 X 03 for the display with this serial text: A1 is the
// hexadecimal value of its fourth- and third-last characters, A2 that of its last two. Nothing
// when the text has fewer than four characters or they are not hexadecimal digits.
std::optional<QByteArray> BuildSettingsRequest(const QByteArray& serial);

// The answer to the P request, as received: valid when at least 32 bytes arrived and the XOR of
// bytes 1-29 of the first 32 equals byte 30 (bytes 0, 1 and 31 are not looked at, nor anything
// after the first 32). Decoded over `base` as DecodeSettingBytes does; the time format (byte 22)
// is not taken over. Nothing for an invalid answer.
std::optional<DisplaySettings> ParseSettingsAnswer(const QByteArray& received,
                                                   const DisplaySettings& base);

}  // namespace pannotar
