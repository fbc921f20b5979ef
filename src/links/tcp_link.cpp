#include "tcp_link.h"

#include <QPointer>

#include "wait.h"

namespace pannotar {

namespace {

QByteArray CutAtZero(const QByteArray& text, int limit) {
  const qsizetype zero = text.indexOf('\0');
  return text.left(qMin<qsizetype>(zero < 0 ? text.size() : zero, limit));
}

qint64 LeadingNumber(const QByteArray& line) {
  qint64 number = 0;
  for (int i = 0; i < line.size() && i < 10 && line[i] >= '0' && line[i] <= '9'; ++i)
    number = number * 10 + (line[i] - '0');
  return number;
}

}  // namespace

TcpLink::TcpLink(QObject* parent) : QObject(parent) {
  socket_.setReadBufferSize(MaxPending);
  deadline_.setSingleShot(true);
  deadline_.setTimerType(Qt::PreciseTimer);
  connect(&socket_, &QTcpSocket::readyRead, this, &TcpLink::DataReady);
  connect(&socket_, &QAbstractSocket::stateChanged, this, &TcpLink::OnStateChanged);
  connect(&socket_, &QAbstractSocket::bytesWritten, this, &TcpLink::OnBytesWritten);
  connect(&deadline_, &QTimer::timeout, this, &TcpLink::OnDeadline);
}

TcpLink::~TcpLink() {
  pending_ = Operation::None;
  Abort();
}

void TcpLink::Abort() {
  aborting_ = true;
  socket_.abort();
  aborting_ = false;
  wasConnected_ = false;
}

bool TcpLink::IsConnected() const {
  return socket_.state() == QAbstractSocket::ConnectedState;
}

LinkError TcpLink::SocketError() const {
  return socket_.errorString();
}

LinkError TcpLink::ConnectionLost() const {
  if (IsConnected()) return {};
  if (socket_.error() == QAbstractSocket::UnknownSocketError)
    return QStringLiteral("Not connected");
  return SocketError();
}

LinkError TcpLink::Connect() {
  if (host_.trimmed().isEmpty()) return QStringLiteral("Null Remote Address");
  if (socket_.state() != QAbstractSocket::UnconnectedState || connecting_)
    return QStringLiteral("Already connected");
  cancelled_ = false;
  connecting_ = true;
  socket_.connectToHost(host_.trimmed(), port_);
  const bool settled = WaitUntil(
      [this] {
        const auto state = socket_.state();
        return cancelled_ || state == QAbstractSocket::ConnectedState ||
               state == QAbstractSocket::UnconnectedState;
      },
      timeOut_);
  connecting_ = false;
  const bool lookingUp = socket_.state() == QAbstractSocket::HostLookupState;
  if (!cancelled_ && socket_.state() == QAbstractSocket::ConnectedState) return {};
  if (cancelled_) {
    Abort();
    return lookingUp ? QStringLiteral("Host Lookup Canceled")
                     : QStringLiteral("Connection Canceled");
  }
  if (!settled) {
    Abort();
    return lookingUp ? QStringLiteral("Host Lookup Timed Out")
                     : QStringLiteral("Connection Timed out");
  }
  const bool unknownHost = socket_.error() == QAbstractSocket::HostNotFoundError;
  Abort();
  return unknownHost ? QStringLiteral("Host Lookup Failed") : QStringLiteral("Connection Failed");
}

void TcpLink::Cancel() {
  if (connecting_) cancelled_ = true;
}

void TcpLink::Disconnect() {
  if (connecting_) cancelled_ = true;
  // SendBuffer returns only once its bytes have reached the system, so nothing written is lost
  // here; the peer sees an orderly close.
  Close();
}

// --- Asynchronous use ---

void TcpLink::Open() {
  ++operation_;
  inCall_ = true;
  if (host_.trimmed().isEmpty()) {
    Settle(Operation::Open, QStringLiteral("Null Remote Address"));
  } else if (socket_.state() != QAbstractSocket::UnconnectedState || connecting_ ||
             pending_ != Operation::None) {
    Settle(Operation::Open, QStringLiteral("Already connected"));
  } else {
    pending_ = Operation::Open;
    deadline_.start(timeOut_);
    socket_.connectToHost(host_.trimmed(), port_);
  }
  inCall_ = false;
}

void TcpLink::Send(const QByteArray& bytes) {
  ++operation_;
  inCall_ = true;
  if (pending_ != Operation::None) {
    Settle(Operation::Send, QStringLiteral("Socket send aborted"));
  } else if (!IsConnected()) {
    Settle(Operation::Send, QStringLiteral("Not connected"));
  } else if (socket_.write(bytes) != bytes.size()) {
    Settle(Operation::Send, SocketError());
  } else {
    socket_.flush();
    if (socket_.bytesToWrite() == 0) {
      Settle(Operation::Send, {});
    } else {
      pending_ = Operation::Send;
      deadline_.start(timeOut_);
    }
  }
  inCall_ = false;
}

void TcpLink::Close() {
  ++operation_;
  inCall_ = false;
  pending_ = Operation::None;
  deadline_.stop();
  Abort();
}

void TcpLink::Settle(Operation operation, LinkError error) {
  pending_ = Operation::None;
  deadline_.stop();
  const auto emitNow = [this, operation, error] {
    if (error)
      emit Failed(*error);
    else if (operation == Operation::Open)
      emit Opened();
    else
      emit Sent();
  };
  if (!inCall_) {
    emitNow();
    return;
  }
  // A caller that starts an operation must not be re-entered by its end.
  const quint64 current = operation_;
  QMetaObject::invokeMethod(
      this,
      [this, current, emitNow] {
        if (current == operation_) emitNow();
      },
      Qt::QueuedConnection);
}

void TcpLink::OnStateChanged(QAbstractSocket::SocketState state) {
  // A handler of the signals below may close the link or delete it.
  const QPointer<TcpLink> self = this;
  const bool connected = state == QAbstractSocket::ConnectedState;
  const bool lost = wasConnected_ && !connected && !aborting_;
  if (connected) wasConnected_ = true;
  if (!connected) wasConnected_ = false;
  if (pending_ == Operation::Open) {
    if (connected) {
      Settle(Operation::Open, {});
    } else if (state == QAbstractSocket::UnconnectedState) {
      const bool unknownHost = socket_.error() == QAbstractSocket::HostNotFoundError;
      pending_ = Operation::None;
      Abort();
      Settle(Operation::Open, unknownHost ? QStringLiteral("Host Lookup Failed")
                                          : QStringLiteral("Connection Failed"));
    }
  } else if (pending_ == Operation::Send && !connected) {
    Settle(Operation::Send, SocketError());
  }
  if (lost && self) emit Closed();
}

void TcpLink::OnBytesWritten() {
  if (pending_ == Operation::Send && socket_.bytesToWrite() == 0) Settle(Operation::Send, {});
}

void TcpLink::OnDeadline() {
  if (pending_ == Operation::Open) {
    const bool lookingUp = socket_.state() == QAbstractSocket::HostLookupState;
    // The abort's own state change must not end the Open a second time.
    pending_ = Operation::None;
    Abort();
    Settle(Operation::Open, lookingUp ? QStringLiteral("Host Lookup Timed Out")
                                      : QStringLiteral("Connection Timed out"));
  } else if (pending_ == Operation::Send) {
    if (!IsConnected())
      Settle(Operation::Send, SocketError());
    else if (socket_.bytesToWrite() > 0)
      Settle(Operation::Send, QStringLiteral("Socket send aborted"));
    else
      Settle(Operation::Send, {});
  }
}

LinkError TcpLink::SendBuffer(const QByteArray& bytes) {
  if (!IsConnected()) return QStringLiteral("Not connected");
  if (bytes.isEmpty()) return {};
  if (socket_.write(bytes) != bytes.size()) return SocketError();
  socket_.flush();
  const bool sent =
      WaitUntil([this] { return socket_.bytesToWrite() == 0 || !IsConnected(); }, timeOut_);
  if (!IsConnected()) return SocketError();
  if (!sent) return QStringLiteral("Socket send aborted");
  return {};
}

LinkRead TcpLink::Read(int limit) {
  const int most = limit > 0 ? qMin(limit, MaxRead) : MaxRead;
  LinkRead result;
  result.Data = socket_.read(most);
  if (result.Data.isEmpty() && socket_.state() == QAbstractSocket::UnconnectedState) {
    // A peer that closed, or a link never connected, just has nothing to read; anything else that
    // broke the connection is the caller's to know.
    const auto error = socket_.error();
    if (error != QAbstractSocket::RemoteHostClosedError &&
        error != QAbstractSocket::UnknownSocketError)
      result.Error = SocketError();
  }
  return result;
}

LinkError TcpLink::Write(const QByteArray& text) {
  return SendBuffer(CutAtZero(text, MaxWrite));
}

LinkError TcpLink::Writeln(const QByteArray& text) {
  // The line end must survive the cut, or the peer would wait for it forever.
  return SendBuffer(CutAtZero(text, MaxWrite - 2) + "\r\n");
}

LinkRead TcpLink::ReadLn() {
  LinkRead result;
  bool tooLong = false;
  const bool done = WaitUntil(
      [this, &result, &tooLong] {
        // Never more than the line may still grow by: a peer that sends no LF must not fill
        // memory until the time limit.
        const QByteArray pending = socket_.peek(MaxLine - result.Data.size() + 1);
        const qsizetype lf = pending.indexOf('\n');
        result.Data += socket_.read(lf >= 0 ? lf + 1 : pending.size());
        if (lf >= 0) return true;
        if (result.Data.size() > MaxLine) {
          tooLong = true;
          return true;
        }
        return socket_.state() != QAbstractSocket::ConnectedState;
      },
      timeOut_);
  if (tooLong) {
    Abort();
    result.Data.truncate(MaxLine);
    result.Error = QStringLiteral("Line too long");
  } else if (!done) {
    Abort();
    result.Error = QStringLiteral("Socket readln aborted");
  }
  return result;
}

LinkReply TcpLink::Transaction(const QByteArray& command) {
  LinkReply reply;
  if (auto error = Writeln(command)) {
    reply.Error = error;
    return reply;
  }
  LinkRead line = ReadLn();
  reply.Line = line.Data;
  reply.Error = line.Error;
  reply.Number = LeadingNumber(reply.Line);
  lastReplyNumber_ = reply.Number;
  return reply;
}

}  // namespace pannotar
