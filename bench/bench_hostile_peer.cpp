// A display that floods the acknowledgement wait of a send: after the header and the record it
// sends garbage (512 MB by default, or the megabytes given as the first argument) and then the
// acknowledgement. The program must find the acknowledgement behind the flood while its memory
// stays flat: the figures are the process's peak resident set before and after the flood, and how
// fast the flood was taken in. The flood stops early, and the acknowledgement follows, when it
// has taken 4.5 s, so that it always ends inside the 6 s acknowledgement wait.
//
// The peer runs in a thread of its own with blocking sockets, so that it writes as fast as the
// program reads and no faster, as a display on the network would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "config/config_store.h"
#include "lang/language_table.h"
#include "sim/display_frames.h"
#include "transactions/display_transactions.h"

using namespace pannotar;

namespace {

constexpr DisplayAddressBytes Address{0x01, 0x02};
constexpr int GuardMs = 30000;
constexpr auto FloodLimit = std::chrono::milliseconds(4500);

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

class FloodingDisplay {
 public:
  explicit FloodingDisplay(qint64 floodBytes) : floodBytes_(floodBytes) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FloodingDisplay() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  quint16 Port() const { return port_; }
  qint64 Flooded() const { return flooded_; }
  double FloodSeconds() const { return floodSeconds_; }

 private:
  void Serve() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, GuardMs) <= 0) return;
    const int peer = ::accept(listener_, nullptr, nullptr);
    QByteArray got;
    while (got.size() < 8 + 255) {
      pollfd q{peer, POLLIN, 0};
      if (::poll(&q, 1, GuardMs) <= 0) break;
      char buffer[512];
      const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, n);
    }
    // Garbage with STX and frame letters in it, so that none of it can be skipped unseen.
    QByteArray chunk(65536, 'x');
    for (int i = 0; i < chunk.size(); i += 97) chunk[i] = '\x02';
    for (int i = 1; i < chunk.size(); i += 97) chunk[i] = "GNRK"[(i / 97) % 4];
    const auto start = std::chrono::steady_clock::now();
    while (flooded_ < floodBytes_ && std::chrono::steady_clock::now() - start < FloodLimit) {
      const ssize_t n = ::send(peer, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
      if (n <= 0) break;
      flooded_ += n;
    }
    floodSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const QByteArray ack = BuildAcknowledge(Address, quint8(got.size() > 4 ? got[4] : 0), false);
    ::send(peer, ack.constData(), size_t(ack.size()), MSG_NOSIGNAL);
    pollfd q{peer, POLLIN, 0};
    for (char b; ::poll(&q, 1, GuardMs) > 0 && ::recv(peer, &b, 1, 0) > 0;) {
    }
    ::close(peer);
  }

  int listener_ = -1;
  quint16 port_ = 0;
  qint64 floodBytes_;
  std::atomic<qint64> flooded_ = 0;
  std::atomic<double> floodSeconds_ = 0;
  std::thread thread_;
};

const char* OutcomeText(SendOutcome outcome) {
  switch (outcome) {
    case SendOutcome::Acknowledged:
      return "acknowledged";
    case SendOutcome::Unverified:
      return "unverified";
    case SendOutcome::NotResponding:
      return "not responding";
    case SendOutcome::Busy:
      return "busy";
    case SendOutcome::LinkFailed:
      return "link failed";
  }
  return "?";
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

  FloodingDisplay display(floodMb << 20);
  config.WriteText("Global", "Port", QByteArray::number(display.Port()));
  TransactionContext context;
  context.Config = &config;
  context.Language = &language;
  context.CheckedDisplays = {"Lobby"};
  context.Link = ReadDisplayLinkSettings(config);
  DisplayTransactions transactions(reporter, context);
  const auto outcomes = transactions.SendToCheckedDisplays(message, 1, SendAndStore, false);

  const double floodMbDone = display.Flooded() / 1048576.0;
  std::printf("flood: %.0f MB of %lld MB in %.2f s (%.0f MB/s)\n", floodMbDone, floodMb,
              display.FloodSeconds(),
              display.FloodSeconds() > 0 ? floodMbDone / display.FloodSeconds() : 0.0);
  std::printf("result: %s\n", outcomes.isEmpty() ? "none" : OutcomeText(outcomes[0].Outcome));
  std::printf("peak RSS after: %.1f MB (RSS now %.1f MB)\n", PeakRssMb(), RssMb());
  std::printf("aim: acknowledged, and the peak within a few MB of the peak before the flood\n");
  return !outcomes.isEmpty() && outcomes[0].Outcome == SendOutcome::Acknowledged ? 0 : 1;
}
