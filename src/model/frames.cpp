/*
 * Builds the display's serial frames and reads its answers. Outgoing frames are assembled in a
 * PacketBuffer and closed by FinishFrame with an XOR check byte and ETX. Received bytes are
 * searched for STX-letter pairs, and each candidate is checked for length, terminator and address
 * before it counts. ClassifyDisplayReply and FindEndFrame look at one received block.
 * ParseReadbackAnswer walks a whole TCP answer packet by packet and decides from its structure
 * alone.
 */
#include "frames.h"

#include "packet_buffer.h"

namespace pannotar {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<quint8> HexByte(char high, char low) {
  const int h = HexDigit(high);
  const int l = HexDigit(low);
  if (h < 0 || l < 0) return std::nullopt;
  // Example: '4' and 'f' give 4 * 16 + 15 = 0x4F.
  return static_cast<quint8>(h * 16 + l);
}

quint8 ByteAt(const QByteArray& bytes, qsizetype i) {
  return static_cast<quint8>(bytes[i]);
}

// Both ends are inclusive; callers pass `to` as the last byte to be covered.
quint8 XorRange(const QByteArray& bytes, qsizetype from, qsizetype to) {
  quint8 x = 0;
  for (qsizetype i = from; i <= to; ++i) x ^= ByteAt(bytes, i);
  return x;
}

// Every position of STX followed by `letter`, in order.
QList<qsizetype> PairPositions(const QByteArray& bytes, char letter, qsizetype from = 0) {
  QList<qsizetype> positions;
  const char pair[] = {static_cast<char>(Stx), letter};
  const QByteArrayView needle(pair, 2);
  // Searching again from p + 1 reports every occurrence, so a pair that fails its checks does not
  // hide a later one.
  for (qsizetype p = bytes.indexOf(needle, from); p >= 0; p = bytes.indexOf(needle, p + 1)) {
    positions.append(p);
  }
  return positions;
}

bool StartsWithPair(const QByteArray& bytes, qsizetype at, char letter) {
  return at + 1 < bytes.size() && ByteAt(bytes, at) == Stx && bytes[at + 1] == letter;
}

QByteArray FinishFrame(PacketBuffer& frame) {
  const QByteArray body = frame.Bytes();
  // The check is taken over everything after STX before ETX is appended; for a G header that is
  // bytes 1-5, and for a Q request bytes 1-3.
  frame.Append(XorRange(body, 1, body.size() - 1));
  frame.Append(Etx);
  return frame.Bytes();
}

}  // namespace

std::optional<DisplayAddressBytes> DisplayAddress(const QByteArray& serial) {
  // Indices 4-7 are characters 5-8: serial "1234ABCD" gives A1 0xAB and A2 0xCD.
  if (serial.size() < 8) return std::nullopt;
  const auto a1 = HexByte(serial[4], serial[5]);
  const auto a2 = HexByte(serial[6], serial[7]);
  if (!a1 || !a2) return std::nullopt;
  return DisplayAddressBytes{*a1, *a2};
}

bool MatchDisplayAddress(DisplayAddressBytes address, quint8 b1, quint8 b2) {
  return address.A1 == b1 && address.A2 == b2;
}

QByteArray BuildCommandHeader(DisplayAddressBytes address, quint8 slot, quint8 operation) {
  PacketBuffer frame;
  for (quint8 b : {Stx, quint8('G'), address.A1, address.A2, slot, operation}) frame.Append(b);
  return FinishFrame(frame);
}

QByteArray BuildRequestFrame(DisplayAddressBytes address) {
  PacketBuffer frame;
  for (quint8 b : {Stx, quint8('Q'), address.A1, address.A2}) frame.Append(b);
  return FinishFrame(frame);
}

