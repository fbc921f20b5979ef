#pragma once

#include <QByteArray>
#include <QString>

#include "config/config_store.h"
#include "model/network_frames.h"

namespace pannotar {

// Global keys of the UDP exchange with networked displays (network settings and network search).
// Users on routed networks aim a subnet broadcast (192.168.1.255, say) through them; tests aim at
// 127.0.0.1.

struct UdpSettings {
  QByteArray BroadcastAddress = DefaultBroadcastAddress;
  int LocalPort = EditorUdpPort;  // 0 lets the system choose
  int RemotePort = DisplayUdpPort;
};

struct UdpSettingsLoad {
  UdpSettings Settings;
  QString Error;  // a stored address or port that is not one; the defaults are not used then
  bool Ok() const { return Error.isEmpty(); }
};

UdpSettingsLoad LoadUdpSettings(const ConfigStore& store);

// Empty when the values can be used, else why not.
QString CheckUdpSettings(const UdpSettings& settings);

}  // namespace pannotar
