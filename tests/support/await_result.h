#pragma once

#include <functional>
#include <optional>

#include <QtTest>

// Runs an asynchronous operation of the core to its end from a test: starts it with a completion
// callback, then turns the test's event loop until the callback came (or limitMs passed, which
// fails the test through the returned default and a warning). The limit only stops a test whose
// code under test never calls back; it is no timing assertion.
template <typename Result>
Result AwaitResult(const std::function<void(std::function<void(const Result&)>)>& start,
                   int limitMs = 120000) {
  std::optional<Result> result;
  start([&result](const Result& r) { result = r; });
  if (!QTest::qWaitFor([&result] { return result.has_value(); }, limitMs))
    qWarning("AwaitResult: the operation never called back");
  return result.value_or(Result{});
}
