/*
 * Encodes a MessageRecord into the fixed-size record the displays store and decodes such a record
 * back, with the day-code conversions both directions need. BuildMessageRecord writes an 11-byte
 * header, then either the sliding text padded with fill bytes or eleven 22-byte row slots. Both
 * modes end at 253 content bytes, followed by an XOR check byte and 0x04. DecodeMessageRecord
 * reads the same offsets and clamps each field into range instead of refusing the record.
 */
#include "record_codec.h"

#include <algorithm>

#include "editor_rows.h"
#include "packet_buffer.h"

namespace pannotar {

namespace {

constexpr int TextAreaStart = RecordTextAreaStart;
constexpr int TextAreaEnd = RecordTextAreaEnd;
constexpr int LineSlotSize = RecordLineSlotSize;
constexpr int ContentSize = 253;
constexpr quint8 SlidingFill = RecordSlidingFill;
constexpr quint8 RecordEnd = 0x04;
constexpr int SoftEndSpaces = 20;

quint8 ByteAt(const QByteArray& bytes, qsizetype i) {
  return static_cast<quint8>(bytes[i]);
}

quint8 AsByte(int value) {
  return static_cast<quint8>(value & 0xFF);
}

QTime ValidOrMidnight(QTime time) {
  return time.isValid() ? time : QTime(0, 0, 0);
}

QByteArray WithoutLineBreaks(QByteArray text) {
  text.removeIf([](char c) { return c == '\r' || c == '\n'; });
  return text;
}

QByteArray LineBreaksAsSpaces(QByteArray text) {
  std::replace_if(
      text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return text;
}

void AppendSpaces(PacketBuffer& buffer, int count) {
  for (int i = 0; i < count; ++i) buffer.Append(quint8(' '));
}

}  // namespace

// The match ignores case: "tue" with the built-in names gives 2. A single digit 1-7 also names its
// day, and anything else means any day.
quint8 DayByteFromCode(const QByteArray& dayCode, const DayNames& days) {
  const QByteArray upper = dayCode.toUpper();
  if (upper == "XXX") return AnyDayCode;
  // A language file that names fewer than seven days leaves empty names behind; an empty code
  // must not pass for one of those days.
  for (int i = 0; i < days.size() && i < 7; ++i) {
    if (!days[i].isEmpty() && days[i].toUpper() == upper) return AsByte(i + 1);
  }
  if (dayCode.size() == 1 && dayCode[0] >= '1' && dayCode[0] <= '7')
    return AsByte(dayCode[0] - '0');
  return AnyDayCode;
}

// For "xxx" or a day name the text is returned as typed, but a digit returns the day's name. With
// the built-in names, "3" gives "Wed", while "3x" or "8" gives nothing.
std::optional<QByteArray> CheckDayText(const QByteArray& text, const DayNames& days) {
  if (text.toUpper() == "XXX") return text;
  if (!text.isEmpty() && text[0] >= '1' && text[0] <= '7') {
    bool ok = false;
    const int day = text.toInt(&ok);
    if (ok && day >= 1 && day <= 7 && day <= days.size() && !days[day - 1].isEmpty())
      return days[day - 1];
    return std::nullopt;
  }
  for (const QByteArray& name : days) {
    if (!name.isEmpty() && text.toUpper() == name.toUpper()) return text;
  }
  return std::nullopt;
}

QByteArray DayCodeFromByte(quint8 day, const DayNames& days) {
  // A day the language file leaves unnamed comes back as any day: an empty code would otherwise
  // be stored and sent as whatever day the encoder matches it to.
  if (day >= 1 && day <= 7 && day <= days.size() && !days[day - 1].isEmpty()) return days[day - 1];
  return "xxx";
}

QByteArray BuildMessageRecord(const MessageRecord& message, const DayNames& days) {
  PacketBuffer record;
  const QTime next = ValidOrMidnight(message.NextTime);
  record.Append(AsByte(next.second()));
  record.Append(AsByte(next.minute()));
  record.Append(AsByte(next.hour()));
  record.Append(DayByteFromCode(message.DayCode, days));

  // Priority 0-2 plus one goes in the low nibble, above 0x20, or above 0x30 when immediate: high
  // and immediate gives 0x33, a normal message 0x22.
  const int priority = message.Priority >= 0 && message.Priority <= 2 ? message.Priority : 1;
  record.Append(AsByte((message.Immediate ? 0x30 : 0x20) + priority + 1));
  record.Append(message.LongText ? 0x00 : 0x01);

  QByteArray slidingText;
  QList<QByteArray> rows;
  int lineCount = 0;
  if (message.LongText) {
    const int room = message.SoftEnd ? LongTextSoftMaxChars : LongTextMaxChars;
    slidingText = WithoutLineBreaks(message.Text).left(room);
    // A sliding text occupies one line, or none when it is empty.
    lineCount = slidingText.isEmpty() ? 0 : 1;
  } else {
    rows = EditorRows(message.Text).mid(0, EditorMaxRows);
    lineCount = static_cast<int>(rows.size());
  }
  const int repetition = std::clamp(message.Repetition, MinRepetition, MaxRepetition);
  // Repetitions go in the high nibble and lines in the low: 3 repetitions of 4 rows gives 0x34.
  record.Append(AsByte((repetition << 4) + lineCount));
  record.Append(AsByte(message.Beep >= 0 && message.Beep <= 2 ? message.Beep : 0));
  record.Append(AsByte(std::clamp(message.PeriodDays, 0, MaxPeriodDays)));
  const QTime period = ValidOrMidnight(message.PeriodTime);
  record.Append(AsByte(period.hour()));
  record.Append(AsByte(period.minute()));

  // Text and soft-end spaces take at most 241 bytes after the 11 header bytes, so at least one
  // fill byte always follows the text, which the decoder looks for.
  if (message.LongText) {
    record.Append(slidingText);
    if (message.SoftEnd) AppendSpaces(record, SoftEndSpaces);
    while (record.Size() < ContentSize) record.Append(SlidingFill);
  } else {
    for (int s = 0; s < EditorMaxRows; ++s) {
      if (s < rows.size()) {
        // Rows beyond the given modes and times get the first mode and 3 seconds.
        const bool second = s < message.LineModes.size() && message.LineModes[s] != LineMode::First;
        // The grid's spin editor keeps a line time within 1-59; a time from elsewhere must not wrap
        // round a byte into another time.
        const int time = s < message.LineTimes.size()
                             ? std::clamp(message.LineTimes[s], MinLineTime, MaxLineTime)
                             : DefaultLineTime;
        // Each row slot holds the mode, the time and 20 columns of text padded with spaces: 22
        // bytes.
        const QByteArray line = rows[s].left(EditorColumns);
        record.Append(quint8(second ? 0x01 : 0x00));
        record.Append(AsByte(time));
        record.Append(line);
        AppendSpaces(record, EditorColumns - static_cast<int>(line.size()));
      } else {
        record.Append(quint8(0x00));
        record.Append(quint8(DefaultLineTime));
        AppendSpaces(record, EditorColumns);
      }
    }
  }

  const QByteArray content = record.Bytes();
  quint8 check = 0;
  // The check byte is the XOR of every byte before it.
  for (char c : content) check ^= static_cast<quint8>(c);
  record.Append(check);
  record.Append(RecordEnd);
  return record.Bytes();
}

std::optional<MessageRecord> DecodeMessageRecord(const QByteArray& record, const DayNames& days) {
  if (record.size() != MessageRecordSize) return std::nullopt;
  MessageRecord message;
  // Out-of-range times are capped, not refused: an hour byte of 30 reads as 23.
  message.NextTime =
      QTime(std::min<int>(ByteAt(record, 2), 23), std::min<int>(ByteAt(record, 1), 59),
            std::min<int>(ByteAt(record, 0), 59));
  message.DayCode = DayCodeFromByte(ByteAt(record, 3), days);

  // Only the low nibble holds the priority, and the immediate flag is not recovered, so 0x33
  // decodes as high priority, not immediate.
  const int priority = (ByteAt(record, 4) % 16) - 1;
  message.Priority = priority >= 0 && priority <= 2 ? priority : 1;
  message.Immediate = false;
  message.LongText = ByteAt(record, 5) == 0;
  message.Repetition = std::clamp(ByteAt(record, 6) >> 4, MinRepetition, MaxRepetition);
  // An unknown sound keeps the default of none.
  if (ByteAt(record, 7) <= MaxBeep) message.Beep = ByteAt(record, 7);
  message.PeriodDays = std::min<int>(ByteAt(record, 8), MaxPeriodDays);
  message.PeriodTime =
      QTime(std::min<int>(ByteAt(record, 9), 23), std::min<int>(ByteAt(record, 10), 59), 0);

  if (message.LongText) {
    const QByteArray area = record.mid(TextAreaStart, TextAreaEnd - TextAreaStart + 1);
    const qsizetype end = area.indexOf(static_cast<char>(SlidingFill));
    message.Text = LineBreaksAsSpaces(end < 0 ? area : area.left(end));
    return message;
  }

  // A line count above 11 in the low nibble is cut to 11.
  const int lines = std::min(ByteAt(record, 6) & 0x0F, EditorMaxRows);
  for (int r = 0; r < lines; ++r) {
    const int slot = TextAreaStart + LineSlotSize * r;
    message.LineModes.append(ByteAt(record, slot) == 0 ? LineMode::First : LineMode::Second);
    message.LineTimes.append(ByteAt(record, slot + 1));
    const QByteArray line = LineBreaksAsSpaces(record.mid(slot + 2, EditorColumns));
    message.Text += line;
    // A row whose last column holds a character gets a space after it, except the eleventh row, so
    // it does not run straight into the next row's text.
    if (line[EditorColumns - 1] != ' ' && r < EditorMaxRows - 1) message.Text += ' ';
  }
  return message;
}

// Replaces eight specific byte values with the plain letters S, Z, s, z, C and c; every other byte
// stays as it is.
QByteArray ReplaceWeirdCharacters(QByteArray text) {
  for (char& c : text) {
    switch (static_cast<quint8>(c)) {
      case 0x8A:
        c = 'S';
        break;
      case 0x8E:
        c = 'Z';
        break;
      case 0x9A:
        c = 's';
        break;
      case 0x9E:
        c = 'z';
        break;
      case 0xC6:
      case 0xC8:
        c = 'C';
        break;
      case 0xE6:
      case 0xE8:
        c = 'c';
        break;
      default:
        break;
    }
  }
  return text;
}

}  // namespace pannotar
