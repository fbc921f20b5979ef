/*
 * Turns a mail's text and subject into one display message. The text is either cut into short
 * static lines or flattened into one sliding line. Subject tokens, or fixed options, choose the
 * beep, the sliding mode and the repetition total. The composed record's display time then sets
 * both the relay's repeat interval and the message's period. DisplayTimeMs reads the final Text
 * and Repetition, so ComposeMail computes it last.
 */
#include "mail/mail_compose.h"

#include <algorithm>

#include "model/codepage.h"
#include "model/editor_rows.h"

namespace pannotar {

namespace {

// Every line break (CR LF, a lone CR, a lone LF) as one LF, and every other character a display
// does not show as a space: a tab or an escape in a mail must not reach a display as a byte that
// the record has no place for.
QString NormalisedText(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == QLatin1Char('\r')) {
      out += QLatin1Char('\n');
      // A CR followed by LF consumes both, so "a\r\nb" and "a\rb" both become "a\nb".
      if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
    } else if (c == QLatin1Char('\n')) {
      out += c;
    } else {
      out += IsControlCharacter(c) ? QLatin1Char(' ') : c;
    }
  }
  return out;
}

int ClampedRepetition(int repeatsLeft) {
  // A total of 0 (until confirmed) becomes 99 before the clamp, so such a mail asks for as many
  // repetitions as the range allows up to 99.
  return std::clamp(repeatsLeft == 0 ? 99 : repeatsLeft, MinRepetition, MaxRepetition);
}

}  // namespace

bool SubjectHasToken(const QString& subject, const QString& token) {
  return !token.isEmpty() && subject.contains(token, Qt::CaseSensitive);
}

int RepeatTotalFromSubject(const QString& subject, const QString& token) {
  if (!SubjectHasToken(subject, token)) return 1;
  const qsizetype start = subject.indexOf(token) + token.size();
  qsizetype end = start;
  int total = 0;
  while (end < subject.size() && subject.at(end) >= QLatin1Char('0') &&
         subject.at(end) <= QLatin1Char('9')) {
    // The cap applies at each digit, so total stays at most MaxRepeatTotal and total * 10 cannot
    // overflow int even for a long digit run.
    total = std::min(MaxRepeatTotal, total * 10 + (subject.at(end).unicode() - '0'));
    ++end;
  }
  // A token with no digit after it, as in "+r Fire", gives 1, not 0, which ComposeMail would treat
  // as until confirmed.
  return end == start ? 1 : total;
}

QString BuildMailText(const MailMessage& mail, bool withSender) {
  QString text;
  if (withSender) text = mail.From + QLatin1Char(';');
  for (const QString& line : mail.Body) text += line + QStringLiteral("\r\n");
  while (text.endsWith(QLatin1Char('\r')) || text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text;
}

QStringList CutMailLines(const QString& mailText) {
  const QString text = NormalisedText(mailText);
  QStringList lines;
  qsizetype pos = 0;
  // Text beyond MailMaxLines lines is dropped.
  while (pos < text.size() && lines.size() < MailMaxLines) {
    const qsizetype lf = text.indexOf(QLatin1Char('\n'), pos);
    // The break counts as a line end when at most MailLineChars characters precede it: "abc\ndef"
    // yields "abc" and continues at "def".
    if (lf >= 0 && lf - pos <= MailLineChars) {
      lines << text.mid(pos, lf - pos);
      pos = lf + 1;
    } else {
      lines << text.mid(pos, MailLineChars);
      pos += MailLineChars;
      if (pos < text.size() && text.at(pos) == QLatin1Char('\n')) ++pos;
    }
  }
  return lines;
}

QString SlidingMailText(const QString& mailText) {
  QString text = NormalisedText(mailText);
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  return text.left(MailSlidingChars);
}

int DisplayTimeMs(const MessageRecord& message) {
  const int repetition = std::clamp(message.Repetition, MinRepetition, MaxRepetition);
  if (message.LongText) {
    // Example: a 100-character sliding text at repetition 2 takes (100 + 20) * 2 * 110 = 26400 ms.
    return static_cast<int>(message.Text.size() + SlidingRunOutChars) * repetition *
           SlidingMsPerChar;
  }
  // Example: three static rows at repetition 1 take 3 * 1 * 3000 = 9000 ms; no rows gives 0.
  return static_cast<int>(EditorRows(message.Text).size()) * repetition * StaticMsPerLine;
}

QTime PeriodForInterval(int intervalMs) {
  // Example: 26400 ms gives 0 + 1 = 1 minute, 150000 ms gives 3. A negative interval counts as 0,
  // and the result never exceeds 59 minutes.
  return QTime(0, std::min(59, std::max(0, intervalMs) / 60000 + 1));
}

ComposedMail ComposeMail(const QString& mailText, const QString& subject, int initialRepeats,
                         const ComposeRules& rules, const MessageRecord& base) {
  ComposedMail out;
  MessageRecord& m = out.Message;
  m = base;
  m.Immediate = true;
  m.Priority = NormalPriority;
  out.RepeatsLeft = initialRepeats;

  bool sliding = false;
  if (rules.FromSubject) {
    // A RepeatsLeft of 0 from the settings stays 0, so only a counted mail reads its total from
    // the subject.
    if (out.RepeatsLeft != 0) out.RepeatsLeft = RepeatTotalFromSubject(subject, rules.RepeatMatch);
    // Sound wins over beep, beep over none.
    m.Beep = SubjectHasToken(subject, rules.SoundMatch)  ? 2
             : SubjectHasToken(subject, rules.BeepMatch) ? 1
                                                         : 0;
    sliding = SubjectHasToken(subject, rules.SlideMatch);
  } else {
    m.Beep = rules.Fixed.Sound ? 2 : rules.Fixed.Beep ? 1 : 0;
    sliding = rules.Fixed.Scrolling;
  }
  m.Repetition = ClampedRepetition(out.RepeatsLeft);

  m.LongText = sliding;
  m.SoftEnd = sliding;
  m.LineTimes.clear();
  m.LineModes.clear();
  if (sliding) {
    m.Text = ToCodePage(SlidingMailText(mailText));
  } else {
    m.Text = ToCodePage(CutMailLines(mailText).join(QStringLiteral("\r\n")));
    // The rows keep the line times and modes the editor's grid held for them.
    const qsizetype rows = EditorRows(m.Text).size();
    for (qsizetype r = 0; r < rows; ++r) {
      // Rows the base has no entry for take DefaultLineTime and LineMode::First.
      m.LineTimes.append(base.LineTimes.value(r, DefaultLineTime));
      m.LineModes.append(base.LineModes.value(r, LineMode::First));
    }
  }
  out.IntervalMs = DisplayTimeMs(m);
  m.PeriodTime = PeriodForInterval(out.IntervalMs);
  return out;
}

}  // namespace pannotar
