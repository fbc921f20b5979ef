#pragma once

// A display that floods the acknowledgement wait of a send, shared by the transaction tests (which
// check the behaviour) and bench_hostile_peer (which measures the memory it costs).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <QByteArray>

#include "model/frames.h"
#include "sim/display_frames.h"
#include "support/loopback_listener.h"

namespace pannotar::testing {

// Listens on 127.0.0.1 in a thread of its own, with blocking sockets, so that it writes as fast as
// the program reads and no faster, as a display on the network would. Once the G header and the
// record have come, it sends `floodBytes` of garbage (or what it managed within `floodLimit`),
// then the R acknowledgement for the header's slot, and holds the connection until the program
// closes it.
class FloodingDisplay {
 public:
  FloodingDisplay(DisplayAddressBytes address, qint64 floodBytes,
                  std::chrono::milliseconds floodLimit = std::chrono::milliseconds(4500))
      : address_(address), floodBytes_(floodBytes), floodLimit_(floodLimit) {
    listener_ = ListenOnLoopback(port_);
    if (listener_ < 0) return;
    thread_ = std::thread([this] { Serve(); });
  }
  ~FloodingDisplay() {
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  FloodingDisplay(const FloodingDisplay&) = delete;
  FloodingDisplay& operator=(const FloodingDisplay&) = delete;

  quint16 Port() const { return port_; }
  qint64 Flooded() const { return flooded_; }
  double FloodSeconds() const { return floodSeconds_; }

 private:
  static constexpr int GuardMs = 30000;  // only against a hang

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
    // Garbage with STX and the frame letters in it, so that none of it can be skipped unseen.
    QByteArray chunk(65536, 'x');
    for (int i = 0; i < chunk.size(); i += 97) chunk[i] = '\x02';
    for (int i = 1; i < chunk.size(); i += 97) chunk[i] = "GNRK"[(i / 97) % 4];
    const auto start = std::chrono::steady_clock::now();
    while (flooded_ < floodBytes_ && std::chrono::steady_clock::now() - start < floodLimit_) {
      const qint64 left = floodBytes_ - flooded_;
      const ssize_t n =
          ::send(peer, chunk.constData(), size_t(qMin<qint64>(chunk.size(), left)), MSG_NOSIGNAL);
      if (n <= 0) break;
      flooded_ += n;
    }
    floodSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const QByteArray ack = BuildAcknowledge(address_, quint8(got.size() > 4 ? got[4] : 0), false);
    ::send(peer, ack.constData(), size_t(ack.size()), MSG_NOSIGNAL);
    pollfd q{peer, POLLIN, 0};
    for (char b; ::poll(&q, 1, GuardMs) > 0 && ::recv(peer, &b, 1, 0) > 0;) {
    }
    ::close(peer);
  }

  DisplayAddressBytes address_;
  qint64 floodBytes_;
  std::chrono::milliseconds floodLimit_;
  int listener_ = -1;
  quint16 port_ = 0;
  std::atomic<qint64> flooded_ = 0;
  std::atomic<double> floodSeconds_ = 0;
  std::thread thread_;
};

}  // namespace pannotar::testing
