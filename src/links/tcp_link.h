#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include "link_result.h"

namespace pannotar {

// The TCP client (NetSock1 for displays). One connection at a time, used from one thread.
//
// Two ways to drive it. Asynchronously (Open, Send, Close): nothing waits, every outcome comes back
// later as a signal on the thread's event loop, so any number of links can run side by side and a
// caller that serves requests is never re-entered in the middle of one. The blocking calls
// (Connect, SendBuffer, ReadLn, Transaction) run that thread's event loop while they wait (see
// wait.h); they remain for the one-display-at-a-time turn until it moves onto the signals.
class TcpLink : public QObject {
  Q_OBJECT

 public:
  static constexpr int DefaultTimeOutMs = 5000;
  static constexpr int MaxRead = 65536;
  static constexpr int MaxWrite = 65536;
  // The most the link holds of what the peer sent and nobody has read yet. Beyond it the link
  // stops taking bytes off the connection until they are read, so a peer that floods meets TCP's
  // own flow control instead of the program's memory.
  static constexpr int MaxPending = 65536;
  // The longest line ReadLn returns; a longer one is a peer that is not speaking the protocol.
  static constexpr int MaxLine = 65536;

  explicit TcpLink(QObject* parent = nullptr);
  ~TcpLink() override;
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  // Remote address (dotted decimal or a name) and port.
  void SetHost(const QString& host) { host_ = host; }
  QString Host() const { return host_; }
  void SetPort(quint16 port) { port_ = port; }
  quint16 Port() const { return port_; }
  // Limit for connecting (name lookup included), for sending and for each ReadLn.
  void SetTimeOut(int ms) { timeOut_ = ms; }
  int TimeOut() const { return timeOut_; }

  // Connects to Host:Port within TimeOut. Errors: "Connection Timed out", "Connection Canceled",
  // "Connection Failed", "Already connected", "Null Remote Address", "Host Lookup Failed",
  // "Host Lookup Timed Out", "Host Lookup Canceled".
  LinkError Connect();
  // Ends a Connect that is waiting (from an event handler run during its wait).
  void Cancel();
  // Closes the connection and drops what was not read; harmless when not connected.
  void Disconnect();
  bool IsConnected() const;
  // Why a connection that was made is gone (the peer closed it, reset it, ...): the socket's
  // text; nothing while connected.
  LinkError ConnectionLost() const;

  // Sends all bytes. Errors: the socket's error text, "Not connected", or "Socket send aborted"
  // when they could not be handed to the system within TimeOut.
  LinkError SendBuffer(const QByteArray& bytes);
  // Returns at once with the bytes that have arrived and were not read yet (up to MaxRead when
  // limit is 0, else up to limit); empty when nothing is pending or the peer has closed the
  // connection. Error: the socket's error text on any other socket failure.
  LinkRead Read(int limit = 0);
  // How many bytes Read would return now.
  qint64 Pending() const { return socket_.bytesAvailable(); }

  // --- Asynchronous use ---
  // Starts connecting to Host:Port. Opened, or Failed with a reason of Connect (timeouts and
  // lookups included) follows within TimeOut; never from inside the call.
  void Open();
  // Hands all bytes to the system. Sent follows once they have left the program; Failed with
  // "Not connected", the socket's error text (the connection went), or "Socket send aborted"
  // (TimeOut passed first). Never from inside the call.
  void Send(const QByteArray& bytes);
  // Closes at once and forgets a pending Open or Send: no signal of theirs follows, nor Closed.
  void Close();

  // Line operations (blocking).
  // Sends text up to its first zero byte and at most MaxWrite bytes.
  LinkError Write(const QByteArray& text);
  // Sends text (cut as by Write, keeping room for the line end) followed by CR LF.
  LinkError Writeln(const QByteArray& text);
  // Waits up to TimeOut for one line and returns it with its CR LF (everything up to and including
  // the first LF); bytes after it stay pending. When the peer closes the connection, returns what
  // came of the line so far (empty when nothing). When TimeOut passes first: "Socket readln
  // aborted"; when the line grows past MaxLine bytes without its LF: "Line too long". Either way
  // the connection is closed, since the line stream can no longer be trusted.
  LinkRead ReadLn();
  // Writeln(command), then ReadLn(); the reply keeps the line's leading decimal digits.
  LinkReply Transaction(const QByteArray& command);
  // The number of the last Transaction's reply.
  qint64 LastReplyNumber() const { return lastReplyNumber_; }

 signals:
  // Bytes arrived and wait for Read.
  void DataReady();
  // The asynchronous operation in progress ended.
  void Opened();
  void Sent();
  void Failed(const QString& reason);
  // A connection that stood is gone (the peer closed or reset it); not after Close or Disconnect.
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

  QTcpSocket socket_;
  QString host_;
  quint16 port_ = 8000;
  int timeOut_ = DefaultTimeOutMs;
  bool cancelled_ = false;
  bool connecting_ = false;
  qint64 lastReplyNumber_ = 0;

  Operation pending_ = Operation::None;
  QTimer deadline_;
  // Counts operations, so that a deferred signal of one that was closed in the meantime is dropped.
  quint64 operation_ = 0;
  bool inCall_ = false;
  bool aborting_ = false;
  bool wasConnected_ = false;
};

}  // namespace pannotar
