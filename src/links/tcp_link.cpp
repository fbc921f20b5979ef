#include "tcp_link.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <QHostInfo>
#include <QPointer>

namespace pannotar {

namespace {

// The words Qt's own sockets use for the failures a display's connection meets, so that what the
// operator reads stays as it was; anything else in the system's words.
QString SystemText(int error) {
  switch (error) {
    case 0:
    case ECONNRESET:
    case EPIPE:
      return QStringLiteral("The remote host closed the connection");
    case ECONNREFUSED:
      return QStringLiteral("Connection refused");
    case ETIMEDOUT:
      return QStringLiteral("Connection timed out");
    case ENETUNREACH:
      return QStringLiteral("Network unreachable");
    case EHOSTUNREACH:
      return QStringLiteral("Host unreachable");
    case EACCES:
    case EPERM:
      return QStringLiteral("Permission denied");
    default:
      return QString::fromLocal8Bit(std::strerror(error));
  }
}

// A closing of the peer's, as opposed to a failure of the connection.
bool InOrder(int error) {
  return error == 0 || error == ECONNRESET || error == EPIPE;
}

int SocketErrorOf(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace

TcpLink::TcpLink(QObject* parent)
    : QObject(parent), watch_([this](uint32_t events) { OnSocketEvents(events); }) {
  deadline_.setSingleShot(true);
  deadline_.setTimerType(Qt::PreciseTimer);
  connect(&deadline_, &QTimer::timeout, this, &TcpLink::OnDeadline);
}

TcpLink::~TcpLink() {
  pending_ = Operation::None;
  Abort();
}

void TcpLink::CloseSocket() {
  watch_.Stop();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TcpLink::Abort() {
  if (lookup_ >= 0) QHostInfo::abortHostLookup(lookup_);
  lookup_ = -1;
  CloseSocket();
  state_ = State::Unconnected;
  addresses_.clear();
  in_.clear();
  out_.clear();
  outSent_ = 0;
}

bool TcpLink::IsConnected() const {
  return state_ == State::Connected;
}

LinkError TcpLink::ConnectionLost() const {
  if (IsConnected()) return {};
  if (!lost_) return QStringLiteral("Not connected");
  return lost_;
}

void TcpLink::Open() {
  ++operation_;
  watch_.DropLater();
  inCall_ = true;
  const QString host = host_.trimmed();
  if (host.isEmpty()) {
    Settle(Operation::Open, QStringLiteral("Null Remote Address"));
  } else if (state_ != State::Unconnected || pending_ != Operation::None) {
    Settle(Operation::Open, QStringLiteral("Already connected"));
  } else {
    Abort();  // what the last connection left to read
    lost_.reset();
    lostInOrder_ = false;
    pending_ = Operation::Open;
    StartDeadline();
    if (QHostAddress address; address.setAddress(host)) {
      addresses_ = {address};
      ConnectNext();
    } else {
      state_ = State::LookingUp;
      lookup_ =
          QHostInfo::lookupHost(host, this, [this](const QHostInfo& info) { OnLookedUp(info); });
    }
  }
  inCall_ = false;
}

void TcpLink::OnLookedUp(const QHostInfo& info) {
  if (info.lookupId() != lookup_ || pending_ != Operation::Open) return;
  lookup_ = -1;
  if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
    pending_ = Operation::None;
    Abort();
    Settle(Operation::Open, QStringLiteral("Host Lookup Failed"));
    return;
  }
  addresses_ = info.addresses();
  ConnectNext();
}

void TcpLink::ConnectNext(int error) {
  while (!addresses_.isEmpty()) {
    const QHostAddress address = addresses_.takeFirst();
    sockaddr_storage where{};
    socklen_t size = 0;
    bool ok = false;
    if (const quint32 v4 = address.toIPv4Address(&ok); ok) {
      auto* in = reinterpret_cast<sockaddr_in*>(&where);
      in->sin_family = AF_INET;
      in->sin_port = htons(port_);
      in->sin_addr.s_addr = htonl(v4);
      size = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
      auto* in = reinterpret_cast<sockaddr_in6*>(&where);
      in->sin6_family = AF_INET6;
      in->sin6_port = htons(port_);
      const Q_IPV6ADDR bytes = address.toIPv6Address();
      std::memcpy(&in->sin6_addr, bytes.c, sizeof bytes.c);
      in->sin6_scope_id = address.scopeId().toUInt();
      size = sizeof(sockaddr_in6);
    } else {
      continue;
    }
    fd_ = ::socket(where.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      error = errno;
      continue;
    }
    const int connected = ::connect(fd_, reinterpret_cast<sockaddr*>(&where), size);
    if (connected != 0 && errno != EINPROGRESS) {
      error = errno;
      CloseSocket();
      continue;
    }
    if (!watch_.Start(fd_, EPOLLOUT)) {
      error = errno;
      CloseSocket();
      continue;
    }
    state_ = State::Connecting;
    if (connected == 0) ConnectEnded();
    return;
  }
  lost_ = SystemText(error);
  pending_ = Operation::None;
  Abort();
  Settle(Operation::Open, QStringLiteral("Connection Failed"));
}

void TcpLink::ConnectEnded() {
  if (const int error = SocketErrorOf(fd_); error != 0) {
    CloseSocket();
    ConnectNext(error);  // the host's next address, or Failed
    return;
  }
  addresses_.clear();
  state_ = State::Connected;
  WatchFor();
  Settle(Operation::Open, {});
}

void TcpLink::WatchFor() {
  if (state_ != State::Connected) return;
  uint32_t events = 0;
  // A full buffer takes the socket out of the set: it has nothing to say until the buffer is read.
  if (Pending() < MaxPending) events |= EPOLLIN | EPOLLRDHUP;
  if (outSent_ < out_.size()) events |= EPOLLOUT;
  if (events == 0)
    watch_.Stop();
  else if (!watch_.Active())
    watch_.Start(fd_, events);
  else
    watch_.Change(events);
}

void TcpLink::OnSocketEvents(uint32_t events) {
  if (state_ == State::Connecting) {
    ConnectEnded();
    return;
  }
  if (state_ != State::Connected) return;
  const bool reading = events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR);
  if (events & EPOLLOUT) {
    if (!WriteOut()) return;
    WatchFor();
    if (pending_ == Operation::Send && outSent_ == out_.size()) {
      // The Sent handler may close the link or delete it.
      const QPointer<TcpLink> self = this;
      Settle(Operation::Send, {});
      if (!self || state_ != State::Connected) return;
    }
  }
  if (!reading) return;
  if (Pending() >= MaxPending) {
    // Only an error or a hang-up comes while the buffer is full.
    Lose(SocketErrorOf(fd_));
    return;
  }
  ReadIn();
}

// Every path ends in the signal that tells of it, after which nothing here touches the link: its
// handler may close the link or delete it.
void TcpLink::ReadIn() {
  char buffer[MaxPending];
  const qint64 room = MaxPending - Pending();
  const ssize_t got = ::recv(fd_, buffer, size_t(room), MSG_DONTWAIT);
  if (got > 0) {
    in_.append(buffer, got);
    // A full buffer takes the socket out of the set until it is read.
    if (Pending() >= MaxPending) WatchFor();
    if (listener_)
      listener_->LinkDataReady();
    else
      emit DataReady();
    return;
  }
  if (got == 0) {
    Lose(0);
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    Lose(errno);
  }
}

bool TcpLink::WriteOut() {
  while (outSent_ < out_.size()) {
    const ssize_t sent = ::send(fd_, out_.constData() + outSent_, size_t(out_.size() - outSent_),
                                MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      outSent_ += sent;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    const int error = errno;
    if (inCall_) {
      // Inside Send: the caller hears of it from the event loop.
      const quint64 current = operation_;
      QMetaObject::invokeMethod(
          this,
          [this, current, error] {
            if (current == operation_ && state_ == State::Connected) Lose(error);
          },
          Qt::QueuedConnection);
    } else {
      Lose(error);
    }
    return false;
  }
  out_.clear();
  outSent_ = 0;
  return true;
}

void TcpLink::Lose(int error) {
  CloseSocket();
  state_ = State::Unconnected;
  out_.clear();
  outSent_ = 0;
  lost_ = SystemText(error);
  lostInOrder_ = InOrder(error);
  const QPointer<TcpLink> self = this;
  if (pending_ == Operation::Send) Settle(Operation::Send, lost_);
  if (!self) return;
  if (listener_)
    listener_->LinkClosed();
  else
    emit Closed();
}

void TcpLink::Send(const QByteArray& bytes) {
  ++operation_;
  watch_.DropLater();
  inCall_ = true;
  if (pending_ != Operation::None) {
    Settle(Operation::Send, QStringLiteral("Socket send aborted"));
  } else if (!IsConnected()) {
    Settle(Operation::Send, QStringLiteral("Not connected"));
  } else {
    pending_ = Operation::Send;
    out_.append(bytes);
    if (WriteOut()) {
      if (outSent_ == out_.size()) {
        Settle(Operation::Send, {});
      } else {
        StartDeadline();
        WatchFor();
      }
    }
    // else: the connection went; its end comes from the event loop
  }
  inCall_ = false;
}

void TcpLink::Close() {
  ++operation_;
  inCall_ = false;
  pending_ = Operation::None;
  watch_.DropLater();
  StopDeadline();
  Abort();
  lost_.reset();
}

void TcpLink::StartDeadline() {
  deadline_.start(timeOut_);
  deadlineArmed_ = true;
}

void TcpLink::StopDeadline() {
  // Most sends end at once and never arm it; stopping an idle QTimer still costs a look at it.
  if (!deadlineArmed_) return;
  deadlineArmed_ = false;
  deadline_.stop();
}

void TcpLink::Settle(Operation operation, LinkError error) {
  pending_ = Operation::None;
  StopDeadline();
  if (!inCall_) {
    EmitEnd(operation, error);
    return;
  }
  // A caller that starts an operation must not be re-entered by its end. Only the last operation
  // can still end: an earlier one's end is dropped, as it would be by the operation count.
  ending_ = operation;
  endError_ = std::move(error);
  watch_.Later([this] { EmitEnd(ending_, std::exchange(endError_, std::nullopt)); });
}

void TcpLink::EmitEnd(Operation operation, const LinkError& error) {
  if (listener_) {
    if (error)
      listener_->LinkFailed(*error);
    else if (operation == Operation::Open)
      listener_->LinkOpened();
    else
      listener_->LinkSent();
    return;
  }
  if (error)
    emit Failed(*error);
  else if (operation == Operation::Open)
    emit Opened();
  else
    emit Sent();
}

void TcpLink::OnDeadline() {
  deadlineArmed_ = false;
  if (pending_ == Operation::Open) {
    const bool lookingUp = state_ == State::LookingUp;
    pending_ = Operation::None;
    Abort();
    Settle(Operation::Open, lookingUp ? QStringLiteral("Host Lookup Timed Out")
                                      : QStringLiteral("Connection Timed out"));
  } else if (pending_ == Operation::Send) {
    if (!IsConnected())
      Settle(Operation::Send, ConnectionLost());
    else if (outSent_ < out_.size())
      Settle(Operation::Send, QStringLiteral("Socket send aborted"));
    else
      Settle(Operation::Send, {});
  }
}

LinkRead TcpLink::Read(int limit) {
  const int most = limit > 0 ? qMin(limit, MaxRead) : MaxRead;
  LinkRead result;
  const bool wasFull = Pending() >= MaxPending;
  if (most >= in_.size()) {
    result.Data = std::move(in_);
    in_.clear();
  } else {
    result.Data = in_.first(most);
    in_.remove(0, most);  // at the front: the buffer's start moves, nothing is copied
  }
  if (wasFull && Pending() < MaxPending) WatchFor();
  // A peer that closed, or a link never connected, just has nothing to read; anything else that
  // broke the connection is the caller's to know.
  if (result.Data.isEmpty() && state_ == State::Unconnected && lost_ && !lostInOrder_)
    result.Error = lost_;
  return result;
}

}  // namespace pannotar
