#include "tcp_link.h"

#include <sys/socket.h>

#include <QPointer>

namespace pannotar {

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

void TcpLink::Open() {
  ++operation_;
  inCall_ = true;
  if (host_.trimmed().isEmpty()) {
    Settle(Operation::Open, QStringLiteral("Null Remote Address"));
  } else if (socket_.state() != QAbstractSocket::UnconnectedState || pending_ != Operation::None) {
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
  } else if (const qsizetype sent = SendDirect(bytes); sent == bytes.size()) {
    Settle(Operation::Send, {});
  } else if (socket_.write(bytes.mid(sent)) != bytes.size() - sent) {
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

qsizetype TcpLink::SendDirect(const QByteArray& bytes) {
  // Straight to the system when nothing of Qt's waits before these bytes: QTcpSocket would put
  // them in its write buffer, switch its write notifier on and off again around the system's send
  // and signal bytesWritten, which with hundreds of links is most of a send's cost. Whatever the
  // system does not take at once, and any failure, goes Qt's way, so that Qt reports it in its
  // own words.
  const qintptr fd = socket_.socketDescriptor();
  if (fd < 0 || socket_.bytesToWrite() > 0 || bytes.isEmpty()) return 0;
  const ssize_t sent = ::send(static_cast<int>(fd), bytes.constData(), size_t(bytes.size()),
                              MSG_DONTWAIT | MSG_NOSIGNAL);
  return sent > 0 ? qsizetype(sent) : 0;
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

LinkRead TcpLink::Read(int limit) {
  const int most = limit > 0 ? qMin(limit, MaxRead) : MaxRead;
  LinkRead result;
  // Only what is there: read(most) would allocate `most` bytes each time, and the turns look for
  // their few bytes of acknowledgement thousands of times a second.
  const qint64 pending = qMin<qint64>(most, socket_.bytesAvailable());
  if (pending > 0) result.Data = socket_.read(pending);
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

}  // namespace pannotar
