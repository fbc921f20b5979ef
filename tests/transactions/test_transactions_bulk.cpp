// Send all and delete all against the display simulator: which slots go out, where a display's
// turn stops, and when a display's section is reset.
#include <QtTest>

#include "config/message_store.h"
#include "model/record_codec.h"
#include "sim/display_simulator.h"
#include "support/event_depth.h"
#include "support_transactions.h"

using namespace pannotar;
using namespace pannotar::testing;
using Kind = FrameKind;

namespace {

constexpr char Serial[] = "00000102";

// Slot numbers of the G headers the display received, in order.
QList<int> HeaderSlots(const DisplaySimulator& sim) {
  QList<int> numbers;
  for (const ReceivedFrame& frame : sim.Frames())
    if (frame.Kind == Kind::CommandHeader) numbers << quint8(frame.Bytes[4]);
  return numbers;
}

// Stops acknowledging once the header of `slot` arrives, as a display that lost its memory would.
void FallSilentAt(DisplaySimulator& sim, int slot) {
  QObject::connect(&sim, &DisplaySimulator::FrameReceived, &sim,
                   [&sim, slot](const ReceivedFrame& frame) {
                     if (frame.Kind != Kind::CommandHeader || quint8(frame.Bytes[4]) != slot)
                       return;
                     Behaviour behaviour = sim.CurrentBehaviour();
                     behaviour.NoAcknowledge = true;
                     sim.SetBehaviour(behaviour);
                   });
}

}  // namespace

class BulkTest : public QObject {
  Q_OBJECT

 private slots:
  void sendAllSendsTheStoredSlotsToEveryDisplay();
  void sendAllStopsAtTheFirstFailure();
  void deleteAllResetsTheSectionWhenAllAcknowledged();
  void deleteAllKeepsTheSectionWhenADisplayFallsSilent();
};

// Slots 2 and 5 of the first checked display go to both displays with operation 1, with records
// equal to what the store holds; a message whose text contains the empty-slot label is a message
// too. Nothing is stored.
void BulkTest::sendAllSendsTheStoredSlotsToEveryDisplay() {
  DisplaySimulator first(Serial);
  DisplaySimulator second("00000304");
  QVERIFY(first.ListenTcp(QHostAddress::LocalHost, 0));
  QVERIFY(second.OpenPty());
  TestConfig config;
  config.AddSimDisplay("Lobby", first);
  config.AddSimDisplay("Hall", second);
  QVERIFY(SaveSlot(config.Store(), "Lobby", 2, TestMessage("TWO")));
  QVERIFY(SaveSlot(config.Store(), "Lobby", 5, TestMessage("EMPTY SHELVES")));
  QVERIFY(SaveSlot(config.Store(), "Hall", 9, TestMessage("HALL ONLY")));
  const QByteArray before = config.Store().Snapshot().Serialize();
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby", "Hall"}));

  const auto outcomes = transactions.SendAllAndWait();
  // Driven by the test's one event loop: nothing on the way ran one of its own.
  QCOMPARE(EventDepthApplication::Deepest(), 1);

  QCOMPARE(outcomes.size(), 4);
  for (const DisplayOutcome& outcome : outcomes)
    QCOMPARE(outcome.Outcome, SendOutcome::Acknowledged);
  for (DisplaySimulator* sim : {&first, &second}) {
    QCOMPARE(HeaderSlots(*sim), (QList<int>{2, 5}));
    for (const ReceivedFrame& frame : sim->Frames())
      if (frame.Kind == Kind::CommandHeader) QCOMPARE(quint8(frame.Bytes[5]), quint8(1));
    QCOMPARE(sim->SlotRecord(5),
             BuildMessageRecord(LoadSlot(config.Store(), "Lobby", 5, QTime::currentTime()).Record,
                                BuiltInDayNames()));
  }
  QVERIFY(second.SlotRecord(9).isEmpty());
  QCOMPARE(config.Store().Snapshot().Serialize(), before);
  QCOMPARE(reporter.Only("Select:"), (QStringList{"Select:2", "Select:5", "Select:2", "Select:5"}));
  QCOMPARE(reporter.Only("Progress:").last(), QStringLiteral("Progress:0/31"));
  QVERIFY(reporter.Only("Progress:").contains("Progress:31/31"));
}

