#pragma once

#include <QByteArray>
#include <QString>
#include <QTime>

#include "model/message_record.h"

namespace pannotar {

// How a message box looks. Plain is the program's plain message dialog: no icon, the application's
// title. The others carry their icon and an empty title.
enum class IconKind { Plain, Information, Warning, Error };

// What became of one slot command to one display.
enum class SendOutcome {
  Acknowledged,   // the display sent its R acknowledgement
  Unverified,     // sent once without waiting (Global/Repeat = 0); counts as success
  NotResponding,  // every attempt went without acknowledgement
  Busy,           // the display serves another client ("Sorry, another user already connected.")
  LinkFailed,     // the link could not be opened; Detail holds the link's reason
  Cancelled,      // the operation was cancelled before the display's turn began (slot 0)
};

struct DisplayOutcome {
  QByteArray Display;  // section name of the display
  int Slot = 0;        // slot number; 0 with LinkFailed means the whole turn of the display
  SendOutcome Outcome = SendOutcome::NotResponding;
  QString Detail;  // LinkFailed: the link's own reason ("Connection Failed", ...)
  // The display took the command but ddata.ini refused the slot's new state; the transaction
  // stopped there.
  bool StoreFailed = false;

  bool Succeeded() const {
    return !StoreFailed &&
           (Outcome == SendOutcome::Acknowledged || Outcome == SendOutcome::Unverified);
  }
};

// Whoever runs a transaction: the GUI shows it with the busy dialog, message boxes and the status
// bar; the CLI prints it; tests record it. Every call comes on the thread that runs the
// transaction, from inside it. The defaults do nothing, so a face implements only what it shows.
class TransactionReporter {
 public:
  virtual ~TransactionReporter();

  // The busy dialog. ShowBusy comes at most once until the next HideBusy.
  virtual void ShowBusy() {}
  virtual void HideBusy() {}
  virtual void SetBusyText(const QString& text) { (void)text; }
  virtual void SetProgress(int position, int maximum) { (void)position, (void)maximum; }

  // A modal message; the transaction goes on when this returns.
  virtual void MessageBox(IconKind icon, const QString& text) { (void)icon, (void)text; }
  // The link a display's turn uses: "IP: 10.0.0.5" or "Com2 9600".
  virtual void SetLinkStatus(const QString& text) { (void)text; }
  // The not-responding countdown of a slot command's attempts; empty when they are over.
  virtual void SetRetryStatus(const QString& text) { (void)text; }

  // One slot command to one display has ended (or the display's link could not be opened).
  virtual void DisplayResult(const DisplayOutcome& outcome) { (void)outcome; }

  // The current message changed under the transaction: the text lost its Central European letters
  // before sending, or an immediate message was placed by the display at the reported day and
  // time. The editor shows it; the stored slot holds it.
  virtual void CurrentMessageChanged(const MessageRecord& message) { (void)message; }

  // The transaction moved the editor to a slot of the first checked display: send all loads each
  // slot it sends, the readback selects each slot it receives.
  virtual void SlotSelected(int slot) { (void)slot; }
  // A message read back from a display, decoded and already stored as `slot` of `display`.
  virtual void RecordReceived(const QByteArray& display, int slot, const MessageRecord& message) {
    (void)display, (void)slot, (void)message;
  }
  // The stored slots of `display` changed (stored, deleted, cleared or read back): list them again
  // and reload the selected slot.
  virtual void SlotsChanged(const QByteArray& display) { (void)display; }
};

}  // namespace pannotar
