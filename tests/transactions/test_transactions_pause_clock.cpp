// The pause clock under the turns: a pause never ends before its length, pauses that end on the
// same tick end in the order they were started, and steps may stop, start or destroy anything
// (other pauses, their own, the clock) while the clock is ending pauses.
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

#include "transactions/pause_clock.h"

using namespace pannotar;

class PauseClockTest : public QObject {
  Q_OBJECT

 private slots:
  void neverEarlyAndInStartOrder();
  void stepsStopAndStartPauses();
  void manyPausesStartedAndStopped();
  void stepDestroysTheClock();
};

namespace {

struct Ended {
  int id;
  qint64 afterMs;  // since the pause was started
};

}  // namespace

void PauseClockTest::neverEarlyAndInStartOrder() {
  PauseClock clock;
  // Lengths in start order; equal lengths started together end on one tick.
  const std::vector<int> lengths{20, 0, 7, 20, 50, 3, 20, 0, 50};
  std::vector<std::unique_ptr<Pause>> pauses;
  std::vector<QElapsedTimer> started(lengths.size());
  std::vector<Ended> ended;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    pauses.push_back(std::make_unique<Pause>(clock));
    started[i].start();
    pauses[i]->Start(lengths[i], [&, i] {
      ended.push_back({int(i), started[i].elapsed()});
    });
  }
  QTRY_COMPARE_WITH_TIMEOUT(ended.size(), lengths.size(), 5000);
  for (const Ended& e : ended) {
    QVERIFY2(e.afterMs >= lengths[e.id],
             qPrintable(QStringLiteral("pause %1 of %2 ms ended after %3 ms")
                            .arg(e.id)
                            .arg(lengths[e.id])
                            .arg(e.afterMs)));
    QVERIFY(!pauses[e.id]->IsActive());
  }
  // Pauses of one length end in the order they were started.
  for (std::size_t a = 0; a < ended.size(); ++a)
    for (std::size_t b = a + 1; b < ended.size(); ++b)
      if (lengths[ended[a].id] == lengths[ended[b].id]) QVERIFY(ended[a].id < ended[b].id);
}

void PauseClockTest::stepsStopAndStartPauses() {
  PauseClock clock;
  Pause first(clock), second(clock), third(clock), again(clock);
  QStringList log;
  int rounds = 0;
  // Started together: the first stops the second, the last pause left on their tick, and starts
  // the third anew; the one that starts itself again runs three times.
  first.Start(10, [&] {
    log << QStringLiteral("first");
    second.Stop();
    third.Start(0, [&] { log << QStringLiteral("third, restarted"); });
  });
  second.Start(10, [&] { log << QStringLiteral("second"); });
  third.Start(30, [&] { log << QStringLiteral("third, first start"); });
  std::function<void()> step = [&] {
    log << QStringLiteral("again %1").arg(++rounds);
    if (rounds < 3) again.Start(0, step);
  };
  again.Start(15, step);
  QVERIFY(second.IsActive());
  QTRY_COMPARE_WITH_TIMEOUT(log.size(), 5, 5000);
  // Nothing else is due: a stopped pause never runs later.
  QTest::qWait(60);
  QCOMPARE(log.size(), 5);
  QVERIFY(!log.contains(QStringLiteral("second")));
  QVERIFY(!log.contains(QStringLiteral("third, first start")));
  QCOMPARE(log.first(), QStringLiteral("first"));
  QVERIFY(log.contains(QStringLiteral("third, restarted")));
  QCOMPARE(log.filter(QStringLiteral("again")),
           (QStringList{QStringLiteral("again 1"), QStringLiteral("again 2"),
                        QStringLiteral("again 3")}));
  for (const Pause* pause : {&first, &second, &third, &again}) QVERIFY(!pause->IsActive());
}

void PauseClockTest::manyPausesStartedAndStopped() {
  // A fleet's worth, in step: started on a few ticks, then every third one stopped, some destroyed
  // while armed, some started again with another length. Each live pause ends exactly once.
  PauseClock clock;
  constexpr int Count = 600;
  std::vector<std::unique_ptr<Pause>> pauses;
  std::vector<int> runs(Count, 0);
  std::vector<bool> live(Count, false), restarted(Count, false);
  std::vector<int> order;
  const auto step = [&](int i) {
    return [&, i] {
      ++runs[i];
      order.push_back(i);
    };
  };
  for (int i = 0; i < Count; ++i) {
    pauses.push_back(std::make_unique<Pause>(clock));
    pauses[i]->Start(5 * (i % 4), step(i));
  }
  for (int i = 0; i < Count; ++i) {
    if (i % 3 == 0) {
      pauses[i]->Stop();
    } else if (i % 7 == 0) {
      pauses[i].reset();
    } else {
      live[i] = true;
      if (i % 11 == 0) {
        restarted[i] = true;
        pauses[i]->Start(1, step(i));
      }
    }
  }
  const int expected = int(std::count(live.begin(), live.end(), true));
  QTRY_COMPARE_WITH_TIMEOUT(int(order.size()), expected, 5000);
  QTest::qWait(40);
  QCOMPARE(int(order.size()), expected);
  for (int i = 0; i < Count; ++i) QCOMPARE(runs[i], live[i] ? 1 : 0);
  // Of the pauses with one length, those started first end first.
  for (std::size_t a = 0; a < order.size(); ++a) {
    for (std::size_t b = a + 1; b < order.size(); ++b) {
      const int first = order[a];
      const int second = order[b];
      if (restarted[first] == restarted[second] && (restarted[first] || first % 4 == second % 4))
        QVERIFY(first < second);
    }
  }
}

void PauseClockTest::stepDestroysTheClock() {
  // The clock may go inside one of its steps, before the pauses on it, as a scheduler's clock
  // goes before its turns: the pauses still armed are left inactive, their steps dropped, and
  // destroying them later does not reach for the clock.
  auto* clock = new PauseClock;
  bool ran = false;
  std::vector<std::unique_ptr<Pause>> pauses;
  for (int i = 0; i < 3; ++i) pauses.push_back(std::make_unique<Pause>(*clock));
  pauses[0]->Start(5, [&] {
    delete clock;
    clock = nullptr;
  });
  pauses[1]->Start(5, [&] { ran = true; });
  pauses[2]->Start(40, [&] { ran = true; });
  QTRY_VERIFY_WITH_TIMEOUT(clock == nullptr, 5000);
  QTest::qWait(80);
  QVERIFY(!ran);
  for (const auto& pause : pauses) QVERIFY(!pause->IsActive());
  pauses.clear();
}

QTEST_GUILESS_MAIN(PauseClockTest)
#include "test_transactions_pause_clock.moc"
