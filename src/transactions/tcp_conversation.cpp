#include "tcp_conversation.h"

#include <QTime>

#include "display_protocol.h"
#include "links/tcp_link.h"

namespace pannotar {

bool ApplyReportedTime(MessageRecord& message, const DisplayReply& reply, const DayNames& days) {
  if (!message.Immediate || !reply.TimeReported) return false;
  message.DayCode = DayCodeFromByte(static_cast<quint8>(reply.Day), days);
  message.NextTime = QTime(reply.Hour, reply.Minute, reply.Second);
  return true;
}

TcpConversation::TcpConversation(TcpTurnPlan plan, QObject* parent)
    : QObject(parent), plan_(std::move(plan)) {
  socket_.setReadBufferSize(TcpLink::MaxPending);
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    auto next = std::move(onTimer_);
    onTimer_ = nullptr;
    if (next) next();
  });
}

TcpConversation::~TcpConversation() {
  Disarm();
  socket_.abort();
}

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

LinkError TcpConversation::ConnectionLost() const {
  if (socket_.state() == QAbstractSocket::ConnectedState) return {};
  if (socket_.error() == QAbstractSocket::UnknownSocketError)
    return QStringLiteral("Not connected");
  return socket_.errorString();
}

// --- Connect ---

void TcpConversation::Start() {
  const QString host = plan_.Host.trimmed();
  if (host.isEmpty()) {
    outcomes_.append(
        {plan_.Display, 0, SendOutcome::LinkFailed, QStringLiteral("Null Remote Address")});
    Close();
    return;
  }
  Disarm();
  const auto settled = [this] {
    const auto state = socket_.state();
    if (state == QAbstractSocket::ConnectedState || state == QAbstractSocket::UnconnectedState)
      OnConnectSettled(false);
  };
  waits_ << connect(&socket_, &QAbstractSocket::stateChanged, this, settled);
  onTimer_ = [this] { OnConnectSettled(true); };
  timer_.start(plan_.ConnectTimeoutMs);
  socket_.connectToHost(host, plan_.Port);
  if (!waits_.isEmpty()) settled();
}

void TcpConversation::OnConnectSettled(bool timedOut) {
  Disarm();
  if (socket_.state() == QAbstractSocket::ConnectedState) {
    BeginCommand();
    return;
  }
  const bool lookingUp = socket_.state() == QAbstractSocket::HostLookupState;
  QString error;
  if (timedOut) {
    error = lookingUp ? QStringLiteral("Host Lookup Timed Out")
                      : QStringLiteral("Connection Timed out");
  } else {
    error = socket_.error() == QAbstractSocket::HostNotFoundError
                ? QStringLiteral("Host Lookup Failed")
                : QStringLiteral("Connection Failed");
  }
  socket_.abort();
  outcomes_.append({plan_.Display, 0, SendOutcome::LinkFailed, error});
  Close();
}

// --- Sending: all bytes handed to the system within the send limit, or why not ---

void TcpConversation::Send(const QByteArray& bytes, std::function<void(LinkError)> next) {
  Disarm();
  if (socket_.state() != QAbstractSocket::ConnectedState) {
    next(QStringLiteral("Not connected"));
    return;
  }
  if (socket_.write(bytes) != bytes.size()) {
    next(socket_.errorString());
    return;
  }
  socket_.flush();
  auto done = std::make_shared<std::function<void(bool)>>();
  *done = [this, next](bool expired) {
    const bool connected = socket_.state() == QAbstractSocket::ConnectedState;
    if (!expired && connected && socket_.bytesToWrite() > 0) return;
    Disarm();
    if (!connected)
      next(socket_.errorString());
    else if (socket_.bytesToWrite() > 0)
      next(QStringLiteral("Socket send aborted"));
    else
      next({});
  };
  if (socket_.bytesToWrite() == 0) {
    (*done)(false);
    return;
  }
  waits_ << connect(&socket_, &QAbstractSocket::bytesWritten, this, [done] { (*done)(false); });
  waits_ << connect(&socket_, &QAbstractSocket::stateChanged, this, [done] { (*done)(false); });
  onTimer_ = [done] { (*done)(true); };
  timer_.start(plan_.ConnectTimeoutMs);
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
  record_ = command.Operation != ClearSlotOperation
                ? BuildMessageRecord(command.Message, plan_.Days)
                : QByteArray();
  BeginAttempt();
}

void TcpConversation::BeginAttempt() {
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
  headerError_ = headerError;
  After(PauseBeforeRecordMs, [this] {
    if (record_.isEmpty()) {
      AfterRecordSent(true);
      return;
    }
    // A display that already serves another client says so once, right after the connect.
    for (int reads = 0; !reply_.isEmpty() && reads < MaxDrainReads; ++reads) {
      reply_ = socket_.read(TcpLink::MaxRead);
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
  if (busy_) {
    --attemptsLeft_;
    BeginAttempt();
    return;
  }
  if (!plan_.WaitForAcknowledge || !recordSent) {
    EndAttempt(recordSent);
    return;
  }
  reply_.clear();
  BeginAcknowledgeWait();
}

void TcpConversation::BeginAcknowledgeWait() {
  Disarm();
  CheckAcknowledge();
  if (acknowledged_ || socket_.state() != QAbstractSocket::ConnectedState) {
    EndAttempt(true);
    return;
  }
  const auto look = [this] {
    CheckAcknowledge();
    if (acknowledged_ || socket_.state() != QAbstractSocket::ConnectedState) {
      Disarm();
      EndAttempt(true);
    }
  };
  waits_ << connect(&socket_, &QIODevice::readyRead, this, look);
  waits_ << connect(&socket_, &QAbstractSocket::stateChanged, this, look);
  onTimer_ = [this] {
    Disarm();
    CheckAcknowledge();
    EndAttempt(true);
  };
  timer_.start(plan_.AcknowledgeMs);
}

void TcpConversation::CheckAcknowledge() {
  reply_ += socket_.read(TcpLink::MaxRead);
  if (!acknowledged_) {
    const DisplayReply reply = ClassifyDisplayReply(reply_, plan_.Address);
    if (reply.Kind == ReplyKind::Acknowledge) {
      SlotCommand& command = plan_.Commands[command_];
      timeReported_.resize(command_ + 1);
      timeReported_[command_] = ApplyReportedTime(command.Message, reply, plan_.Days);
      acknowledged_ = true;
    }
  }
  if (reply_.size() > AckWindowBytes) reply_.remove(0, reply_.size() - AckWindowBytes);
}

void TcpConversation::EndAttempt(bool recordSent) {
  if (acknowledged_) {
    EndCommand();
    return;
  }
  if (plan_.WaitForAcknowledge || headerError_ || !recordSent) {
    lost_ = ConnectionLost();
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
  socket_.abort();
  if (!released_) {
    released_ = true;
    emit LinkReleased();
  }
  After(TcpCloseMs, [this] {
    finished_ = true;
    emit Finished();
  });
}

}  // namespace pannotar
