#pragma once

#include <cstdint>
#include <functional>

namespace pannotar {

class SocketPoller;

// Watches one socket for readiness through the thread's one epoll set.
//
// Qt's event dispatcher polls every socket notifier of the thread on each wake-up, so with
// hundreds of displays talking at once most of the program's time went into asking the kernel
// about sockets that had nothing to say. Every watch of a thread shares one epoll set instead,
// and the dispatcher sees only that set's descriptor: a wake-up costs the sockets that are ready,
// not all of them.
//
// Readiness is level-triggered (as Qt's notifiers): a socket that stays readable is reported on
// every turn of the loop until it is read or its interest in reading is dropped. Events come from
// the thread's event loop, never from inside Start or Change. A watch is used from the thread that
// made it.
class SocketWatch {
 public:
  // EPOLLIN, EPOLLOUT, ... as in <sys/epoll.h>; errors and hang-ups are always reported.
  using Handler = std::function<void(uint32_t events)>;

  explicit SocketWatch(Handler handler);
  ~SocketWatch();
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // Begins watching `fd` (not owned) for `events`; false (errno set) when the system refuses.
  // A watch already under way is stopped first.
  bool Start(int fd, uint32_t events);
  // What to watch for from now on.
  void Change(uint32_t events);
  // No more events, not even those already collected in the current turn of the loop. Call it
  // before closing the descriptor.
  void Stop();
  bool Active() const { return fd_ >= 0; }
  uint32_t Events() const { return events_; }

  // Calls `step` from the thread's event loop, after the handler that asks for it has returned;
  // a step asked for earlier that has not run yet is dropped, as it is when the watch goes. The
  // steps of every watch of the thread that come due together share one posted event, instead of
  // one event (and one wake-up of the loop) each.
  void Later(std::function<void()> step);
  void DropLater() { later_ = nullptr; }

 private:
  friend class SocketPoller;

  Handler handler_;
  SocketPoller* poller_;
  int fd_ = -1;
  uint32_t events_ = 0;
  uint32_t serial_ = 0;  // tells this watch's events from those of an earlier one on the same fd
  std::function<void()> later_;
  bool laterQueued_ = false;
};

}  // namespace pannotar
