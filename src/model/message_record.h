#pragma once

#include <QByteArray>
#include <QList>
#include <QTime>

namespace pannotar {

// Every display has slots 1..31; slot 0 belongs to the e-mail relay and is never listed or stored.
inline constexpr int MessageSlotCount = 31;

// Limits of the editor.
inline constexpr int EditorColumns = 20;          // characters per row
inline constexpr int EditorMaxRows = 11;          // rows in line mode
inline constexpr int LineModeMaxChars = 230;      // whole text, line breaks (CR LF) included
inline constexpr int LongTextMaxChars = 241;      // sliding text
inline constexpr int LongTextSoftMaxChars = 221;  // sliding text with the 20-space soft end
// A sliding text switched to lines keeps this much of itself when it is longer than
// LineModeCutThreshold (the 230 of line mode leave no room for line breaks beyond it).
inline constexpr int LineModeCutThreshold = 220;
inline constexpr int LineModeKeptChars = 219;

// Limits of the message's attributes.
inline constexpr int MinLineTime = 1;  // seconds a row stays
inline constexpr int MaxLineTime = 59;
inline constexpr int DefaultLineTime = 3;  // a new row's time
inline constexpr int MaxPeriodDays = 7;    // a week; its hours and minutes are then 00:00
inline constexpr int MinRepetition = 1;
inline constexpr int MaxRepetition = 9;
inline constexpr int MaxBeep = 2;  // 0 none, 1 beep, 2 sound
inline constexpr int LowPriority = 0;
inline constexpr int NormalPriority = 1;
inline constexpr int HighPriority = 2;

enum class LineMode : quint8 { First = 0, Second = 1 };

// The seven day names of the day list, day 1 first. Each is exactly three characters.
using DayNames = QList<QByteArray>;

// The built-in list that holds until a language file replaces it.
DayNames BuiltInDayNames();

// The content of one message slot. Texts are 8-bit code page 1250 bytes; line breaks typed by
// the operator are CR LF inside Text.
struct MessageRecord {
  QByteArray Text;
  bool LongText = false;
  bool SoftEnd = false;
  QList<int> LineTimes;        // one per editor row, MinLineTime..MaxLineTime; empty in long text
  QList<LineMode> LineModes;   // one per editor row; empty in long-text mode
  QByteArray DayCode = "xxx";  // "xxx" (any case) or one of the day names
  QTime NextTime{0, 0, 0};
  int PeriodDays = 0;          // 0..7
  QTime PeriodTime{0, 30, 0};  // hours and minutes only
  int Beep = 0;                // 0, 1 or 2
  bool Immediate = false;
  int Priority = 1;    // 0 Low, 1 Normal, 2 High
  int Repetition = 1;  // 1..9

  bool operator==(const MessageRecord&) const = default;
};

// A new message: NextTime is `now` plus one minute with the seconds set to zero.
MessageRecord NewMessageRecord(QTime now);

}  // namespace pannotar
