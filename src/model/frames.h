#pragma once

#include <optional>

#include <QByteArray>
#include <QList>

namespace pannotar {

// The two address bytes of a display, from characters 5-6 and 7-8 of its 8-digit serial.
struct DisplayAddressBytes {
  quint8 A1 = 0;
  quint8 A2 = 0;
  bool operator==(const DisplayAddressBytes&) const = default;
};

// Nothing when the serial cannot be addressed (shorter than 8 characters or not hexadecimal in
// positions 5-8). Only the first eight characters are looked at.
std::optional<DisplayAddressBytes> DisplayAddress(const QByteArray& serial);

bool MatchDisplayAddress(DisplayAddressBytes address, quint8 b1, quint8 b2);

inline constexpr quint8 Stx = 0x02;
inline constexpr quint8 Etx = 0x03;

// Slot operations of the G header.
inline constexpr quint8 ClearSlotOperation = 0;
inline constexpr quint8 WriteSlotOperation = 1;        // multiple send, e-mail relay
inline constexpr quint8 WriteSingleSlotOperation = 2;  // single send

// 02 47 A1 A2 slot op X 03
QByteArray BuildCommandHeader(DisplayAddressBytes address, quint8 slot, quint8 operation);
// 02 51 A1 A2 X 03. Its check byte can be 0x03 itself, so no receiver may treat 0x03 as a
// delimiter.
QByteArray BuildRequestFrame(DisplayAddressBytes address);

inline constexpr char BusyText[] = "Sorry, another user already connected.";

// What a block of received bytes holds, as the transactions need to know it. Frames are looked for
// in the order G, N, R; a block holding a G header for this display is never examined for N or R,
// and one holding an N frame for it is not examined for R. Within a kind, the first STX-letter pair
// that starts a complete frame for this display counts: a pair that merely occurs inside other
// bytes (a check byte of 0x02 followed by "G", an address byte 0x02 followed by "N") does not hide
// a real frame behind it. Neither the G header's check byte nor the record's is verified. Never
// reads outside `bytes`.
enum class ReplyKind {
  Nothing,        // nothing recognised (or a frame for another address)
  Record,         // G header for this display followed by exactly 255 bytes
  RecordBadSize,  // G header for this display followed by anything but 255 bytes
  Negative,       // N frame for this display
  Acknowledge,    // valid R acknowledgement for this display
};
struct DisplayReply {
  ReplyKind Kind = ReplyKind::Nothing;
  int Slot = 0;  // Record, RecordBadSize: slot byte of the header as received (not range-checked)
  QByteArray Record;  // Record: the 255 bytes
  // Acknowledge: true when the display's flag says bytes 6-9 carry the time of next appearance
  // and hour, minute and second form a valid time of day. An acknowledgement with an impossible
  // time still acknowledges; the time is then simply not reported.
  bool TimeReported = false;
  int Day = 0, Hour = 0, Minute = 0, Second = 0;  // Acknowledge: raw bytes 6-9
};

DisplayReply ClassifyDisplayReply(const QByteArray& bytes, DisplayAddressBytes address);

// Readback (the answer to the Q request).
inline constexpr int ReadbackPacketSize = 263;  // G header + 255-byte record
inline constexpr int ReadbackMaxPackets = 31;

// The serial end frame 02 4B A1 A2 n, looked for in one received packet. It is recognised at the
// first STX "K" whose two following bytes are this display's address. Whole G records at the start
// of the packet (one or more, back to back) are records: their own bytes (a line time of 2 before a
// line beginning with "K") are not searched. `count` is n, the number of G records the display says
// it sent; it is absent when the packet ends before n.
struct EndFrame {
  std::optional<int> Count;
};
std::optional<EndFrame> FindEndFrame(const QByteArray& packet, DisplayAddressBytes address);

// The whole answer accumulated over TCP. A complete answer is either an N frame at its start (the
// display holds no messages) or a run of 0 to 31 whole 263-byte packets, each beginning with STX
// "G", followed by STX "K". The packets are handed back undecoded: each goes through
// ClassifyDisplayReply, which ignores those for another address. Only the structure decides, so
// bytes 02 4E or 02 4B inside a record neither end the wait early nor pass for an N answer.
// Neither the end frame's address nor its count is required over TCP; the count is reported when
// it has arrived.
enum class ReadbackKind {
  Incomplete,  // could still become a complete answer: keep reading
  Records,     // packets followed by the end frame
  Negative,    // the display holds no messages
  Malformed,   // cannot become a complete answer
};
struct ReadbackAnswer {
  ReadbackKind Kind = ReadbackKind::Incomplete;
  QList<QByteArray> Packets;  // Records: the 263-byte packets in the order received
  std::optional<int> EndCount;
};
ReadbackAnswer ParseReadbackAnswer(const QByteArray& buffer);

}  // namespace pannotar
