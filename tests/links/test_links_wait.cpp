#include <QThread>
#include <QTimer>
#include <QtTest>

#include "links/wait.h"

using namespace pannotar;

namespace {
// A limit no test may reach: if a wait did not end on its event, the test run would hang and fail
// on CTest's time-out instead of passing.
constexpr int kNever = 600000;

class Emitter : public QObject {
  Q_OBJECT
 signals:
  void Fired();
};
}  // namespace

class TestLinksWait : public QObject {
  Q_OBJECT

 private slots:
  void waitForRunsEvents() {
    int fired = 0;
    QTimer::singleShot(0, [&] { ++fired; });
    QTimer::singleShot(10, [&] { ++fired; });
    WaitFor(100);
    QCOMPARE(fired, 2);
    QTimer::singleShot(0, [&] { ++fired; });
    WaitFor(0);
    QCOMPARE(fired, 3);
  }

  void waitUntilEndsOnTheEvent() {
    bool flag = false;
    QTimer::singleShot(20, [&] { flag = true; });
    QVERIFY(WaitUntil([&] { return flag; }, kNever));
  }

  void waitUntilGivesUpAtTheLimit() {
    int checks = 0;
    QVERIFY(!WaitUntil(
        [&] {
          ++checks;
          return false;
        },
        50));
    // Checked at the start, after events and once at the limit, not in a spin.
    QVERIFY2(checks < 100, qPrintable(QString::number(checks)));
  }

  void waitUntilSeesATrueConditionAtOnce() {
    QVERIFY(WaitUntil([] { return true; }, kNever));
  }

  void waitForSignalFromAnotherThread() {
    Emitter emitter;
    QThread* worker = QThread::create([&emitter] {
      emit emitter.Fired();  // queued to this thread's loop, which wakes the wait
    });
    // Started from inside the wait, so that the emission cannot come before it listens.
    QTimer::singleShot(0, [worker] { worker->start(); });
    QVERIFY(WaitForSignal(&emitter, &Emitter::Fired, kNever));
    worker->wait();
    delete worker;

    Emitter silent;
    QVERIFY(!WaitForSignal(&silent, &Emitter::Fired, 30));
  }

  // A wait inside a wait (a handler that waits while a transaction waits) ends each on its own.
  void nestedWaits() {
    bool inner = false;
    bool outer = false;
    QTimer::singleShot(10, [&] { inner = WaitUntil([&] { return outer; }, kNever); });
    QTimer::singleShot(40, [&] { outer = true; });
    QVERIFY(WaitUntil([&] { return outer && inner; }, kNever));
  }
};

QTEST_GUILESS_MAIN(TestLinksWait)
#include "test_links_wait.moc"
