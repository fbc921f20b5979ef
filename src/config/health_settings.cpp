/*
 * Reads the Global health-probe keys with their bounds applied, and writes the probe interval
 * back, never below zero.
 */
#include "config/health_settings.h"

#include <algorithm>

namespace pannotar {

HealthSettings LoadHealthSettings(const ConfigStore& store, int defaultSeconds) {
  HealthSettings settings;
  settings.ProbeSeconds = std::max(0, store.ReadInteger("Global", "ProbeSeconds", defaultSeconds));
  // A missing key keeps the field's initial 16; a stored 0 reads as 1, and 5000 reads as 1024.
  settings.ProbeParallel =
      std::clamp(store.ReadInteger("Global", "ProbeParallel", settings.ProbeParallel), 1,
                 HealthSettings::MaxProbeParallel);
  return settings;
}

void SaveProbeSeconds(ConfigStore& store, int seconds) {
  store.WriteInteger("Global", "ProbeSeconds", std::max(0, seconds));
}

}  // namespace pannotar
