#pragma once

#include <optional>
#include <stdexcept>

#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

#include "model/message_record.h"

namespace pannotar {

// A message option, or the message it makes, that the editor would refuse; the reason names the
// option. The command line shows it as its usage error, the HTTP API as a 400.
class MessageOptionError : public std::runtime_error {
 public:
  explicit MessageOptionError(const QString& reason)
      : std::runtime_error(reason.toStdString()), reason_(reason) {}
  const QString& Reason() const { return reason_; }

 private:
  QString reason_;
};

// The message options of `encode` and `send`, as typed. Only what was given is set; everything
// else keeps the value of the message the options are applied to.
struct MessageOptions {
  std::optional<QString> Text;  // UTF-8 from the command line, newlines as typed
  bool Sliding = false;
  bool Lines = false;  // back to line mode, for a slot stored as a sliding text
  bool Soft = false;
  std::optional<QString> Day;
  std::optional<QTime> Time;
  std::optional<int> PeriodDays;
  std::optional<QTime> Period;
  std::optional<int> Priority;
  bool Immediate = false;
  std::optional<int> Sound;
  std::optional<int> Repeat;
  std::optional<QList<int>> LineTimes;
  std::optional<QList<LineMode>> LineModes;

  bool Any() const;
};

// Whether `option` (the part before any "=") is a message option, and whether it takes a value.
bool IsMessageOption(const QString& option);
bool MessageOptionTakesValue(const QString& option);

// Records one message option; a value out of its range throws MessageOptionError.
void SetMessageOption(MessageOptions& options, const QString& option, const QString& value);

// The editor's limits applied to `base` with `options` on top. Throws MessageOptionError, naming
// the option, for anything the editor would not let an operator type:
// - line mode: at most 11 rows of 20 columns (rows wrap as in the editor, EditorRows) and 230
//   characters with the CR LF line breaks; sliding: at most 241 characters, 221 with --soft, and no
//   line breaks;
// - --soft only for a sliding text; --line-times and --line-modes only in line mode, with no more
//   entries than rows (rows without an entry get time 3 and the first mode);
// - --period-days 7 forces the period to 00:00 (an explicit other --period is refused);
// - characters code page 1250 cannot hold, control characters, and the two bytes the message store
//   uses as markers (0xFF anywhere, 0xFE at the start) are refused: they would reach the display
//   or the file as something else.
// Switching a stored message's mode without --text treats its text as the editor does: rows are
// joined without separators for --sliding, and the first 219 characters are kept for --lines.
MessageRecord ApplyMessageOptions(MessageRecord base, const MessageOptions& options,
                                  const DayNames& days);

// The usage text of the message options.
QString MessageOptionsUsage();

}  // namespace pannotar
