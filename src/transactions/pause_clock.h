#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory_resource>

#include <QObject>
#include <QTimer>

namespace pannotar {

class Pause;

// One timer for the protocol pauses of every turn a scheduler runs. A pause ends on the first tick
// of the clock's grain at or after its length, so the turns whose pauses end within the same few
// milliseconds are woken together once instead of each by a timer of its own: with hundreds of
// turns side by side the event loop otherwise wakes thousands of times a second, and each wake-up
// goes through every socket the turns hold open. A pause never ends early; it may end up to one
// grain late.
//
// The clock must outlive its pauses. It is used from the thread it lives on.
class PauseClock : public QObject {
 public:
  static constexpr int DefaultGrainMs = 5;

  explicit PauseClock(int grainMs = DefaultGrainMs, QObject* parent = nullptr);
  ~PauseClock() override;
  PauseClock(const PauseClock&) = delete;
  PauseClock& operator=(const PauseClock&) = delete;

 private:
  friend class Pause;
  using Clock = std::chrono::steady_clock;
  using Due = std::pmr::multimap<Clock::time_point, Pause*>;

  Due::iterator Arm(Pause* pause, int ms);
  void Disarm(Due::iterator where);
  void OnTimer();
  void ArmTimer(Clock::time_point now);

  const std::chrono::nanoseconds grain_;
  // The entries come and go thousands of times a second with a fleet: their nodes are reused
  // from a pool rather than taken from and given back to the heap each time.
  std::pmr::unsynchronized_pool_resource nodes_;
  Due due_{&nodes_};
  QTimer timer_;
  // When the timer fires, if it runs.
  Clock::time_point armedFor_{};
  bool firing_ = false;
};

// A single-shot pause on a PauseClock: `Start(ms, step)` calls `step` from the event loop at least
// `ms` milliseconds later (and at most one grain more), unless it is stopped or started again
// first. Stopping it, or destroying it, drops the step.
class Pause {
 public:
  explicit Pause(PauseClock& clock) : clock_(clock) {}
  ~Pause() { Stop(); }
  Pause(const Pause&) = delete;
  Pause& operator=(const Pause&) = delete;

  void Start(int ms, std::function<void()> step);
  void Stop();
  bool IsActive() const { return active_; }

 private:
  friend class PauseClock;

  PauseClock& clock_;
  PauseClock::Due::iterator where_{};
  std::function<void()> step_;
  bool active_ = false;
};

}  // namespace pannotar
