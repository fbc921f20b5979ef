#pragma once

#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;

namespace pannotar {

// SIGTERM and SIGINT, turned into an event of the loop for as long as this lives, so that a
// command that runs until stopped ends properly (message 0 taken off, the terminal's colours reset)
// instead of dying in the middle. One at a time in a program.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Runs `stop` once, at the first signal, in `context`'s thread.
  void OnStop(QObject* context, std::function<void()> stop);

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace pannotar
