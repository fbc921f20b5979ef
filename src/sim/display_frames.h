#pragma once

#include <array>

#include <QByteArray>

#include "model/display_settings.h"
#include "model/frames.h"
#include "model/network_frames.h"

namespace pannotar {

// The display's side of the link frames and of the UDP datagrams: what a display sends back.
// Pure functions, so that tests of the editor can also craft replies by hand.

inline constexpr int RecordReplySize = 263;   // G header + 255-byte record
inline constexpr int SettingsByteCount = 28;  // offsets 2-29 of the S frame

// What a networked display reports about itself and accepts over UDP.
struct NetworkIdentity {
  std::array<quint8, 6> Mac{{0x00, 0x50, 0xC2, 0x00, 0x00, 0x01}};
  bool Dhcp = false;
  std::array<quint8, 4> Ip{{127, 0, 0, 1}};
  std::array<quint8, 4> Mask{{255, 0, 0, 0}};
  std::array<quint8, 4> Gateway{{127, 0, 0, 1}};
  std::array<quint8, 4> Ntp1{{127, 0, 0, 1}};
  std::array<quint8, 4> Ntp2{{0, 0, 0, 0}};
  std::array<quint8, 4> Ntp3{{0, 0, 0, 0}};
  QByteArray Software = "SW 1.00 ";     // 8 characters on the wire
  QByteArray NetSoftware = "NET 1.00";  // 8 characters on the wire
  QByteArray Type = "SIMULATED";        // 12 characters on the wire, space-filled
  qint8 Stratum = 2;
  quint16 NtpInterval = 3600;

  bool operator==(const NetworkIdentity&) const = default;
};

// XOR of bytes[from..to], both inclusive.
quint8 XorBytes(const QByteArray& bytes, int from, int to);

// A 255-byte record whose check byte matches and that ends with 0x04.
bool IsValidMessageRecord(const QByteArray& record);

// 02 52 flag A1 A2 b5 day hour minute second X 03. Without a time report, bytes 6-9 are 0.
QByteArray BuildAcknowledge(DisplayAddressBytes address, quint8 slot, bool timeReported,
                            quint8 day = 0, quint8 hour = 0, quint8 minute = 0, quint8 second = 0);
// The 8-byte G header followed by the record: one message of a readback.
QByteArray BuildRecordReply(DisplayAddressBytes address, quint8 slot, quint8 operation,
                            const QByteArray& record);
// 02 4B A1 A2 n X 03: the end of a readback; the editor reads only its first five bytes.
QByteArray BuildEndFrame(DisplayAddressBytes address, quint8 count);
// 02 4E A1 A2 03
QByteArray BuildNegativeFrame(DisplayAddressBytes address);
// The 32-byte settings answer: 02 53, the 28 setting bytes, X 03. Empty when `settings` is not
// 28 bytes.
QByteArray BuildSettingsAnswer(const QByteArray& settings);
// The settings a display starts with: the European daylight-saving rules (last Sunday of March
// at 02:00, last Sunday of October at 03:00, both found as the first Sunday after the 25th),
// summer +2:00, winter +1:00, brightness 2, English, default time format.
QByteArray DefaultDisplaySettings();

// The 87-byte information reply. `serial` is the 8-digit hexadecimal serial; `settings` the 28
// setting bytes (their first 20 fill offsets 67-86). Empty when either cannot be encoded.
QByteArray BuildInformationReply(const QByteArray& serial, const NetworkIdentity& identity,
                                 const QByteArray& settings);
// MAC, 0x03, then 0x01 when the settings were accepted, 0x00 when refused: 8 bytes.
QByteArray BuildNetworkSettingsAnswer(const std::array<quint8, 6>& mac, bool accepted);
// Applies a 35-byte send request to `identity`. False (and `identity` unchanged) when the request
// is malformed.
bool ApplyNetworkSettingsRequest(const QByteArray& request, NetworkIdentity& identity);

}  // namespace pannotar
