#include "tcp_link.h"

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
  connect(&socket_, &QTcpSocket::readyRead, this, &TcpLink::ReadyRead);
}

TcpLink::~TcpLink() {
  socket_.abort();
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
    socket_.abort();
    return lookingUp ? QStringLiteral("Host Lookup Canceled")
                     : QStringLiteral("Connection Canceled");
  }
  if (!settled) {
    socket_.abort();
    return lookingUp ? QStringLiteral("Host Lookup Timed Out")
                     : QStringLiteral("Connection Timed out");
  }
  const bool unknownHost = socket_.error() == QAbstractSocket::HostNotFoundError;
  socket_.abort();
  return unknownHost ? QStringLiteral("Host Lookup Failed") : QStringLiteral("Connection Failed");
}

void TcpLink::Cancel() {
  if (connecting_) cancelled_ = true;
}

void TcpLink::Disconnect() {
  if (connecting_) cancelled_ = true;
  // SendBuffer returns only once its bytes have reached the system, so nothing written is lost
  // here; the peer sees an orderly close.
  socket_.abort();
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
    socket_.abort();
    result.Data.truncate(MaxLine);
    result.Error = QStringLiteral("Line too long");
  } else if (!done) {
    socket_.abort();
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
