#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QString>

#include "cli/cli_arguments.h"

namespace pannotar {

class DisplayArbiter;
class HealthMonitor;
class HistoryStore;

// serve's --probe-seconds.
inline const QString ProbeSecondsOption = QStringLiteral("--probe-seconds");

// status [--json] [--probe] [--url URL] [--token-file FILE].
bool IsStatusCommandOption(const QString& option);
bool StatusOptionTakesValue(const QString& option);
QString StatusCommandsUsage();
// Runs the command when it is status, and returns its exit status; nothing for any other command.
std::optional<int> RunStatusCommand(const Invocation& invocation);

// --probe-seconds N (0 to 86400) when given; throws UsageError for anything else.
std::optional<int> ParseProbeSeconds(const Invocation& invocation);

// The service's display health: probes every `seconds` (else Global/ProbeSeconds, default 60;
// 0 is off) sharing the displays' turns through `arbiter`, changes recorded in `history` and told
// on `line`. Null when probing is off.
std::unique_ptr<HealthMonitor> StartServiceHealth(const Invocation& invocation,
                                                  const QString& folder, std::optional<int> seconds,
                                                  DisplayArbiter* arbiter, HistoryStore* history,
                                                  std::function<void(const QString&)> line);

}  // namespace pannotar
