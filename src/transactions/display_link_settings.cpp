#include "display_link_settings.h"

#include <algorithm>

#include "config/config_store.h"
#include "config/program_settings.h"
#include "links/serial_link.h"

namespace pannotar {

DisplayLinkSettings ReadDisplayLinkSettings(const ConfigStore& config,
                                            const QString& serialDeviceOverride,
                                            const DisplayLinkSettings& previous) {
  DisplayLinkSettings settings = previous;
  // The settings dialog writes 0..10; anything else in a hand-edited file is brought into that
  // range so that a send always makes at least one attempt and never loops for long.
  const CommunicationSettings stored = LoadCommunicationSettings(config);
  settings.Repeat = std::clamp(stored.Repeat, 0, 10);
  const int port = stored.Port;
  settings.Port = (port > 0 && port <= 65535) ? static_cast<quint16>(port) : quint16(8000);
  settings.ComPort = ComPortNumber(stored.Com, previous.ComPort);
  settings.SerialDevice =
      SerialDeviceName(settings.ComPort, stored.ComDevice, serialDeviceOverride);
  settings.Transfermode = stored.Transfermode == 0 ? 0 : 1;
  // Each TCP display served at once holds a socket; the upper bound keeps a hand-edited value
  // within what a process may open.
  settings.Parallel = std::clamp(stored.ParallelLinks, 1, DisplayLinkSettings::MaxParallelLinks);
  return settings;
}

QByteArray NormaliseDisplayHost(const QByteArray& ip) {
  QByteArray host = ip;
  // Scan from the second-to-last character down to the first; after a removal the same position
  // is looked at again, now holding the character that followed.
  for (int i = host.size() - 2; i >= 0;) {
    const bool leadingZero = host[i] == '0' && (i == 0 || host[i - 1] == '.') && host[i + 1] != '.';
    if (leadingZero) {
      host.remove(i, 1);
      if (i > host.size() - 2) --i;
      continue;
    }
    --i;
  }
  return host;
}

}  // namespace pannotar
