#pragma once

#include <functional>

#include <QObject>
#include <QTimer>

namespace pannotar {

// Calls `done` with `result` later from the event loop, never from inside the caller's call; not
// at all when `owner` is gone by then.
template <typename Result>
void CallLater(QObject* owner, std::function<void(const Result&)> done, Result result) {
  if (!done) return;
  QMetaObject::invokeMethod(
      owner, [done = std::move(done), result = std::move(result)] { done(result); },
      Qt::QueuedConnection);
}

// Makes `timer` the one step timer of `owner`: single-shot and precise (a protocol pause must never
// end early), and on time-out it runs the member function `step` names, which it clears first so
// that the step may arm the timer again.
template <typename Owner>
void ConnectStepTimer(QTimer& timer, Owner* owner, void (Owner::*& step)()) {
  timer.setSingleShot(true);
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, owner, [owner, &step] {
    const auto next = step;
    step = nullptr;
    if (next) (owner->*next)();
  });
}

}  // namespace pannotar
