// The display simulator's reading of what the editor sends: any byte stream, cut into reads of
// any size with pauses of any length between them.
// Input: one byte for the read size, one for the pause between reads (in 8 ms steps; the
// reader gives up on a partial frame after 1000 ms), then the stream.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "model/frames.h"
#include "model/record_codec.h"
#include "sim/display_frame_reader.h"

using namespace pannotar;
using Kind = DisplayFrameReader::FrameKind;
using namespace std::chrono_literals;

namespace {

int ExpectedLength(Kind kind) {
  switch (kind) {
    case Kind::CommandHeader:
      return 8;
    case Kind::Record:
      return MessageRecordSize;
    case Kind::MessagesRequest:
    case Kind::SettingsRequest:
      return 6;
    case Kind::Settings:
      return 32;
    case Kind::Garbage:
      return -1;
  }
  return -1;
}

void Collect(const QList<DisplayFrameReader::Frame>& frames, QByteArray& seen) {
  for (const auto& frame : frames) {
    FUZZ_CHECK(!frame.bytes.isEmpty());
    FUZZ_CHECK(frame.firstByteAt <= frame.receivedAt);
    const int length = ExpectedLength(frame.kind);
    if (length > 0) FUZZ_CHECK(frame.bytes.size() == length);
    if (frame.kind != Kind::Garbage && frame.kind != Kind::Record) {
      FUZZ_CHECK(frame.bytes[0] == char(Stx) && frame.bytes.back() == char(Etx));
    }
    seen += frame.bytes;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const qsizetype readSize = data[0] + 1;
  const auto pause = std::chrono::milliseconds(data[1] * 8);
  const QByteArray stream(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

  DisplayFrameReader reader;
  DisplayFrameReader::Clock::time_point now{};
  QByteArray seen;
  for (qsizetype at = 0; at < stream.size(); at += readSize) {
    now += pause;
    // The simulator expires the reader at its deadline, before the next read is handled.
    if (const auto deadline = reader.NextDeadline(); deadline && *deadline <= now) {
      Collect(reader.Expire(now), seen);
    }
    Collect(reader.Feed(stream.mid(at, readSize), now), seen);
  }
  // Once nothing more comes, every byte held is given up in the end.
  now += 1h;
  Collect(reader.Expire(now), seen);
  FUZZ_CHECK(!reader.NextDeadline().has_value());
  FUZZ_CHECK(!reader.AwaitingRecord());
  // Frames only cut the stream: every byte is in exactly one frame, in order.
  FUZZ_CHECK(seen == stream);
  return 0;
}
