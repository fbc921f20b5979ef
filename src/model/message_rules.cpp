/*
 * Checks a finished message against the editor's limits and words each problem in English.
 * CheckMessage collects the breaches into a list instead of stopping at the first, so a caller can
 * report them all. MessageProblem::Text then builds the sentence from the kind, Limit and Actual.
 * The checks read only the message and the editor's row split, and they touch no shared state.
 */
#include "model/message_rules.h"

#include "model/editor_rows.h"
#include "model/editor_rules.h"

namespace pannotar {

// Limit also tells which text a TextTooLong is about: LineModeMaxChars means line mode and
// LongTextSoftMaxChars a soft-ended sliding text. For example, Limit 221 with Actual 230 gives "a
// sliding text with a soft end holds at most 221 characters, not 230".
QString MessageProblem::Text() const {
  switch (Kind) {
    case MessageProblemKind::TextTooLong:
      if (Limit == LineModeMaxChars) {
        return QStringLiteral("a text holds at most %1 characters with its line breaks, not %2")
            .arg(Limit)
            .arg(Actual);
      }
      return QStringLiteral("a sliding text%1 holds at most %2 characters, not %3")
          .arg(Limit == LongTextSoftMaxChars ? QStringLiteral(" with a soft end") : QString())
          .arg(Limit)
          .arg(Actual);
    case MessageProblemKind::TooManyRows:
      return QStringLiteral("a text holds at most %1 rows of %2 columns, not %3")
          .arg(Limit)
          .arg(EditorColumns)
          .arg(Actual);
    case MessageProblemKind::LineBreakInSlidingText:
      return QStringLiteral("a sliding text has no line breaks");
    case MessageProblemKind::SoftEndInLineMode:
      return QStringLiteral("a soft end applies to a sliding text only");
    case MessageProblemKind::RowAttributesNotPerRow:
      return QStringLiteral("line times and modes are one per row: %1 rows, %2 entries")
          .arg(Limit)
          .arg(Actual);
    case MessageProblemKind::LineTimeOutOfRange:
      return QStringLiteral("a line time is %1 to %2 seconds, not %3")
          .arg(MinLineTime)
          .arg(MaxLineTime)
          .arg(Actual);
    case MessageProblemKind::PeriodDaysOutOfRange:
      return QStringLiteral("the period's days are 0 to %1, not %2").arg(MaxPeriodDays).arg(Actual);
    case MessageProblemKind::WeekPeriodNotMidnight:
      return QStringLiteral("a period of %1 days has hours and minutes 00:00").arg(MaxPeriodDays);
    case MessageProblemKind::RepetitionOutOfRange:
      return QStringLiteral("the repetitions are %1 to %2, not %3")
          .arg(MinRepetition)
          .arg(MaxRepetition)
          .arg(Actual);
    case MessageProblemKind::SoundOutOfRange:
      return QStringLiteral("the sound choice is 0 to %1, not %2").arg(MaxBeep).arg(Actual);
    case MessageProblemKind::PriorityOutOfRange:
      return QStringLiteral("the priority is %1 to %2, not %3")
          .arg(LowPriority)
          .arg(HighPriority)
          .arg(Actual);
  }
  // Reached only for a value outside the enumeration, and then it yields an empty text.
  return {};
}

QList<MessageProblem> CheckMessage(const MessageRecord& m) {
  QList<MessageProblem> problems;
  auto add = [&](MessageProblemKind kind, qsizetype limit = 0, qsizetype actual = 0) {
    problems.append({kind, limit, actual});
  };
  // A soft end shrinks the room only for a sliding text; in line mode it is reported on its own
  // below.
  const int room = EditorMaxLength(m.LongText, m.LongText && m.SoftEnd);
  if (m.Text.size() > room) add(MessageProblemKind::TextTooLong, room, m.Text.size());
  if (m.LongText) {
    if (m.Text.contains('\r') || m.Text.contains('\n')) {
      add(MessageProblemKind::LineBreakInSlidingText);
    }
  } else {
    // Rows come from EditorRows, the same split the encoder uses to fill the record's row slots.
    const qsizetype rows = EditorRows(m.Text).size();
    if (rows > EditorMaxRows) add(MessageProblemKind::TooManyRows, EditorMaxRows, rows);
    if (m.SoftEnd) add(MessageProblemKind::SoftEndInLineMode);
    // An empty text has no rows, yet the editor keeps the attributes of its one empty row.
    if (rows > 0 && (m.LineTimes.size() != rows || m.LineModes.size() != rows)) {
      // The list that is out of step (the times when both are), so that the report never reads
      // "3 rows, 3 entries".
      const qsizetype entries =
          m.LineTimes.size() != rows ? m.LineTimes.size() : m.LineModes.size();
      add(MessageProblemKind::RowAttributesNotPerRow, rows, entries);
    }
  }
  // Only the first time outside 1..59 is reported; Limit carries MaxLineTime, while Text quotes
  // both bounds.
  for (int time : m.LineTimes) {
    if (time < MinLineTime || time > MaxLineTime) {
      add(MessageProblemKind::LineTimeOutOfRange, MaxLineTime, time);
      break;
    }
  }
  // The week rule is checked only for a valid day count, so one bad period gives one problem.
  // Seven days at the default 00:30 gives WeekPeriodNotMidnight, and nine days gives
  // PeriodDaysOutOfRange alone.
  if (m.PeriodDays < 0 || m.PeriodDays > MaxPeriodDays) {
    add(MessageProblemKind::PeriodDaysOutOfRange, MaxPeriodDays, m.PeriodDays);
  } else if (m.PeriodDays == MaxPeriodDays && m.PeriodTime != QTime(0, 0)) {
    add(MessageProblemKind::WeekPeriodNotMidnight);
  }
  if (m.Repetition < MinRepetition || m.Repetition > MaxRepetition) {
    add(MessageProblemKind::RepetitionOutOfRange, MaxRepetition, m.Repetition);
  }
  if (m.Beep < 0 || m.Beep > MaxBeep) add(MessageProblemKind::SoundOutOfRange, MaxBeep, m.Beep);
  if (m.Priority < LowPriority || m.Priority > HighPriority) {
    add(MessageProblemKind::PriorityOutOfRange, HighPriority, m.Priority);
  }
  return problems;
}

}  // namespace pannotar
