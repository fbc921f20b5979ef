/*
 * Supplies the built-in day names and new messages that fall due at the next whole minute.
 */
#include "message_record.h"

namespace pannotar {

DayNames BuiltInDayNames() {
  return {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
}

MessageRecord NewMessageRecord(QTime now) {
  MessageRecord message;
  // An invalid now counts as midnight, which gives a next time of 00:01.
  const QTime base = now.isValid() ? now : QTime(0, 0, 0);
  const QTime next = base.addSecs(60);
  message.NextTime = QTime(next.hour(), next.minute(), 0);
  return message;
}

}  // namespace pannotar
