/*
 * Builds the JSON object for one message record. Text and day code are converted from the code
 * page to Unicode, line times and modes become arrays, the next time is written as hh:mm:ss and
 * the period as hh:mm, and timeStored is copied into TimeStored.
 */
#include "model/message_json.h"

#include <QJsonArray>

#include "model/codepage.h"

namespace pannotar {

QJsonObject MessageRecordJson(const MessageRecord& m, bool timeStored) {
  QJsonArray times;
  for (int t : m.LineTimes) times.append(t);
  QJsonArray modes;
  // First is written as 1; every other mode is written as 2.
  for (LineMode mode : m.LineModes) modes.append(mode == LineMode::First ? 1 : 2);
  return QJsonObject{
      {QStringLiteral("Text"), FromCodePage(m.Text)},
      {QStringLiteral("LongText"), m.LongText},
      {QStringLiteral("SoftEnd"), m.SoftEnd},
      {QStringLiteral("LineTimes"), times},
      {QStringLiteral("LineModes"), modes},
      {QStringLiteral("DayCode"), FromCodePage(m.DayCode)},
      {QStringLiteral("NextTime"), m.NextTime.toString(QStringLiteral("hh:mm:ss"))},
      {QStringLiteral("PeriodDays"), m.PeriodDays},
      {QStringLiteral("PeriodTime"), m.PeriodTime.toString(QStringLiteral("hh:mm"))},
      {QStringLiteral("Beep"), m.Beep},
      {QStringLiteral("Immediate"), m.Immediate},
      {QStringLiteral("Priority"), m.Priority},
      {QStringLiteral("Repetition"), m.Repetition},
      {QStringLiteral("TimeStored"), timeStored},
  };
}

}  // namespace pannotar
