#pragma once

#include <functional>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

// Tells whether code runs inside a nested event loop. The application counts how deep the events
// that only an event loop hands out (timers, socket and serial port activity, queued calls,
// deferred deletes) are nested: one handled by the test's own loop runs at depth 1; one handled by
// an event loop (or processEvents) that a handler started runs at depth 2 or more. A link or a turn
// that waits by spinning the loop shows up as a callback at depth 2, whatever kind of wait it used.
// Events that Qt sends synchronously inside a handler (a child added, a socket's state) are not
// counted: they nest without any loop.
class EventDepthApplication : public QCoreApplication {
 public:
  using QCoreApplication::QCoreApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    if (!FromTheLoop(event->type())) return QCoreApplication::notify(receiver, event);
    ++depth_;
    deepest_ = qMax(deepest_, depth_);
    const bool handled = QCoreApplication::notify(receiver, event);
    --depth_;
    return handled;
  }

  // How deep the event being handled now is nested; 0 outside any event.
  static int Depth() { return depth_; }
  // The deepest any event was nested since the last ResetDeepest: 1 when nothing (the code under
  // test, its peer in the same thread, a link) ran an event loop of its own.
  static int Deepest() { return deepest_; }
  static void ResetDeepest() { deepest_ = depth_; }

 private:
  static bool FromTheLoop(QEvent::Type type) {
    switch (type) {
      case QEvent::Timer:
      case QEvent::SockAct:
      case QEvent::SockClose:
      case QEvent::MetaCall:
      case QEvent::DeferredDelete:
        return true;
      default:
        return false;
    }
  }

  static inline int depth_ = 0;
  static inline int deepest_ = 0;
};

// Drives asynchronous code from a test: runs one event loop (never nested in another: test
// functions run outside any event) until condition() holds or limitMs pass. The limit only
// guards against a hang; no result depends on it.
inline bool RunLoopUntil(const std::function<bool()>& condition, int limitMs = 10000) {
  if (condition()) return true;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (condition()) loop.quit();
  });
  check.start(5);
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(limitMs);
  loop.exec();
  return condition();
}

// Turns an event loop for ms milliseconds: a pause in which a peer or a line gets its chance (from
// a test function), or a handler that shows a message box (from inside an event, where it nests
// on purpose). Nothing is timed by it.
inline void RunLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}

// QTEST_GUILESS_MAIN with the counting application.
#define PANNOTAR_EVENT_DEPTH_TEST_MAIN(TestObject) \
  int main(int argc, char** argv) {                \
    EventDepthApplication app(argc, argv);         \
    TestObject test;                               \
    QTEST_SET_MAIN_SOURCE_PATH                     \
    return QTest::qExec(&test, argc, argv);        \
  }
