// What a display sends back over serial or TCP: the reply classifier, the serial end frame and the
// TCP readback answer. Input: two address bytes, then the received bytes.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "model/frames.h"

using namespace pannotar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const DisplayAddressBytes address{data[0], data[1]};
  const QByteArray bytes(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));

  // A serial typed into the registry is outside input too.
  if (const auto parsed = DisplayAddress(bytes)) {
    FUZZ_CHECK(bytes.size() >= 8);
  }

  const DisplayReply reply = ClassifyDisplayReply(bytes, address);
  switch (reply.kind) {
    case ReplyKind::Record:
      FUZZ_CHECK(reply.record.size() == 255);
      FUZZ_CHECK(reply.slot >= 0 && reply.slot <= 255);
      break;
    case ReplyKind::Acknowledge:
      if (reply.timeReported) {
        FUZZ_CHECK(reply.hour < 24 && reply.minute < 60 && reply.second < 60);
      }
      break;
    default:
      break;
  }

  if (const auto end = FindEndFrame(bytes, address)) {
    if (end->count) FUZZ_CHECK(*end->count >= 0 && *end->count <= 255);
  }

  const ReadbackAnswer answer = ParseReadbackAnswer(bytes);
  if (answer.kind == ReadbackKind::Records) {
    FUZZ_CHECK(answer.packets.size() <= ReadbackMaxPackets);
    for (const QByteArray& packet : answer.packets) {
      FUZZ_CHECK(packet.size() == ReadbackPacketSize);
      FUZZ_CHECK(packet[0] == char(Stx) && packet[1] == 'G');
      // Each packet goes through the classifier, as the readback does with it.
      const DisplayReply inner = ClassifyDisplayReply(packet, address);
      if (inner.kind == ReplyKind::Record) FUZZ_CHECK(inner.record.size() == 255);
    }
    if (answer.endCount) FUZZ_CHECK(*answer.endCount >= 0 && *answer.endCount <= 255);
  }
  return 0;
}
