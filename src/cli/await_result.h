#pragma once

#include <functional>
#include <optional>

#include <QEventLoop>

namespace pannotar {

// The command-line tool does one thing and then exits, so it may simply wait for an asynchronous
// operation of the core: starts it with a completion callback and turns the event loop until the
// callback came. The core's operations always call back exactly once, and each ends by its own
// time limits; a stop signal cancels them (they still call back).
template <typename Result>
Result AwaitResult(const std::function<void(std::function<void(const Result&)>)>& start) {
  std::optional<Result> result;
  QEventLoop loop;
  start([&result, &loop](const Result& r) {
    result = r;
    loop.quit();
  });
  if (!result) loop.exec();
  return result.value_or(Result{});
}

}  // namespace pannotar
