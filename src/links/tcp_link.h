#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

#include "link_result.h"

namespace pannotar {

// The TCP client (NetSock1 for displays, underneath the POP3 client for mail). One connection at a
// time, used from one thread; every wait it does runs that thread's event loop (see wait.h), so a
// peer in the same thread, another thread or another process is served while it waits.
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

  // Line operations of the POP3 client.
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
  // Bytes arrived; for waits that want to wake on them (WaitForSignal).
  void ReadyRead();

 private:
  LinkError SocketError() const;

  QTcpSocket socket_;
  QString host_;
  quint16 port_ = 8000;
  int timeOut_ = DefaultTimeOutMs;
  bool cancelled_ = false;
  bool connecting_ = false;
  qint64 lastReplyNumber_ = 0;
};

}  // namespace pannotar
