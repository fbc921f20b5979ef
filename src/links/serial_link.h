#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "link_result.h"

class QSerialPort;

namespace pannotar {

// Global/Com is a one-character text: "1" to "9" select that port; anything else (two characters,
// empty, not a digit) leaves the previous port number in place.
int ComPortNumber(const QByteArray& comText, int previousPort);

// The device the serial link opens: the command line's override when given, else Global/ComDevice
// when not empty (USB adapters are /dev/ttyUSB0 and the like), else /dev/ttyS<port - 1>.
QString SerialDeviceName(int port, const QByteArray& comDevice, const QString& overridePath);

// The serial-port component (Com1). Lives on the GUI thread; everything the display sends comes
// back as packets through PacketReceived, cut the way the displays' protocol expects: a packet ends
// after PacketSize bytes, or when the line has been silent for Timeout / 10 + 1 ms after at least
// one byte (101 ms with the Timeout of 1000 the program uses).
//
// Packets are delivered in order and one at a time: while a handler of PacketReceived runs (also
// when it runs a nested event loop, a message box or a wait), later packets are queued and handed
// over after it has returned. At most MaxQueuedPackets wait; what arrives beyond them while the
// handler is busy is dropped, so a line that keeps talking (or a pty fed at any speed) cannot
// grow the program's memory.
class SerialLink : public QObject {
  Q_OBJECT

 public:
  static constexpr int MaxQueuedPackets = 64;
  // What the port itself holds of bytes not yet cut into packets.
  static constexpr int MaxPending = 4096;

  // Transfermode of Global: 0 gives 7 data bits, even parity, 2 stop bits; 1 gives 8,n,1.
  enum TransferMode { Mode7E2 = 0, Mode8N1 = 1 };

  explicit SerialLink(QObject* parent = nullptr);
  ~SerialLink() override;
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  // The device path (see SerialDeviceName). Only while closed: "Port can only be set before
  // ComInit()!" otherwise.
  LinkError SetDevice(const QString& device);
  QString Device() const { return device_; }
  // Port number as the operator knows it (Com2): shown in the status bar, not used to open.
  void SetPort(int port) { port_ = port; }
  int Port() const { return port_; }

  // Line settings; when the port is open they are applied at once. A line that cannot take them
  // (a pty keeps 8,n,1) is left as it is and reports no error.
  LinkError SetBaud(int baud);
  int Baud() const { return baud_; }
  LinkError SetTransferMode(int mode);  // 0 = 7,e,2; anything else = 8,n,1
  int TransferMode() const { return transferMode_; }
  // Only while closed: "Packet Size can only be set before ComInit()!" otherwise.
  LinkError SetPacketSize(int bytes);
  int PacketSize() const { return packetSize_; }
  void SetTimeout(int ms);
  int Timeout() const { return timeout_; }
  // The silence that ends a packet: Timeout / 10 + 1 ms.
  int IntervalTimeoutMs() const { return timeout_ / 10 + 1; }

  // Closes the port if it is open, opens the device with the line settings, DTR raised and RTS
  // off, input that waited on the line discarded, and starts cutting packets. Failure: "Comport
  // Unavailable." (the device is missing, busy or not accessible). A line without modem control
  // lines (a pty) opens without error.
  LinkError ComInit();
  // Stops reading and closes the port; bytes of an unfinished packet and packets not yet handed
  // over are dropped. Harmless when closed.
  void ComClose();
  bool IsOpen() const;

  // Writes all bytes without waiting: Sent follows once they have left the program, Failed
  // otherwise; never from inside the call. On a closed port nothing is written and the reason is
  // "Com not initialized." (kept as LastError); callers that follow the display protocol may
  // ignore it, the missing acknowledgement tells them the rest. Other reasons: "Send Error: " and
  // the system's reason, "Send Error: write did not complete" (not gone within a limit that the
  // baud rate sets), "Send Error: port closed during write". One at a time: a Send while another
  // is under way fails with "Send Error: busy". ComClose forgets a pending Send (no signal of it
  // follows).
  void Send(const QByteArray& bytes);

  // Direct line control. Closed port: "Initialize port before setting DTR" (or RTS). A line that
  // has no such control (a pty) is not an error.
  LinkError SetDtr(bool on);
  LinkError SetRts(bool on);
  // Discards what waits in both directions, including the unfinished packet.
  void Purge();

  QString LastError() const { return lastError_; }
  // Packets dropped because the queue was full, since the port was opened.
  int DroppedPackets() const { return dropped_; }

 signals:
  void PacketReceived(const QByteArray& packet);
  // A pending Send ended.
  void Sent();
  void Failed(const QString& reason);
  // The device went away or the line hung up (LastError tells which); the port is closed. Not
  // after ComClose.
  void Closed(const QString& reason);

 private:
  void OnReadyRead();
  void OnError(int error);
  bool LineHungUp() const;
  void OnSilence();
  void Enqueue(const QByteArray& packet);
  void DeliverPackets();
  LinkError ApplyLineSettings();
  LinkError SetLine(bool (QSerialPort::*set)(bool), bool on, const char* name);
  int WriteLimitMs(qsizetype bytes) const;
  void OnBytesWritten();
  void OnSendDeadline();
  // Ends the pending Send with its signal (Sent when no error), deferred to the event loop.
  void SettleSend(LinkError error);

  QSerialPort* serial_ = nullptr;
  QString device_;
  int port_ = 2;
  int baud_ = 9600;
  int transferMode_ = Mode8N1;
  int packetSize_ = 263;
  int timeout_ = 1000;
  QString lastError_;

  QByteArray partial_;
  QTimer silence_;
  QList<QByteArray> queue_;
  int dropped_ = 0;
  bool delivering_ = false;
  bool deliveryScheduled_ = false;

  bool sending_ = false;
  QTimer sendDeadline_;
  // Counts Sends and closes, so that the deferred signal of a forgotten Send is dropped.
  quint64 sendOperation_ = 0;
};

}  // namespace pannotar
