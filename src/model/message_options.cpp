/*
 * Turns command-line message options into changes on a MessageRecord. SetMessageOption parses and
 * checks one option into a MessageOptions and throws MessageOptionError on bad input.
 * ApplyMessageOptions then lays the collected options over a record in a fixed order: text mode,
 * text, soft end, per-row lists, schedule, then the remaining fields. It ends by running
 * CheckMessage. IsMessageOption and MessageOptionTakesValue let an argument parser tell flags from
 * options that consume a value.
 */
#include "model/message_options.h"

#include <QRegularExpression>

#include "model/codepage.h"
#include "model/editor_rows.h"
#include "model/message_rules.h"
#include "model/record_codec.h"

namespace pannotar {

namespace {

// These take no value; SetMessageOption ignores the value it is given for them.
const QStringList FlagOptions = {QStringLiteral("--sliding"), QStringLiteral("--lines"),
                                 QStringLiteral("--soft"), QStringLiteral("--immediate")};
const QStringList ValueOptions = {QStringLiteral("--text"),       QStringLiteral("--day"),
                                  QStringLiteral("--time"),       QStringLiteral("--period-days"),
                                  QStringLiteral("--period"),     QStringLiteral("--priority"),
                                  QStringLiteral("--sound"),      QStringLiteral("--repeat"),
                                  QStringLiteral("--line-times"), QStringLiteral("--line-modes")};

// Only one to four ASCII digits pass, so signs, blanks and "12345" fail before toInt is called.
// "0007" checked against 0 to 7 gives 7.
int ParseNumber(const QString& option, const QString& value, int low, int high) {
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,4}$"));
  if (digits.match(value).hasMatch()) {
    const int number = value.toInt();
    if (number >= low && number <= high) return number;
  }
  throw MessageOptionError(QStringLiteral("%1 must be a number from %2 to %3, not \"%4\"")
                               .arg(option)
                               .arg(low)
                               .arg(high)
                               .arg(value));
}

// The hour may have one or two digits; minutes and seconds need two. QTime rejects fields out of
// range, such as 24:00:00 or 12:60, and these get the same error as malformed text.
QTime ParseTimeOfDay(const QString& option, const QString& value, bool withSeconds) {
  static const QRegularExpression hms(QStringLiteral("^([0-9]{1,2}):([0-9]{2}):([0-9]{2})$"));
  static const QRegularExpression hm(QStringLiteral("^([0-9]{1,2}):([0-9]{2})$"));
  const auto match = (withSeconds ? hms : hm).match(value);
  if (match.hasMatch()) {
    const QTime time(match.captured(1).toInt(), match.captured(2).toInt(),
                     withSeconds ? match.captured(3).toInt() : 0);
    if (time.isValid()) return time;
  }
  throw MessageOptionError(
      QStringLiteral("%1 must be a time of day %2, not \"%3\"")
          .arg(option, withSeconds ? QStringLiteral("HH:MM:SS") : QStringLiteral("HH:MM"), value));
}

// Rejects an entry that is blank after trimming, as in "3,,4" or "3, ". The items are returned
// untrimmed, so callers trim each one.
QStringList ListItems(const QString& option, const QString& value) {
  const QStringList items = value.split(QLatin1Char(','));
  for (const QString& item : items) {
    if (item.trimmed().isEmpty())
      throw MessageOptionError(
          QStringLiteral("%1 has an empty entry in \"%2\"").arg(option, value));
  }
  return items;
}

// The command line's newlines as the editor's line breaks: CR LF, whatever the shell passed.
QString WithEditorLineBreaks(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return text;
}

// Rejects C0 controls other than CR and LF, DEL and C1 controls before converting. If the whole
// text does not survive a round trip through the code page, it is scanned character by character,
// with a surrogate pair taken as one, to name the first character that fails.
QByteArray TextToCodePage(const QString& text) {
  for (const QChar c : text) {
    const ushort u = c.unicode();
    if ((u < 0x20 && u != '\r' && u != '\n') || u == 0x7F || (u >= 0x80 && u < 0xA0))
      throw MessageOptionError(QStringLiteral("--text holds a control character (U+%1)")
                                   .arg(u, 4, 16, QLatin1Char('0')));
  }
  const QByteArray bytes = ToCodePage(text);
  if (FromCodePage(bytes) != text) {
    // Named, so that the operator knows what to change in a long text.
    for (qsizetype i = 0; i < text.size();) {
      const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
      const QString character = text.mid(i, length);
      if (FromCodePage(ToCodePage(character)) != character)
        throw MessageOptionError(
            QStringLiteral("--text holds %1 (U+%2), which code page 1250 cannot show")
                .arg(character)
                .arg(QString::number(character.toUcs4().value(0), 16)
                         .toUpper()
                         .rightJustified(4, QLatin1Char('0'))));
      i += length;
    }
    // Reached when every character survives on its own but the whole text does not.
    throw MessageOptionError(
        QStringLiteral("--text holds characters that code page 1250 cannot show"));
  }
  // The store writes a line break as 0xFF and a leading space as 0xFE: those bytes typed as text
  // would come back from the file as a line break and a space.
  if (bytes.contains('\xFF'))
    throw MessageOptionError(
        QStringLiteral("--text must not hold the character \u02D9 (dot above)"));
  if (bytes.startsWith('\xFE'))
    throw MessageOptionError(QStringLiteral("--text must not begin with the character \u0163"));
  return bytes;
}

// CheckDayText decides the match. On failure the message lists the non-empty day names, joined by
// '/'.
QByteArray ResolveDay(const QString& value, const DayNames& days) {
  if (const auto day = CheckDayText(ToCodePage(value), days)) return *day;
  QStringList names;
  for (const QByteArray& day : days) {
    if (!day.isEmpty()) names << FromCodePage(day);
  }
  throw MessageOptionError(QStringLiteral("--day must be xxx, 1-7 or one of %1, not \"%2\"")
                               .arg(names.join(QLatin1Char('/')), value));
}

// Cuts or pads the list to exactly rows entries: {5,6} with 4 rows and fill 3 gives {5,6,3,3}.
template <typename T>
QList<T> FittedToRows(const QList<T>& entries, qsizetype rows, T fill) {
  QList<T> fitted = entries.mid(0, rows);
  while (fitted.size() < rows) fitted.append(fill);
  return fitted;
}

}  // namespace

