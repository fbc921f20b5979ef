#pragma once

#include <cerrno>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTimer>

#include "link_result.h"
#include "socket_watch.h"

class QHostInfo;

namespace pannotar {

// The TCP client (NetSock1 for displays). One connection at a time, used from one thread.
//
// The socket is the system's own, non-blocking, watched through the thread's one epoll set
// (SocketWatch): hundreds of links side by side cost the event loop only the sockets that are
// ready.
//
// Nothing waits: Open, Send and Close return at once and every outcome comes back later as a signal
// on the thread's event loop, never from inside the call that started it. So any number of links
// run side by side on one thread, and a caller that serves requests is never re-entered in the
// middle of one.
class TcpLink : public QObject {
  Q_OBJECT

 public:
  static constexpr int DefaultTimeOutMs = 5000;
  static constexpr int MaxRead = 65536;
  // The most the link holds of what the peer sent and nobody has read yet. Beyond it the link
  // stops taking bytes off the connection until they are read, so a peer that floods meets TCP's
  // own flow control instead of the program's memory.
  static constexpr int MaxPending = 65536;

  // Told of the link's events by a direct call instead of its signals, each under the same rules
  // as the signal of its name. The engine's own links take thousands of events a second with a
  // fleet, and a signal that is passed on costs two looks at connection lists instead of none.
  class Listener {
   public:
    virtual void LinkOpened() = 0;
    virtual void LinkSent() = 0;
    virtual void LinkFailed(const QString& reason) = 0;
    virtual void LinkDataReady() = 0;
    virtual void LinkClosed() = 0;

   protected:
    ~Listener() = default;
  };

  explicit TcpLink(QObject* parent = nullptr);
  ~TcpLink() override;
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  // With a listener the signals stay silent. It must outlive the link, or be taken back first.
  void SetListener(Listener* listener) { listener_ = listener; }

  // Remote address (dotted decimal or a name) and port.
  void SetHost(const QString& host) { host_ = host; }
  QString Host() const { return host_; }
  void SetPort(quint16 port) { port_ = port; }
  quint16 Port() const { return port_; }
  // Limit for connecting (name lookup included) and for each send.
  void SetTimeOut(int ms) { timeOut_ = ms; }
  int TimeOut() const { return timeOut_; }

  bool IsConnected() const;
  // Why a connection that was made is gone (the peer closed it, reset it, ...): the socket's
  // text; nothing while connected.
  LinkError ConnectionLost() const;

  // Returns at once with the bytes that have arrived and were not read yet (up to MaxRead when
  // limit is 0, else up to limit); empty when nothing is pending or the peer has closed the
  // connection. Error: the socket's error text on any other socket failure.
  LinkRead Read(int limit = 0);
  // How many bytes Read would return now.
  qint64 Pending() const { return in_.size(); }

  // Starts connecting to Host:Port. Opened, or Failed, follows within TimeOut; never from inside
  // the call. Reasons: "Connection Timed out", "Connection Failed", "Already connected" (a
  // connection stands or an operation is under way), "Null Remote Address", "Host Lookup Failed",
  // "Host Lookup Timed Out".
  void Open();
  // Hands all bytes to the system. Sent follows once they have left the program; Failed with
  // "Not connected", the socket's error text (the connection went), or "Socket send aborted"
  // (TimeOut passed first). Never from inside the call.
  void Send(const QByteArray& bytes);
  // Closes at once and forgets a pending Open or Send: no signal of theirs follows, nor Closed.
  void Close();

 signals:
  // Bytes arrived and wait for Read.
  void DataReady();
  // The operation in progress (Open or Send) ended.
  void Opened();
  void Sent();
  void Failed(const QString& reason);
  // A connection that stood is gone (the peer closed or reset it); not after Close.
  void Closed();

 private:
  enum class Operation { None, Open, Send };
  enum class State { Unconnected, LookingUp, Connecting, Connected };

  void OnLookedUp(const QHostInfo& info);
  // Connects to the next address of the host's; Failed once none is left, with `error` (the
  // last address's) as the reason the connection was lost.
  void ConnectNext(int error = ECONNREFUSED);
  void OnSocketEvents(uint32_t events);
  void ConnectEnded();
  // Takes what the peer sent off the connection, up to MaxPending held.
  void ReadIn();
  // Hands what waits to the system; false when the connection went meanwhile.
  bool WriteOut();
  // The connection is gone: the system's error, 0 when the peer closed it in order.
  void Lose(int error);
  void WatchFor();
  void OnDeadline();
  // Ends the pending operation with its signal: Opened, Sent or (with a reason) Failed. Deferred
  // to the event loop when it happens inside Open or Send.
  void Settle(Operation operation, LinkError error);
  void StartDeadline();
  void StopDeadline();
  void EmitEnd(Operation operation, const LinkError& error);
  // Drops the connection and all it held; no signal follows.
  void Abort();
  void CloseSocket();

  Listener* listener_ = nullptr;
  SocketWatch watch_;
  int fd_ = -1;
  State state_ = State::Unconnected;
  int lookup_ = -1;  // the pending name lookup's id
  QList<QHostAddress> addresses_;
  // What arrived and was not read yet.
  QByteArray in_;
  // What the system has not taken yet: out_ from outSent_ on.
  QByteArray out_;
  qsizetype outSent_ = 0;
  // Why the last connection is gone: the peer closed it (orderly), or the system's error.
  LinkError lost_;
  bool lostInOrder_ = false;
  QString host_;
  quint16 port_ = 8000;
  int timeOut_ = DefaultTimeOutMs;

  Operation pending_ = Operation::None;
  QTimer deadline_;
  // Counts operations, so that a deferred signal of one that was closed in the meantime is dropped.
  quint64 operation_ = 0;
  bool inCall_ = false;
  bool deadlineArmed_ = false;
  // The end of an operation that ended inside the call that started it, told from the loop.
  Operation ending_ = Operation::None;
  LinkError endError_;
};

}  // namespace pannotar
