/*
 * Maps one display's message slots to and from keys of its ddata.ini section through ConfigStore.
 * Readers take one View snapshot, so every lookup in a call sees the same state of the file.
 * Writers gather all their changes in one Update lambda, so a slot is written or removed as a
 * whole. Line-mode text is packed into one INI value with 0xFE and 0xFF marker bytes, plus a
 * two-byte-per-line Lines<n> string, and LoadSlot undoes both. Time<n> holds a three-character day
 * code followed by hh:mm:ss. Period<n> holds the day count and "::" before hh:mm. Both are read by
 * position.
 */
#include "config/message_store.h"

#include <algorithm>
#include <array>

#include "model/codepage.h"
#include "model/editor_rows.h"

namespace pannotar {

namespace {

constexpr char FirstSpaceByte = '\xFE';
constexpr char LineSeparatorByte = '\xFF';
// Lines<n> stores each line time as one byte equal to the time plus this offset: a time of 5 is
// the byte 65, and LoadSlot subtracts the offset again.
constexpr int LineTimeOffset = 60;

// The per-slot keys, in the order DeleteSlot and the readback remove them.
constexpr std::array<const char*, 10> SlotKeyNames = {"Message",  "Lines",    "Sliding", "Time",
                                                      "Beep",     "Repeat",   "Soft",    "Period",
                                                      "Priority", "Immidiate"};

// Builds a per-slot key name: Key("Time", 7) gives "Time7".
QByteArray Key(const char* name, int n) {
  return QByteArray(name) + QByteArray::number(n);
}

// Line mode keeps the whole message in one INI value: a leading space would be dropped by the
// reader, so it becomes 0xFE, and each line break becomes one 0xFF. A lone CR or LF is a break
// too; it must never reach the file as a raw line end.
QByteArray EncodeLineModeText(const QByteArray& text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += LineSeparatorByte;
      // Skips the LF of a CR LF pair, so the pair gives a single 0xFF: "a\r\nb" encodes as three
      // bytes.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += LineSeparatorByte;
    } else {
      out += c;
    }
  }
  // Only a leading space is replaced, since the reader drops blanks only at the value's ends;
  // spaces inside the text pass through.
  if (!out.isEmpty() && out.front() == ' ') out[0] = FirstSpaceByte;
  return out;
}

// Undoes only the leading-byte replacement. The 0xFF separators stay for the caller to turn into
// spaces (SlotLabel) or CR LF (LoadSlot).
QByteArray RestoreFirstSpace(QByteArray stored) {
  if (!stored.isEmpty() && stored.front() == FirstSpaceByte) stored[0] = ' ';
  return stored;
}

// Names the key and section in conversion errors, for example "Time3 in section [Hall]".
QByteArray ConversionContext(const QByteArray& key, const QByteArray& section) {
  return key + " in section [" + section + "]";
}

// Single-digit fields are allowed. When seconds are asked for but absent, an H:m text is still
// accepted, so "7:05" reads as 07:05:00. Anything QTime rejects, such as "25:00", gives nullopt.
std::optional<QTime> ParseTimeOfDay(const QByteArray& text, bool withSeconds) {
  const QString s = QString::fromLatin1(text);
  QTime t = QTime::fromString(s, withSeconds ? QStringLiteral("H:m:s") : QStringLiteral("H:m"));
  if (!t.isValid() && withSeconds) t = QTime::fromString(s, QStringLiteral("H:m"));
  if (!t.isValid()) return std::nullopt;
  return t;
}

}  // namespace

// Slot 3 with stored 0xFE, "Hi", 0xFF, "there" gives the label "3  Hi there": two spaces follow
// the number, one of them the restored leading space.
QByteArray SlotLabel(int n, const QByteArray& storedText) {
  QByteArray text = RestoreFirstSpace(storedText);
  text.replace(LineSeparatorByte, ' ');
  return QByteArray::number(n) + ' ' + text;
}

QList<QByteArray> ListSlots(const ConfigStore& store, const QByteArray& section,
                            const QByteArray& noMessageText) {
  QList<QByteArray> labels;
  if (section.isEmpty()) return labels;
  const std::shared_ptr<const IniDocument> view = store.View();
  const IniDocument& doc = *view;
  labels.reserve(MessageSlotCount);
  // One label per slot from 1 to MessageSlotCount, so a slot's list index is its number minus one.
  for (int n = 1; n <= MessageSlotCount; ++n) {
    labels.append(SlotLabel(n, doc.Value(section, Key("Message", n)).value_or(noMessageText)));
  }
  return labels;
}

