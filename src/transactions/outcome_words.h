#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "transaction_reporter.h"

namespace pannotar {

class HistoryStore;
struct HistoryTarget;
struct NetworkResult;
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
// "refreshed", "accepted", "not responding", "not sent", "link failed: REASON", "busy",
// "cancelled".
QString NetworkText(const NetworkResult& result);

// One row of the send history for an operation that has ended: `operation` (operations::Send,
// ...) by `actor`, each display with its words, the slot and the message text (code page 1250,
// rows separated by CR LF). Nothing without a history; a history that cannot take the row goes to
// the reporter's HistoryNotRecorded.
void RecordInHistory(HistoryStore* history, TransactionReporter& reporter, const QString& actor,
                     const char* operation, const QList<HistoryTarget>& displays,
                     std::optional<int> slot, const QByteArray& text);

}  // namespace pannotar
