#include "serial_link.h"

#include <poll.h>

#include <QPointer>
#include <QSerialPort>

namespace pannotar {

namespace {

const QString kComportUnavailable = QStringLiteral("Comport Unavailable.");
const QString kSetCommStateFailed = QStringLiteral("SetCommState Failed.");
const QString kNotInitialized = QStringLiteral("Com not initialized.");

// A line that has no modem control or keeps its own framing (a pty) reports this; the link still
// carries bytes, so it is not worth failing over.
bool IsUnsupported(const QSerialPort& port) {
  return port.error() == QSerialPort::UnsupportedOperationError;
}

}  // namespace

int ComPortNumber(const QByteArray& comText, int previousPort) {
  if (comText.size() == 1 && comText[0] >= '1' && comText[0] <= '9') return comText[0] - '0';
  return previousPort;
}

QString SerialDeviceName(int port, const QByteArray& comDevice, const QString& overridePath) {
  if (!overridePath.trimmed().isEmpty()) return overridePath.trimmed();
  const QByteArray configured = comDevice.trimmed();
  if (!configured.isEmpty()) return QString::fromLocal8Bit(configured);
  return QStringLiteral("/dev/ttyS%1").arg(qMax(port, 1) - 1);
}

SerialLink::SerialLink(QObject* parent) : QObject(parent), serial_(new QSerialPort(this)) {
  serial_->setReadBufferSize(MaxPending);
  silence_.setSingleShot(true);
  // The default coarse timer may fire several milliseconds early, which would split a reply that
  // pauses just under the interval.
  silence_.setTimerType(Qt::PreciseTimer);
  connect(&silence_, &QTimer::timeout, this, &SerialLink::OnSilence);
  sendDeadline_.setSingleShot(true);
  connect(&sendDeadline_, &QTimer::timeout, this, &SerialLink::OnSendDeadline);
  connect(serial_, &QSerialPort::bytesWritten, this, &SerialLink::OnBytesWritten);
  connect(serial_, &QSerialPort::readyRead, this, &SerialLink::OnReadyRead);
  connect(serial_, &QSerialPort::errorOccurred, this,
          [this](QSerialPort::SerialPortError error) { OnError(error); });
}

SerialLink::~SerialLink() {
  ComClose();
}

LinkError SerialLink::SetDevice(const QString& device) {
  if (IsOpen()) return QStringLiteral("Port can only be set before ComInit()!");
  device_ = device;
  return {};
}

LinkError SerialLink::SetBaud(int baud) {
  baud_ = baud;
  return IsOpen() ? ApplyLineSettings() : LinkError{};
}

LinkError SerialLink::SetTransferMode(int mode) {
  transferMode_ = mode == Mode7E2 ? Mode7E2 : Mode8N1;
  return IsOpen() ? ApplyLineSettings() : LinkError{};
}

LinkError SerialLink::SetPacketSize(int bytes) {
  if (IsOpen()) return QStringLiteral("Packet Size can only be set before ComInit()!");
  packetSize_ = qMax(bytes, 1);
  return {};
}

void SerialLink::SetTimeout(int ms) {
  timeout_ = qMax(ms, 0);
}

bool SerialLink::IsOpen() const {
  return serial_->isOpen();
}

LinkError SerialLink::ApplyLineSettings() {
  const bool sevenEvenTwo = transferMode_ == Mode7E2;
  const bool ok[] = {
      serial_->setBaudRate(baud_),
      serial_->setDataBits(sevenEvenTwo ? QSerialPort::Data7 : QSerialPort::Data8),
      serial_->setParity(sevenEvenTwo ? QSerialPort::EvenParity : QSerialPort::NoParity),
      serial_->setStopBits(sevenEvenTwo ? QSerialPort::TwoStop : QSerialPort::OneStop),
      serial_->setFlowControl(QSerialPort::NoFlowControl),
  };
  for (bool applied : ok) {
    if (applied) continue;
    if (!IsOpen() || !IsUnsupported(*serial_)) return kSetCommStateFailed;
  }
  serial_->clearError();
  return {};
}

LinkError SerialLink::ComInit() {
  ComClose();
  lastError_.clear();
  serial_->setPortName(device_);
  // Settings given before open() are applied as the device opens; a pty accepts them there and
  // refuses them afterwards.
  if (auto error = ApplyLineSettings()) {
    lastError_ = *error;
    return error;
  }
  if (!serial_->open(QIODevice::ReadWrite)) {
    serial_->clearError();
    lastError_ = kComportUnavailable;
    return lastError_;
  }
  // Whatever the line delivered while nobody listened belongs to no transaction of ours.
  serial_->clear(QSerialPort::AllDirections);
  dropped_ = 0;
  // The displays want DTR raised and RTS held off.
  for (LinkError error : {SetDtr(true), SetRts(false)}) {
    if (error) {
      ComClose();
      lastError_ = kSetCommStateFailed;
      return lastError_;
    }
  }
  return {};
}

void SerialLink::ComClose() {
  ++sendOperation_;
  sending_ = false;
  sendDeadline_.stop();
  silence_.stop();
  partial_.clear();
  queue_.clear();
  if (serial_->isOpen()) serial_->close();
  serial_->clearError();
}

// Generous: the bytes take about 11 bit times each on the line, the rest is slack for a busy
// machine.
int SerialLink::WriteLimitMs(qsizetype bytes) const {
  return 2000 + int(qint64(bytes) * 11 * 1000 / qMax(baud_, 1));
}

void SerialLink::Send(const QByteArray& bytes) {
  if (sending_) {
    // Refused without touching the Send under way, whose own signal still follows.
    QMetaObject::invokeMethod(
        this, [this] { emit Failed(QStringLiteral("Send Error: busy")); }, Qt::QueuedConnection);
    return;
  }
  if (!IsOpen()) {
    lastError_ = kNotInitialized;
    SettleSend(lastError_);
    return;
  }
  if (!bytes.isEmpty() && serial_->write(bytes) != bytes.size()) {
    lastError_ = QStringLiteral("Send Error: ") + serial_->errorString();
    serial_->clearError();
    SettleSend(lastError_);
    return;
  }
  if (serial_->bytesToWrite() == 0) {
    SettleSend({});
    return;
  }
  sending_ = true;
  sendDeadline_.start(WriteLimitMs(bytes.size()));
}

void SerialLink::OnBytesWritten() {
  if (sending_ && serial_->bytesToWrite() == 0) SettleSend({});
}

void SerialLink::OnSendDeadline() {
  if (!sending_) return;
  lastError_ = QStringLiteral("Send Error: write did not complete");
  SettleSend(lastError_);
}

void SerialLink::SettleSend(LinkError error) {
  sending_ = false;
  sendDeadline_.stop();
  const quint64 operation = ++sendOperation_;
  // Deferred, so that neither the caller of Send nor the port's own signal is re-entered.
  QMetaObject::invokeMethod(
      this,
      [this, operation, error] {
        if (operation != sendOperation_) return;
        if (error)
          emit Failed(*error);
        else
          emit Sent();
      },
      Qt::QueuedConnection);
}

LinkError SerialLink::SetLine(bool (QSerialPort::*set)(bool), bool on, const char* name) {
  if (!IsOpen())
    return QStringLiteral("Initialize port before setting %1").arg(QLatin1String(name));
  LinkError error;
  if (!(serial_->*set)(on) && !IsUnsupported(*serial_)) error = serial_->errorString();
  serial_->clearError();
  return error;
}

LinkError SerialLink::SetDtr(bool on) {
  return SetLine(&QSerialPort::setDataTerminalReady, on, "DTR");
}

LinkError SerialLink::SetRts(bool on) {
  return SetLine(&QSerialPort::setRequestToSend, on, "RTS");
}

void SerialLink::Purge() {
  silence_.stop();
  partial_.clear();
  if (IsOpen()) serial_->clear(QSerialPort::AllDirections);
}

void SerialLink::OnReadyRead() {
  // Cut as it is read, never more than one packet at a time in hand.
  while (serial_->bytesAvailable() > 0) {
    partial_ += serial_->read(packetSize_ - partial_.size());
    if (partial_.size() < packetSize_) break;
    Enqueue(partial_);
    partial_.clear();
  }
  // Each arrival restarts the silence that ends the packet.
  if (partial_.isEmpty())
    silence_.stop();
  else
    silence_.start(IntervalTimeoutMs());
}

void SerialLink::OnSilence() {
  if (partial_.isEmpty()) return;
  Enqueue(partial_);
  partial_.clear();
}

// A line whose other end hung up reads as ended for ever: every wake-up of the reader is
// another read error, and the event loop would spin on them.
bool SerialLink::LineHungUp() const {
  const int fd = int(serial_->handle());
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void SerialLink::OnError(int error) {
  // A device that went away (a USB adapter pulled out, a line hung up) keeps reporting errors;
  // close it, as the reader of a broken line stops.
  if (error == QSerialPort::ResourceError)
    lastError_ = QStringLiteral("Read Error: ") + serial_->errorString();
  else if (error == QSerialPort::ReadError && LineHungUp())
    lastError_ = QStringLiteral("Read Error: the line was hung up");
  else
    return;
  const bool sending = sending_;
  const QString reason = lastError_;
  ComClose();
  // Told from the event loop, not from inside the port's own signal: a handler may delete the link.
  const quint64 operation = sendOperation_;
  QMetaObject::invokeMethod(
      this,
      [this, sending, reason, operation] {
        // Opened or closed again meanwhile: this closing is no longer news.
        if (operation != sendOperation_) return;
        // A handler of the first may close or delete the link.
        const QPointer<SerialLink> self = this;
        if (sending) emit Failed(QStringLiteral("Send Error: port closed during write"));
        if (self && operation == sendOperation_) emit Closed(reason);
      },
      Qt::QueuedConnection);
}

void SerialLink::Enqueue(const QByteArray& packet) {
  if (queue_.size() >= MaxQueuedPackets) {
    ++dropped_;
    return;
  }
  queue_.append(packet);
  // Handed over from a queued call rather than from inside readyRead, so that the reading side
  // keeps timing the line while a handler is busy.
  if (deliveryScheduled_ || delivering_) return;
  deliveryScheduled_ = true;
  QMetaObject::invokeMethod(this, &SerialLink::DeliverPackets, Qt::QueuedConnection);
}

void SerialLink::DeliverPackets() {
  deliveryScheduled_ = false;
  if (delivering_) return;  // the running delivery takes the rest after its handler returns
  delivering_ = true;
  QPointer<SerialLink> self = this;
  while (!queue_.isEmpty()) {
    const QByteArray packet = queue_.takeFirst();
    emit PacketReceived(packet);
    if (!self) return;
  }
  delivering_ = false;
}

}  // namespace pannotar
