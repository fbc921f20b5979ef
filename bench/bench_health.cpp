// Probes 1000 simulated TCP displays for one interval (60 s unless `--seconds N`), as serve's
// health monitor does, and prints how many were probed and answered, and the CPU time the probing
// took as a share of one core beside its aim (under 1%).
//
// Each display is its own simulator on its own loopback address (127.0.0.2, 127.0.0.3, ...), all
// on one port. The simulators answer from a process of their own (this program started again with
// `--simulators N`), so that the CPU time measured is the monitor's alone. CPU is shown for the
// whole process (Qt's own threads included) and for the thread that runs the monitor.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include "config/config_store.h"
#include "links/open_files.h"
#include "service/health_monitor.h"
#include "sim/display_simulator.h"
#include "simulator_fleet.h"

using namespace pannotar;
using namespace pannotar::bench;

namespace {

constexpr int Displays = 1000;

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (const qsizetype i = args.indexOf(QStringLiteral("--simulators"));
      i >= 0 && i + 1 < args.size())
    return ServeSimulators(app, args.at(i + 1).toInt(), 16);
  int seconds = 60;
  if (const qsizetype i = args.indexOf(QStringLiteral("--seconds")); i >= 0 && i + 1 < args.size())
    seconds = std::max(1, args.at(i + 1).toInt());

  RaiseOpenFileLimit();
  QProcess simulators;
  const quint16 port = StartSimulators(simulators, Displays);
  if (port == 0) {
    std::fprintf(stderr, "the simulators cannot listen on 127.0.0.x\n");
    return 1;
  }

  QTemporaryDir dir;
  {
    ConfigStore config(dir.filePath(QStringLiteral("ddata.ini")));
    config.Update([&](IniDocument& doc) {
      doc.SetValue("Global", "Port", QByteArray::number(port));
      doc.SetValue("Global", "NofDisplays", QByteArray::number(Displays));
      for (int k = 0; k < Displays; ++k) {
        doc.SetValue("Displays", "Display" + QByteArray::number(k + 1), Name(k));
        doc.SetValue(Name(k), "serial", Serial(k));
        doc.SetValue(Name(k), "IP", AddressOf(k).toString().toLatin1());
      }
    });
  }

  HealthMonitor::Options options;
  options.IntervalSeconds = seconds;
  HealthMonitor monitor(dir.path(), options);
  int probed = 0;
  int online = 0;
  QObject::connect(&monitor, &HealthMonitor::ProbeEnded, &monitor,
                   [&](const QByteArray&, const ProbeResult& result) {
                     ++probed;
                     online += result.Online ? 1 : 0;
                   });
  const double cpu0 = CpuMs();
  const double thread0 = CpuMs(RUSAGE_THREAD);
  const auto start = std::chrono::steady_clock::now();
  monitor.Start();
  // One round: once every display's probe has begun no new one does (the next round would begin
  // a step later), and the run ends with the last probe. A round that lags is given up at 1.5
  // intervals. Nothing polls: the bench's own wake-ups would count as the monitor's CPU.
  int started = 0;
  QObject::connect(&monitor, &HealthMonitor::ProbeStarted, &monitor, [&] {
    if (++started >= Displays) monitor.Stop();
  });
  QObject::connect(&monitor, &HealthMonitor::ProbeEnded, &app, [&] {
    if (started >= Displays && !monitor.Probing()) app.quit();
  });
  QTimer::singleShot(seconds * 1500, &app, &QCoreApplication::quit);
  app.exec();
  const double wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double cpuMs = CpuMs() - cpu0;
  const double threadMs = CpuMs(RUSAGE_THREAD) - thread0;
  simulators.kill();
  simulators.waitForFinished(10000);

  std::printf(
      "health probes: %d TCP displays, interval %d s, parallel %d: %d probed (%d online) in "
      "%.0f ms; CPU process %.1f ms (%.2f%% of a core), monitor thread %.1f ms (%.2f%%)\n",
      Displays, seconds, options.Parallel, probed, online, wallMs, cpuMs, cpuMs / wallMs * 100,
      threadMs, threadMs / wallMs * 100);
  // The CPU of one round of 1000 probes spread over 60 s: what the run measures when its interval
  // is 60 s; a shorter --seconds gives the figure sooner.
  const double share = probed > 0 ? cpuMs * Displays / probed / 60000.0 * 100 : 100;
  std::printf(
      "  aim: probing 1000 displays every 60 s, CPU at most 1.00%% of a core: %.2f%% (%s)\n", share,
      share <= 1.0 ? "met" : "NOT met");
  // The last display is due as the interval ends; it may wait for the monitor's next turn on the
  // displays (up to two seconds), and its probe takes about a second (the display's pause after
  // the close).
  const double roundLimitMs = seconds * 1000.0 + 4000;
  std::printf(
      "  aim: every display probed once in the interval, at most %.0f ms: %d of %d in %.0f ms "
      "(%s)\n",
      roundLimitMs, probed, Displays, wallMs,
      probed >= Displays && wallMs <= roundLimitMs ? "met" : "NOT met");
  return share <= 1.0 && online == probed ? 0 : 1;
}
