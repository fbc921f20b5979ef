// Sends to N simulated TCP displays at once (N = 1, 10, 50, 200), one slot and then all 31 slots,
// and prints the wall time against the protocol's floor for one display (the waits the displays
// need: 20 ms before each header, 100 ms before each record, 1000 ms after closing) and the
// process's CPU time as a share of the wall time.
//
// Each display is its own simulator on its own loopback address (127.0.0.2, 127.0.0.3, ...), all
// on one port, as the displays of a plant share the program's one TCP port. The simulators answer
// from one thread of their own, as the displays would from their own hardware; the process CPU
// time includes them.
//
// The TCP displays are served side by side, Global/ParallelLinks (32 unless `--parallel N` says
// otherwise) at a time. `--parallel 1` serves them one after the other, as the program once did:
// a run then takes N times the floor, minutes for the largest N, so it stops at 10 displays
// unless `--full` is given.
//
// CPU is shown twice: the whole process (the simulators' thread included) and the thread that
// runs the transactions, which is the program's own share.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include "config/config_store.h"
#include "config/message_store.h"
#include "lang/language_table.h"
#include "sim/display_simulator.h"
#include "transactions/display_link_settings.h"
#include "transactions/display_transactions.h"

using namespace pannotar;

namespace {

constexpr int FloorPerSlotMs = 20 + 100;
constexpr int FloorCloseMs = 1000;

double CpuMs(int who = RUSAGE_SELF) {
  rusage usage{};
  getrusage(who, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

class CountingReporter : public TransactionReporter {
 public:
  void DisplayResult(const DisplayOutcome& outcome) override {
    if (outcome.Succeeded()) ++acknowledged;
  }
  int acknowledged = 0;
};

QByteArray Serial(int k) {
  return QByteArray::number(0x1000 + k, 16).rightJustified(8, '0');
}

QByteArray Name(int k) {
  return "Display " + QByteArray::number(k + 1);
}

// Starts displays 0..count-1 on the simulator thread; returns the common port, 0 on failure.
quint16 StartSimulators(QObject& anchor, std::vector<DisplaySimulator*>& sims, int count,
                        quint16 port) {
  bool ok = true;
  QMetaObject::invokeMethod(
      &anchor,
      [&] {
        for (int k = static_cast<int>(sims.size()); k < count && ok; ++k) {
          auto* sim = new DisplaySimulator(Serial(k));
          const QHostAddress address(QStringLiteral("127.0.0.%1").arg(k + 2));
          ok = sim->ListenTcp(address, port);
          if (ok && port == 0) port = sim->TcpPort();
          sims.push_back(sim);
        }
      },
      Qt::BlockingQueuedConnection);
  return ok ? port : 0;
}

struct Figures {
  double wallMs = 0;
  double cpuMs = 0;
  double threadCpuMs = 0;
  int acknowledged = 0;
};

template <typename Run>
Figures Measure(const TransactionContext& context, Run run) {
  CountingReporter reporter;
  DisplayTransactions transactions(reporter, context);
  const double cpu0 = CpuMs();
  const double thread0 = CpuMs(RUSAGE_THREAD);
  const auto start = std::chrono::steady_clock::now();
  run(transactions);
  Figures f;
  f.wallMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  f.cpuMs = CpuMs() - cpu0;
  f.threadCpuMs = CpuMs(RUSAGE_THREAD) - thread0;
  f.acknowledged = reporter.acknowledged;
  return f;
}

void Print(const char* what, int n, int expected, int floorMs, const Figures& f) {
  std::printf(
      "%-10s N=%3d  %4d/%4d acknowledged  wall %8.0f ms = %6.2f x the one-display floor "
      "(%d ms)  CPU process %7.1f ms (%5.2f%% of wall), transactions %7.1f ms (%5.2f%%)\n",
      what, n, f.acknowledged, expected, f.wallMs, f.wallMs / floorMs, floorMs, f.cpuMs,
      f.cpuMs / f.wallMs * 100, f.threadCpuMs, f.threadCpuMs / f.wallMs * 100);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const bool full = args.contains(QStringLiteral("--full"));
  int parallel = 0;  // 0: as ddata.ini says (its default)
  if (const qsizetype i = args.indexOf(QStringLiteral("--parallel")); i >= 0 && i + 1 < args.size())
    parallel = args.at(i + 1).toInt();

  // 200 simulators and 200 clients, each a socket, plus the listeners: more than the usual soft
  // limit of 1024 descriptors once the one-after-the-other runs leave closed sockets behind.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
    files.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
    setrlimit(RLIMIT_NOFILE, &files);
  }

  QThread displayThread;
  displayThread.start();
  std::vector<DisplaySimulator*> sims;
  // The simulators' calls run in their thread through this object.
  auto* anchor = new QObject;
  anchor->moveToThread(&displayThread);

  QTemporaryDir dir;
  ConfigStore config(dir.filePath(QStringLiteral("ddata.ini")));
  const LanguageTable language;
  quint16 port = 0;
  int failures = 0;
  const int oneSlotFloorMs = FloorPerSlotMs + FloorCloseMs;
  const int allSlotsFloorMs = MessageSlotCount * FloorPerSlotMs + FloorCloseMs;
  std::printf("one-display floor: one slot %d ms, all %d slots %d ms\n", oneSlotFloorMs,
              MessageSlotCount, allSlotsFloorMs);

  for (const int n : {1, 10, 50, 200}) {
    port = StartSimulators(*anchor, sims, n, port);
    if (port == 0) {
      std::fprintf(stderr, "the simulators cannot listen on 127.0.0.x\n");
      ++failures;
      break;
    }
    TransactionContext context;
    context.Config = &config;
    context.Language = &language;
    config.Update([&](IniDocument& doc) {
      doc.SetValue("Global", "Port", QByteArray::number(port));
      for (int k = 0; k < n; ++k) {
        doc.SetValue(Name(k), "serial", Serial(k));
        doc.SetValue(Name(k), "IP", "127.0.0." + QByteArray::number(k + 2));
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
    if (parallel > 0) context.Link.Parallel = parallel;
    const bool oneAtATime = context.Link.Parallel == 1;
    if (n == 1) std::printf("displays served at once: up to %d\n", context.Link.Parallel);

    if (full || !oneAtATime || n <= 50) {
      MessageRecord message = NewMessageRecord(QTime(8, 0));
      message.Text = "ONE SLOT\r\nTO EVERY DISPLAY";
      const Figures f = Measure(context, [&](DisplayTransactions& t) {
        t.SendToCheckedDisplays(message, 5, SendWithoutStoring, false);
      });
      Print("one slot", n, n, oneSlotFloorMs, f);
      if (f.acknowledged != n) ++failures;
    }
    if (full || !oneAtATime || n <= 10) {
      const Figures f = Measure(context, [](DisplayTransactions& t) { t.SendAllMessages(); });
      Print("all slots", n, n * MessageSlotCount, allSlotsFloorMs, f);
      if (f.acknowledged != n * MessageSlotCount) ++failures;
    }
  }
  std::printf(
      "aim: one slot to 200 displays under 2x the one-display floor, CPU under 5%% of "
      "wall\n");

  QMetaObject::invokeMethod(
      anchor,
      [&] {
        for (DisplaySimulator* sim : sims) delete sim;
      },
      Qt::BlockingQueuedConnection);
  displayThread.quit();
  displayThread.wait();
  delete anchor;
  return failures == 0 ? 0 : 1;
}
