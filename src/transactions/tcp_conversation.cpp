/*
 * Runs one TCP display's turn as a chain of callbacks on the event loop. Start opens the link;
 * each slot command then sends a header and, unless it clears the slot, a record, over up to
 * plan_.Attempts attempts, and waits for an acknowledgement when the plan asks for one; Close ends
 * the turn. All steps share one single-shot timer, one pending callback and one list of signal
 * connections. Disarm clears all three before each step arms its own wait, so only the current
 * step can be woken. Each finished command appends one outcome, and the first unsuccessful command
 * closes the turn.
 */
#include "tcp_conversation.h"

#include <QTime>

#include "display_protocol.h"
#include "links/tcp_link.h"

namespace pannotar {

// Leaves the message untouched and returns false unless the message is immediate and the reply
// carried a time; otherwise it takes its day code and next time from the reply.
bool ApplyReportedTime(MessageRecord& message, const DisplayReply& reply, const DayNames& days) {
  if (!message.Immediate || !reply.TimeReported) return false;
  message.DayCode = DayCodeFromByte(static_cast<quint8>(reply.Day), days);
  message.NextTime = QTime(reply.Hour, reply.Minute, reply.Second);
  return true;
}

TcpConversation::TcpConversation(TcpTurnPlan plan, QObject* parent)
    : QObject(parent), plan_(std::move(plan)) {
  link_.SetHost(plan_.Host);
  link_.SetPort(plan_.Port);
  link_.SetTimeOut(plan_.ConnectTimeoutMs);
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // The callback is moved out before it runs, because it usually calls After, whose Disarm
    // clears onTimer_; clearing a std::function while it executes would destroy it.
    auto next = std::move(onTimer_);
    onTimer_ = nullptr;
    if (next) next();
  });
}

TcpConversation::~TcpConversation() {
  Disarm();
  link_.Close();
}

// Every step calls this first, so a signal or timeout left over from an earlier step cannot reach
// a later one.
void TcpConversation::Disarm() {
  timer_.stop();
  onTimer_ = nullptr;
  for (const auto& c : waits_) disconnect(c);
  waits_.clear();
}

void TcpConversation::After(int ms, std::function<void()> next) {
  Disarm();
  onTimer_ = std::move(next);
  timer_.start(ms);
}

// --- Connect ---

void TcpConversation::Start() {
  Disarm();
  waits_ << connect(&link_, &TcpLink::Opened, this, [this] {
    Disarm();
    BeginCommand();
  });
  // A failed connect yields a single outcome with slot 0 that carries the link's reason.
  waits_ << connect(&link_, &TcpLink::Failed, this, [this](const QString& reason) {
    Disarm();
    outcomes_.append({plan_.Display, 0, SendOutcome::LinkFailed, reason});
    Close();
  });
  link_.Open();
}

// --- Sending: all bytes handed to the system within the send limit, or why not ---

void TcpConversation::Send(const QByteArray& bytes, std::function<void(LinkError)> next) {
  Disarm();
  // Each handler disarms both connections, so only the first of Sent or Failed reaches next; an
  // empty LinkError means success.
  waits_ << connect(&link_, &TcpLink::Sent, this, [this, next] {
    Disarm();
    next({});
  });
  waits_ << connect(&link_, &TcpLink::Failed, this, [this, next](const QString& reason) {
    Disarm();
    next(reason);
  });
  link_.Send(bytes);
}

// --- Slot commands ---

void TcpConversation::BeginCommand() {
  if (command_ >= plan_.Commands.size()) {
    Close();
    return;
  }
  const SlotCommand& command = plan_.Commands.at(command_);
  acknowledged_ = false;
  busy_ = false;
  lost_.reset();
  // Anything but empty, so that the first attempt looks once for a busy text before its record.
  reply_ = " ";
  attemptsLeft_ = plan_.Attempts;
  // A clear sends no record, and the empty record_ makes AfterHeader skip both the busy check and
  // the record send.
  record_ = command.Operation != ClearSlotOperation
                ? BuildMessageRecord(command.Message, plan_.Days)
                : QByteArray();
  BeginAttempt();
}

void TcpConversation::BeginAttempt() {
  // With no attempts left, EndCommand decides the outcome from busy_, lost_ and acknowledged_.
  if (attemptsLeft_ <= 0) {
    EndCommand();
    return;
  }
  After(PauseBeforeHeaderMs, [this] {
    const SlotCommand& command = plan_.Commands.at(command_);
    Send(BuildCommandHeader(plan_.Address, command.Slot, command.Operation),
         [this](LinkError error) { AfterHeader(error); });
  });
}

