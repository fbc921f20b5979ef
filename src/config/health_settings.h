#pragma once

#include "config/config_store.h"

namespace pannotar {

// The Global keys of the displays' health probes.
struct HealthSettings {
  int ProbeSeconds = 0;    // Global/ProbeSeconds: seconds between two probes of a display; 0 off
  int ProbeParallel = 16;  // Global/ProbeParallel: TCP probes at once, 1..1024
  static constexpr int MaxProbeParallel = 1024;
  // What the window's settings page offers: up to a day between probes.
  static constexpr int MaxProbeSeconds = 86400;
  // The window does not probe unless asked to: a display takes one client at a time, and a second
  // operator's PC would see it busy more often.
  static constexpr int WindowDefaultSeconds = 0;
};

// `defaultSeconds` when ProbeSeconds is missing: the service probes, the window does not. A
// negative value is 0; ProbeParallel is held to 1..1024.
HealthSettings LoadHealthSettings(const ConfigStore& store, int defaultSeconds);
// Writes Global/ProbeSeconds. Throws ConfigWriteError and leaves the file as it was.
void SaveProbeSeconds(ConfigStore& store, int seconds);

}  // namespace pannotar
