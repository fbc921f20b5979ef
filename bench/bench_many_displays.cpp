// Sends to N simulated TCP displays at once (N = 1, 10, 50, 200, 1000), one slot and then all 31
// slots (to 1000 displays only with `--full`), and prints the wall time against the protocol's
// floor for one display (the waits the displays need: 20 ms before each header, 100 ms before each
// record, 1000 ms after closing), the CPU time as a share of the wall time and the growth of the
// process's peak memory, each beside the figure it is aimed at.
//
// Each display is its own simulator on its own loopback address (127.0.0.2, 127.0.0.3, ...), all
// on one port, as the displays of a plant share the program's one TCP port. The simulators answer
// from a process of their own (this program started again with `--simulators N`), as the displays
// would from their own hardware, so that the CPU time and the peak memory measured are the
// program's alone.
//
// The TCP displays are served side by side, Global/ParallelLinks (256 unless `--parallel N` says
// otherwise) at a time; the 1000-display run takes them all at once (a bound of 1000) unless
// `--parallel` is given, since its aim is one round. `--parallel 1` serves them one after the
// other, as the program once did: a run then takes N times the floor, minutes for the largest N,
// so it stops at 10 displays unless `--full` is given.
//
// `--displays N` runs one of those N alone (to profile it).
//
// CPU is shown twice: the whole process (Qt's own threads included) and the thread that runs the
// transactions, with the system's part of the latter (on loopback it includes the delivery of each
// frame into the simulators' sockets, which the kernel does in the sender's time).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <QTemporaryDir>

#include "config/config_store.h"
#include "config/message_store.h"
#include "lang/language_table.h"
#include "links/open_files.h"
#include "sim/display_simulator.h"
#include "simulator_fleet.h"
#include "support/await_result.h"
#include "transactions/display_link_settings.h"
#include "transactions/display_transactions.h"

using namespace pannotar;
using namespace pannotar::bench;

