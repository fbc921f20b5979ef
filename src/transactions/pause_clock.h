#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <vector>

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
  // The pauses that end on one tick, in the order they were started; a pause stopped before its
  // tick leaves an empty place. Every turn's pauses have one of a few lengths, so with hundreds
  // of turns in step there are only a few ticks pending, each with many pauses.
  struct Tick {
    std::vector<Pause*> pauses;
    std::size_t live = 0;
  };
  using Due = std::map<Clock::time_point, Tick>;

  void Arm(Pause* pause, int ms);
  void Disarm(Pause* pause);
  void Retire(Due::iterator tick);
  void OnTimer();
  void ArmTimer(Clock::time_point now);

  const std::chrono::nanoseconds grain_;
  Due due_;
  // The tick whose pauses are being ended: it stays, however many of them are stopped, until
  // they have all been seen.
  Due::iterator firing_{};
  bool isFiring_ = false;
  // The places of ended ticks, kept for the next ones rather than given back to the heap.
  static constexpr std::size_t MaxSpare = 16;
  std::vector<std::vector<Pause*>> spare_;
  QTimer timer_;
  // When the timer fires, if it runs.
  Clock::time_point armedFor_{};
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
  PauseClock::Due::iterator tick_{};
  std::size_t place_ = 0;  // in the tick's pauses
  std::function<void()> step_;
  bool active_ = false;
};

}  // namespace pannotar
