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
  switch (reply.Kind) {
    case ReplyKind::Record:
      FUZZ_CHECK(reply.Record.size() == 255);
      FUZZ_CHECK(reply.Slot >= 0 && reply.Slot <= 255);
      break;
    case ReplyKind::Acknowledge:
      if (reply.TimeReported) {
        FUZZ_CHECK(reply.Hour < 24 && reply.Minute < 60 && reply.Second < 60);
      }
      break;
    default:
      break;
  }

  if (const auto end = FindEndFrame(bytes, address)) {
    if (end->Count) FUZZ_CHECK(*end->Count >= 0 && *end->Count <= 255);
  }

  const ReadbackAnswer answer = ParseReadbackAnswer(bytes);
  if (answer.Kind == ReadbackKind::Records) {
    FUZZ_CHECK(answer.Packets.size() <= ReadbackMaxPackets);
    for (const QByteArray& packet : answer.Packets) {
      FUZZ_CHECK(packet.size() == ReadbackPacketSize);
      FUZZ_CHECK(packet[0] == char(Stx) && packet[1] == 'G');
      // Each packet goes through the classifier, as the readback does with it.
      const DisplayReply inner = ClassifyDisplayReply(packet, address);
      if (inner.Kind == ReplyKind::Record) FUZZ_CHECK(inner.Record.size() == 255);
    }
    if (answer.EndCount) FUZZ_CHECK(*answer.EndCount >= 0 && *answer.EndCount <= 255);
  }
  return 0;
}
