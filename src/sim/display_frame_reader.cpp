/*
 * Turns a stream of received bytes into whole frames, recognised by structure rather than by how
 * reads happen to split it. Feed appends bytes to buffer_ with one arrival time per byte in
 * arrivals_, then Parse takes every complete frame from the front. Between feeds, the caller asks
 * NextDeadline when to call Expire, which gives up on stale input and rescans. Take and
 * TakeGarbage are the only places bytes leave the buffer; they remove from buffer_ and arrivals_
 * together, which keeps the two the same length. awaitingRecord_ and headerAt_ carry the state "a
 * G header came, its record is due" across calls.
 */
#include "sim/display_frame_reader.h"

#include "model/frames.h"
#include "model/record_codec.h"

namespace pannotar {

namespace {

// Both ends are inclusive and nothing is bounds-checked. The only caller is IsWellFormed, which
// Parse calls once buffer_ holds at least the frame's length.
quint8 Xor(const QByteArray& bytes, int from, int to) {
  quint8 x = 0;
  for (int i = from; i <= to; ++i) x ^= quint8(bytes[i]);
  return x;
}

struct FrameShape {
  DisplayFrameReader::FrameKind Kind;
  int Length;
};

// Lengths count every byte of the frame: STX, the letter, the payload, the check byte and ETX. An
// STX followed by any other letter yields nothing here, so Parse drops that STX as one garbage
// byte.
std::optional<FrameShape> ShapeOf(char letter) {
  using FrameKind = DisplayFrameReader::FrameKind;
  switch (letter) {
    case 'G':
      return FrameShape{FrameKind::CommandHeader, 8};
    case 'Q':
      return FrameShape{FrameKind::MessagesRequest, 6};
    case 'P':
      return FrameShape{FrameKind::SettingsRequest, 6};
    case 'S':
      return FrameShape{FrameKind::Settings, 32};
    default:
      return std::nullopt;
  }
}

// The check byte stands right before ETX and covers everything from the letter up to it.
bool IsWellFormed(const QByteArray& bytes, int length) {
  // For a 6-byte Q frame, byte 5 must be ETX and the XOR of bytes 1 to 3 must equal byte 4.
  return bytes[length - 1] == char(Etx) && Xor(bytes, 1, length - 3) == quint8(bytes[length - 2]);
}

}  // namespace

QList<DisplayFrameReader::Frame> DisplayFrameReader::Feed(const QByteArray& bytes,
                                                          Clock::time_point at) {
  buffer_.append(bytes);
  // Every byte gets the same time point, so arrivals_ grows by exactly as many entries as buffer_.
  arrivals_.insert(arrivals_.end(), bytes.size(), at);
  QList<Frame> out;
  Parse(out);
  return out;
}

QList<DisplayFrameReader::Frame> DisplayFrameReader::Expire(Clock::time_point now) {
  QList<Frame> out;
  for (;;) {
    if (awaitingRecord_) {
      // While a record is due, nothing is dropped until headerAt_ plus timeout_, however old the
      // bytes already held are.
      if (now - headerAt_ < timeout_) break;
      // The record never came whole: what did arrive may well be the next attempt's header.
      awaitingRecord_ = false;
    } else if (!buffer_.isEmpty() && now - arrivals_.front() >= timeout_) {
      // Each pass drops only the oldest byte, then Parse looks again. A stale partial frame is
      // eaten one byte at a time until the front is a complete frame or a byte that is not yet
      // timed out.
      TakeGarbage(1, out);
    } else {
      break;
    }
    // This rescans after either action. Bytes held while a record was due are now read as ordinary
    // frames.
    Parse(out);
  }
  return out;
}

// The record deadline comes first because Expire checks awaitingRecord_ before the age of the
// oldest byte.
std::optional<DisplayFrameReader::Clock::time_point> DisplayFrameReader::NextDeadline() const {
  if (awaitingRecord_) return headerAt_ + timeout_;
  if (!buffer_.isEmpty()) return arrivals_.front() + timeout_;
  return std::nullopt;
}

void DisplayFrameReader::Parse(QList<Frame>& out) {
  while (!buffer_.isEmpty()) {
    if (awaitingRecord_) {
      // A record has no STX or check of its own here. Exactly MessageRecordSize bytes are taken as
      // they are, even bytes that look like STX or ETX.
      if (buffer_.size() < MessageRecordSize) break;
      awaitingRecord_ = false;
      Take(MessageRecordSize, FrameKind::Record, out);
      continue;
    }
    // Anything before the first STX cannot start a frame and goes out as garbage.
    const int stx = buffer_.indexOf(char(Stx));
    if (stx < 0) {
      TakeGarbage(buffer_.size(), out);
      break;
    }
    if (stx > 0) {
      TakeGarbage(stx, out);
      continue;
    }
    // The second byte, the letter, is needed to know how long the frame is.
    if (buffer_.size() < 2) break;
    const auto shape = ShapeOf(buffer_[1]);
    if (!shape) {
      TakeGarbage(1, out);
      continue;
    }
    if (buffer_.size() < shape->Length) break;
    // A bad frame drops only its STX, so an STX inside it can still start the next frame on the
    // following pass.
    if (!IsWellFormed(buffer_, shape->Length)) {
      TakeGarbage(1, out);
      continue;
    }
    // Byte 5 has to be read before Take removes the header from buffer_. A zero there means no
    // record follows.
    const bool recordFollows = shape->Kind == FrameKind::CommandHeader && buffer_[5] != 0;
    Take(shape->Length, shape->Kind, out);
    if (recordFollows) {
      awaitingRecord_ = true;
      // The record's timeout runs from the arrival of the header's last byte.
      headerAt_ = out.back().ReceivedAt;
    }
  }
}

void DisplayFrameReader::Take(int count, FrameKind kind, QList<Frame>& out) {
  Frame frame;
  frame.Kind = kind;
  // All count bytes leave the buffer, but a garbage frame keeps at most MaxGarbageKept of them.
  frame.Bytes = buffer_.left(kind == FrameKind::Garbage ? qMin(count, MaxGarbageKept) : count);
  frame.FirstByteAt = arrivals_.front();
  // count is at least 1 on every call, so arrivals_[count - 1] is the arrival time of the last
  // byte taken.
  frame.ReceivedAt = arrivals_[count - 1];
  buffer_.remove(0, count);
  arrivals_.erase(arrivals_.begin(), arrivals_.begin() + count);
  out.append(frame);
}

// Consecutive garbage joins into one frame, so the log shows a stray run as one entry.
void DisplayFrameReader::TakeGarbage(int count, QList<Frame>& out) {
  if (!out.isEmpty() && out.back().Kind == FrameKind::Garbage) {
    Frame& run = out.back();
    // Only the room left under MaxGarbageKept is appended; once the run is full, nothing more is
    // copied, though the bytes are still removed.
    run.Bytes.append(buffer_.left(qMin<qsizetype>(count, MaxGarbageKept - run.Bytes.size())));
    run.ReceivedAt = arrivals_[count - 1];
    buffer_.remove(0, count);
    arrivals_.erase(arrivals_.begin(), arrivals_.begin() + count);
    return;
  }
  Take(count, FrameKind::Garbage, out);
}

}  // namespace pannotar