// The display stops answering at slot 5: slot 5 is tried Repeat + 1 times, slot 7 is never sent.
void BulkTest::sendAllStopsAtTheFirstFailure() {
  DisplaySimulator sim(Serial);
  QVERIFY(sim.OpenPty());
  FallSilentAt(sim, 5);
  TestConfig config;
  config.AddSimDisplay("Hall", sim);
  config.SetGlobal("Repeat", "1");
  for (int slot : {2, 5, 7}) QVERIFY(SaveSlot(config.Store(), "Hall", slot, TestMessage("X")));
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Hall"}));

  const auto outcomes = transactions.SendAllAndWait();

  QCOMPARE(HeaderSlots(sim), (QList<int>{2, 5, 5}));
  QCOMPARE(reporter.Only("Result:"),
           (QStringList{"Result:Hall:2:acknowledged", "Result:Hall:5:not responding"}));
  QCOMPARE(reporter.Only("Box:"), QStringList{"Box:Plain:NOT RESPONDING"});
}

// All 31 slots acknowledged: the section loses its messages and keeps its address.
void BulkTest::deleteAllResetsTheSectionWhenAllAcknowledged() {
  DisplaySimulator sim(Serial);
  QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
  TestConfig config;
  config.AddSimDisplay("Lobby", sim);
  QVERIFY(SaveSlot(config.Store(), "Lobby", 3, TestMessage("GONE")));
  config.Store().WriteText("Lobby", "Bright", "2");
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}));

  const auto outcomes = transactions.ClearAndWait();
  // Driven by the test's one event loop: nothing on the way ran one of its own.
  QCOMPARE(EventDepthApplication::Deepest(), 1);

  QCOMPARE(outcomes.size(), 31);
  QCOMPARE(HeaderSlots(sim).size(), 31);
  for (const ReceivedFrame& frame : sim.Frames()) {
    QCOMPARE(frame.Kind, Kind::CommandHeader);
    QCOMPARE(quint8(frame.Bytes[5]), quint8(0));
  }
  QVERIFY(!config.Store().HasKey("Lobby", "Message3"));
  QVERIFY(!config.Store().HasKey("Lobby", "Time3"));
  QCOMPARE(config.Store().ReadText("Lobby", "NofMessages"), QByteArray("0"));
  QCOMPARE(config.Store().ReadText("Lobby", "serial"), QByteArray(Serial));
  QCOMPARE(config.Store().ReadText("Lobby", "IP"), QByteArray("127.0.0.1"));
  QCOMPARE(reporter.Only("SlotsChanged:"), QStringList{"SlotsChanged:Lobby"});
}

// The display stops answering at slot 10: the turn ends there and the section is left untouched.
void BulkTest::deleteAllKeepsTheSectionWhenADisplayFallsSilent() {
  DisplaySimulator sim(Serial);
  QVERIFY(sim.OpenPty());
  FallSilentAt(sim, 10);
  TestConfig config;
  config.AddSimDisplay("Hall", sim);
  config.SetGlobal("Repeat", "1");
  QVERIFY(SaveSlot(config.Store(), "Hall", 12, TestMessage("STAYS")));
  const QByteArray before = config.Store().Snapshot().Serialize();
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Hall"}));

  const auto outcomes = transactions.ClearAndWait();
  // Driven by the test's one event loop: nothing on the way ran one of its own.
  QCOMPARE(EventDepthApplication::Deepest(), 1);

  QCOMPARE(outcomes.size(), 10);
  QCOMPARE(outcomes.last().Outcome, SendOutcome::NotResponding);
  QCOMPARE(HeaderSlots(sim).size(), 11);  // 1..9 once, 10 twice
  QCOMPARE(config.Store().Snapshot().Serialize(), before);
}

PANNOTAR_EVENT_DEPTH_TEST_MAIN(BulkTest)
#include "test_transactions_bulk.moc"
