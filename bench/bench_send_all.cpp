// Send all 31 slots to a simulated display over loopback TCP and compare the wall time with the
// protocol's own floor: the waits the displays need (20 ms before each header, 100 ms before each
// record, 1000 ms after closing the connection). Everything above the floor is the program's own
// cost; CPU time over wall time shows that the waits sleep instead of spinning.
//
// The simulator answers from a thread of its own, as a display would from its own hardware; the
// process CPU time includes it, the transaction thread's CPU time does not.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include "config/config_store.h"
#include "config/message_store.h"
#include "lang/language_table.h"
#include "sim/display_simulator.h"
#include "support/await_result.h"
#include "transactions/display_transactions.h"

using namespace pannotar;

namespace {

constexpr int Runs = 3;
constexpr int FloorPerSlotMs = 20 + 100;
constexpr int FloorCloseMs = 1000;

double CpuMs(int who) {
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);

  QThread displayThread;
  displayThread.start();
  auto* sim = new DisplaySimulator("00000102");
  sim->moveToThread(&displayThread);
  bool listening = false;
  quint16 port = 0;
  QMetaObject::invokeMethod(
      sim,
      [&] {
        listening = sim->ListenTcp(QHostAddress::LocalHost, 0);
        port = sim->TcpPort();
      },
      Qt::BlockingQueuedConnection);
  if (!listening) {
    std::fprintf(stderr, "simulator cannot listen: %s\n", qPrintable(sim->ErrorString()));
    return 1;
  }

  QTemporaryDir dir;
  ConfigStore config(dir.filePath("ddata.ini"));
  config.WriteText("Global", "Port", QByteArray::number(port));
  config.WriteText("Lobby", "serial", "00000102");
  config.WriteText("Lobby", "IP", "127.0.0.1");
  for (int slot = 1; slot <= MessageSlotCount; ++slot) {
    MessageRecord message = NewMessageRecord(QTime(8, 0));
    message.Text = "SLOT " + QByteArray::number(slot) + "\r\nOF THE BENCHMARK";
    SaveSlot(config, "Lobby", slot, message);
  }
  const LanguageTable language;
  TransactionContext context;
  context.Config = &config;
  context.Language = &language;
  context.CheckedDisplays = {"Lobby"};
  context.Link = ReadDisplayLinkSettings(config);

  const int floorMs = MessageSlotCount * FloorPerSlotMs + FloorCloseMs;
  std::printf("send all %d slots to one simulated TCP display, %d runs\n", MessageSlotCount, Runs);
  std::printf("floor (protocol waits): %d ms\n", floorMs);
  int failures = 0;
  for (int run = 1; run <= Runs; ++run) {
    CountingReporter reporter;
    DisplayTransactions transactions(reporter, context);
    const double processCpu0 = CpuMs(RUSAGE_SELF);
    const double threadCpu0 = CpuMs(RUSAGE_THREAD);
    const auto start = std::chrono::steady_clock::now();
    AwaitResult<QList<DisplayOutcome>>([&](auto done) { transactions.SendAllMessages(done); });
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double processCpu = CpuMs(RUSAGE_SELF) - processCpu0;
    const double threadCpu = CpuMs(RUSAGE_THREAD) - threadCpu0;
    std::printf(
        "run %d: %d/%d acknowledged, wall %.0f ms (%+.1f%% over the floor), process CPU %.1f ms "
        "(%.2f%% of wall), transaction thread CPU %.1f ms (%.2f%%)\n",
        run, reporter.acknowledged, MessageSlotCount, wallMs, (wallMs / floorMs - 1) * 100,
        processCpu, processCpu / wallMs * 100, threadCpu, threadCpu / wallMs * 100);
    if (reporter.acknowledged != MessageSlotCount) ++failures;
  }
  std::printf("aim: wall within 5%% of the floor, process CPU under 2%% of wall\n");

  QMetaObject::invokeMethod(
      sim, [sim] { delete sim; }, Qt::BlockingQueuedConnection);
  displayThread.quit();
  displayThread.wait();
  return failures == 0 ? 0 : 1;
}
