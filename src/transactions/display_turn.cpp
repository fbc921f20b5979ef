#include "display_turn.h"

#include <QTime>

#include "display_protocol.h"

namespace pannotar {

bool ApplyReportedTime(MessageRecord& message, const DisplayReply& reply, const DayNames& days) {
  if (!message.Immediate || !reply.TimeReported) return false;
  message.DayCode = DayCodeFromByte(static_cast<quint8>(reply.Day), days);
  message.NextTime = QTime(reply.Hour, reply.Minute, reply.Second);
  return true;
}

DisplayTurn::DisplayTurn(TurnPlan plan, SerialLink* serial, PauseClock& clock, QObject* parent)
    : DisplayTurn(std::move(plan), serial, &clock, parent) {}

DisplayTurn::DisplayTurn(TurnPlan plan, SerialLink* serial, QObject* parent)
    : DisplayTurn(std::move(plan), serial, nullptr, parent) {}

DisplayTurn::DisplayTurn(TurnPlan plan, SerialLink* serial, PauseClock* shared, QObject* parent)
    : QObject(parent),
      plan_(std::move(plan)),
      ownClock_(shared ? nullptr : std::make_unique<PauseClock>()),
      link_(plan_.Link, serial, shared ? *shared : *ownClock_),
      pause_(shared ? *shared : *ownClock_),
      timeReported_(plan_.Commands.size(), false) {
  outcomes_.reserve(plan_.Commands.size() + 1);
  connect(&link_, &TurnLink::Opened, this, &DisplayTurn::OnOpened);
  connect(&link_, &TurnLink::OpenFailed, this, &DisplayTurn::OnOpenFailed);
  link_.SetListener(this);
  connect(&link_, &TurnLink::Down, this, [this] {
    if (phase_ == Phase::Acknowledge) OnAcknowledgeLook();
  });
  // A serial display's acknowledgement counts whenever it comes during the command: it may
  // arrive while the record is still leaving.
  connect(&link_, &TurnLink::Packet, this, [this](const QByteArray& packet) {
    if (inCommand_) AcceptReply(packet);
    if (phase_ == Phase::Acknowledge) OnAcknowledgeLook();
  });
  connect(&link_, &TurnLink::Released, this, &DisplayTurn::LinkReleased);
  connect(&link_, &TurnLink::Closed, this, [this] {
    phase_ = Phase::Done;
    emit Finished();
  });
}

DisplayTurn::~DisplayTurn() = default;

void DisplayTurn::TurnSendEnded(const LinkError& error) {
  OnSendEnded(error);
}

void DisplayTurn::TurnDataReady() {
  if (phase_ == Phase::Acknowledge) OnAcknowledgeLook();
}

void DisplayTurn::Next() {
  (this->*next_)();
}

void DisplayTurn::After(int ms, void (DisplayTurn::*next)()) {
  // The step is kept here, so that the pause holds a capture small enough to need no allocation.
  next_ = next;
  pause_.Start(ms, [this] { Next(); });
}

void DisplayTurn::Disarm() {
  pause_.Stop();
}

void DisplayTurn::Start() {
  phase_ = Phase::Opening;
  link_.Open();
}

void DisplayTurn::Cancel() {
  cancelled_ = true;
}

void DisplayTurn::OnOpened() {
  if (cancelled_) {
    outcomes_.append({plan_.Display, 0, SendOutcome::Cancelled, QString()});
    emit CommandEnded(outcomes_.last());
    Close();
    return;
  }
  emit LinkOpened();
  BeginCommand();
}

void DisplayTurn::OnOpenFailed(const QString& reason) {
  outcomes_.append({plan_.Display, 0, SendOutcome::LinkFailed, reason});
  emit LinkOpenFailed(reason);
  Close();
}

// --- Slot commands ---

void DisplayTurn::BeginCommand() {
  if (command_ >= plan_.Commands.size() || cancelled_) {
    Close();
    return;
  }
  const SlotCommand& command = plan_.Commands.at(command_);
  acknowledged_ = false;
  busy_ = false;
  lost_.reset();
  headerError_.reset();
  // Anything but empty, so that the first attempt looks once for a busy text before its record.
  reply_ = " ";
  attemptsLeft_ = plan_.Attempts;
  if (command.Operation == ClearSlotOperation)
    record_.clear();
  else
    record_ = command.Record.isEmpty() ? BuildMessageRecord(command.Message, plan_.Days)
                                       : command.Record;
  inCommand_ = true;
  emit CommandStarting(command_);
  BeginAttempt();
}

void DisplayTurn::BeginAttempt() {
  // Cancelled: the attempt that went out was the last.
  if (attemptsLeft_ <= 0 || (cancelled_ && attemptsLeft_ < plan_.Attempts)) {
    EndCommand();
    return;
  }
  phase_ = Phase::Header;
  After(PauseBeforeHeaderMs, &DisplayTurn::SendHeader);
}

void DisplayTurn::SendHeader() {
  const SlotCommand& command = plan_.Commands.at(command_);
  link_.Send(BuildCommandHeader(plan_.Address, command.Slot, command.Operation));
}

void DisplayTurn::OnSendEnded(const LinkError& error) {
  if (phase_ == Phase::Header) {
    // A failed header send needs no handling of its own: the display cannot answer it, and the
    // wait runs out; only a link that is gone ends the attempts (EndAttempt).
    headerError_ = error;
    After(PauseBeforeRecordMs, &DisplayTurn::AfterHeader);
  } else if (phase_ == Phase::Record) {
    AfterRecordSent(!error);
  }
}

void DisplayTurn::AfterHeader() {
  if (record_.isEmpty()) {
    AfterRecordSent(true);
    return;
  }
  if (link_.IsTcp()) {
    // A display that already serves another client says so once, right after the connect.
    for (int reads = 0; !reply_.isEmpty() && reads < MaxDrainReads; ++reads) {
      reply_ = link_.Read();
      if (reply_ == BusyText) busy_ = true;
    }
    if (busy_) {
      AfterRecordSent(true);
      return;
    }
  }
  phase_ = Phase::Record;
  link_.Send(record_);
}

void DisplayTurn::AfterRecordSent(bool recordSent) {
  phase_ = Phase::Idle;
  if (busy_) {
    --attemptsLeft_;
    BeginAttempt();
    return;
  }
  // A record that did not leave cannot be acknowledged: the attempt has failed without waiting.
  if (!plan_.WaitForAcknowledge || !recordSent) {
    EndAttempt(recordSent);
    return;
  }
  if (link_.IsTcp()) reply_.clear();
  BeginAcknowledgeWait();
}

void DisplayTurn::BeginAcknowledgeWait() {
  CheckAcknowledge();
  if (acknowledged_ || !link_.IsUp()) {
    EndAttempt(true);
    return;
  }
  phase_ = Phase::Acknowledge;
  After(plan_.AcknowledgeMs, &DisplayTurn::OnAcknowledgeTimeout);
}

void DisplayTurn::OnAcknowledgeLook() {
  CheckAcknowledge();
  if (!acknowledged_ && link_.IsUp()) return;
  Disarm();
  phase_ = Phase::Idle;
  EndAttempt(true);
}

void DisplayTurn::OnAcknowledgeTimeout() {
  phase_ = Phase::Idle;
  CheckAcknowledge();
  EndAttempt(true);
}

void DisplayTurn::CheckAcknowledge() {
  if (!link_.IsTcp()) return;
  reply_ += link_.Read();
  AcceptReply(reply_);
  // The R frame is short; a peer that floods the wait costs no memory beyond the window.
  if (reply_.size() > AckWindowBytes) reply_.remove(0, reply_.size() - AckWindowBytes);
}

void DisplayTurn::AcceptReply(const QByteArray& bytes) {
  // During a send only the acknowledgement matters: a stray G record or N frame neither stores
  // anything nor raises a message box.
  if (acknowledged_) return;
  const DisplayReply reply = ClassifyDisplayReply(bytes, plan_.Address);
  if (reply.Kind != ReplyKind::Acknowledge) return;
  // The commands are shared with the scheduler's other turns until one of them changes.
  const bool reportsTime = std::as_const(plan_.Commands)[command_].Message.Immediate &&
                           reply.TimeReported;
  timeReported_[command_] =
      reportsTime && ApplyReportedTime(plan_.Commands[command_].Message, reply, plan_.Days);
  acknowledged_ = true;
  if (timeReported_[command_]) emit TimeReportedFor(command_);
}

void DisplayTurn::EndAttempt(bool recordSent) {
  if (acknowledged_) {
    EndCommand();
    return;
  }
  // Without waiting, a command that left counts as sent even if the link closes after it; a link
  // that went away under the command ends its attempts: no further one can reach the display,
  // and "not responding" would send the operator to the wrong end.
  if (plan_.WaitForAcknowledge || headerError_ || !recordSent) {
    lost_ = link_.Lost();
    if (lost_) {
      EndCommand();
      return;
    }
  }
  --attemptsLeft_;
  emit AttemptFailed(attemptsLeft_);
  BeginAttempt();
}

void DisplayTurn::EndCommand() {
  inCommand_ = false;
  const bool wait = plan_.WaitForAcknowledge;
  bool ok = wait ? acknowledged_ : true;
  DisplayOutcome outcome{plan_.Display, plan_.Commands.at(command_).Slot,
                         SendOutcome::NotResponding, QString()};
  if (busy_) {
    outcome.Outcome = SendOutcome::Busy;
    ok = false;
  } else if (lost_) {
    outcome.Outcome = SendOutcome::LinkFailed;
    outcome.Detail = *lost_;
    ok = false;
  } else if (!wait) {
    outcome.Outcome = SendOutcome::Unverified;
  } else {
    outcome.Outcome = acknowledged_ ? SendOutcome::Acknowledged : SendOutcome::NotResponding;
  }
  outcomes_.append(outcome);
  ++command_;
  emit CommandEnded(outcome);
  if (ok)
    BeginCommand();
  else
    Close();
}

// --- The close, with the pause the display needs before its next client ---

void DisplayTurn::Close() {
  Disarm();
  inCommand_ = false;
  phase_ = Phase::Closing;
  link_.Close();
}

}  // namespace pannotar