namespace {

constexpr int FloorPerSlotMs = 20 + 100;
constexpr int FloorCloseMs = 1000;

// The process's peak resident memory so far, in kB.
long PeakKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class CountingReporter : public TransactionReporter {
 public:
  void DisplayResult(const DisplayOutcome& outcome) override {
    if (outcome.Succeeded()) ++acknowledged;
  }
  int acknowledged = 0;
};

struct Figures {
  double wallMs = 0;
  double cpuMs = 0;
  double threadCpuMs = 0;
  double threadSystemMs = 0;
  int acknowledged = 0;
};

template <typename Run>
Figures Measure(const TransactionContext& context, Run run) {
  CountingReporter reporter;
  DisplayTransactions transactions(reporter, context);
  const double cpu0 = CpuMs();
  const double thread0 = CpuMs(RUSAGE_THREAD);
  const double system0 = SystemMs(RUSAGE_THREAD);
  const auto start = std::chrono::steady_clock::now();
  run(transactions);
  Figures f;
  f.wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  f.cpuMs = CpuMs() - cpu0;
  f.threadCpuMs = CpuMs(RUSAGE_THREAD) - thread0;
  f.threadSystemMs = SystemMs(RUSAGE_THREAD) - system0;
  f.acknowledged = reporter.acknowledged;
  return f;
}

// A figure beside its aim: "aim: <text> <limit>: <figure> (met|NOT met)".
void PrintAim(const char* text, double figure, double limit, const char* unit) {
  std::printf("  aim: %s at most %.2f%s: %.2f%s (%s)\n", text, limit, unit, figure, unit,
              figure <= limit ? "met" : "NOT met");
  std::fflush(stdout);
}

void Print(const char* what, int n, int expected, int floorMs, const Figures& f) {
  std::printf(
      "%-10s N=%3d  %4d/%4d acknowledged  wall %8.0f ms = %6.2f x the one-display floor "
      "(%d ms)  CPU process %7.1f ms (%5.2f%% of wall), transactions %7.1f ms (%5.2f%%; the "
      "system's %.1f ms)\n",
      what, n, f.acknowledged, expected, f.wallMs, f.wallMs / floorMs, floorMs, f.cpuMs,
      f.cpuMs / f.wallMs * 100, f.threadCpuMs, f.threadCpuMs / f.wallMs * 100, f.threadSystemMs);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (const qsizetype i = args.indexOf(QStringLiteral("--simulators"));
      i >= 0 && i + 1 < args.size())
    return ServeSimulators(app, args.at(i + 1).toInt());
  const bool full = args.contains(QStringLiteral("--full"));
  int parallel = 0;  // 0: as ddata.ini says (its default)
  int only = 0;      // 0: every N; else that N alone
  if (const qsizetype i = args.indexOf(QStringLiteral("--displays")); i >= 0 && i + 1 < args.size())
    only = args.at(i + 1).toInt();
  if (const qsizetype i = args.indexOf(QStringLiteral("--parallel")); i >= 0 && i + 1 < args.size())
    parallel = args.at(i + 1).toInt();

  // 1000 simulators and 1000 clients, each a socket, plus the listeners: far more than the usual
  // soft limit of 1024 descriptors. The programs raise it the same way at start.
  const long files = RaiseOpenFileLimit();
  std::printf("open files allowed: %ld\n", files);

  QProcess simulators;
  const quint16 port = StartSimulators(simulators, 1000);
  if (port == 0) {
    std::fprintf(stderr, "the simulators cannot listen on 127.0.0.x\n");
    return 1;
  }

  QTemporaryDir dir;
  ConfigStore config(dir.filePath(QStringLiteral("ddata.ini")));
  const LanguageTable language;
  int failures = 0;
  const int oneSlotFloorMs = FloorPerSlotMs + FloorCloseMs;
  const int allSlotsFloorMs = MessageSlotCount * FloorPerSlotMs + FloorCloseMs;
  std::printf("one-display floor: one slot %d ms, all %d slots %d ms\n", oneSlotFloorMs,
              MessageSlotCount, allSlotsFloorMs);

  for (const int n : {1, 10, 50, 200, 1000}) {
    if (only > 0 && n != only) continue;
    TransactionContext context;
    context.Config = &config;
    context.Language = &language;
    config.Update([&](IniDocument& doc) {
      doc.SetValue("Global", "Port", QByteArray::number(port));
      for (int k = 0; k < n; ++k) {
        doc.SetValue(Name(k), "serial", Serial(k));
        doc.SetValue(Name(k), "IP", AddressOf(k).toString().toLatin1());
        context.CheckedDisplays.append(Name(k));
      }
    });
    // The slots "send all" takes are the first checked display's.
    for (int slot = 1; slot <= MessageSlotCount; ++slot) {
      MessageRecord message = NewMessageRecord(QTime(8, 0));
      message.Text = "SLOT " + QByteArray::number(slot) + "\r\nOF THE BENCHMARK";
      SaveSlot(config, Name(0), slot, message);
    }
    context.Link = ReadDisplayLinkSettings(config);
    if (parallel > 0)
      context.Link.Parallel = parallel;
    else if (n > context.Link.Parallel)
      context.Link.Parallel = n;
    const bool oneAtATime = context.Link.Parallel == 1;
    std::printf("N=%d: displays served at once: up to %d\n", n, context.Link.Parallel);

    if (full || !oneAtATime || n <= 50) {
      MessageRecord message = NewMessageRecord(QTime(8, 0));
      message.Text = "ONE SLOT\r\nTO EVERY DISPLAY";
      const long peakBefore = PeakKb();
      const Figures f = Measure(context, [&](DisplayTransactions& t) {
        AwaitResult<QList<DisplayOutcome>>([&](auto done) {
          t.SendToCheckedDisplays(message, 5, SendMode::WithoutStoring, false, done);
        });
      });
      Print("one slot", n, n, oneSlotFloorMs, f);
      if (f.acknowledged != n) ++failures;
      if (n == 1000) {
        PrintAim("one slot to 1000 displays, x the floor,", f.wallMs / oneSlotFloorMs, 1.3, "");
        PrintAim("peak memory growth at 1000 displays", (PeakKb() - peakBefore) / 1024.0, 20,
                 " MB");
      }
    }
    if (full || (!oneAtATime && n <= 200) || n <= 10) {
      const Figures f = Measure(context, [](DisplayTransactions& t) {
        AwaitResult<QList<DisplayOutcome>>([&](auto done) { t.SendAllMessages(done); });
      });
      Print("all slots", n, n * MessageSlotCount, allSlotsFloorMs, f);
      if (f.acknowledged != n * MessageSlotCount) ++failures;
      if (n == 200) {
        PrintAim("all slots to 200 displays, x the floor,", f.wallMs / allSlotsFloorMs, 1.2, "");
        PrintAim("CPU of the transactions at 200 displays, % of wall,",
                 f.threadCpuMs / f.wallMs * 100, 3, "%");
      }
    }
  }

  simulators.kill();
  simulators.waitForFinished(10000);
  return failures == 0 ? 0 : 1;
}
