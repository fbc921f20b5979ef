#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>

#include "link_result.h"

namespace pannotar {

// The UDP socket of the network settings exchange and the network search (WSocket1). Requests go
// out as single datagrams to the broadcast address and the displays' port; every datagram that
// arrives on the local port is handed on through DatagramReceived. The socket is bound to the
// local port on all IPv4 interfaces with broadcasting allowed, opened on first use and kept open
// until Close (or the link's end), so that answers arriving late are still received.
//
// The address and both ports are the caller's (Global/BroadcastAddress, UdpLocalPort,
// UdpRemotePort): a routed network wants its subnet broadcast, a test 127.0.0.1. Nothing is sent
// before an address and a remote port are set.
class UdpLink : public QObject {
  Q_OBJECT

 public:
  // Longer datagrams are cut here; nothing a display sends is longer.
  static constexpr int MaxDatagram = 255;
  // Datagrams handed on per turn of the event loop; a flood waits for the next turn instead of
  // holding the thread.
  static constexpr int MaxDatagramsPerTurn = 64;

  explicit UdpLink(QObject* parent = nullptr);
  ~UdpLink() override;
  UdpLink(const UdpLink&) = delete;
  UdpLink& operator=(const UdpLink&) = delete;

  // Take effect at the next Open (a change closes an open socket).
  void SetBroadcastAddress(const QHostAddress& address);
  void SetLocalPort(quint16 port);  // 0: any free port
  void SetRemotePort(quint16 port);
  QHostAddress BroadcastAddress() const { return broadcast_; }
  quint16 RemotePort() const { return remotePort_; }

  // Binds the local port unless open. Error: "UDP port N cannot be opened: <reason>" (the port is
  // taken, or not ours to take).
  LinkError Open();
  bool IsOpen() const;
  // The port answers arrive on (the chosen one when the local port is 0); 0 when closed.
  quint16 BoundPort() const;
  void Close();

  // Opens when needed, then sends `bytes` as one datagram to the broadcast address and port.
  LinkError Send(const QByteArray& bytes);

 signals:
  void DatagramReceived(const QByteArray& bytes, const QHostAddress& sender, quint16 senderPort);

 private:
  void ReadDatagrams();

  QUdpSocket socket_;
  QHostAddress broadcast_;
  quint16 localPort_ = 0;
  quint16 remotePort_ = 0;
  bool readScheduled_ = false;
};

}  // namespace pannotar
