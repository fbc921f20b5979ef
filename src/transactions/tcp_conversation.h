#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "links/link_result.h"
#include "links/tcp_link.h"
#include "model/frames.h"
#include "model/message_record.h"
#include "model/record_codec.h"
#include "transaction_reporter.h"

namespace pannotar {

// Places an immediate message at the day and time a display reported in its acknowledgement.
// False (and the message unchanged) when the message is not immediate or no time was reported.
bool ApplyReportedTime(MessageRecord& message, const DisplayReply& reply, const DayNames& days);

// One slot command of a display's turn.
struct SlotCommand {
  quint8 Slot = 0;
  quint8 Operation = 0;
  MessageRecord Message;  // the record sent with operations 1 and 2
};

// Everything one TCP display's turn needs, copied in so that the turn does not depend on anything
// that changes while it runs.
struct TcpTurnPlan {
  QByteArray Display;
  QString Host;
  quint16 Port = 8000;
  int ConnectTimeoutMs = 5000;  // the connect, and each send
  DisplayAddressBytes Address{};
  int Attempts = 1;
  bool WaitForAcknowledge = true;
  int AcknowledgeMs = 6000;
  DayNames Days;
  // In order; the turn stops at the first command that does not succeed.
  QList<SlotCommand> Commands;
};

// One TCP display's turn, driven by its own link's signals and timers on the thread's event loop
// instead of nested waits, so that many displays' turns run side by side: connect, the slot
// commands with their attempts, pauses and acknowledgement waits, then the close and its pause.
// Each step keeps the rules and error texts of the one-display-at-a-time turn
// (DisplayTransactions), so that a display's outcome does not depend on how many others are served
// at the same time.
class TcpConversation : public QObject {
  Q_OBJECT

 public:
  explicit TcpConversation(TcpTurnPlan plan, QObject* parent = nullptr);
  ~TcpConversation() override;

  void Start();

  const QByteArray& Display() const { return plan_.Display; }
  // One per command that went out (or one with slot 0 when the connect failed), in order.
  const QList<DisplayOutcome>& Outcomes() const { return outcomes_; }
  // The commands as they were last sent: an immediate message carries the time its display
  // reported.
  const QList<SlotCommand>& Commands() const { return plan_.Commands; }
  // Whether command i's acknowledgement reported a time (ApplyReportedTime).
  bool TimeReported(int i) const { return timeReported_.value(i, false); }

 signals:
  // The connection is closed: another display's turn may take its place.
  void LinkReleased();
  // The turn is over, the close pause included.
  void Finished();

 private:
  void After(int ms, std::function<void()> next);
  void Send(const QByteArray& bytes, std::function<void(LinkError)> next);
  void BeginCommand();
  void BeginAttempt();
  void AfterHeader(LinkError headerError);
  void AfterRecordSent(bool recordSent);
  void BeginAcknowledgeWait();
  void CheckAcknowledge();
  void EndAttempt(bool recordSent);
  void EndCommand();
  void Close();
  void Disarm();

  TcpTurnPlan plan_;
  TcpLink link_;
  QTimer timer_;
  std::function<void()> onTimer_;
  QList<QMetaObject::Connection> waits_;

  QList<DisplayOutcome> outcomes_;
  QList<bool> timeReported_;
  bool released_ = false;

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
