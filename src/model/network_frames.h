#pragma once

#include <QByteArray>

#include "model/network_addresses.h"

namespace pannotar {

// The UDP datagrams of the network settings exchange and the network search. Every request
// starts with the MAC of the display it is meant for (six zero bytes: every display); the
// displays answer on the editor's port.

inline constexpr quint16 DisplayUdpPort = 54324;  // where the displays listen
inline constexpr quint16 EditorUdpPort = 54325;   // where the editor listens for answers
inline constexpr char DefaultBroadcastAddress[] = "255.255.255.255";

inline constexpr int NetworkRefreshRequestSize = 7;
inline constexpr int NetworkSendRequestSize = 35;
inline constexpr int InformationReplySize = 87;
inline constexpr int MinSendAnswerSize = 8;
// Longer datagrams are cut here when read; nothing the displays send is longer.
inline constexpr int MaxNetworkDatagram = 255;

// Byte 6 of every datagram.
inline constexpr quint8 ReportInformationCommand = 0x01;
inline constexpr quint8 InformationReplyCommand = 0x02;
inline constexpr quint8 SetNetworkSettingsCommand = 0x03;
inline constexpr quint8 SettingsAcceptedFlag = 0x01;

inline constexpr int MinNtpStratum = 1;
inline constexpr int MaxNtpStratum = 15;
inline constexpr int MaxNtpInterval = 65535;

// What the network page configures in a display.
struct NetworkSettings {
  bool Dhcp = false;
  Ipv4Octets Ip{};
  Ipv4Octets Mask{};
  Ipv4Octets Gateway{};
  Ipv4Octets Ntp1{};
  Ipv4Octets Ntp2{};
  Ipv4Octets Ntp3{};
  int Stratum = MaxNtpStratum;  // 1..15 when sent; a reply may carry any signed byte
  int NtpInterval = 0;          // 0..65535

  bool operator==(const NetworkSettings&) const = default;
};

// MAC, 0x01: report information (six zero bytes ask every display).
QByteArray BuildNetworkRefreshRequest(const MacAddress& mac);

// MAC, 0x03, DHCP, IP, mask, gateway, NTP 1-3 (first octet first), stratum, NTP interval high
// byte first: 35 bytes. Stratum and interval are kept to their byte and 16 bits; the callers check
// their ranges (see the limits above).
QByteArray BuildNetworkSendRequest(const MacAddress& mac, const NetworkSettings& settings);

// What a networked display reports about itself.
struct DisplayInformation {
  MacAddress Mac{};
  QByteArray Serial;  // bytes 7-10 as 8 uppercase hexadecimal digits
  NetworkSettings Network;
  QByteArray Software;      // 8 bytes, byte for byte as received
  QByteArray NetSoftware;   // 8 bytes
  QByteArray Type;          // 12 bytes
  QByteArray SettingBytes;  // the 20 clock and presentation bytes (see DecodeSettingBytes)
};

enum class NetworkReplyKind {
  Ignored,      // 6 bytes or fewer, another type, or an information reply not 87 bytes long
  Information,  // byte 6 = 0x02, exactly 87 bytes
  SendAnswer,   // byte 6 = 0x03, at least 8 bytes
};
struct NetworkReply {
  NetworkReplyKind Kind = NetworkReplyKind::Ignored;
  MacAddress Mac{};       // bytes 0-5 of anything not ignored
  bool Accepted = false;  // SendAnswer: byte 7 = 0x01
  DisplayInformation Information;
};

// Classifies one received datagram. Never reads outside `datagram`.
NetworkReply ParseNetworkReply(const QByteArray& datagram);

}  // namespace pannotar
