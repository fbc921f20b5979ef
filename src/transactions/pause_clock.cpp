#include "pause_clock.h"

#include <QPointer>

namespace pannotar {

PauseClock::PauseClock(int grainMs, QObject* parent)
    : QObject(parent), grain_(std::chrono::milliseconds(qMax(grainMs, 1))) {
  timer_.setSingleShot(true);
  // Precise: Qt's coarse timers may fire early, and a pause must never end early. The grain
  // gathers the wake-ups instead.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &PauseClock::OnTimer);
}

PauseClock::~PauseClock() {
  // Pauses still armed would point at a clock that is gone; they are left inactive.
  for (auto& [when, tick] : due_) {
    for (Pause* pause : tick.pauses) {
      if (!pause) continue;
      pause->active_ = false;
      pause->step_ = nullptr;
    }
  }
}

void PauseClock::Arm(Pause* pause, int ms) {
  const Clock::time_point now = Clock::now();
  // Up to the next tick of the grain, counted from the clock's epoch, so that pauses started a
  // little apart end on the same tick.
  const auto end = (now + std::chrono::milliseconds(qMax(ms, 0))).time_since_epoch();
  const auto ticks = (end + grain_ - std::chrono::nanoseconds(1)) / grain_;
  const Clock::time_point when(std::chrono::duration_cast<Clock::duration>(ticks * grain_));
  const auto [tick, added] = due_.try_emplace(when);
  if (added && !spare_.empty()) {
    tick->second.pauses = std::move(spare_.back());
    spare_.pop_back();
  }
  pause->tick_ = tick;
  pause->place_ = tick->second.pauses.size();
  tick->second.pauses.push_back(pause);
  ++tick->second.live;
  if (!isFiring_ && (!timer_.isActive() || when < armedFor_)) ArmTimer(now);
}

void PauseClock::Disarm(Pause* pause) {
  Tick& tick = pause->tick_->second;
  tick.pauses[pause->place_] = nullptr;
  if (--tick.live == 0 && !(isFiring_ && pause->tick_ == firing_)) Retire(pause->tick_);
  // The timer stays armed: a wake-up with nothing due costs less than arming it again each time a
  // pause is stopped, as every acknowledgement stops one.
  if (due_.empty() && !isFiring_) timer_.stop();
}

void PauseClock::Retire(Due::iterator tick) {
  std::vector<Pause*>& places = tick->second.pauses;
  places.clear();
  if (spare_.size() < MaxSpare) spare_.push_back(std::move(places));
  due_.erase(tick);
}

void PauseClock::ArmTimer(Clock::time_point now) {
  if (due_.empty()) {
    timer_.stop();
    return;
  }
  armedFor_ = due_.begin()->first;
  // Qt's timer never fires before its interval has passed on the same monotonic clock; rounding
  // up keeps it from waking before the tick it is armed for.
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(armedFor_ - now).count();
  timer_.start(static_cast<int>(qMax<qint64>(wait, 0)));
}

void PauseClock::OnTimer() {
  const QPointer<PauseClock> self = this;
  isFiring_ = true;
  const Clock::time_point now = Clock::now();
  while (!due_.empty() && due_.begin()->first <= now) {
    firing_ = due_.begin();
    // By place, not by iterator: a step may start pauses that end on this very tick, and they
    // are ended too, after it.
    for (std::size_t i = 0; i < firing_->second.pauses.size(); ++i) {
      Pause* pause = firing_->second.pauses[i];
      if (!pause) continue;
      firing_->second.pauses[i] = nullptr;
      --firing_->second.live;
      pause->active_ = false;
      // The step may start the same pause again, stop others or destroy its owner.
      const std::function<void()> step = std::move(pause->step_);
      pause->step_ = nullptr;
      if (step) step();
      // A step may have ended the scheduler, and this clock with it.
      if (!self) return;
    }
    Retire(firing_);
  }
  isFiring_ = false;
  ArmTimer(Clock::now());
}

void Pause::Start(int ms, std::function<void()> step) {
  Stop();
  step_ = std::move(step);
  active_ = true;
  clock_.Arm(this, ms);
}

void Pause::Stop() {
  if (!active_) return;
  active_ = false;
  step_ = nullptr;
  clock_.Disarm(this);
}

}  // namespace pannotar