bool MessageOptions::Any() const {
  return Text || Sliding || Lines || Soft || Day || Time || PeriodDays || Period || Priority ||
         Immediate || Sound || Repeat || LineTimes || LineModes;
}

bool IsMessageOption(const QString& option) {
  return FlagOptions.contains(option) || ValueOptions.contains(option);
}

bool MessageOptionTakesValue(const QString& option) {
  return ValueOptions.contains(option);
}

// --text and --day are kept unparsed here. They are checked in ApplyMessageOptions, where the day
// names are known.
void SetMessageOption(MessageOptions& o, const QString& option, const QString& value) {
  if (option == QLatin1String("--text")) {
    o.Text = value;
  } else if (option == QLatin1String("--sliding")) {
    o.Sliding = true;
  } else if (option == QLatin1String("--lines")) {
    o.Lines = true;
  } else if (option == QLatin1String("--soft")) {
    o.Soft = true;
  } else if (option == QLatin1String("--immediate")) {
    o.Immediate = true;
  } else if (option == QLatin1String("--day")) {
    o.Day = value;
  } else if (option == QLatin1String("--time")) {
    o.Time = ParseTimeOfDay(option, value, true);
  } else if (option == QLatin1String("--period-days")) {
    o.PeriodDays = ParseNumber(option, value, 0, MaxPeriodDays);
  } else if (option == QLatin1String("--period")) {
    o.Period = ParseTimeOfDay(option, value, false);
  } else if (option == QLatin1String("--priority")) {
    // Names match in any case, and the digits 0 to 2 work as well.
    const QString p = value.toLower();
    if (p == QLatin1String("low") || p == QLatin1String("0"))
      o.Priority = LowPriority;
    else if (p == QLatin1String("normal") || p == QLatin1String("1"))
      o.Priority = NormalPriority;
    else if (p == QLatin1String("high") || p == QLatin1String("2"))
      o.Priority = HighPriority;
    else
      throw MessageOptionError(
          QStringLiteral("--priority must be low, normal or high, not \"%1\"").arg(value));
  } else if (option == QLatin1String("--sound")) {
    o.Sound = ParseNumber(option, value, 0, MaxBeep);
  } else if (option == QLatin1String("--repeat")) {
    o.Repeat = ParseNumber(option, value, MinRepetition, MaxRepetition);
  } else if (option == QLatin1String("--line-times")) {
    QList<int> times;
    for (const QString& item : ListItems(option, value))
      times.append(ParseNumber(option, item.trimmed(), MinLineTime, MaxLineTime));
    o.LineTimes = times;
  } else if (option == QLatin1String("--line-modes")) {
    QList<LineMode> modes;
    // Each entry must be 1 or 2; 1 maps to First and 2 to Second.
    for (const QString& item : ListItems(option, value))
      modes.append(ParseNumber(option, item.trimmed(), 1, 2) == 1 ? LineMode::First
                                                                  : LineMode::Second);
    o.LineModes = modes;
  } else {
    throw MessageOptionError(QStringLiteral("unknown option %1").arg(option));
  }
}