DisplayReply ClassifyDisplayReply(const QByteArray& bytes, DisplayAddressBytes address) {
  DisplayReply reply;
  const qsizetype size = bytes.size();
  const auto addressed = [&](qsizetype p, int offset) {
    return MatchDisplayAddress(address, ByteAt(bytes, p + offset), ByteAt(bytes, p + offset + 1));
  };

  for (qsizetype p : PairPositions(bytes, 'G')) {
    // The G header is eight bytes (STX G A1 A2 slot op X ETX), so ETX sits at p + 7 and the record
    // starts at p + 8. Everything after the header, however long, is taken as the tail.
    if (p + 8 > size || ByteAt(bytes, p + 7) != Etx || !addressed(p, 2)) continue;
    const QByteArray tail = bytes.mid(p + 8);
    reply.Slot = ByteAt(bytes, p + 4);
    if (tail.size() == 255) {
      reply.Kind = ReplyKind::Record;
      reply.Record = tail;
    } else {
      reply.Kind = ReplyKind::RecordBadSize;
    }
    return reply;
  }

  for (qsizetype p : PairPositions(bytes, 'N')) {
    // The N frame is five bytes: STX N A1 A2 ETX.
    if (p + 5 > size || ByteAt(bytes, p + 4) != Etx || !addressed(p, 2)) continue;
    reply.Kind = ReplyKind::Negative;
    return reply;
  }

  for (qsizetype p : PairPositions(bytes, 'R')) {
    // The R frame is twelve bytes. Its check byte at p + 10 is the XOR of p + 1 to p + 9, and ETX
    // follows it. The address sits at p + 3 and p + 4, after the flag byte at p + 2.
    if (p + 12 > size || XorRange(bytes, p + 1, p + 9) != ByteAt(bytes, p + 10) ||
        ByteAt(bytes, p + 11) != Etx || !addressed(p, 3)) {
      continue;
    }
    reply.Kind = ReplyKind::Acknowledge;
    reply.Day = ByteAt(bytes, p + 6);
    reply.Hour = ByteAt(bytes, p + 7);
    reply.Minute = ByteAt(bytes, p + 8);
    reply.Second = ByteAt(bytes, p + 9);
    reply.TimeReported =
        ByteAt(bytes, p + 2) != 0 && reply.Hour < 24 && reply.Minute < 60 && reply.Second < 60;
    return reply;
  }
  return reply;
}

std::optional<EndFrame> FindEndFrame(const QByteArray& packet, DisplayAddressBytes address) {
  // Whole G records at the packet's start are records, however many arrived without a pause
  // between them: a line time of 2 before a line beginning with "K" is no end frame.
  qsizetype from = 0;
  // Each skip needs a whole 263-byte record left after `from`. A trailing partial G is searched
  // like any other bytes.
  while (StartsWithPair(packet, from, 'G') && packet.size() - from >= ReadbackPacketSize)
    from += ReadbackPacketSize;
  for (qsizetype p : PairPositions(packet, 'K', from)) {
    // STX, K and the two address bytes are enough to recognise the frame; the count byte at p + 4
    // may still be missing.
    if (p + 4 > packet.size()) continue;
    if (!MatchDisplayAddress(address, ByteAt(packet, p + 2), ByteAt(packet, p + 3))) continue;
    EndFrame end;
    if (p + 4 < packet.size()) end.Count = ByteAt(packet, p + 4);
    return end;
  }
  return std::nullopt;
}

ReadbackAnswer ParseReadbackAnswer(const QByteArray& buffer) {
  ReadbackAnswer answer;
  // An N frame is recognised only at offset 0. Later in the buffer it falls to the G and K
  // structure checks.
  if (StartsWithPair(buffer, 0, 'N')) {
    answer.Kind = ReadbackKind::Negative;
    return answer;
  }
  qsizetype pos = 0;
  while (true) {
    const qsizetype left = buffer.size() - pos;
    if (StartsWithPair(buffer, pos, 'K')) {
      answer.Kind = ReadbackKind::Records;
      if (left >= 5) answer.EndCount = ByteAt(buffer, pos + 4);
      return answer;
    }
    // An empty rest or a lone STX can still turn into the end frame or the next packet.
    if (left == 0 || (left == 1 && ByteAt(buffer, pos) == Stx)) break;
    // A 32nd packet, or a run that does not begin with STX G, cannot become a complete answer.
    // Packets gathered so far are cleared, so only Records carries them.
    if (answer.Packets.size() >= ReadbackMaxPackets || !StartsWithPair(buffer, pos, 'G')) {
      answer.Packets.clear();
      answer.Kind = ReadbackKind::Malformed;
      return answer;
    }
    // A partial packet waits for more bytes.
    if (left < ReadbackPacketSize) break;
    answer.Packets.append(buffer.mid(pos, ReadbackPacketSize));
    pos += ReadbackPacketSize;
  }
  answer.Packets.clear();
  answer.Kind = ReadbackKind::Incomplete;
  return answer;
}

}  // namespace pannotar
