#pragma once

#include <functional>

#include <QEventLoop>
#include <QObject>

namespace pannotar {

// Waits that keep the calling thread's event loop turning, so that a peer served by the same
// thread (the simulator in tests, a socket, a serial packet) makes progress while a transaction
// written as straight-line code waits for it. Each runs a nested event loop on the calling thread,
// which must have an event dispatcher (the GUI thread, or a QThread). They process every kind of
// event, user input included: the GUI disables its windows while a transaction runs, so nothing a
// user does can start a second one. None of them spins the CPU: between events the thread sleeps in
// the dispatcher, and the time limit is a precise single-shot timer.

// Runs the event loop for ms milliseconds (at least once, even for ms <= 0).
void WaitFor(int ms);

// Processes the events that are pending now, without waiting for more.
void DispatchPending();

// Runs the event loop until condition() is true or limitMs have passed; returns the condition's
// last value. The condition is checked once at the start and again after every batch of events the
// thread handles, so it must change by an event of this thread (a signal, a socket, a timer, a
// queued call from another thread); a value that another thread changes silently is only seen at
// the next event or at the limit.
bool WaitUntil(const std::function<bool()>& condition, int limitMs);

// Runs the event loop until sender emits signal or limitMs have passed; true when it was emitted.
// Emissions before the call are not seen: connect first, then trigger, then wait.
template <typename Sender, typename Signal>
bool WaitForSignal(const Sender* sender, Signal signal, int limitMs) {
  bool emitted = false;
  QObject context;
  QObject::connect(sender, signal, &context, [&emitted] { emitted = true; });
  return WaitUntil([&emitted] { return emitted; }, limitMs);
}

}  // namespace pannotar
