#include "socket_watch.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include <QHash>
#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>

namespace pannotar {

// The thread's epoll set and the one notifier the event dispatcher watches for it. It is made
// with the thread's first watch and goes after its last, so that nothing of it outlives the
// thread's event dispatcher.
class SocketPoller {
 public:
  static SocketPoller& Get() {
    if (!current_) current_ = new SocketPoller;
    ++current_->users_;
    return *current_;
  }

  static void Let(SocketPoller& poller) {
    if (--poller.users_ > 0) return;
    // A handler of the poller's own may have destroyed the last watch: the poller goes once the
    // handler has returned, from the event loop.
    if (poller.inHandler_ > 0) {
      const quint64 id = poller.id_;
      QTimer::singleShot(0, [id] {
        if (current_ && current_->id_ == id && current_->users_ == 0) {
          SocketPoller* unused = current_;
          current_ = nullptr;
          delete unused;
        }
      });
      return;
    }
    if (current_ == &poller) current_ = nullptr;
    delete &poller;
  }

  bool Add(SocketWatch& watch, int fd, uint32_t events) {
    if (epoll_ < 0) {
      errno = EMFILE;
      return false;
    }
    watch.serial_ = ++serials_;
    epoll_event event = Event(watch, fd, events);
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
    watches_.insert(fd, &watch);
    return true;
  }

  void Modify(SocketWatch& watch, uint32_t events) {
    epoll_event event = Event(watch, watch.fd_, events);
    epoll_ctl(epoll_, EPOLL_CTL_MOD, watch.fd_, &event);
  }

  void Remove(SocketWatch& watch) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, watch.fd_, nullptr);
    watches_.remove(watch.fd_);
  }

  void Later(SocketWatch& watch) {
    if (watch.laterQueued_) return;
    watch.laterQueued_ = true;
    later_.push_back(&watch);
    if (later_.size() == 1 && !runningLater_) PostRunLater();
  }

  // A watch that goes takes its step with it.
  void Forget(SocketWatch& watch) {
    if (!watch.laterQueued_) return;
    for (auto* list : {&later_, &running_})
      for (SocketWatch*& entry : *list)
        if (entry == &watch) entry = nullptr;
  }

 private:
  static constexpr int Batch = 256;
  // From how many sockets on, and how long, readiness is gathered before it is handled. A fleet's
  // answers spread over several milliseconds; gathered in one go, the steps they start fall due
  // together too (the turns' pause clock has a grain of 5 ms), and the whole fleet keeps waking
  // the loop once per step rather than once per group of displays.
  static constexpr qsizetype GatherFrom = 32;
  static constexpr int GatherMs = 5;

  SocketPoller() : id_(++made_), epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) return;
    notifier_ = new QSocketNotifier(epoll_, QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, &context_, [this] { Activated(); });
    gather_.setSingleShot(true);
    gather_.setTimerType(Qt::PreciseTimer);
    gather_.setInterval(GatherMs);
    QObject::connect(&gather_, &QTimer::timeout, &context_, [this] {
      notifier_->setEnabled(true);
      Dispatch();
    });
  }

  ~SocketPoller() {
    delete notifier_;
    if (epoll_ >= 0) ::close(epoll_);
  }

  static epoll_event Event(const SocketWatch& watch, int fd, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = (quint64(watch.serial_) << 32) | quint32(fd);
    return event;
  }

  // With a fleet's sockets in the set, the displays' answers come one after the other within a
  // few milliseconds, and the loop would wake for each. The first one is held back a moment so
  // that the ones close behind it are handled in the same wake-up: the protocol waits tens of
  // milliseconds between frames, and none of its waits starts before the answer is handled.
  void Activated() {
    if (watches_.size() < GatherFrom) {
      Dispatch();
      return;
    }
    notifier_->setEnabled(false);
    gather_.start();
  }

  void Dispatch() {
    epoll_event events[Batch];
    const int n = epoll_wait(epoll_, events, Batch, 0);
    ++inHandler_;
    for (int i = 0; i < n; ++i) {
      const int fd = int(quint32(events[i].data.u64));
      const auto serial = quint32(events[i].data.u64 >> 32);
      // A handler before this one may have stopped this watch, destroyed it, or started another
      // on the same descriptor: the serial tells.
      SocketWatch* watch = watches_.value(fd);
      if (!watch || watch->serial_ != serial) continue;
      const SocketWatch::Handler handler = watch->handler_;
      handler(events[i].events);
    }
    --inHandler_;
  }

  void PostRunLater() {
    // The poller may be gone, and another made in its place, by the time the event comes.
    const quint64 id = id_;
    QMetaObject::invokeMethod(
        &context_,
        [id] {
          if (current_ && current_->id_ == id) current_->RunLater();
        },
        Qt::QueuedConnection);
  }

  void RunLater() {
    // A step may ask for another, of its own watch or of others: those wait for the next event.
    runningLater_ = true;
    ++inHandler_;
    running_.swap(later_);
    for (SocketWatch* watch : running_) {
      if (!watch) continue;
      watch->laterQueued_ = false;
      const std::function<void()> step = std::move(watch->later_);
      watch->later_ = nullptr;
      if (step) step();
    }
    running_.clear();
    --inHandler_;
    runningLater_ = false;
    if (!later_.empty()) PostRunLater();
  }

  static thread_local SocketPoller* current_;
  static thread_local quint64 made_;

  const quint64 id_;
  QObject context_;  // of the notifier's and the timer's handlers and of the posted steps
  QTimer gather_;
  int epoll_;
  QSocketNotifier* notifier_ = nullptr;
  QHash<int, SocketWatch*> watches_;
  quint32 serials_ = 0;
  int users_ = 0;
  int inHandler_ = 0;
  std::vector<SocketWatch*> later_;
  std::vector<SocketWatch*> running_;
  bool runningLater_ = false;
};

thread_local SocketPoller* SocketPoller::current_ = nullptr;
thread_local quint64 SocketPoller::made_ = 0;

SocketWatch::SocketWatch(Handler handler)
    : handler_(std::move(handler)), poller_(&SocketPoller::Get()) {}

SocketWatch::~SocketWatch() {
  Stop();
  poller_->Forget(*this);
  SocketPoller::Let(*poller_);
}

bool SocketWatch::Start(int fd, uint32_t events) {
  Stop();
  if (!poller_->Add(*this, fd, events)) return false;
  fd_ = fd;
  events_ = events;
  return true;
}

void SocketWatch::Change(uint32_t events) {
  if (fd_ < 0 || events == events_) return;
  events_ = events;
  poller_->Modify(*this, events);
}

void SocketWatch::Later(std::function<void()> step) {
  later_ = std::move(step);
  poller_->Later(*this);
}

void SocketWatch::Stop() {
  if (fd_ < 0) return;
  poller_->Remove(*this);
  fd_ = -1;
  events_ = 0;
}

}  // namespace pannotar
