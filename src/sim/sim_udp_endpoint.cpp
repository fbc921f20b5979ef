#include "sim/sim_udp_endpoint.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QTimer>
#include <QUdpSocket>

#include "model/network_frames.h"
#include "sim/display_simulator.h"

namespace pannotar {

namespace {

// Datagrams taken per turn of the event loop, so that a flood cannot hold the thread.
constexpr int MaxDatagramsPerTurn = 64;

}  // namespace

bool OnlyLoopbackInterfaces() {
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces()) {
    const auto flags = i.flags();
    if ((flags & QNetworkInterface::IsUp) && !(flags & QNetworkInterface::IsLoopBack)) return false;
  }
  return true;
}

SimUdpEndpoint::SimUdpEndpoint(QObject* parent) : QObject(parent), socket_(new QUdpSocket(this)) {
  connect(socket_, &QUdpSocket::readyRead, this, &SimUdpEndpoint::ReadDatagrams);
}

SimUdpEndpoint::~SimUdpEndpoint() = default;

bool SimUdpEndpoint::Bind(const QHostAddress& address, quint16 port) {
  // Several simulators (or programs) may listen on the one display port, as on a real network.
  if (!socket_->bind(address, port,
                     QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
    error_ = socket_->errorString();
    return false;
  }
  return true;
}

quint16 SimUdpEndpoint::Port() const {
  return socket_->localPort();
}

void SimUdpEndpoint::AddDisplay(DisplaySimulator* display) {
  displays_.append(display);
}

void SimUdpEndpoint::ReadDatagrams() {
  for (int n = 0; n < MaxDatagramsPerTurn && socket_->hasPendingDatagrams(); ++n) {
    const QNetworkDatagram datagram = socket_->receiveDatagram(MaxNetworkDatagram);
    for (const QPointer<DisplaySimulator>& display : displays_) {
      if (!display) continue;
      const auto replies = display->AnswerDatagram(datagram.data(), datagram.senderAddress(),
                                                   quint16(datagram.senderPort()));
      for (const DisplaySimulator::UdpReply& reply : replies) {
        DisplaySimulator* d = display;
        if (reply.DelayMs > 0) {
          QTimer::singleShot(reply.DelayMs, this, [this, d = QPointer<DisplaySimulator>(d), reply] {
            if (d) Write(d, reply.Bytes, reply.Target, reply.Port);
          });
        } else {
          Write(d, reply.Bytes, reply.Target, reply.Port);
        }
      }
    }
  }
  if (socket_->hasPendingDatagrams()) QTimer::singleShot(0, this, &SimUdpEndpoint::ReadDatagrams);
}

void SimUdpEndpoint::Write(DisplaySimulator* display, const QByteArray& bytes,
                           const QHostAddress& target, quint16 port) {
  // The network-wide broadcast leaves the machine wherever an interface other than loopback is
  // up; only a test's own network namespace may see it.
  if (target == QHostAddress::Broadcast && !OnlyLoopbackInterfaces()) return;
  socket_->writeDatagram(bytes, target, port);
  emit display->ReplyWritten(bytes, SimLink::Udp);
}

}  // namespace pannotar
