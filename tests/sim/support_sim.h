#pragma once

#include <functional>

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QSerialPort>
#include <QTcpSocket>
#include <QTimer>

#include "model/frames.h"
#include "model/message_record.h"

namespace pannotar::simtest {

// Runs the event loop until `done` holds (checked now and after every emission of `signal`) or
// `timeoutMs` passes. Returns `done()`.
template <typename Sender, typename Signal>
bool WaitUntil(Sender* sender, Signal signal, const std::function<bool()>& done,
               int timeoutMs = 5000) {
  if (done()) return true;
  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
  QObject::connect(sender, signal, &loop, [&] {
    if (done()) loop.quit();
  });
  deadline.start(timeoutMs);
  loop.exec();
  return done();
}

// Runs the event loop for `ms` (a pause between two writes of a test).
void Pause(int ms);

// Collects everything a device delivers, and each delivery on its own, so that a test can tell
// one packet from two.
class Collector {
 public:
  explicit Collector(QIODevice* device);
  // Waits until at least `count` bytes have arrived in all; returns the first `count` bytes and
  // keeps the rest.
  QByteArray Take(int count, int timeoutMs = 5000);
  QByteArray received;
  QList<QByteArray> deliveries;

 private:
  QIODevice* device_;
};

// A TCP client of the simulator on loopback.
struct TcpClient {
  QTcpSocket socket;
  Collector collector{&socket};
  bool Connect(quint16 port);
  void Send(const QByteArray& bytes);
};

// The editor's end of the simulator's pty: 9600 8N1, set before opening.
struct SerialClient {
  QSerialPort port;
  Collector collector{&port};
  bool Open(const QString& path);
  void Send(const QByteArray& bytes);
};

// The P request: 02 50 A1 A2 X 03.
QByteArray SettingsRequest(DisplayAddressBytes address);

// A line-mode message with the given text and flags, as the editor would send it.
QByteArray MakeRecord(const QByteArray& text, bool immediate = false);

}  // namespace pannotar::simtest
