#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QTime>

#include "config/mail_relay_settings.h"
#include "mail/mail_message.h"
#include "model/message_record.h"

namespace pannotar {

// The rules that turn one mail into one display message, without widgets or sockets.

inline constexpr int MailSlidingChars = LongTextSoftMaxChars;  // 221: sliding text with soft end
inline constexpr int MailLineChars = EditorColumns;            // 20 characters per static line
inline constexpr int MailMaxLines = EditorMaxRows;             // 11 static lines
// The time a display needs to show a message once: 110 ms per character of sliding text plus a
// run-out of 20 characters, or 3 s per static line.
inline constexpr int SlidingMsPerChar = 110;
inline constexpr int SlidingRunOutChars = 20;
inline constexpr int StaticMsPerLine = 3000;
// The most repetitions one send asks of a display (the record's repetition field).
inline constexpr int BatchRepetitions = MaxRepetition;
// A repetition total from a subject is kept within what the settings page allows for RepeatCount.
inline constexpr int MaxRepeatTotal = 1000;
// The step of a mail that shows nothing (a static message without lines): a repeat interval of
// its own would be 0, and a timer that never ticks would hold the mails below it forever.
inline constexpr int EmptyMessageStepMs = StaticMsPerLine;

// The token is in the subject (case-sensitive). An empty token is in no subject.
bool SubjectHasToken(const QString& subject, const QString& token);

// The repetition total a subject asks for: the digits right after the first occurrence of
// `token` ("+d +r12 Fire" with "+r" gives 12), at most MaxRepeatTotal; 1 when the token is
// missing or no digit follows it.
int RepeatTotalFromSubject(const QString& subject, const QString& token);

// The text of a mail: the sender and ";" when `withSender`, then the body lines each followed by
// CR LF, with the line breaks at the end taken off.
QString BuildMailText(const MailMessage& mail, bool withSender);

// The lines of a static message: at most 11 of at most 20 characters, each ending at a line
// break of the text (which is dropped) or after 20 characters. A line break right after 20
// characters ends that same line rather than making an empty one. Characters a display does not
// show (tabs, other control characters) become spaces.
QStringList CutMailLines(const QString& mailText);

// A sliding text: line breaks become one space each, other control characters spaces, and the
// first 221 characters are kept.
QString SlidingMailText(const QString& mailText);

// What the compose rules read besides the mail.
struct ComposeRules {
  bool FromSubject = true;  // options from the subject's tokens; false: the fixed options
  QString BeepMatch = QStringLiteral("+b");
  QString SoundMatch = QStringLiteral("+s");
  QString SlideMatch = QStringLiteral("+l");
  QString RepeatMatch = QStringLiteral("+r");
  FixedMailOptions Fixed;
};

struct ComposedMail {
  MessageRecord Message;
  // 0: repeat until confirmed; otherwise the total still to be shown (the arrival batch included).
  int RepeatsLeft = 0;
  int IntervalMs = 0;  // the display time of Message at its repetition
};

// The message of a mail. `initialRepeats` is 0 (until confirmed) or the counted total the
// settings give; in subject mode a counted mail takes its total from the subject. `base` supplies
// what the mail does not set (day, time, period days, line times of the static rows). The result
// is an immediate message of normal priority with a soft end, its repetition the total clamped to
// 1..9 (9 until confirmed), and its period the display time in whole minutes plus one.
ComposedMail ComposeMail(const QString& mailText, const QString& subject, int initialRepeats,
                         const ComposeRules& rules, const MessageRecord& base);

// The time a display needs to show `message` Repetition times.
int DisplayTimeMs(const MessageRecord& message);

// The message's period for a repeat interval: interval div 60000 + 1 minutes, so that a display
// left alone shows the message again a little after the relay would have.
QTime PeriodForInterval(int intervalMs);

}  // namespace pannotar
