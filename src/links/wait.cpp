#include "wait.h"

#include <QCoreApplication>
#include <QTimer>

namespace pannotar {

void WaitFor(int ms) {
  if (ms <= 0) {
    DispatchPending();
    return;
  }
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  limit.setTimerType(Qt::PreciseTimer);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(ms);
  loop.exec();
}

void DispatchPending() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool WaitUntil(const std::function<bool()>& condition, int limitMs) {
  if (condition()) return true;
  if (limitMs <= 0) {
    DispatchPending();
    return condition();
  }
  bool expired = false;
  QTimer limit;
  limit.setSingleShot(true);
  limit.setTimerType(Qt::PreciseTimer);
  QObject::connect(&limit, &QTimer::timeout, [&expired] { expired = true; });
  limit.start(limitMs);
  QEventLoop loop;
  // processEvents with WaitForMoreEvents sleeps in the dispatcher until something happens, so the
  // condition is looked at once per batch of events, never in a spin.
  while (!expired) {
    loop.processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    if (condition()) return true;
  }
  return condition();
}

}  // namespace pannotar
