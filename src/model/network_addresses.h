#pragma once

#include <array>
#include <optional>

#include <QByteArray>

namespace pannotar {

// The addresses of the network settings exchange as bytes and as the texts the settings page and
// ddata.ini hold.

using MacAddress = std::array<quint8, 6>;
using Ipv4Octets = std::array<quint8, 4>;

inline constexpr int MacTextLength = 17;  // "00-50-C2-00-00-01"
inline constexpr int MaxIpv4TextLength = 15;
inline constexpr char UnknownMacText[] = "unknown";

// Six zero bytes: the address of every display.
inline constexpr MacAddress EveryDisplayMac{};

// MAC text to bytes as the displays are addressed: hexadecimal digits (either case) accumulate
// into the current byte (value * 16 + digit, kept to a byte), any other character ends the
// current byte and starts the next at 0, and the end of the text ends the last one. Bytes beyond
// the sixth are dropped and missing ones are 0, so "unknown" (or an empty text) gives six zeros.
MacAddress MacFromText(const QByteArray& text);

// Six two-digit uppercase hexadecimal numbers joined with "-": 17 characters.
QByteArray MacToText(const MacAddress& mac);

// An address field's text as bytes, by the settings page's rule: split at ".", each part a
// decimal number kept to a byte, missing parts 0. Nothing when a part is not a number (an empty
// part included) or when there are more than four parts, since the requests hold four.
std::optional<Ipv4Octets> Ipv4FromFieldText(const QByteArray& text);

// The rewrite of an address field when it is left: the four converted values joined with ".", or
// "0.0.0.0" when a part is not a number. Nothing for more than four parts: that text is refused
// rather than cut.
std::optional<QByteArray> RewriteIpv4FieldText(const QByteArray& text);

// A dotted address typed where a wrong value would reach a display (the command line): one to
// four parts of 1-3 decimal digits each, every part 0-255, missing parts 0. Stricter than the
// field rule, which keeps 256 as 0 without a word.
std::optional<Ipv4Octets> ParseIpv4Address(const QByteArray& text);

// "a.b.c.d" in decimal; octets of 128 and above stay as they are.
QByteArray Ipv4ToText(const Ipv4Octets& octets);

bool IsZeroAddress(const Ipv4Octets& octets);

}  // namespace pannotar
