/*
 * Builds the two requests sent to the displays and classifies the datagrams the displays send
 * back. Both builders start with the target MAC and put the command at byte 6. ParseNetworkReply
 * reads that byte first and fills only the fields of the kind it finds, returning a default reply
 * for anything else.
 */
#include "model/network_frames.h"

#include "model/byte_fields.h"
#include "model/display_settings.h"

namespace pannotar {

namespace {

constexpr int MacSize = 6;
constexpr int CommandOffset = 6;
constexpr int AcceptedOffset = 7;

// Offsets of the information reply.
constexpr int SerialOffset = 7;
constexpr int SerialSize = 4;
constexpr int DhcpOffset = 11;
constexpr int AddressesOffset = 12;  // IP, mask, gateway, NTP 1-3, four bytes each
constexpr int SoftwareOffset = 36;
constexpr int SoftwareSize = 8;
constexpr int NetSoftwareOffset = 44;
constexpr int TypeOffset = 52;
constexpr int TypeSize = 12;
constexpr int StratumOffset = 64;
constexpr int IntervalOffset = 65;
constexpr int SettingBytesOffsetInReply = 67;

}  // namespace

QByteArray BuildNetworkRefreshRequest(const MacAddress& mac) {
  QByteArray out;
  AppendBytes(out, mac);
  out.append(char(ReportInformationCommand));
  return out;
}

// Six MAC bytes, the command, the DHCP flag, six addresses of four bytes, the stratum and two
// interval bytes make the 35 bytes of NetworkSendRequestSize.
QByteArray BuildNetworkSendRequest(const MacAddress& mac, const NetworkSettings& s) {
  QByteArray out;
  AppendBytes(out, mac);
  out.append(char(SetNetworkSettingsCommand));
  out.append(char(s.Dhcp ? 0x01 : 0x00));
  for (const Ipv4Octets& octets : {s.Ip, s.Mask, s.Gateway, s.Ntp1, s.Ntp2, s.Ntp3})
    AppendBytes(out, octets);
  out.append(char(s.Stratum));
  const quint16 interval = quint16(s.NtpInterval);
  out.append(char(interval >> 8)).append(char(interval & 0xFF));
  return out;
}

NetworkReply ParseNetworkReply(const QByteArray& datagram) {
  NetworkReply reply;
  // Without byte 6 there is no command to read.
  if (datagram.size() <= CommandOffset) return reply;
  const quint8 command = quint8(datagram[CommandOffset]);
  // A send answer is recognised before the information reply's length test, and its minimum of 8
  // bytes ensures that byte 7 exists.
  if (command == SetNetworkSettingsCommand && datagram.size() >= MinSendAnswerSize) {
    reply.Kind = NetworkReplyKind::SendAnswer;
    reply.Mac = ReadBytes<MacSize>(datagram, 0);
    reply.Accepted = quint8(datagram[AcceptedOffset]) == SettingsAcceptedFlag;
    return reply;
  }
  if (command != InformationReplyCommand || datagram.size() != InformationReplySize) return reply;

  reply.Kind = NetworkReplyKind::Information;
  reply.Mac = ReadBytes<MacSize>(datagram, 0);
  DisplayInformation& info = reply.Information;
  info.Mac = reply.Mac;
  info.Serial = datagram.mid(SerialOffset, SerialSize).toHex().toUpper();
  NetworkSettings& n = info.Network;
  n.Dhcp = quint8(datagram[DhcpOffset]) == 1;
  Ipv4Octets* addresses[] = {&n.Ip, &n.Mask, &n.Gateway, &n.Ntp1, &n.Ntp2, &n.Ntp3};
  for (int i = 0; i < 6; ++i) *addresses[i] = ReadBytes<4>(datagram, AddressesOffset + 4 * i);
  info.Software = datagram.mid(SoftwareOffset, SoftwareSize);
  info.NetSoftware = datagram.mid(NetSoftwareOffset, SoftwareSize);
  info.Type = datagram.mid(TypeOffset, TypeSize);
  // The stratum byte is read as signed, so 0xFF comes back as -1.
  n.Stratum = qint8(datagram[StratumOffset]);
  // The high byte comes first: 0x01 0x2C gives 300.
  n.NtpInterval = quint8(datagram[IntervalOffset]) << 8 | quint8(datagram[IntervalOffset + 1]);
  // mid stops at the datagram's end, so nothing past byte 86 is read.
  info.SettingBytes = datagram.mid(SettingBytesOffsetInReply, SettingBytesSize);
  return reply;
}

}  // namespace pannotar