// Works on a copy and returns it, so a thrown MessageOptionError leaves the caller's record
// unchanged.
MessageRecord ApplyMessageOptions(MessageRecord m, const MessageOptions& o, const DayNames& days) {
  if (o.Sliding && o.Lines)
    throw MessageOptionError(QStringLiteral("--sliding and --lines exclude each other"));
  // Without --text, the old mode decides how the stored text is converted: line-mode rows are
  // joined for a sliding text, and a sliding text is cut for line mode.
  const bool wasLong = m.LongText;
  if (o.Sliding) m.LongText = true;
  if (o.Lines) m.LongText = false;

  if (o.Text) {
    m.Text = TextToCodePage(WithEditorLineBreaks(*o.Text));
  } else if (m.LongText && !wasLong) {
    m.Text = JoinRows(m.Text);
  } else if (!m.LongText && wasLong) {
    m.Text = CutForLineMode(m.Text);
  }

  // A soft end exists only for sliding texts, so switching to line mode clears it. --soft on a
  // line-mode message is refused rather than ignored.
  if (!m.LongText) m.SoftEnd = false;
  if (o.Soft) {
    if (!m.LongText)
      throw MessageOptionError(QStringLiteral("--soft applies to a sliding text only"));
    m.SoftEnd = true;
  }

  if (m.LongText) {
    if (o.LineTimes || o.LineModes)
      throw MessageOptionError(
          QStringLiteral("--line-times and --line-modes apply to line mode only"));
    m.LineTimes.clear();
    m.LineModes.clear();
  } else {
    // Rows are counted from the final text. Too many rows are reported with the first message from
    // CheckMessage, and lists longer than the row count are refused.
    const qsizetype rows = EditorRows(m.Text).size();
    if (rows > EditorMaxRows) throw MessageOptionError(CheckMessage(m).first().Text());
    if (o.LineTimes && o.LineTimes->size() > rows)
      throw MessageOptionError(QStringLiteral("--line-times has %1 entries for %2 rows")
                                   .arg(o.LineTimes->size())
                                   .arg(rows));
    if (o.LineModes && o.LineModes->size() > rows)
      throw MessageOptionError(QStringLiteral("--line-modes has %1 entries for %2 rows")
                                   .arg(o.LineModes->size())
                                   .arg(rows));
    // Given entries replace the whole list; otherwise the rows keep what they had.
    m.LineTimes = FittedToRows(o.LineTimes ? *o.LineTimes : m.LineTimes, rows, DefaultLineTime);
    m.LineModes = FittedToRows(o.LineModes ? *o.LineModes : m.LineModes, rows, LineMode::First);
  }

  if (o.Day) m.DayCode = ResolveDay(*o.Day, days);
  if (o.Time) m.NextTime = *o.Time;
  if (o.PeriodDays) m.PeriodDays = *o.PeriodDays;
  if (o.Period) m.PeriodTime = *o.Period;
  // At MaxPeriodDays the time part of the period must be 00:00. An explicit --period is refused,
  // while a stored period time is reset.
  if (m.PeriodDays == MaxPeriodDays && m.PeriodTime != QTime(0, 0)) {
    if (o.Period)
      throw MessageOptionError(QStringLiteral("--period must be 00:00 with a period of 7 days"));
    m.PeriodTime = QTime(0, 0);
  }
  if (o.Priority) m.Priority = *o.Priority;
  if (o.Immediate) m.Immediate = true;
  if (o.Sound) m.Beep = *o.Sound;
  if (o.Repeat) m.Repetition = *o.Repeat;
  // The rules every message obeys, as the editor keeps them.
  if (const QList<MessageProblem> problems = CheckMessage(m); !problems.isEmpty()) {
    throw MessageOptionError(problems.first().Text());
  }
  return m;
}

// Help text only; none of it is parsed.
QString MessageOptionsUsage() {
  return QStringLiteral(
      "Message options (send: applied on top of the stored slot; encode: on top of a new "
      "message):\n"
      "  --text TEXT           the text; a newline is a line break, rows wrap at 20 columns\n"
      "                        (line mode: at most 11 rows and 230 characters)\n"
      "  --sliding             one sliding text (at most 241 characters, 221 with --soft)\n"
      "  --lines               line mode (for a slot stored as a sliding text)\n"
      "  --soft                20 spaces after a sliding text\n"
      "  --day xxx|1-7|NAME    day of next appearance (NAME from the language file)\n"
      "  --time HH:MM:SS       time of next appearance\n"
      "  --period-days 0-7     days of the repetition period (7 forces --period 00:00)\n"
      "  --period HH:MM        hours and minutes of the repetition period\n"
      "  --priority low|normal|high\n"
      "  --immediate           show at once\n"
      "  --sound 0|1|2         sound choice\n"
      "  --repeat 1-9          number of repetitions\n"
      "  --line-times T,T,...  time 1-59 per row; rows without an entry get 3\n"
      "  --line-modes M,M,...  mode 1 or 2 per row; rows without an entry get 1\n");
}

}  // namespace pannotar
