#pragma once

#include <functional>
#include <optional>

#include <QEventLoop>
#include <QTimer>
#include <QtGlobal>

// Runs an asynchronous operation of the core to its end from a test or a benchmark: starts it with
// a completion callback, then turns the caller's event loop until the callback came (or limitMs
// passed, which fails the test through the returned default and a warning). The limit only stops
// a test whose code under test never calls back; it is no timing assertion. The loop sleeps in the
// dispatcher between events, so a benchmark's figures carry no polling delay.
template <typename Result>
Result AwaitResult(const std::function<void(std::function<void(const Result&)>)>& start,
                   int limitMs = 120000) {
  std::optional<Result> result;
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  start([&result, &loop](const Result& r) {
    result = r;
    loop.quit();
  });
  if (!result) {
    limit.start(limitMs);
    loop.exec();
  }
  if (!result) qWarning("AwaitResult: the operation never called back");
  return result.value_or(Result{});
}