SlotLoad LoadSlot(const ConfigStore& store, const QByteArray& section, int n, QTime now,
                  int currentBeep) {
  SlotLoad result;
  MessageRecord& m = result.Record;
  // Held for the whole load, so the ReadInteger calls below share one look at the file, as the
  // View's lookups do.
  const ConfigStore::ReadBatch batch(store);
  const std::shared_ptr<const IniDocument> view = store.View();
  const IniDocument& doc = *view;

  const QByteArray timeKey = Key("Time", n);
  const std::optional<QByteArray> storedTime = doc.Value(section, timeKey);
  result.TimeStored = storedTime.has_value();
  QByteArray timeText;
  if (storedTime) {
    timeText = *storedTime;
  } else {
    // A missing Time<n> proposes the next whole minute: at 14:37:42 the text is "xxx14:38:00".
    // After 23:59 the addition wraps to 00:xx.
    const QTime next = now.addSecs(60);
    timeText = "xxx" +
               QTime(next.hour(), next.minute(), 0).toString(QStringLiteral("hh:mm:ss")).toLatin1();
  }
  // Read by position: three characters of day code, then up to eight of time. SaveSlot always pads
  // the day code to three characters for this reason.
  m.DayCode = timeText.left(3);
  const QByteArray timePart = timeText.mid(3, 8);
  const std::optional<QTime> nextTime = ParseTimeOfDay(timePart, true);
  if (!nextTime) {
    result.Error =
        QStringLiteral("'%1' is not a valid time (%2)")
            .arg(FromCodePage(timePart), FromCodePage(ConversionContext(timeKey, section)));
    // On failure the record is reset, so no half-filled fields reach the caller, whose Ok() is
    // then false.
    result.Record = MessageRecord();
    return result;
  }
  m.NextTime = *nextTime;

  const QByteArray periodKey = Key("Period", n);
  const std::optional<QByteArray> storedPeriod = doc.Value(section, periodKey);
  if (storedPeriod) {
    // Period<n> as SaveSlot writes it, for example "2::01:30": left(1) is the day digit "2", and
    // mid(3,5) is "01:30".
    const QByteArray days = storedPeriod->left(1);
    const QByteArray hoursMinutes = storedPeriod->mid(3, 5);
    const std::optional<QTime> periodTime = ParseTimeOfDay(hoursMinutes, false);
    // Both values are checked before either is used; when both fail, the day error is the one
    // reported.
    if (days.isEmpty() || days[0] < '0' || days[0] > '9') {
      result.Error =
          QStringLiteral("'%1' is not a valid integer value (%2)")
              .arg(FromCodePage(days), FromCodePage(ConversionContext(periodKey, section)));
    } else if (!periodTime) {
      result.Error =
          QStringLiteral("'%1' is not a valid time (%2)")
              .arg(FromCodePage(hoursMinutes), FromCodePage(ConversionContext(periodKey, section)));
    }
    if (!result.Error.isEmpty()) {
      result.Record = MessageRecord();
      return result;
    }
    // The digit's value, for example '7' - '0' = 7, capped at MaxPeriodDays.
    m.PeriodDays = std::min(days[0] - '0', MaxPeriodDays);
    m.PeriodTime = *periodTime;
  } else {
    m.PeriodDays = 0;
    // A slot without Period<n> repeats after 0 days and 00:30.
    m.PeriodTime = QTime(0, 30);
  }

  // A missing Priority<n> is 1. Stored values are held to 0..2, so 5 reads as 2 and -1 reads as 0.
  m.Priority = std::clamp(store.ReadInteger(section, Key("Priority", n), 1), 0, 2);
  m.LongText = store.ReadInteger(section, Key("Sliding", n), 0) != 0;
  const int beep = store.ReadInteger(section, Key("Beep", n), 0);
  // Only 0, 1 and 2 are taken from the file; any other value, such as 7, keeps the editor's
  // current choice.
  m.Beep = beep >= 0 && beep <= 2 ? beep : currentBeep;
  m.Immediate = store.ReadInteger(section, Key("Immidiate", n), 0) != 0;
  // A missing Repeat<n> reads as 0 before the clamp, so the MinRepetition..MaxRepetition bounds
  // apply to the default too.
  m.Repetition =
      std::clamp(store.ReadInteger(section, Key("Repeat", n), 0), MinRepetition, MaxRepetition);

  // A missing Message<n> gives empty text.
  const QByteArray raw = RestoreFirstSpace(doc.Value(section, Key("Message", n)).value_or(""));
  // Sliding text is kept as stored, 0xFF bytes included; only line-mode text gets line times and
  // modes.
  if (m.LongText) {
    m.SoftEnd = store.ReadInteger(section, Key("Soft", n), 0) != 0;
    m.Text = raw;
    return result;
  }
  m.Text = raw;
  // Turns each separator back into CR LF before the rows are counted with EditorRows.
  m.Text.replace(LineSeparatorByte, "\r\n");
  const qsizetype lineCount = EditorRows(m.Text).size();
  // Every row starts at DefaultLineTime and LineMode::First; rows beyond the stored pairs keep
  // these values.
  m.LineTimes = QList<int>(lineCount, DefaultLineTime);
  m.LineModes = QList<LineMode>(lineCount, LineMode::First);
  const QByteArray lines = doc.Value(section, Key("Lines", n)).value_or("");
  // Reads one two-byte pair per row while both bytes exist. A short Lines<n> leaves later rows at
  // their defaults, and extra pairs are ignored.
  for (qsizetype i = 0; i < lineCount && 2 * i + 1 < lines.size(); ++i) {
    // The byte is taken as signed, so byte 200 gives -56 - 60 = -116, which the clamp raises to
    // MinLineTime.
    const int time = static_cast<signed char>(lines[2 * i]) - LineTimeOffset;
    // A hand-edited pair can hold any byte; the editor's time column only knows 1..59.
    m.LineTimes[i] = std::clamp(time, MinLineTime, MaxLineTime);
    // 'N' means LineMode::First; any other byte, 'F' included, reads as Second.
    m.LineModes[i] = lines[2 * i + 1] == 'N' ? LineMode::First : LineMode::Second;
  }
  return result;
}

