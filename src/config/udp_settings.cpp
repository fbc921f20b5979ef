/*
 * Reads the UDP broadcast address and ports from Global and checks them: LoadUdpSettings keeps
 * each default for an absent key, parses the ports that are present, then hands the result to
 * CheckUdpSettings, whose first complaint becomes the load's Error.
 */
#include "config/udp_settings.h"

#include "model/network_addresses.h"

namespace pannotar {

namespace {

const QByteArray GlobalSection = "Global";
const QByteArray BroadcastAddressKey = "BroadcastAddress";
const QByteArray LocalPortKey = "UdpLocalPort";
const QByteArray RemotePortKey = "UdpRemotePort";

constexpr int MaxPort = 65535;

}  // namespace

QString CheckUdpSettings(const UdpSettings& s) {
  const auto octets = ParseIpv4Address(s.BroadcastAddress);
  if (!octets || s.BroadcastAddress.count('.') != 3)
    return QStringLiteral("the broadcast address \"%1\" is not a dotted IPv4 address")
        .arg(QString::fromLatin1(s.BroadcastAddress));
  if (IsZeroAddress(*octets)) return QStringLiteral("the broadcast address cannot be 0.0.0.0");
  // The local port may be 0 (the system chooses); the displays' port must be at least 1.
  if (s.LocalPort < 0 || s.LocalPort > MaxPort)
    return QStringLiteral("the local UDP port %1 is not 0-%2").arg(s.LocalPort).arg(MaxPort);
  if (s.RemotePort < 1 || s.RemotePort > MaxPort)
    return QStringLiteral("the displays' UDP port %1 is not 1-%2").arg(s.RemotePort).arg(MaxPort);
  return {};
}

UdpSettingsLoad LoadUdpSettings(const ConfigStore& store) {
  UdpSettingsLoad load;
  UdpSettings& s = load.Settings;
  s.BroadcastAddress = store.ReadText(GlobalSection, BroadcastAddressKey, DefaultBroadcastAddress);
  // A port that does not read must not fall back to the default silently: the default local port
  // may be the very one the operator moved away from.
  for (auto [key, port] : {std::pair{LocalPortKey, &s.LocalPort}, {RemotePortKey, &s.RemotePort}}) {
    // An absent key keeps the struct's default; a present text such as "80x" fails toInt and
    // returns at once with an Error naming the key.
    if (!store.HasKey(GlobalSection, key)) continue;
    const QByteArray text = store.ReadText(GlobalSection, key);
    bool ok = false;
    *port = text.toInt(&ok);
    if (!ok) {
      load.Error = QStringLiteral("Global/%1 \"%2\" is not a port number")
                       .arg(QString::fromLatin1(key), QString::fromLatin1(text));
      return load;
    }
  }
  // A port that parses, such as 70000, is still refused here by its range.
  load.Error = CheckUdpSettings(s);
  return load;
}

}  // namespace pannotar
