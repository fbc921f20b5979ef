/*
 * Turns the results of display, readback, settings and network exchanges into the fixed English
 * words that are printed, stored and answered with, and writes one history row for a finished
 * operation. DisplayResultText picks one display's entries out of an operation's outcome list and
 * reduces them to its first failure, worded by OutcomeText, or to a success word. RecordInHistory
 * builds a HistoryEntry from the caller's pieces and passes a refused write to the reporter. No
 * function keeps state between calls.
 */
#include "outcome_words.h"

#include <optional>

#include "display_transactions.h"
#include "history/history_store.h"
#include "model/codepage.h"
#include "network_transactions.h"

namespace pannotar {

QString OutcomeText(const DisplayOutcome& outcome) {
  QString text;
  switch (outcome.Outcome) {
    case SendOutcome::Acknowledged:
      text = QStringLiteral("acknowledged");
      break;
    case SendOutcome::Unverified:
      text = QStringLiteral("sent, not verified");
      break;
    case SendOutcome::NotResponding:
      text = QStringLiteral("not responding");
      break;
    case SendOutcome::Busy:
      text = QStringLiteral("busy");
      break;
    case SendOutcome::Cancelled:
      text = QStringLiteral("cancelled");
      break;
    case SendOutcome::LinkFailed:
      // An empty Detail still gives a reason here; the other functions below append Detail as it
      // is, so theirs can read "link failed: " alone.
      text = QStringLiteral("link failed: ") +
             (outcome.Detail.isEmpty() ? QStringLiteral("unknown reason") : outcome.Detail);
      break;
  }
  // The display took the command, but ddata.ini refused its new state.
  if (outcome.StoreFailed) text += QStringLiteral(", store not written");
  return text;
}

QString DisplayResultText(const QByteArray& display, const QList<DisplayOutcome>& outcomes,
                          int* stoppedAt) {
  // Only the first failure in list order is kept: for display A with slot 3 NotResponding and then
  // slot 5 Busy, the words are "not responding" and stoppedAt gets 3.
  std::optional<DisplayOutcome> failure;
  bool any = false;
  bool unverified = false;
  for (const DisplayOutcome& o : outcomes) {
    if (o.Display != display) continue;
    any = true;
    unverified = unverified || o.Outcome == SendOutcome::Unverified;
    if (!o.Succeeded() && !failure) failure = o;
  }
  // Written before the early returns, so it is 0 both when every entry succeeded and when the
  // display has no entry at all.
  if (stoppedAt) *stoppedAt = failure ? failure->Slot : 0;
  // Checked before the failure, so a display absent from the list reads "not served" rather than a
  // success word.
  if (!any) return QStringLiteral("not served");
  if (failure) return OutcomeText(*failure);
  // With no failure, a single unverified command among acknowledged ones makes the whole display
  // read "sent, not verified".
  return unverified ? QStringLiteral("sent, not verified") : QStringLiteral("acknowledged");
}

QString ReadbackText(const ReadbackResult& result) {
  switch (result.Outcome) {
    case ReadbackOutcome::Received:
      // Exactly one slot takes the singular; 2 slots give "received 2 messages".
      return result.Slots.size() == 1
                 ? QStringLiteral("received 1 message")
                 : QStringLiteral("received %1 messages").arg(result.Slots.size());
    case ReadbackOutcome::NoMessages:
      return QStringLiteral("received 0 messages");
    case ReadbackOutcome::NoAnswer:
      return QStringLiteral("not responding");
    case ReadbackOutcome::BadLayout:
      return QStringLiteral("bad answer");
    case ReadbackOutcome::CountMismatch:
      return QStringLiteral("count mismatch");
    case ReadbackOutcome::LinkFailed:
      return QStringLiteral("link failed: ") + result.Detail;
    case ReadbackOutcome::NoDisplay:
      return QStringLiteral("not served");
    case ReadbackOutcome::Cancelled:
      // Cancelled leaves the switch so the return after it answers; a value outside the enum
      // reaches the same return and also reads "cancelled".
      break;
  }
  return QStringLiteral("cancelled");
}

QString SettingsText(const SettingsResult& result) {
  switch (result.Outcome) {
    case SettingsOutcome::Sent:
      return QStringLiteral("sent");
    case SettingsOutcome::Received:
      return QStringLiteral("received");
    case SettingsOutcome::NoValidAnswer:
      return QStringLiteral("no valid answer");
    case SettingsOutcome::LinkFailed:
      return QStringLiteral("link failed: ") + result.Detail;
    case SettingsOutcome::InvalidSettings:
      return QStringLiteral("not sent: ") + result.Detail;
    case SettingsOutcome::NoDisplay:
      return QStringLiteral("not served");
    case SettingsOutcome::Cancelled:
      break;
  }
  return QStringLiteral("cancelled");
}

QString NetworkText(const NetworkResult& result) {
  switch (result.Outcome) {
    case NetworkOutcome::Answered:
      return QStringLiteral("refreshed");
    case NetworkOutcome::Accepted:
      return QStringLiteral("accepted");
    case NetworkOutcome::NotResponding:
      return QStringLiteral("not responding");
    case NetworkOutcome::Invalid:
      return QStringLiteral("not sent");
    case NetworkOutcome::LinkFailed:
      return QStringLiteral("link failed: ") + result.Detail;
    case NetworkOutcome::Busy:
      return QStringLiteral("busy");
    case NetworkOutcome::Cancelled:
      break;
  }
  return QStringLiteral("cancelled");
}

void RecordInHistory(HistoryStore* history, TransactionReporter& reporter, const QString& actor,
                     const char* operation, const QList<HistoryTarget>& displays,
                     std::optional<int> slot, const QByteArray& text) {
  // Without a history nothing is built and the reporter is not told.
  if (!history) return;
  HistoryEntry entry;
  entry.Actor = actor;
  entry.Operation = QLatin1String(operation);
  entry.Displays = displays;
  entry.Slot = slot;
  // Rows as the operator typed them.
  entry.Text = FromCodePage(text).replace(QLatin1String("\r\n"), QLatin1String("\n"));
  // A write the history refuses is reported once and not retried.
  if (const HistoryError error = history->Record(entry)) reporter.HistoryNotRecorded(*error);
}

}  // namespace pannotar
