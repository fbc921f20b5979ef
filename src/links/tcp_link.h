#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include "link_result.h"

namespace pannotar {

// The TCP client (NetSock1 for displays). One connection at a time, used from one thread.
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

  explicit TcpLink(QObject* parent = nullptr);
  ~TcpLink() override;
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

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
  qint64 Pending() const { return socket_.bytesAvailable(); }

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

  LinkError SocketError() const;
  void OnStateChanged(QAbstractSocket::SocketState state);
  void OnBytesWritten();
  void OnDeadline();
  // Ends the pending operation with its signal: Opened, Sent or (with a reason) Failed. Deferred
  // to the event loop when it happens inside Open or Send.
  void Settle(Operation operation, LinkError error);
  void Abort();
  // How many of `bytes` the system took at once, when they could go to it directly.
  qsizetype SendDirect(const QByteArray& bytes);

  QTcpSocket socket_;
  QString host_;
  quint16 port_ = 8000;
  int timeOut_ = DefaultTimeOutMs;

  Operation pending_ = Operation::None;
  QTimer deadline_;
  // Counts operations, so that a deferred signal of one that was closed in the meantime is dropped.
  quint64 operation_ = 0;
  bool inCall_ = false;
  bool aborting_ = false;
  bool wasConnected_ = false;
};

}  // namespace pannotar
