#pragma once

#include <chrono>
#include <deque>
#include <optional>

#include <QByteArray>
#include <QList>

namespace pannotar {

// Cuts the byte stream a display receives into frames by their structure, never by read
// boundaries: TCP merges and splits writes at will, and 0x03 is no delimiter because a check
// byte may equal it (the Q request of address A3 F1 ends 03 03). A G header with operation 1 or
// 2 announces a 255-byte record, which is taken whole whatever bytes it contains.
class DisplayFrameReader {
 public:
  using Clock = std::chrono::steady_clock;

  enum class FrameKind {
    CommandHeader,
    Record,
    MessagesRequest,
    SettingsRequest,
    Settings,
    Garbage
  };

  // A run of garbage keeps its first bytes only: enough to show in a log what the stray bytes
  // were, never a copy of all that a peer floods the line with.
  static constexpr int MaxGarbageKept = 1024;

  struct Frame {
    FrameKind Kind = FrameKind::Garbage;
    QByteArray Bytes;  // Garbage: at most MaxGarbageKept of the run's bytes
    Clock::time_point FirstByteAt;
    Clock::time_point ReceivedAt;
  };

  explicit DisplayFrameReader(std::chrono::milliseconds timeout = std::chrono::milliseconds(1000))
      : timeout_(timeout) {}

  void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // Takes bytes that arrived at `at` and returns the frames they complete, in order.
  QList<Frame> Feed(const QByteArray& bytes, Clock::time_point at);

  // Gives up on an incomplete frame, or on a record that did not follow its header, once the
  // timeout has passed by `now`; the bytes held are scanned again. Returns what that yields.
  QList<Frame> Expire(Clock::time_point now);

  // When Expire() has something to do next; nothing while no input is held.
  std::optional<Clock::time_point> NextDeadline() const;

  bool AwaitingRecord() const { return awaitingRecord_; }

 private:
  void Parse(QList<Frame>& out);
  void Take(int count, FrameKind kind, QList<Frame>& out);
  void TakeGarbage(int count, QList<Frame>& out);

  std::chrono::milliseconds timeout_;
  QByteArray buffer_;
  std::deque<Clock::time_point> arrivals_;  // one per byte of buffer_
  bool awaitingRecord_ = false;
  Clock::time_point headerAt_;
};

}  // namespace pannotar
