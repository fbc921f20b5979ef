#pragma once

#include <QList>
#include <QString>

#include "model/message_record.h"

namespace pannotar {

// What may be wrong with a message before it is sent or stored. The editor keeps its fields within
// these rules while the operator types; the command line builds a message from options and asks
// the same question before anything is sent.
enum class MessageProblemKind {
  TextTooLong,  // Limit: the room for this kind of text
  TooManyRows,  // Limit: EditorMaxRows
  LineBreakInSlidingText,
  SoftEndInLineMode,
  RowAttributesNotPerRow,  // line times and modes: one per row (Limit: the rows)
  LineTimeOutOfRange,      // Limit: MaxLineTime
  PeriodDaysOutOfRange,    // Limit: MaxPeriodDays
  WeekPeriodNotMidnight,   // a period of MaxPeriodDays days has hours and minutes 00:00
  RepetitionOutOfRange,    // Limit: MaxRepetition
  SoundOutOfRange,         // Limit: MaxBeep
  PriorityOutOfRange,      // Limit: HighPriority
};

struct MessageProblem {
  MessageProblemKind Kind;
  qsizetype Limit = 0;
  qsizetype Actual = 0;

  // One line in English for logs and the command line, e.g. "a text holds at most 11 rows of 20
  // columns, not 12".
  QString Text() const;
  bool operator==(const MessageProblem&) const = default;
};

// Every problem of `message`, in the order above; empty for a message that may be sent.
QList<MessageProblem> CheckMessage(const MessageRecord& message);

}  // namespace pannotar
