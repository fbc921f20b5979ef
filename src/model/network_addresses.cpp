/*
 * Converts MAC and IPv4 addresses between byte arrays and text. MAC text is read leniently by
 * accumulating hexadecimal digits. IPv4 text has two readers: the permissive field rule, which
 * keeps each part to a byte, and a strict one that refuses any part above 255. Both writers give
 * fixed forms that the readers accept back.
 */
#include "model/network_addresses.h"

#include <algorithm>

#include <QList>

namespace pannotar {

namespace {

constexpr int Ipv4Parts = 4;
// A part longer than this is no octet however it is read; it also keeps the conversion far from
// overflowing.
constexpr int MaxNumberDigits = 9;
constexpr int MaxStrictDigits = 3;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number with an optional sign, as the settings page reads a part; nothing otherwise.
std::optional<int> DecimalPart(const QByteArray& part) {
  qsizetype i = 0;
  bool negative = false;
  // At most one sign is allowed; a lone "-" leaves no digits and is refused.
  if (i < part.size() && (part[i] == '-' || part[i] == '+')) negative = part[i++] == '-';
  const qsizetype digits = part.size() - i;
  if (digits < 1 || digits > MaxNumberDigits) return std::nullopt;
  int value = 0;
  for (; i < part.size(); ++i) {
    if (part[i] < '0' || part[i] > '9') return std::nullopt;
    value = value * 10 + (part[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

// For example, "00-50-C2-00-00-01": each "-" stores the byte so far, giving 0x00, 0x50, 0xC2, 0x00
// and 0x00, and the end of the text stores 0x01. Two separators in a row store a 0 byte.
MacAddress MacFromText(const QByteArray& text) {
  MacAddress mac{};
  int index = 0;
  quint8 value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit >= 0) {
      value = quint8(value * 16 + digit);
      continue;
    }
    if (index < int(mac.size())) mac[size_t(index)] = value;
    ++index;
    value = 0;
  }
  if (index < int(mac.size())) mac[size_t(index)] = value;
  return mac;
}

QByteArray MacToText(const MacAddress& mac) {
  QByteArray text;
  for (size_t i = 0; i < mac.size(); ++i) {
    if (i > 0) text.append('-');
    text.append(QByteArray::number(mac[i], 16).rightJustified(2, '0').toUpper());
  }
  return text;
}

std::optional<Ipv4Octets> Ipv4FromFieldText(const QByteArray& text) {
  const QList<QByteArray> parts = text.split('.');
  if (parts.size() > Ipv4Parts) return std::nullopt;
  Ipv4Octets octets{};
  for (int i = 0; i < parts.size(); ++i) {
    const auto value = DecimalPart(parts[i]);
    if (!value) return std::nullopt;
    octets[size_t(i)] = quint8(*value);
  }
  return octets;
}

std::optional<QByteArray> RewriteIpv4FieldText(const QByteArray& text) {
  // Five or more parts are refused here, before conversion, because Ipv4FromFieldText would also
  // return nothing for them and the rewrite would then give 0.0.0.0.
  if (text.count('.') >= Ipv4Parts) return std::nullopt;
  const auto octets = Ipv4FromFieldText(text);
  return octets ? Ipv4ToText(*octets) : QByteArray("0.0.0.0");
}

std::optional<Ipv4Octets> ParseIpv4Address(const QByteArray& text) {
  const QList<QByteArray> parts = text.split('.');
  if (parts.size() > Ipv4Parts) return std::nullopt;
  Ipv4Octets octets{};
  for (int i = 0; i < parts.size(); ++i) {
    const QByteArray& part = parts[i];
    // No sign, no empty part and no fourth digit are allowed, so "1..2" and "+1" are refused.
    if (part.isEmpty() || part.size() > MaxStrictDigits ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    const int value = part.toInt();
    if (value > 255) return std::nullopt;
    octets[size_t(i)] = quint8(value);
  }
  return octets;
}

QByteArray Ipv4ToText(const Ipv4Octets& octets) {
  QByteArray text;
  for (size_t i = 0; i < octets.size(); ++i) {
    if (i > 0) text.append('.');
    text.append(QByteArray::number(octets[i]));
  }
  return text;
}

bool IsZeroAddress(const Ipv4Octets& octets) {
  return octets == Ipv4Octets{};
}

}  // namespace pannotar