bool SaveSlot(ConfigStore& store, const QByteArray& section, int n, const MessageRecord& m) {
  if (section.isEmpty() || n < 1 || n > MessageSlotCount) return false;
  // NofMessages is read here and written back with the slot, so it is created as 0 when absent.
  const int count = store.ReadInteger(section, "NofMessages", 0);

  // An invalid time is stored as 00:00:00, which LoadSlot can parse again.
  const QTime next = m.NextTime.isValid() ? m.NextTime : QTime(0, 0);
  // Time<n> is read back by position: the day code must take exactly three characters.
  const QByteArray time =
      m.DayCode.leftJustified(3, 'x', true) + next.toString(QStringLiteral("hh:mm:ss")).toLatin1();
  const QTime periodTime = m.PeriodTime.isValid() ? m.PeriodTime : QTime(0, 0);
  // 2 days and 01:30 give "2::01:30", the form LoadSlot reads by position.
  const QByteArray period = QByteArray::number(std::clamp(m.PeriodDays, 0, MaxPeriodDays)) +
                            "::" + periodTime.toString(QStringLiteral("hh:mm")).toLatin1();

  // Built only for line mode: two bytes per editor row, holding the row's time plus LineTimeOffset
  // and then 'N' or 'F'. Times 5 and 10 with modes First and Second give the bytes 65, 'N', 70,
  // 'F'.
  QByteArray lines;
  if (!m.LongText) {
    const qsizetype lineCount = EditorRows(m.Text).size();
    for (qsizetype i = 0; i < lineCount; ++i) {
      // Rows the record holds no time or mode for get the defaults, so the pairs always match the
      // number of rows in the text.
      const int t = i < m.LineTimes.size() ? std::clamp(m.LineTimes[i], MinLineTime, MaxLineTime)
                                           : DefaultLineTime;
      const LineMode mode = i < m.LineModes.size() ? m.LineModes[i] : LineMode::First;
      lines += static_cast<char>(t + LineTimeOffset);
      lines += mode == LineMode::First ? 'N' : 'F';
    }
  }

  // Every key goes in one Update; the lambda captures the strings built above by reference.
  store.Update([&](IniDocument& doc) {
    doc.SetValue(section, Key("Sliding", n), m.LongText ? "1" : "0");
    doc.SetValue(section, Key("Time", n), time);
    doc.SetValue(section, Key("Period", n), period);
    doc.SetValue(section, Key("Beep", n), QByteArray::number(m.Beep));
    doc.SetValue(section, Key("Immidiate", n), m.Immediate ? "1" : "0");
    doc.SetValue(section, Key("Priority", n), QByteArray::number(m.Priority));
    doc.SetValue(section, Key("Repeat", n), QByteArray::number(m.Repetition));
    // A long-text slot writes Soft<n> and leaves any existing Lines<n> in place; a line-mode slot
    // writes Lines<n> and leaves Soft<n> in place.
    if (m.LongText) {
      doc.SetValue(section, Key("Soft", n), m.SoftEnd ? "1" : "0");
      doc.SetValue(section, Key("Message", n), m.Text);
    } else {
      doc.SetValue(section, Key("Lines", n), lines);
      // Line-mode text goes through EncodeLineModeText, while long text is stored exactly as
      // given.
      doc.SetValue(section, Key("Message", n), EncodeLineModeText(m.Text));
    }
    doc.SetValue(section, "NofMessages", QByteArray::number(count));
  });
  return true;
}

