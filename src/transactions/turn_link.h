#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include "links/link_result.h"
#include "links/tcp_link.h"
#include "pause_clock.h"

namespace pannotar {

class SerialLink;

// Where a display's turn reaches it: TCP to Host:Port, or the serial line.
struct LinkTarget {
  bool Tcp = false;
  QString Host;
  quint16 Port = 8000;
  int ConnectTimeoutMs = 5000;  // the connect, and each TCP send
  QString SerialDevice;
  int ComPort = 2;
  int Transfermode = 1;
};

// The link of one display's turn, the same to the turn whether it is a TCP connection or the
// serial line: open, send, what the display sends, close, each ending in a signal from the event
// loop. The pauses the displays need are part of it: the serial line is opened with DTR raised and
// given 100 ms before the first frame and 100 ms after the last one; a network module takes the
// next client only a second after a disconnect.
//
// The serial line is one for the whole program, so a serial TurnLink borrows the SerialLink it is
// given and lets go of its signals when it closes; only one turn at a time may use it.
class TurnLink : public QObject, private TcpLink::Listener {
  Q_OBJECT

 public:
  static constexpr int SerialSettleMs = 100;
  static constexpr int SerialBaud = 9600;
  static constexpr int SerialTimeoutMs = 1000;

  // The link's pauses run on `clock`, which must outlive it.
  TurnLink(const LinkTarget& target, SerialLink* serial, PauseClock& clock,
           QObject* parent = nullptr);
  ~TurnLink() override;
  TurnLink(const TurnLink&) = delete;
  TurnLink& operator=(const TurnLink&) = delete;

  // Told of a send's end and of bytes that arrived by a direct call instead of the signals Sent,
  // SendFailed and DataReady (the others stay), under the same rules: with a fleet the turns take
  // thousands of these a second. It must outlive the link.
  class Listener {
   public:
    virtual void TurnSendEnded(const LinkError& error) = 0;
    virtual void TurnDataReady() = 0;

   protected:
    ~Listener() = default;
  };
  void SetListener(Listener* listener) { listener_ = listener; }

  bool IsTcp() const { return target_.Tcp; }
  // Opened or OpenFailed follows.
  void Open();
  // Sent or SendFailed follows.
  void Send(const QByteArray& bytes);
  // TCP: the bytes that arrived and were not read yet (at most `limit` when it is above 0).
  // Serial: nothing; its bytes come as Packet.
  QByteArray Read(int limit = 0);
  // Why the open link is gone; nothing while it stands.
  LinkError Lost() const;
  bool IsUp() const;
  // Closes the link: Released as soon as it is closed, Closed once its pause is over.
  void Close();

 signals:
  void Opened();
  void OpenFailed(const QString& reason);
  void Sent();
  void SendFailed(const QString& reason);
  void DataReady();                       // TCP: bytes wait for Read
  void Packet(const QByteArray& packet);  // serial: one packet as the line cut it
  void Down();                            // the link went away under the turn
  void Released();
  void Closed();

 private:
  void LinkOpened() override;
  void LinkSent() override;
  void LinkFailed(const QString& reason) override;
  void LinkDataReady() override;
  void LinkClosed() override;
  void SendEnded(const LinkError& error);
  void BytesArrived();
  void After(int ms, void (TurnLink::*next)());
  void Next();
  void SerialOpened();
  void SerialClose();
  void CloseDone();
  void LetGoOfSerial();

  Listener* listener_ = nullptr;
  LinkTarget target_;
  SerialLink* serial_ = nullptr;
  TcpLink* tcp_ = nullptr;
  Pause pause_;
  void (TurnLink::*next_)() = nullptr;  // the step after pause_
  QList<QMetaObject::Connection> serialConnections_;
  bool closing_ = false;
  bool onOpen_ = false;  // TCP: the open is under way
};

}  // namespace pannotar
