#include "udp_link.h"

#include <QNetworkDatagram>
#include <QTimer>

namespace pannotar {

UdpLink::UdpLink(QObject* parent) : QObject(parent) {
  connect(&socket_, &QUdpSocket::readyRead, this, &UdpLink::ReadDatagrams);
}

UdpLink::~UdpLink() {
  socket_.abort();
}

void UdpLink::SetBroadcastAddress(const QHostAddress& address) {
  if (address != broadcast_) Close();
  broadcast_ = address;
}

void UdpLink::SetLocalPort(quint16 port) {
  if (port != localPort_) Close();
  localPort_ = port;
}

void UdpLink::SetRemotePort(quint16 port) {
  remotePort_ = port;
}

bool UdpLink::IsOpen() const {
  return socket_.state() == QAbstractSocket::BoundState;
}

quint16 UdpLink::BoundPort() const {
  return IsOpen() ? socket_.localPort() : 0;
}

LinkError UdpLink::Open() {
  if (IsOpen()) return {};
  // No address sharing: answers meant for another program on the port must not be taken from it,
  // and a taken port must show as such. Qt permits broadcasting on every UDP socket it makes.
  if (!socket_.bind(QHostAddress::AnyIPv4, localPort_, QAbstractSocket::DontShareAddress)) {
    const QString reason = socket_.errorString();
    socket_.abort();
    return QStringLiteral("UDP port %1 cannot be opened: %2").arg(localPort_).arg(reason);
  }
  return {};
}

void UdpLink::Close() {
  if (socket_.state() != QAbstractSocket::UnconnectedState) socket_.abort();
}

LinkError UdpLink::Send(const QByteArray& bytes) {
  if (broadcast_.isNull() || remotePort_ == 0)
    return QStringLiteral("UDP send: no broadcast address or port set");
  if (const LinkError error = Open()) return error;
  if (socket_.writeDatagram(bytes, broadcast_, remotePort_) != bytes.size())
    return QStringLiteral("UDP send to %1:%2 failed: %3")
        .arg(broadcast_.toString())
        .arg(remotePort_)
        .arg(socket_.errorString());
  return {};
}

void UdpLink::ReadDatagrams() {
  readScheduled_ = false;
  for (int n = 0; n < MaxDatagramsPerTurn && socket_.hasPendingDatagrams(); ++n) {
    const QNetworkDatagram datagram = socket_.receiveDatagram(MaxDatagram);
    // A handler may close the link (or end its owner's wait) on any datagram.
    emit DatagramReceived(datagram.data(), datagram.senderAddress(),
                          quint16(datagram.senderPort()));
    if (!IsOpen()) return;
  }
  if (socket_.hasPendingDatagrams() && !readScheduled_) {
    readScheduled_ = true;
    QTimer::singleShot(0, this, &UdpLink::ReadDatagrams);
  }
}

}  // namespace pannotar