void TcpConversation::AfterHeader(LinkError headerError) {
  // The header's error is kept for EndAttempt's loss check; the record step follows the pause
  // either way.
  headerError_ = headerError;
  After(PauseBeforeRecordMs, [this] {
    if (record_.isEmpty()) {
      AfterRecordSent(true);
      return;
    }
    // A display that already serves another client says so once, right after the connect.
    for (int reads = 0; !reply_.isEmpty() && reads < MaxDrainReads; ++reads) {
      // The loop stops at the first empty read, so once reply_ is empty, later attempts skip it;
      // busy_ stays set for the rest of the command.
      reply_ = link_.Read().Data;
      if (reply_ == BusyText) busy_ = true;
    }
    if (busy_) {
      AfterRecordSent(true);
      return;
    }
    Send(record_, [this](LinkError error) { AfterRecordSent(!error); });
  });
}

void TcpConversation::AfterRecordSent(bool recordSent) {
  // A busy display costs one attempt and gets no record; when the attempts run out, EndCommand
  // reports Busy.
  if (busy_) {
    --attemptsLeft_;
    BeginAttempt();
    return;
  }
  if (!plan_.WaitForAcknowledge || !recordSent) {
    EndAttempt(recordSent);
    return;
  }
  // Cleared so that only bytes arriving after the record can count as the acknowledgement.
  reply_.clear();
  BeginAcknowledgeWait();
}

void TcpConversation::BeginAcknowledgeWait() {
  Disarm();
  // Bytes that arrived before the connections below existed would raise no DataReady, so they are
  // checked once first.
  CheckAcknowledge();
  if (acknowledged_ || !link_.IsConnected()) {
    EndAttempt(true);
    return;
  }
  const auto look = [this] {
    CheckAcknowledge();
    if (acknowledged_ || !link_.IsConnected()) {
      Disarm();
      EndAttempt(true);
    }
  };
  waits_ << connect(&link_, &TcpLink::DataReady, this, look);
  waits_ << connect(&link_, &TcpLink::Closed, this, look);
  // Armed directly rather than through After, whose Disarm would drop the two connections just
  // made.
  onTimer_ = [this] {
    Disarm();
    CheckAcknowledge();
    EndAttempt(true);
  };
  timer_.start(plan_.AcknowledgeMs);
}

void TcpConversation::CheckAcknowledge() {
  // Bytes accumulate across reads so that an acknowledgement split over several reads is still
  // recognised.
  reply_ += link_.Read().Data;
  if (!acknowledged_) {
    const DisplayReply reply = ClassifyDisplayReply(reply_, plan_.Address);
    if (reply.Kind == ReplyKind::Acknowledge) {
      SlotCommand& command = plan_.Commands[command_];
      // Grows the list so that index command_ exists; earlier commands without a time read false.
      timeReported_.resize(command_ + 1);
      timeReported_[command_] = ApplyReportedTime(command.Message, reply, plan_.Days);
      acknowledged_ = true;
    }
  }
  // Keeps only the last AckWindowBytes, which bounds the buffer during a long wait.
  if (reply_.size() > AckWindowBytes) reply_.remove(0, reply_.size() - AckWindowBytes);
}

void TcpConversation::EndAttempt(bool recordSent) {
  if (acknowledged_) {
    EndCommand();
    return;
  }
  // A lost connection ends the command instead of retrying; without an acknowledgement wait and
  // with both sends ok, loss is not checked.
  if (plan_.WaitForAcknowledge || headerError_ || !recordSent) {
    lost_ = link_.ConnectionLost();
    if (lost_) {
      EndCommand();
      return;
    }
  }
  --attemptsLeft_;
  BeginAttempt();
}

void TcpConversation::EndCommand() {
  const bool wait = plan_.WaitForAcknowledge;
  // Without an acknowledgement wait, a command counts as done unless it was busy or the link was
  // lost.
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
  // Pads timeReported_ so that TimeReported answers for every finished command.
  timeReported_.resize(command_ + 1);
  ++command_;
  if (ok)
    BeginCommand();
  else
    Close();
}

// --- The close: the displays' network modules need a pause before they take the next client ---

void TcpConversation::Close() {
  Disarm();
  link_.Close();
  // LinkReleased is emitted only once, even when Close runs again.
  if (!released_) {
    released_ = true;
    emit LinkReleased();
  }
  After(TcpCloseMs, [this] { emit Finished(); });
}

}  // namespace pannotar
