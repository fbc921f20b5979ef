#pragma once

#include <functional>

#include <QObject>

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

}  // namespace pannotar
