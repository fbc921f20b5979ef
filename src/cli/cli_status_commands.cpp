#include "cli/cli_status_commands.h"

#include "cli/cli_error.h"
#include "model/codepage.h"
#include "service/health_monitor.h"

namespace pannotar {

namespace {

constexpr int MaxProbeSeconds = 86400;

}  // namespace

std::optional<int> ParseProbeSeconds(const Invocation& inv) {
  if (!inv.Values.contains(ProbeSecondsOption)) return std::nullopt;
  const QString text = inv.Values.value(ProbeSecondsOption);
  bool ok = false;
  const int seconds = text.toInt(&ok);
  if (!ok || seconds < 0 || seconds > MaxProbeSeconds)
    throw UsageError(QStringLiteral("%1: seconds from 0 (off) to %2, not \"%3\"")
                         .arg(ProbeSecondsOption)
                         .arg(MaxProbeSeconds)
                         .arg(text));
  return seconds;
}

std::unique_ptr<HealthMonitor> StartServiceHealth(const Invocation& inv, const QString& folder,
                                                  std::optional<int> seconds,
                                                  DisplayArbiter* arbiter, HistoryStore* history,
                                                  std::function<void(const QString&)> line) {
  HealthMonitor::Options options =
      HealthMonitor::ReadOptions(folder, HealthMonitor::DefaultServeSeconds);
  if (seconds) options.IntervalSeconds = *seconds;
  options.SerialDevice = inv.SerialDevice;
  if (options.IntervalSeconds <= 0) {
    line(QStringLiteral("display health: off"));
    return nullptr;
  }
  line(QStringLiteral("display health: probing every %1 s, at most %2 TCP displays at once")
           .arg(options.IntervalSeconds)
           .arg(options.Parallel));
  auto monitor = std::make_unique<HealthMonitor>(folder, options, arbiter, history);
  QObject::connect(
      monitor.get(), &HealthMonitor::StateChanged, monitor.get(),
      [line](const QByteArray& name, const DisplayHealth& health) {
        line(QStringLiteral("display health: %1 %2%3")
                 .arg(FromCodePage(name), health.State,
                      health.Reason.isEmpty() ? QString()
                                              : QStringLiteral(" (%1)").arg(health.Reason)));
      });
  monitor->Start();
  return monitor;
}

}  // namespace pannotar
