/*
 * Shared helpers for the simulator tests: a timed pause on the event loop, a byte collector tied
 * to a device's readyRead signal, loopback TCP and serial clients that write and flush at once,
 * and builders for a P request and a line-mode record. Collector::Take relies on WaitUntil turning
 * the event loop, so the connected slot can append arriving bytes before the count is checked
 * again.
 */
#include "support_sim.h"

#include "model/record_codec.h"

namespace pannotar::simtest {

void Pause(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

Collector::Collector(QIODevice* device) : device_(device) {
  // An empty readAll adds nothing, so deliveries holds only reads that carried bytes, one entry
  // per read.
  QObject::connect(device, &QIODevice::readyRead, device, [this] {
    const QByteArray bytes = device_->readAll();
    if (bytes.isEmpty()) return;
    received.append(bytes);
    deliveries.append(bytes);
  });
}

QByteArray Collector::Take(int count, int timeoutMs) {
  WaitUntil(
      device_, &QIODevice::readyRead, [&] { return received.size() >= count; }, timeoutMs);
  // On timeout fewer than count bytes may be there; left() then returns all of them and leaves
  // received empty.
  const QByteArray out = received.left(count);
  received.remove(0, out.size());
  return out;
}

bool TcpClient::Connect(quint16 port) {
  socket.connectToHost(QHostAddress::LocalHost, port);
  return WaitUntil(&socket, &QTcpSocket::stateChanged,
                   [&] { return socket.state() == QAbstractSocket::ConnectedState; });
}

void TcpClient::Send(const QByteArray& bytes) {
  socket.write(bytes);
  socket.flush();
}

bool SerialClient::Open(const QString& path) {
  port.setPortName(path);
  port.setBaudRate(QSerialPort::Baud9600);
  port.setDataBits(QSerialPort::Data8);
  port.setParity(QSerialPort::NoParity);
  port.setStopBits(QSerialPort::OneStop);
  return port.open(QIODevice::ReadWrite);
}

void SerialClient::Send(const QByteArray& bytes) {
  port.write(bytes);
  port.flush();
}

QByteArray SettingsRequest(DisplayAddressBytes address) {
  QByteArray out("\x02P", 2);
  out.append(char(address.A1)).append(char(address.A2));
  // The check byte is the XOR of 'P' (0x50) and both address bytes.
  out.append(char(0x50 ^ address.A1 ^ address.A2)).append('\x03');
  return out;
}

QByteArray MakeRecord(const QByteArray& text, bool immediate) {
  MessageRecord message;
  message.Text = text;
  message.Immediate = immediate;
  message.NextTime = QTime(8, 15, 0);
  return BuildMessageRecord(message, BuiltInDayNames());
}

}  // namespace pannotar::simtest
