// One TCP display's turn (DisplayTurn) driven as the engine drives it, and the serial line the
// turns' links share. The turn runs from the thread's one event loop, with the display simulator
// served by the same loop. Nothing on the way may run an event
// loop of its own (no wait of the turn, its link or the simulator): every event of the run is
// handled at the first level, and the outcomes are those of the display's behaviour.
#include <QtTest>

#include "links/serial_link.h"
#include "model/frames.h"
#include "sim/display_simulator.h"
#include "support/event_depth.h"
#include "support_transactions.h"
#include "transactions/display_turn.h"
#include "transactions/pause_clock.h"
#include "transactions/turn_link.h"

using namespace pannotar;
using namespace pannotar::testing;

Q_DECLARE_METATYPE(pannotar::Behaviour)

namespace {

constexpr QByteArrayView kSerial = "0012A3F1";

Behaviour With(void (*change)(Behaviour&)) {
  Behaviour behaviour;
  change(behaviour);
  return behaviour;
}

}  // namespace

class TestTransactionsTurn : public QObject {
  Q_OBJECT

 private slots:
  void turnNeverNests_data() {
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QStringList>("outcomes");  // slot:outcome[:detail]
    QTest::addColumn<bool>("stored");           // the display took the record of slot 3
    QTest::newRow("acknowledged") << Behaviour{} << false
                                  << QStringList{"3:acknowledged", "4:acknowledged"} << true;
    QTest::newRow("second attempt")
        << With([](Behaviour& b) { b.AcknowledgeFromAttempt = 2; }) << false
        << QStringList{"3:acknowledged", "4:acknowledged"} << true;
    QTest::newRow("busy") << With([](Behaviour& b) { b.Busy = true; }) << false
                          << QStringList{"3:busy"} << false;
    QTest::newRow("closed by the display")
        << With([](Behaviour& b) { b.CloseConnection = true; }) << false
        << QStringList{"3:link failed:The remote host closed the connection"} << false;
    QTest::newRow("refused") << Behaviour{} << true
                             << QStringList{"0:link failed:Connection Failed"} << false;
  }
  void turnNeverNests() {
    QFETCH(Behaviour, behaviour);
    QFETCH(bool, refused);
    QFETCH(QStringList, outcomes);
    QFETCH(bool, stored);

    DisplaySimulator sim(kSerial.toByteArray());
    sim.SetBehaviour(behaviour);
    QVERIFY(sim.ListenTcp(QHostAddress(QHostAddress::LocalHost), 0));

    TurnPlan plan;
    plan.Display = "Lobby";
    plan.Link.Tcp = true;
    plan.Link.Host = QStringLiteral("127.0.0.1");
    plan.Link.Port = refused ? ClosedLoopbackPort() : sim.TcpPort();
    plan.Address = *DisplayAddress(kSerial.toByteArray());
    plan.Attempts = 2;
    plan.AcknowledgeMs = 600;
    plan.Days = BuiltInDayNames();
    plan.Commands = {{3, 2, TestMessage("TURN"), {}}, {4, ClearSlotOperation, {}, {}}};

    DisplayTurn turn(plan, nullptr);
    bool released = false;
    bool finished = false;
    connect(&turn, &DisplayTurn::LinkReleased, this, [&] { released = true; });
    connect(&turn, &DisplayTurn::Finished, this, [&] { finished = true; });
    EventDepthApplication::ResetDeepest();
    turn.Start();
    QVERIFY(!finished);
    QVERIFY(RunLoopUntil([&] { return finished; }, 30000));
    QVERIFY(released);
    QCOMPARE(EventDepthApplication::Deepest(), 1);

    QStringList got;
    for (const DisplayOutcome& o : turn.Outcomes()) {
      QCOMPARE(o.Display, QByteArray("Lobby"));
      QString line = QString::number(o.Slot) + ":" + OutcomeName(o.Outcome);
      if (!o.Detail.isEmpty()) line += ":" + o.Detail;
      got << line;
    }
    QCOMPARE(got, outcomes);
    QCOMPARE(sim.SlotMessage(3).has_value(), stored);
  }

  // The serial line is one for the program: a link that has closed it, or that could not open
  // it, and is destroyed later leaves alone whatever the next link opened meanwhile.
  void finishedSerialLinkLeavesTheLineToTheNext_data() {
    QTest::addColumn<bool>("firstOpens");
    QTest::newRow("closed") << true;
    QTest::newRow("open failed") << false;
  }
  void finishedSerialLinkLeavesTheLineToTheNext() {
    QFETCH(bool, firstOpens);
    DisplaySimulator sim(kSerial.toByteArray());
    QVERIFY2(sim.OpenPty(), qPrintable(sim.ErrorString()));
    PauseClock clock;
    SerialLink line;
    LinkTarget target;
    target.SerialDevice = sim.SerialPath();
    const auto openAndWait = [&](TurnLink& link) {
      bool opened = false;
      bool failed = false;
      connect(&link, &TurnLink::Opened, this, [&] { opened = true; });
      connect(&link, &TurnLink::OpenFailed, this, [&] { failed = true; });
      link.Open();
      return RunLoopUntil([&] { return opened || failed; }, 10000) && opened;
    };
    const auto closeAndWait = [&](TurnLink& link) {
      bool closed = false;
      connect(&link, &TurnLink::Closed, this, [&] { closed = true; });
      link.Close();
      return RunLoopUntil([&] { return closed; }, 10000);
    };
    LinkTarget firstTarget = target;
    if (!firstOpens) firstTarget.SerialDevice = sim.SerialPath() + QStringLiteral("-missing");
    auto first = std::make_unique<TurnLink>(firstTarget, &line, clock);
    QCOMPARE(openAndWait(*first), firstOpens);
    if (firstOpens) QVERIFY(closeAndWait(*first));
    TurnLink second(target, &line, clock);
    QVERIFY(openAndWait(second));
    first.reset();
    QVERIFY(line.IsOpen());
    QVERIFY(closeAndWait(second));
    QVERIFY(!line.IsOpen());
  }
};

PANNOTAR_EVENT_DEPTH_TEST_MAIN(TestTransactionsTurn)
#include "test_transactions_turn.moc"
