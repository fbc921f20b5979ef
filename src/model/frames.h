#pragma once

#include <optional>

#include <QByteArray>

namespace pannotar {

// The two address bytes of a display, from characters 5-6 and 7-8 of its 8-digit serial.
struct DisplayAddressBytes {
  quint8 A1 = 0;
  quint8 A2 = 0;
  bool operator==(const DisplayAddressBytes&) const = default;
};

// Nothing when the serial cannot be addressed (shorter than 8 characters or not hexadecimal in
// positions 5-8).
std::optional<DisplayAddressBytes> DisplayAddress(const QByteArray& serial);

bool MatchDisplayAddress(DisplayAddressBytes address, quint8 b1, quint8 b2);

// 02 47 A1 A2 slot op X 03
QByteArray BuildCommandHeader(DisplayAddressBytes address, quint8 slot, quint8 operation);
// 02 51 A1 A2 X 03
QByteArray BuildRequestFrame(DisplayAddressBytes address);

inline constexpr char BusyText[] = "Sorry, another user already connected.";

// What a block of received bytes holds, as the transactions need to know it. Only the first
// STX-letter pair of each kind is examined; a block with a G header is never examined for N or R.
struct DisplayReply {
  enum class Kind {
    Nothing,        // nothing recognised (or a frame for another address)
    Record,         // G header for this display followed by exactly 255 bytes
    RecordBadSize,  // G header for this display followed by anything but 255 bytes
    Negative,       // N frame for this display
    Acknowledge,    // valid R acknowledgement for this display
  };
  Kind kind = Kind::Nothing;
  int slot = 0;          // Record, RecordBadSize: slot named in the header
  QByteArray record;     // Record: the 255 bytes
  bool timeReported = false;  // Acknowledge: bytes 6-9 carry the time of next appearance
  int day = 0, hour = 0, minute = 0, second = 0;
};

DisplayReply ClassifyDisplayReply(const QByteArray& bytes, DisplayAddressBytes address);

}  // namespace pannotar
