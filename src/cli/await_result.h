#pragma once

#include <functional>
#include <optional>

#include <QEventLoop>

#include "cli/stop_signals.h"

namespace pannotar {

// The command-line tool does one thing and then exits, so it may simply wait for an asynchronous
// operation of the core: starts it with a completion callback and turns the event loop until the
// callback came. The core's operations always call back exactly once, and each ends by its own
// time limits.
//
// With `cancel`, SIGINT and SIGTERM during the wait call it (once) instead of ending the program:
// the operation stops as it does for a cancel, still calls back, and its result (saying it was
// cancelled) is returned, so that the command reports what happened before it exits.
template <typename Result>
Result AwaitResult(const std::function<void(std::function<void(const Result&)>)>& start,
                   const std::function<void()>& cancel = {}) {
  std::optional<Result> result;
  QEventLoop loop;
  std::optional<StopSignals> stopSignals;
  if (cancel) {
    stopSignals.emplace();
    stopSignals->OnStop(&loop, cancel);
  }
  start([&result, &loop](const Result& r) {
    result = r;
    loop.quit();
  });
  if (!result) loop.exec();
  return result.value_or(Result{});
}

}  // namespace pannotar
