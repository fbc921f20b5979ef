/*
 * Builds and reads the display-settings frames. CheckDisplaySettings collects every out-of-range
 * field rather than stopping at the first. EncodeSettingBytes and DecodeSettingBytes both run that
 * check, so neither produces settings the check refuses. BuildSettingsFrame wraps the encoded
 * bytes in STX, 'S' and an XOR check. BuildSettingsRequest asks a display, named by its serial,
 * for its settings. ParseSettingsAnswer verifies the answer's check and decodes its body.
 */
#include "model/display_settings.h"

#include "model/clock_date.h"
#include "model/frames.h"
#include "model/packet_buffer.h"

namespace pannotar {

namespace {

constexpr quint8 SettingsLetter = 'S';
constexpr quint8 SettingsRequestLetter = 'P';
// Both BuildSettingsFrame and ParseSettingsAnswer use this offset, so the frame built before the
// check byte must fill offsets 0 to 29 for the check to land here.
constexpr int SettingsCheckOffset = 30;  // XOR of bytes 1-29

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // -1 marks a character that is no hexadecimal digit, which BuildSettingsRequest refuses.
  return -1;
}

// Both bounds are inclusive, and the caller must ensure that byte `to` exists.
quint8 Xor(const QByteArray& bytes, int from, int to) {
  quint8 x = 0;
  for (int i = from; i <= to; ++i) x ^= static_cast<quint8>(bytes[i]);
  return x;
}

bool InRange(int value, int low, int high) {
  return value >= low && value <= high;
}

void CheckClockChange(const ClockChange& c, const QString& name, QStringList& problems) {
  // A date the calendar does not have (00.00, 31.04) tells the display nothing it can act on.
  if (const QString problem = ClockDateProblem(c.Day, c.Month, c.EveryYear, c.Year);
      !problem.isEmpty())
    problems << name + QStringLiteral(": ") + problem;
  // The weekday is only sent in the every-year mode; files written after a next-year answer hold
  // a weekday of -1 there, which is harmless.
  if (c.EveryYear && !InRange(c.Weekday, FirstWeekday, LastWeekday))
    problems << QStringLiteral("%1: the weekday %2 is not %3-%4")
                    .arg(name)
                    .arg(c.Weekday)
                    .arg(FirstWeekday)
                    .arg(LastWeekday);
  // All three parts of the time are checked together, and one problem names the whole time, for
  // example "24:05:00".
  if (!InRange(c.Hour, 0, 23) || !InRange(c.Minute, 0, 59) || !InRange(c.Second, 0, 59))
    problems << QStringLiteral("%1: %2:%3:%4 is not a time of day")
                    .arg(name)
                    .arg(c.Hour, 2, 10, QLatin1Char('0'))
                    .arg(c.Minute, 2, 10, QLatin1Char('0'))
                    .arg(c.Second, 2, 10, QLatin1Char('0'));
}

// The hours may be negative, but the minutes may not; a negative offset carries its sign in the
// hours only.
void CheckOffset(int hours, int minutes, const QString& name, QStringList& problems) {
  if (!InRange(hours, -MaxOffsetHours, MaxOffsetHours))
    problems
        << QStringLiteral("%1: %2 hours is not -%3 to %3").arg(name).arg(hours).arg(MaxOffsetHours);
  if (!InRange(minutes, 0, MaxOffsetMinutes))
    problems << QStringLiteral("%1: %2 minutes is not 0-%3")
                    .arg(name)
                    .arg(minutes)
                    .arg(MaxOffsetMinutes);
}

// Each clock change takes seven bytes. In the every-year mode the third byte is EveryYearMarker
// and the fourth is the weekday. For a single year they are the year and then the marker.
void AppendClockChange(QByteArray& out, const ClockChange& c) {
  out.append(char(c.Day)).append(char(c.Month));
  if (c.EveryYear)
    out.append(char(EveryYearMarker)).append(char(c.Weekday));
  else
    out.append(char(c.Year)).append(char(EveryYearMarker));
  out.append(char(c.Hour)).append(char(c.Minute)).append(char(c.Second));
}

// Fields the bytes do not carry keep the values of `base`: the year in the every-year mode, and
// the weekday otherwise.
ClockChange ReadClockChange(const QByteArray& bytes, int at, const ClockChange& base) {
  ClockChange c = base;
  c.Day = quint8(bytes[at]);
  c.Month = quint8(bytes[at + 1]);
  const quint8 year = quint8(bytes[at + 2]);
  // A year byte equal to EveryYearMarker selects the every-year mode, so that value can never be
  // read as a year.
  c.EveryYear = year == EveryYearMarker;
  if (c.EveryYear)
    c.Weekday = quint8(bytes[at + 3]);
  else
    c.Year = year;
  c.Hour = quint8(bytes[at + 4]);
  c.Minute = quint8(bytes[at + 5]);
  c.Second = quint8(bytes[at + 6]);
  return c;
}

}  // namespace

