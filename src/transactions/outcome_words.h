#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "transaction_reporter.h"

namespace pannotar {

struct ReadbackResult;
struct SettingsResult;

// The words every face uses for what became of a display: the command line prints them, the
// history keeps them, the service answers with them. "acknowledged", "sent, not verified", "not
// responding", "busy", "cancelled", "link failed: REASON".
QString OutcomeText(const DisplayOutcome& outcome);

// One display's result of an operation of many slot commands (send all, clear), or of one (send,
// remove): its first failure, else "acknowledged" ("sent, not verified" when a command went out
// unchecked), "not served" when the operation never reached it. `stoppedAt` gets the slot of the
// failure when there was one.
QString DisplayResultText(const QByteArray& display, const QList<DisplayOutcome>& outcomes,
                          int* stoppedAt = nullptr);

// "received 3 messages", "received 0 messages", "not responding", "bad answer", "count mismatch",
// "link failed: REASON", "not served", "cancelled".
QString ReadbackText(const ReadbackResult& result);
// "sent", "received", "no valid answer", "link failed: REASON", "not sent: WHY", "not served",
// "cancelled".
QString SettingsText(const SettingsResult& result);

}  // namespace pannotar
