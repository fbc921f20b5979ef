#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "links/link_result.h"
#include "model/frames.h"
#include "model/message_record.h"
#include "model/record_codec.h"
#include "pause_clock.h"
#include "transaction_reporter.h"
#include "turn_link.h"

namespace pannotar {

class SerialLink;

// Places an immediate message at the day and time a display reported in its acknowledgement.
// False (and the message unchanged) when the message is not immediate or no time was reported.
bool ApplyReportedTime(MessageRecord& message, const DisplayReply& reply, const DayNames& days);

// One slot command of a display's turn.
struct SlotCommand {
  quint8 Slot = 0;
  quint8 Operation = 0;
  MessageRecord Message;  // the record sent with operations 1 and 2
  // Message as the display takes it, when a scheduler built it once for all the displays it
  // serves; empty, the turn builds it.
  QByteArray Record;
};

// Everything one display's turn needs, copied in so that the turn does not depend on anything
// that changes while it runs.
struct TurnPlan {
  QByteArray Display;
  LinkTarget Link;
  DisplayAddressBytes Address{};
  int Attempts = 1;
  bool WaitForAcknowledge = true;
  // How long the display has to acknowledge a slot command: 1000 ms on the serial line, the
  // context's TCP limit over the network.
  int AcknowledgeMs = 6000;
  DayNames Days;
  // In order; the turn stops at the first command that does not succeed.
  QList<SlotCommand> Commands;
};

// One display's turn, over TCP or the serial line alike: open the link, the slot commands with
// their attempts, pauses and acknowledgement waits, then the close and its pause. Driven by the
// link's signals and timers on the thread's event loop, so that any number of turns run side by
// side and nothing waits inside a call. The turn says what happens as it happens; what the
// operator sees of it is the scheduler's to decide (DisplayTransactions).
//
// Per slot command, each attempt: 20 ms, the G header, 100 ms, then (operations 1 and 2) the
// record, unless the display said right after the connect that it serves another client; then the
// wait for the R acknowledgement. A link that goes away ends the attempts as LinkFailed.
class DisplayTurn : public QObject, private TurnLink::Listener {
  Q_OBJECT

 public:
  // `serial` is the program's one serial line; only a serial turn uses it. The turn's pauses run
  // on `clock`, which must outlive it and which a scheduler shares among its turns; without one,
  // the turn keeps a clock of its own.
  DisplayTurn(TurnPlan plan, SerialLink* serial, PauseClock& clock, QObject* parent = nullptr);
  DisplayTurn(TurnPlan plan, SerialLink* serial, QObject* parent = nullptr);
  ~DisplayTurn() override;

  void Start();
  // No further command or attempt begins: the one in flight ends (its frame, its wait), then the
  // link closes. A turn cancelled before its first command reports Cancelled with slot 0.
  void Cancel();

  const QByteArray& Display() const { return plan_.Display; }
  bool IsTcp() const { return plan_.Link.Tcp; }
  // One per command that went out (or one with slot 0 when the link failed), in order.
  const QList<DisplayOutcome>& Outcomes() const { return outcomes_; }
  // The commands as they were last sent: an immediate message carries the time its display
  // reported.
  const QList<SlotCommand>& Commands() const { return plan_.Commands; }
  // Whether command i's acknowledgement reported a time (ApplyReportedTime).
  bool TimeReported(int i) const { return timeReported_.value(i, false); }

 signals:
  void LinkOpenFailed(const QString& reason);
  void LinkOpened();
  void CommandStarting(int index);
  // An attempt of the running command went without acknowledgement; `attemptsLeft` follow.
  void AttemptFailed(int attemptsLeft);
  void TimeReportedFor(int index);
  void CommandEnded(const DisplayOutcome& outcome);
  // The link is closed: another turn may take its place.
  void LinkReleased();
  // The turn is over, the close pause included.
  void Finished();

 private:
  DisplayTurn(TurnPlan plan, SerialLink* serial, PauseClock* shared, QObject* parent);
  void After(int ms, void (DisplayTurn::*next)());
  void Next();
  void Disarm();
  void OnOpened();
  void OnOpenFailed(const QString& reason);
  void BeginCommand();
  void BeginAttempt();
  void SendHeader();
  void TurnSendEnded(const LinkError& error) override;
  void TurnDataReady() override;
  void OnSendEnded(const LinkError& error);
  void AfterHeader();
  void AfterRecordSent(bool recordSent);
  void BeginAcknowledgeWait();
  void CheckAcknowledge();
  void OnAcknowledgeLook();
  void OnAcknowledgeTimeout();
  void AcceptReply(const QByteArray& bytes);
  void EndAttempt(bool recordSent);
  void EndCommand();
  void Close();

  enum class Phase { Idle, Opening, Header, Record, Acknowledge, Closing, Done };

  TurnPlan plan_;
  std::unique_ptr<PauseClock> ownClock_;  // before the link and the pause, which use it
  TurnLink link_;
  Pause pause_;
  void (DisplayTurn::*next_)() = nullptr;  // the step after pause_

  QList<DisplayOutcome> outcomes_;
  QList<bool> timeReported_;
  Phase phase_ = Phase::Idle;
  bool cancelled_ = false;
  bool inCommand_ = false;

  // The running command.
  int command_ = 0;
  int attemptsLeft_ = 0;
  QByteArray record_;
  QByteArray reply_;
  bool acknowledged_ = false;
  bool busy_ = false;
  LinkError headerError_;
  LinkError lost_;
};

}  // namespace pannotar
