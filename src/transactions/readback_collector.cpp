#include "readback_collector.h"

#include "turn_link.h"

namespace pannotar {

namespace {

const QByteArray kEndPair("\x02K", 2);
const QByteArray kRecordPair("\x02G", 2);

}  // namespace

ReadbackCollector::ReadbackCollector(TurnLink& link, DisplayAddressBytes address,
                                     const ReadbackTiming& timing, QObject* parent)
    : QObject(parent), link_(link), address_(address), timing_(timing) {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &ReadbackCollector::Decide);
  connect(&link_, &TurnLink::Packet, this, &ReadbackCollector::OnPacket);
  connect(&link_, &TurnLink::DataReady, this, &ReadbackCollector::OnData);
  connect(&link_, &TurnLink::Down, this, &ReadbackCollector::OnDown);
}

void ReadbackCollector::Start() {
  started_ = true;
  if (!link_.IsTcp()) {
    timer_.start(SerialWaitMs);
    return;
  }
  // The silence limit starts again with every byte, so on its own it would let a peer that
  // trickles bytes hold the readback for hours; the whole answer has a limit of its own.
  deadline_ = QDeadlineTimer(ReadbackDeadlineMs(timing_), Qt::PreciseTimer);
  StartInactivity();
  // Bytes that came with the request's own send are read now.
  OnData();
}

void ReadbackCollector::StartInactivity() {
  const qint64 left = deadline_.remainingTime();
  if (left <= 0) {
    Decide();
    return;
  }
  timer_.start(int(qMin<qint64>(qMax(timing_.InactivityMs, 0), left)));
}

bool ReadbackCollector::BrokenRecords() const {
  return answer_.Kind == ReadbackKind::Malformed && buffer_.startsWith(kRecordPair);
}

bool ReadbackCollector::EndFrameSeen() const {
  return buffer_.contains(kEndPair);
}

void ReadbackCollector::OnData() {
  if (!started_ || decided_ || !link_.IsTcp()) return;
  // Never more than one byte past the size bound, which then ends the wait.
  const QByteArray data = link_.Read(int(MaxAnswerBytes + 1 - buffer_.size()));
  if (data.isEmpty()) {
    if (!link_.IsUp()) Decide();
    return;
  }
  buffer_ += data;
  answer_ = ParseReadbackAnswer(buffer_);
  emit Progress(int(buffer_.size()));
  // Something that is not an answer at all (a busy display's text) is still read until an end
  // frame, so that it counts as no answer, not as a broken one.
  if (answer_.Kind == ReadbackKind::Records || answer_.Kind == ReadbackKind::Negative ||
      BrokenRecords() || (answer_.Kind == ReadbackKind::Malformed && EndFrameSeen()) ||
      buffer_.size() > MaxAnswerBytes) {
    Decide();
    return;
  }
  StartInactivity();
}

void ReadbackCollector::OnPacket(const QByteArray& packet) {
  if (!started_ || decided_) return;
  if (const auto end = FindEndFrame(packet, address_)) {
    end_ = *end;
    Decide();
    return;
  }
  if (packets_.isEmpty() && ClassifyDisplayReply(packet, address_).Kind == ReplyKind::Negative) {
    negative_ = true;
    Decide();
    return;
  }
  // The end frame of another display on the line is no record of ours: counting it would make
  // our own display's count look wrong and lose its whole answer.
  if (!packet.startsWith(kRecordPair) && packet.contains(kEndPair)) return;
  // One packet per slot a display can report; further packets are not kept.
  if (packets_.size() < ReadbackMaxPackets) packets_.append(packet);
}

void ReadbackCollector::OnDown() {
  if (!started_ || decided_) return;
  // What came before the close is still read.
  if (link_.IsTcp()) OnData();
  if (!decided_) Decide();
}

void ReadbackCollector::Decide() {
  if (decided_) return;
  decided_ = true;
  timer_.stop();
  emit Decided();
}

}  // namespace pannotar
