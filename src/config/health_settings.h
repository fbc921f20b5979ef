#pragma once

#include "config/config_store.h"

namespace pannotar {

// The Global keys of the displays' health probes.
struct HealthSettings {
  int ProbeSeconds = 0;    // Global/ProbeSeconds: seconds between two probes of a display; 0 off
  int ProbeParallel = 16;  // Global/ProbeParallel: TCP probes at once, 1..1024
  static constexpr int MaxProbeParallel = 1024;
};

// `defaultSeconds` when ProbeSeconds is missing: the service probes, the window does not. A
// negative value is 0; ProbeParallel is held to 1..1024.
HealthSettings LoadHealthSettings(const ConfigStore& store, int defaultSeconds);

}  // namespace pannotar
