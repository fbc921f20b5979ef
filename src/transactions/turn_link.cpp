#include "turn_link.h"

#include "display_protocol.h"
#include "links/serial_link.h"
#include "model/frames.h"

namespace pannotar {

TurnLink::TurnLink(const LinkTarget& target, SerialLink* serial, PauseClock& clock, QObject* parent)
    : QObject(parent), target_(target), serial_(target.Tcp ? nullptr : serial), pause_(clock) {
  if (target_.Tcp) {
    tcp_ = new TcpLink(this);
    tcp_->SetListener(this);
  }
}

void TurnLink::LinkOpened() {
  onOpen_ = false;
  emit Opened();
}

void TurnLink::LinkSent() {
  SendEnded({});
}

// One operation runs at a time: a failure ends the open while it runs, else the send.
void TurnLink::LinkFailed(const QString& reason) {
  if (onOpen_) {
    onOpen_ = false;
    emit OpenFailed(reason);
  } else {
    SendEnded(reason);
  }
}

void TurnLink::LinkDataReady() {
  BytesArrived();
}

void TurnLink::LinkClosed() {
  emit Down();
}

void TurnLink::SendEnded(const LinkError& error) {
  if (listener_)
    listener_->TurnSendEnded(error);
  else if (error)
    emit SendFailed(*error);
  else
    emit Sent();
}

void TurnLink::BytesArrived() {
  if (listener_)
    listener_->TurnDataReady();
  else
    emit DataReady();
}

TurnLink::~TurnLink() {
  // Only while this link holds the line: once it has closed it, the line may be the next turn's.
  const bool holding = !serialConnections_.isEmpty();
  LetGoOfSerial();
  if (holding && serial_->IsOpen()) serial_->ComClose();
}

void TurnLink::Next() {
  (this->*next_)();
}

void TurnLink::After(int ms, void (TurnLink::*next)()) {
  // The step is kept here, so that the pause holds a capture small enough to need no allocation.
  next_ = next;
  pause_.Start(ms, [this] { Next(); });
}

void TurnLink::Open() {
  if (tcp_) {
    onOpen_ = true;
    tcp_->Close();
    tcp_->SetHost(target_.Host);
    tcp_->SetPort(target_.Port);
    tcp_->SetTimeOut(target_.ConnectTimeoutMs);
    tcp_->Open();
    return;
  }
  LetGoOfSerial();
  serial_->ComClose();
  serialConnections_ << connect(serial_, &SerialLink::PacketReceived, this, &TurnLink::Packet);
  serialConnections_ << connect(serial_, &SerialLink::Sent, this, [this] { SendEnded({}); });
  serialConnections_ << connect(serial_, &SerialLink::Failed, this,
                                [this](const QString& reason) { SendEnded(reason); });
  serialConnections_ << connect(serial_, &SerialLink::Closed, this, &TurnLink::Down);
  LinkError error = serial_->SetDevice(target_.SerialDevice);
  if (!error) {
    serial_->SetPort(target_.ComPort);
    serial_->SetBaud(SerialBaud);
    serial_->SetTransferMode(target_.Transfermode);
    serial_->SetPacketSize(ReadbackPacketSize);
    serial_->SetTimeout(SerialTimeoutMs);
    error = serial_->ComInit();
  }
  if (error) {
    // The line is not this link's: its destruction must leave alone what the next one opens.
    LetGoOfSerial();
    const QString reason = *error;
    QMetaObject::invokeMethod(
        this, [this, reason] { emit OpenFailed(reason); }, Qt::QueuedConnection);
    return;
  }
  // A line without modem control (a pty, some adapters) cannot raise DTR; the display on the
  // other end does not need it then.
  serial_->SetDtr(true);
  After(SerialSettleMs, &TurnLink::SerialOpened);
}

void TurnLink::SerialOpened() {
  emit Opened();
}

void TurnLink::Send(const QByteArray& bytes) {
  if (tcp_) {
    tcp_->Send(bytes);
  } else {
    serial_->Send(bytes);
  }
}

QByteArray TurnLink::Read(int limit) {
  return tcp_ ? tcp_->Read(limit).Data : QByteArray();
}

bool TurnLink::IsUp() const {
  return tcp_ ? tcp_->IsConnected() : serial_->IsOpen();
}

LinkError TurnLink::Lost() const {
  if (tcp_) return tcp_->ConnectionLost();
  if (serial_->IsOpen()) return {};
  return serial_->LastError().isEmpty() ? QStringLiteral("Com not initialized.")
                                        : serial_->LastError();
}

void TurnLink::Close() {
  if (closing_) return;
  closing_ = true;
  pause_.Stop();
  if (tcp_) {
    onOpen_ = false;
    tcp_->Close();
    emit Released();
    // The displays' network modules need this long before they accept the next client.
    After(TcpCloseMs, &TurnLink::CloseDone);
    return;
  }
  After(SerialSettleMs, &TurnLink::SerialClose);
}

void TurnLink::SerialClose() {
  LetGoOfSerial();
  serial_->ComClose();
  emit Released();
  CloseDone();
}

void TurnLink::CloseDone() {
  emit Closed();
}

void TurnLink::LetGoOfSerial() {
  for (const auto& c : serialConnections_) disconnect(c);
  serialConnections_.clear();
}

}  // namespace pannotar
