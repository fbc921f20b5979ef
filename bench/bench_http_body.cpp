// A 300 MB request body against `pannotarctl serve` (the megabytes may be given as the first
// argument): once chunked, so that the service has to read it all and keep at most its 64 KB
// bound, and once with its Content-Length, refused before it is read. The figures are the
// service's resident set when idle and after each body, and its peak, beside the aim: within
// 10 MB of idle. Everything stays on 127.0.0.1.
#include <cstdio>

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpSocket>

#include "bench_service.h"

namespace {

constexpr int LimitMs = 30000;

// Writes the request, the body in 1 MB pieces, until it is all sent or the service closed the
// connection; the answer's status line.
QByteArray Post(quint16 port, const QByteArray& token, qint64 megabytes, bool chunked) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(LimitMs)) return "no connection";
  const qint64 bytes = megabytes * 1024 * 1024;
  socket.write("POST /api/v1/displays HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
               token + "\r\n" +
               (chunked ? QByteArray("Transfer-Encoding: chunked\r\n")
                        : "Content-Length: " + QByteArray::number(bytes) + "\r\n") +
               "\r\n");
  const QByteArray piece(1024 * 1024, 'x');
  // An answer before the end is a refusal: the rest need not be sent.
  QByteArray answer;
  // A length over the bound is refused from the headers alone: the answer comes before the body.
  if (!chunked && socket.waitForReadyRead(2000)) answer = socket.readAll();
  qint64 sent = 0;
  for (; answer.isEmpty() && sent < megabytes && socket.state() == QAbstractSocket::ConnectedState;
       ++sent) {
    socket.write(chunked ? "100000\r\n" + piece + "\r\n" : piece);
    while (socket.bytesToWrite() > 4 * piece.size() && socket.waitForBytesWritten(LimitMs)) {
    }
    answer += socket.readAll();
    if (!answer.isEmpty()) break;
  }
  if (chunked && answer.isEmpty()) socket.write("0\r\n\r\n");
  while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(LimitMs)) {
  }
  while (!answer.contains("\r\n") && socket.state() == QAbstractSocket::ConnectedState &&
         socket.waitForReadyRead(LimitMs))
    answer += socket.readAll();
  std::printf("  sent %lld of %lld MB\n", static_cast<long long>(sent),
              static_cast<long long>(megabytes));
  return answer.left(answer.indexOf("\r\n"));
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 300;
  BenchService service("[Global]\r\nNofDisplays=0\r\n");
  if (!service.Ok()) {
    std::fprintf(stderr, "the service did not start: %s\n", qPrintable(service.Error()));
    return 1;
  }
  const qint64 pid = service.Pid();
  const double idle = StatusMb(pid, "VmRSS:");
  std::printf("service idle: RSS %.1f MB\n", idle);
  for (const bool chunked : {true, false}) {
    const QByteArray status = Post(service.Port(), service.Token(), megabytes, chunked);
    const double rss = StatusMb(pid, "VmRSS:");
    std::printf(
        "%lld MB %s body: answer \"%s\"; RSS %.1f MB (%+.1f MB), peak %.1f MB "
        "(aim: within 10 MB of idle)\n",
        static_cast<long long>(megabytes), chunked ? "chunked" : "Content-Length",
        status.constData(), rss, rss - idle, StatusMb(pid, "VmHWM:"));
  }
  return 0;
}
