// `pannotarctl serve` at rest and under a steady load of reads, each figure beside its aim:
//  - idle: resident set (aim: under 40 MB) and CPU over 10 s (aim: near 0);
//  - 1000 GET /api/v1/displays a second for 5 s on one keep-alive connection with a token: the
//    rate reached, the answers' latency, and the service's CPU (aim: under 30% of a core).
// CPU is the service process's own (/proc/PID/stat), not the client's. Nothing is asserted; every
// loop is bounded in count and time. Everything stays on 127.0.0.1.
//   bench_http_service [IDLE_SECONDS [REQUESTS]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>

#include "bench_service.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int RequestsPerSecond = 1000;
constexpr int AnswerLimitMs = 5000;

// Two TCP displays, listed with their health as GET /api/v1/displays answers.
const QByteArray Ini =
    "[Global]\r\nNofDisplays=2\r\nPort=8000\r\n[Displays]\r\nDisplay1=Lobby\r\nDisplay2=Hall\r\n"
    "[Lobby]\r\nserial=00001234\r\nIP=127.0.0.1\r\n[Hall]\r\nserial=0000ABCD\r\nIP=127.0.0.2\r\n";

// Reads one whole answer (headers and a Content-Length body); its status code, 0 for none.
int ReadAnswer(QTcpSocket& socket, QByteArray& buffer) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(AnswerLimitMs);
  qsizetype headerEnd = -1;
  qsizetype length = -1;
  while (Clock::now() < deadline) {
    if (headerEnd < 0 && (headerEnd = buffer.indexOf("\r\n\r\n")) >= 0) {
      const QByteArray headers = buffer.left(headerEnd).toLower();
      const qsizetype at = headers.indexOf("content-length:");
      length =
          at < 0 ? 0
                 : headers.mid(at + 15, headers.indexOf('\r', at) - at - 15).trimmed().toLongLong();
    }
    if (headerEnd >= 0 && buffer.size() >= headerEnd + 4 + length) {
      const int status = buffer.mid(9, 3).toInt();
      buffer.remove(0, headerEnd + 4 + length);
      return status;
    }
    if (!socket.waitForReadyRead(AnswerLimitMs)) return 0;
    buffer += socket.readAll();
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const int idleSeconds = argc > 1 ? std::clamp(QByteArray(argv[1]).toInt(), 1, 600) : 10;
  const int requests = argc > 2 ? std::clamp(QByteArray(argv[2]).toInt(), 1, 100000) : 5000;
  BenchService service(Ini);
  if (!service.Ok()) {
    std::fprintf(stderr, "the service did not start: %s\n", qPrintable(service.Error()));
    return 1;
  }
  const qint64 pid = service.Pid();

  // At rest: after a second to settle, the memory it holds and the CPU it takes doing nothing.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double cpuBefore = CpuSeconds(pid);
  const auto idleStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const double idleWall = std::chrono::duration<double>(Clock::now() - idleStart).count();
  const double idleCpu = CpuSeconds(pid) - cpuBefore;
  std::printf("idle: RSS %.1f MB (aim: under 40 MB)\n", StatusMb(pid, "VmRSS:"));
  std::printf("idle: CPU %.3f s in %.1f s = %.2f%% of a core (aim: near 0)\n", idleCpu, idleWall,
              100.0 * idleCpu / idleWall);

  // Under load: one request a millisecond, each sent when its moment comes (or at once when the
  // client is behind), on one keep-alive connection.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, service.Port());
  if (!socket.waitForConnected(AnswerLimitMs)) {
    std::fprintf(stderr, "no connection to the service\n");
    return 1;
  }
  const QByteArray request =
      "GET /api/v1/displays HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: Bearer " +
      service.Token() + "\r\n\r\n";
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(requests));
  int ok = 0;
  int failed = 0;
  QByteArray buffer;
  const double loadCpuBefore = CpuSeconds(pid);
  const auto loadStart = Clock::now();
  // Twice the planned time at most, whatever the service does.
  const auto loadLimit =
      loadStart + std::chrono::milliseconds(2 * 1000 * requests / RequestsPerSecond);
  for (int i = 0; i < requests && Clock::now() < loadLimit; ++i) {
    std::this_thread::sleep_until(loadStart +
                                  std::chrono::microseconds(1000000LL * i / RequestsPerSecond));
    const auto sent = Clock::now();
    socket.write(request);
    const int status = ReadAnswer(socket, buffer);
    latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    if (status == 200) {
      ++ok;
    } else {
      ++failed;
      if (status == 0) break;  // the connection is gone or hangs: nothing more to measure
    }
  }
  const double loadWall = std::chrono::duration<double>(Clock::now() - loadStart).count();
  const double loadCpu = CpuSeconds(pid) - loadCpuBefore;
  std::sort(latencies.begin(), latencies.end());
  const auto percentile = [&](double p) {
    return latencies.empty() ? 0.0 : latencies[static_cast<size_t>(p * (latencies.size() - 1))];
  };
  std::printf("load: %d answers 200, %d others in %.2f s = %.0f requests/s (aim: 1000)\n", ok,
              failed, loadWall, (ok + failed) / loadWall);
  std::printf("load: latency median %.2f ms, 99th percentile %.2f ms, worst %.2f ms\n",
              percentile(0.5), percentile(0.99), latencies.empty() ? 0.0 : latencies.back());
  std::printf("load: service CPU %.2f s in %.2f s = %.1f%% of a core (aim: under 30%%)\n", loadCpu,
              loadWall, 100.0 * loadCpu / loadWall);
  std::printf("load: RSS %.1f MB, peak %.1f MB\n", StatusMb(pid, "VmRSS:"),
              StatusMb(pid, "VmHWM:"));
  return 0;
}