// An empty list means the settings can be encoded.
QStringList CheckDisplaySettings(const DisplaySettings& s) {
  QStringList problems;
  CheckClockChange(s.WinterToSummer, QStringLiteral("winter to summer"), problems);
  CheckClockChange(s.SummerToWinter, QStringLiteral("summer to winter"), problems);
  CheckOffset(s.SummerOffsetHours, s.SummerOffsetMinutes, QStringLiteral("summer offset"),
              problems);
  CheckOffset(s.WinterOffsetHours, s.WinterOffsetMinutes, QStringLiteral("winter offset"),
              problems);
  if (!InRange(s.Brightness, MinBrightness, MaxBrightness))
    problems << QStringLiteral("brightness %1 is not %2-%3")
                    .arg(s.Brightness)
                    .arg(MinBrightness)
                    .arg(MaxBrightness);
  if (!InRange(s.Language, 0, MaxDisplayLanguage))
    problems << QStringLiteral("display language %1 is not 0-%2")
                    .arg(s.Language)
                    .arg(MaxDisplayLanguage);
  if (!InRange(s.TimeFormat, 0, MaxTimeFormat))
    problems << QStringLiteral("time format %1 is not 0-%2").arg(s.TimeFormat).arg(MaxTimeFormat);
  return problems;
}

std::optional<QByteArray> EncodeSettingBytes(const DisplaySettings& s) {
  if (!CheckDisplaySettings(s).isEmpty()) return std::nullopt;
  QByteArray out;
  AppendClockChange(out, s.WinterToSummer);
  AppendClockChange(out, s.SummerToWinter);
  // Offsets: hours are signed, sent in two's complement (-5 is 0xFB).
  out.append(char(s.SummerOffsetHours)).append(char(s.SummerOffsetMinutes));
  out.append(char(s.WinterOffsetHours)).append(char(s.WinterOffsetMinutes));
  // Brightness goes over the wire one lower, so brightness 1 is sent as byte 0. DecodeSettingBytes
  // adds the 1 back.
  out.append(char(s.Brightness - 1)).append(char(s.Language));
  return out;
}

// Layout of the body: bytes 0-6 and 7-13 are the two clock changes, 14-17 the offsets, 18 the
// brightness and 19 the language.
std::optional<DisplaySettings> DecodeSettingBytes(const QByteArray& bytes,
                                                  const DisplaySettings& base) {
  if (bytes.size() < SettingBytesSize) return std::nullopt;
  DisplaySettings s = base;
  s.WinterToSummer = ReadClockChange(bytes, 0, base.WinterToSummer);
  s.SummerToWinter = ReadClockChange(bytes, 7, base.SummerToWinter);
  // Offsets are read as signed bytes, so 0xFB comes back as -5.
  s.SummerOffsetHours = qint8(bytes[14]);
  s.SummerOffsetMinutes = qint8(bytes[15]);
  s.WinterOffsetHours = qint8(bytes[16]);
  s.WinterOffsetMinutes = qint8(bytes[17]);
  s.Brightness = quint8(bytes[18]) + 1;
  s.Language = quint8(bytes[19]);
  // A value the page cannot show would be stored and sent back as something else.
  if (!CheckDisplaySettings(s).isEmpty()) return std::nullopt;
  return s;
}

// TimeFormat and a zero byte follow the 20-byte body and come before the trailer.
std::optional<QByteArray> BuildSettingsFrame(const DisplaySettings& settings) {
  const auto body = EncodeSettingBytes(settings);
  if (!body) return std::nullopt;
  PacketBuffer frame;
  frame.Append(Stx);
  frame.Append(SettingsLetter);
  frame.Append(*body);
  frame.Append(quint8(settings.TimeFormat));
  frame.Append(quint8(0x00));
  frame.Append(QByteArray(SettingsFrameTrailer));
  QByteArray bytes = frame.Bytes();
  // The check byte covers everything from the letter onward and leaves out the STX at offset 0.
  frame.Append(Xor(bytes, 1, SettingsCheckOffset - 1));
  frame.Append(Etx);
  return frame.Bytes();
}

// Only the last four characters of the serial count. A serial ending in "12AB" gives the bytes
// 0x12 and 0xAB; any non-hex character among those four, or a serial shorter than four, gives
// nothing.
std::optional<QByteArray> BuildSettingsRequest(const QByteArray& serial) {
  const qsizetype n = serial.size();
  if (n < 4) return std::nullopt;
  int digits[4];
  for (int i = 0; i < 4; ++i) {
    digits[i] = HexDigit(serial[n - 4 + i]);
    if (digits[i] < 0) return std::nullopt;
  }
  PacketBuffer frame;
  frame.Append(Stx);
  frame.Append(SettingsRequestLetter);
  frame.Append(quint8(digits[0] * 16 + digits[1]));
  frame.Append(quint8(digits[2] * 16 + digits[3]));
  const QByteArray bytes = frame.Bytes();
  // The XOR covers 'P' and the two serial bytes: 0x50 ^ 0x12 ^ 0xAB = 0xE9.
  frame.Append(Xor(bytes, 1, 3));
  frame.Append(Etx);
  return frame.Bytes();
}

std::optional<DisplaySettings> ParseSettingsAnswer(const QByteArray& received,
                                                   const DisplaySettings& base) {
  if (received.size() < SettingsFrameSize) return std::nullopt;
  if (Xor(received, 1, SettingsCheckOffset - 1) != quint8(received[SettingsCheckOffset]))
    return std::nullopt;
  // TimeFormat is not among these bytes, so the result keeps the TimeFormat of `base`.
  return DecodeSettingBytes(received.mid(SettingBytesOffset, SettingBytesSize), base);
}

}  // namespace pannotar
