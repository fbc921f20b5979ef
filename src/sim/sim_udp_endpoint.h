#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>

class QUdpSocket;

namespace pannotar {

class DisplaySimulator;

// One UDP port shared by one or more simulated displays, as displays on one network share the
// display port: every datagram that arrives is handed to each display in turn, and each display's
// answers go out from this socket, each after that display's reply delay. On loopback a datagram
// reaches one socket only, so several displays answering one search must share a socket.
class SimUdpEndpoint : public QObject {
  Q_OBJECT

 public:
  explicit SimUdpEndpoint(QObject* parent = nullptr);
  ~SimUdpEndpoint() override;

  // False on failure (see ErrorString). Port 0 picks a free port.
  bool Bind(const QHostAddress& address, quint16 port);
  quint16 Port() const;
  QString ErrorString() const { return error_; }

  // The display answers the datagrams from now on; it stays the caller's.
  void AddDisplay(DisplaySimulator* display);

 private:
  void ReadDatagrams();
  void Write(DisplaySimulator* display, const QByteArray& bytes, const QHostAddress& target,
             quint16 port);

  QUdpSocket* socket_;
  QList<QPointer<DisplaySimulator>> displays_;
  QString error_;
};

// Whether every network interface that is up is a loopback interface: true inside a network
// namespace made for a test (only "lo"), false on a machine attached to a network. A broadcast to
// 255.255.255.255 is only ever sent where this holds.
bool OnlyLoopbackInterfaces();

}  // namespace pannotar
