// A display that floods the acknowledgement wait of a send: after the header and the record it
// sends garbage (512 MB by default, or the megabytes given as the first argument) and then the
// acknowledgement. The program must find the acknowledgement behind the flood while its memory
// stays flat: the figures are the process's peak resident set before and after the flood, and how
// fast the flood was taken in. The flood stops early, and the acknowledgement follows, when it
// has taken 4.5 s, so that it always ends inside the 6 s acknowledgement wait.
//
// The peer (tests/support/flooding_display.h) runs in a thread of its own with blocking sockets,
// so that it writes as fast as the program reads and no faster, as a display on the network would.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "config/config_store.h"
#include "lang/language_table.h"
#include "support/await_result.h"
#include "support/flooding_display.h"
#include "transactions/display_transactions.h"

using namespace pannotar;

namespace {

constexpr DisplayAddressBytes Address{0x01, 0x02};

// Peak resident set of the process so far, in megabytes.
double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Resident set now, in megabytes.
double RssMb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').first().toDouble() / 1024;
  }
  return 0;
}

const char* OutcomeText(const QList<DisplayOutcome>& outcomes) {
  if (outcomes.isEmpty()) return "none";
  return outcomes[0].Outcome == SendOutcome::Acknowledged ? "acknowledged" : "not acknowledged";
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 floodMb = argc > 1 ? std::atoll(argv[1]) : 512;

  QTemporaryDir dir;
  ConfigStore config(dir.filePath("ddata.ini"));
  config.WriteText("Lobby", "serial", "00000102");
  config.WriteText("Lobby", "IP", "127.0.0.1");
  config.WriteText("Global", "Repeat", "1");
  const LanguageTable language;
  MessageRecord message = NewMessageRecord(QTime(8, 0));
  message.Text = "FLOODED";

  class Quiet : public TransactionReporter {
  } reporter;
  std::printf("send one slot to a display that floods the acknowledgement wait\n");
  std::printf("peak RSS before: %.1f MB (RSS now %.1f MB)\n", PeakRssMb(), RssMb());

  testing::FloodingDisplay display(Address, floodMb << 20);
  config.WriteText("Global", "Port", QByteArray::number(display.Port()));
  TransactionContext context;
  context.Config = &config;
  context.Language = &language;
  context.CheckedDisplays = {"Lobby"};
  context.Link = ReadDisplayLinkSettings(config);
  DisplayTransactions transactions(reporter, context);
  const auto outcomes = AwaitResult<QList<DisplayOutcome>>([&](auto done) {
    transactions.SendToCheckedDisplays(message, 1, SendMode::Store, false, done);
  });

  const double floodMbDone = display.Flooded() / 1048576.0;
  std::printf("flood: %.0f MB of %lld MB in %.2f s (%.0f MB/s)\n", floodMbDone, floodMb,
              display.FloodSeconds(),
              display.FloodSeconds() > 0 ? floodMbDone / display.FloodSeconds() : 0.0);
  std::printf("result: %s\n", OutcomeText(outcomes));
  std::printf("peak RSS after: %.1f MB (RSS now %.1f MB)\n", PeakRssMb(), RssMb());
  std::printf("aim: acknowledged, and the peak within a few MB of the peak before the flood\n");
  return !outcomes.isEmpty() && outcomes[0].Outcome == SendOutcome::Acknowledged ? 0 : 1;
}
