// A POP3 server that answers RETR with a flood: one endless line, endless 80-byte lines, or
// endless one-character lines. The client must end each fetch with its error while its memory
// stays within the bounds of Pop3Options (a line 64 KB, a mail 16 MB and 300,000 lines): the
// figures are the peak resident set before and after each flood, what the server managed to send
// and how long the fetch took.
//
// The server runs in a thread of its own with blocking sockets, so that it writes as fast as the
// client reads and no faster. It sends at most 1 GB per flood (or the megabytes given as the first
// argument).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <functional>
#include <optional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include "mail/pop3_client.h"
#include "support/loopback_listener.h"

using namespace pannotar;

namespace {

// Runs one step of the client to its end on the benchmark's event loop.
bool RunStep(const std::function<void(Pop3Client::Done)>& start) {
  std::optional<bool> result;
  QEventLoop loop;
  start([&result, &loop](bool ok) {
    result = ok;
    loop.quit();
  });
  if (!result) loop.exec();
  return result.value_or(false);
}

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

class FloodingServer {
 public:
  FloodingServer(QByteArray unit, qint64 capBytes)
      : unit_(unit.repeated(64 * 1024 / unit.size())), cap_(capBytes) {
    listener_ = ListenOnLoopback(port_);
    if (listener_ < 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~FloodingServer() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  quint16 Port() const { return port_; }
  qint64 Sent() const { return sent_; }

 private:
  bool Write(int fd, const QByteArray& bytes) {
    return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
  }

  void Serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    Write(fd, "+OK flood\r\n");
    QByteArray pending;
    char buffer[512];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      pending.append(buffer, n);
      qsizetype lf;
      while ((lf = pending.indexOf('\n')) >= 0) {
        const QByteArray command = pending.left(lf).trimmed();
        pending.remove(0, lf + 1);
        if (command.startsWith("STAT")) {
          Write(fd, "+OK 1 100\r\n");
        } else if (command.startsWith("RETR")) {
          Write(fd, "+OK\r\n");
          while (sent_ < cap_ && Write(fd, unit_)) sent_ += unit_.size();
          ::close(fd);
          return;
        } else {
          Write(fd, "+OK\r\n");
        }
      }
    }
    ::close(fd);
  }

  QByteArray unit_;
  qint64 cap_;
  int listener_ = -1;
  quint16 port_ = 0;
  std::atomic<qint64> sent_{0};
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const qint64 capMb = argc > 1 ? std::atoll(argv[1]) : 1024;
  const std::pair<const char*, QByteArray> floods[] = {
      {"one endless line", QByteArray("A")},
      {"endless 80-byte lines", QByteArray(78, 'x') + "\r\n"},
      {"endless one-character lines", QByteArray("a\r\n")},
  };
  std::printf("%-30s %10s %10s %12s %8s  %s\n", "flood", "peak MB", "after MB", "sent MB",
              "seconds", "error");
  for (const auto& [name, unit] : floods) {
    const double before = PeakRssMb();
    QElapsedTimer clock;
    clock.start();
    QString error;
    qint64 sent = 0;
    {
      FloodingServer server(unit, capMb * 1024 * 1024);
      Pop3Options options;
      options.Host = QStringLiteral("127.0.0.1");
      options.Port = server.Port();
      options.UserId = "user";
      options.Password = "secret";
      Pop3Client client;
      client.SetOptions(options);
      if (!RunStep([&](Pop3Client::Done done) { client.Connect(std::move(done)); })) {
        error = client.LastError();
      } else if (RunStep(
                     [&](Pop3Client::Done done) { client.GetMailMessage(1, std::move(done)); })) {
        error = QStringLiteral("(fetched)");
      } else {
        error = client.LastError();
      }
      RunStep([&](Pop3Client::Done done) { client.Disconnect(std::move(done)); });
      sent = server.Sent();
    }
    std::printf("%-30s %10.1f %10.1f %12.1f %8.2f  %s\n", name, before, PeakRssMb(),
                sent / 1048576.0, clock.elapsed() / 1000.0, qPrintable(error));
  }
  return 0;
}