void DeleteSlot(ConfigStore& store, const QByteArray& section, int n) {
  if (section.isEmpty()) return;
  // NofMessages is lowered by one even when slot n had no keys; at 0 it is left alone rather than
  // going negative.
  const int count = store.ReadInteger(section, "NofMessages", 0);
  store.Update([&](IniDocument& doc) {
    // DeleteKey runs for all ten names, whether or not each key exists.
    for (const char* name : SlotKeyNames) doc.DeleteKey(section, Key(name, n));
    if (count > 0) doc.SetValue(section, "NofMessages", QByteArray::number(count - 1));
  });
}

void ClearSlots(ConfigStore& store, const QByteArray& section) {
  if (section.isEmpty()) return;
  store.Update([&](IniDocument& doc) {
    // Removes every key of the form name plus digits, for any slot number and matching names
    // without case: "message40" and "PRIORITY3" go, while "MessageX" and "serial" stay.
    for (const QByteArray& key : doc.Keys(section)) {
      const QByteArray lower = key.toLower();
      for (const char* name : SlotKeyNames) {
        const QByteArray prefix = QByteArray(name).toLower();
        // What follows the prefix must be non-empty and all digits, so a bare "Time" key is kept.
        const QByteArray number = lower.mid(prefix.size());
        if (lower.startsWith(prefix) && !number.isEmpty() &&
            std::all_of(number.begin(), number.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
          doc.DeleteKey(section, key);
          break;
        }
      }
    }
    // NofMessages is written as 0 even when the section held no message keys.
    doc.SetValue(section, "NofMessages", "0");
  });
}

void ClearMessageKeys(ConfigStore& store, const QByteArray& section) {
  if (section.isEmpty()) return;
  store.Update([&](IniDocument& doc) {
    // Unlike ClearSlots, this removes only slots 1..MessageSlotCount; higher-numbered keys with
    // message names stay.
    doc.SetValue(section, "NofMessages", "0");
    for (int n = 1; n <= MessageSlotCount; ++n) {
      for (const char* name : SlotKeyNames) doc.DeleteKey(section, Key(name, n));
    }
  });
}

QList<QPair<int, QTime>> AdvanceStoredTimes(ConfigStore& store, const QByteArray& section,
                                            QTime now) {
  QList<QPair<int, QTime>> moved;
  // Times are compared as hh:mm:ss text, so milliseconds in now do not prevent a match.
  const QString nowText = now.toString(QStringLiteral("hh:mm:ss"));
  QList<QPair<int, QByteArray>> writes;
  // One look at the file for the whole tick, however many slots it holds.
  const std::shared_ptr<const IniDocument> view = store.View();
  for (int i = 1; i <= MessageSlotCount; ++i) {
    // Slots without Message<n> are skipped even when they hold a Time<n>.
    if (!view->Value(section, Key("Message", i))) continue;
    const QByteArray time = view->Value(section, Key("Time", i)).value_or(QByteArray());
    const QByteArray period = view->Value(section, Key("Period", i)).value_or(QByteArray());
    const QTime stored =
        QTime::fromString(QString::fromLatin1(time.mid(3, 8)), QStringLiteral("hh:mm:ss"));
    const QTime step = QTime::fromString(
        QString::fromLatin1(period.mid(3, 5)) + QLatin1String(":00"), QStringLiteral("hh:mm:ss"));
    if (!stored.isValid() || !step.isValid()) break;
    if (stored.toString(QStringLiteral("hh:mm:ss")) != nowText) continue;
    // addSecs wraps at midnight: 23:30:00 with a 01:00 step becomes 00:30:00.
    const QTime next = stored.addSecs(step.msecsSinceStartOfDay() / 1000);
    writes.append({i, "xxx" + next.toString(QStringLiteral("hh:mm:ss")).toLatin1()});
    moved.append({i, next});
  }
  // Nothing is written when no slot matched.
  if (!writes.isEmpty()) {
    store.Update([&](IniDocument& doc) {
      for (const auto& [slot, value] : writes) doc.SetValue(section, Key("Time", slot), value);
    });
  }
  return moved;
}

}  // namespace pannotar
