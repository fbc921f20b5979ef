/*
 * Builds the frames and datagrams a simulated display sends back, and checks and applies what it
 * receives over UDP. Link frames share one shape: STX, a letter, the fields, an XOR check over
 * everything from the letter up to the check, then ETX; the negative frame has no check. The UDP
 * information reply and the network-settings answer are fixed-offset byte layouts without STX or
 * check. Every function is pure: it reads its arguments and returns new bytes, with
 * ApplyNetworkSettingsRequest writing only to the identity it is given.
 */
#include "sim/display_frames.h"

#include <cctype>

#include "model/byte_fields.h"

namespace pannotar {

namespace {

// Cuts text to width or pads it with spaces to width. For example, "SIMULATED" (9 characters) at
// width 12 gains three spaces.
void AppendFixed(QByteArray& out, const QByteArray& text, int width) {
  out.append(text.left(width));
  for (int i = text.size(); i < width; ++i) out.append(' ');
}

}  // namespace

quint8 XorBytes(const QByteArray& bytes, int from, int to) {
  quint8 x = 0;
  // Stops at the end of bytes, so a `to` beyond the array covers only what exists.
  for (int i = from; i <= to && i < bytes.size(); ++i) x ^= quint8(bytes[i]);
  return x;
}

// A record has no STX, so its check at byte 253 covers bytes 0 to 252.
bool IsValidMessageRecord(const QByteArray& record) {
  return record.size() == 255 && quint8(record[254]) == 0x04 &&
         XorBytes(record, 0, 252) == quint8(record[253]);
}

QByteArray BuildAcknowledge(DisplayAddressBytes address, quint8 slot, bool timeReported, quint8 day,
                            quint8 hour, quint8 minute, quint8 second) {
  QByteArray out;
  // Byte 2 is 1 when a time is reported and 0 otherwise.
  out.append(char(Stx)).append('R').append(char(timeReported ? 1 : 0));
  out.append(char(address.A1)).append(char(address.A2)).append(char(slot));
  if (timeReported) {
    out.append(char(day)).append(char(hour)).append(char(minute)).append(char(second));
  } else {
    out.append(QByteArray(4, '\0'));
  }
  // With 10 bytes built so far, the check covers bytes 1 to 9, making 12 bytes in all.
  out.append(char(XorBytes(out, 1, 9))).append(char(Etx));
  return out;
}

QByteArray BuildRecordReply(DisplayAddressBytes address, quint8 slot, quint8 operation,
                            const QByteArray& record) {
  return BuildCommandHeader(address, slot, operation) + record;
}

QByteArray BuildEndFrame(DisplayAddressBytes address, quint8 count) {
  QByteArray out;
  out.append(char(Stx))
      .append('K')
      .append(char(address.A1))
      .append(char(address.A2))
      .append(char(count));
  // The check covers the letter, both address bytes and the count, for 7 bytes in all.
  out.append(char(XorBytes(out, 1, 4))).append(char(Etx));
  return out;
}

QByteArray BuildNegativeFrame(DisplayAddressBytes address) {
  QByteArray out;
  out.append(char(Stx))
      .append('N')
      .append(char(address.A1))
      .append(char(address.A2))
      .append(char(Etx));
  return out;
}

QByteArray BuildSettingsAnswer(const QByteArray& settings) {
  // Callers get an empty array, not a short frame, when the size is wrong.
  if (settings.size() != SettingsByteCount) return {};
  QByteArray out;
  out.append(char(Stx)).append('S').append(settings);
  // STX, S and 28 setting bytes make 30, so the check covers bytes 1 to 29 and the frame is 32
  // bytes.
  out.append(char(XorBytes(out, 1, 29))).append(char(Etx));
  return out;
}

QByteArray DefaultDisplaySettings() {
  const quint8 bytes[] = {25, 3,  0xFF, 7, 2, 0, 0,  // winter to summer
                          25, 10, 0xFF, 7, 3, 0, 0,  // summer to winter
                          2,  0,  1,    0,           // offsets
                          1,  0,  0,    0};          // brightness 2, English, default format, 0
  // 22 bytes from the table plus the 6 of the string make the 28 of SettingsByteCount.
  QByteArray out(reinterpret_cast<const char*>(bytes), sizeof bytes);
  out.append("slooon");
  return out;
}

QByteArray BuildInformationReply(const QByteArray& serial, const NetworkIdentity& identity,
                                 const QByteArray& settings) {
  // QByteArray::fromHex skips characters that are not hex digits instead of failing, so every
  // digit is checked first.
  for (char c : serial) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return {};
  }
  if (serial.size() != 8 || settings.size() != SettingsByteCount) return {};
  // 8 hex digits give the 4 serial bytes.
  const QByteArray serialBytes = QByteArray::fromHex(serial);
  QByteArray out;
  AppendBytes(out, identity.Mac);
  out.append(char(0x02));
  out.append(serialBytes);
  out.append(char(identity.Dhcp ? 1 : 0));
  AppendBytes(out, identity.Ip);
  AppendBytes(out, identity.Mask);
  AppendBytes(out, identity.Gateway);
  AppendBytes(out, identity.Ntp1);
  AppendBytes(out, identity.Ntp2);
  AppendBytes(out, identity.Ntp3);
  AppendFixed(out, identity.Software, 8);
  AppendFixed(out, identity.NetSoftware, 8);
  AppendFixed(out, identity.Type, 12);
  out.append(char(identity.Stratum));
  // Big-endian: 3600 goes out as 0E 10.
  out.append(char(identity.NtpInterval >> 8)).append(char(identity.NtpInterval & 0xFF));
  // 6+1+4+1+24+8+8+12+1+2 bytes come first, so the settings start at offset 67 and end the 87-byte
  // reply at 86.
  out.append(settings.left(20));
  return out;
}

QByteArray BuildNetworkSettingsAnswer(const std::array<quint8, 6>& mac, bool accepted) {
  QByteArray out;
  AppendBytes(out, mac);
  // MAC (6 bytes), 0x03 and the verdict make the 8 bytes.
  out.append(char(0x03)).append(char(accepted ? 0x01 : 0x00));
  return out;
}

bool ApplyNetworkSettingsRequest(const QByteArray& request, NetworkIdentity& identity) {
  // Every check comes before the first write, so a false return leaves identity as it was.
  if (request.size() != NetworkSendRequestSize || request[6] != 0x03) return false;
  const quint8 dhcp = quint8(request[7]);
  // Read as signed, any byte from 0x80 up is negative and fails the range check.
  const qint8 stratum = qint8(request[32]);
  if (dhcp > 1 || stratum < 1 || stratum > 15) return false;
  identity.Dhcp = dhcp == 1;
  identity.Ip = ReadBytes<4>(request, 8);
  identity.Mask = ReadBytes<4>(request, 12);
  identity.Gateway = ReadBytes<4>(request, 16);
  identity.Ntp1 = ReadBytes<4>(request, 20);
  identity.Ntp2 = ReadBytes<4>(request, 24);
  identity.Ntp3 = ReadBytes<4>(request, 28);
  identity.Stratum = stratum;
  // The interval is big-endian in bytes 33 and 34.
  identity.NtpInterval = quint16(quint8(request[33]) << 8 | quint8(request[34]));
  return true;
}

}  // namespace pannotar
