// Reading a display's messages back (RequestMessages) over TCP and a pty: the simulator for
// well-formed answers, scripted peers for the answers a display should never give.
#include <QtTest>

#include "config/message_store.h"
#include "model/record_codec.h"
#include "sim/display_simulator.h"
#include "support/event_depth.h"
#include "support_transactions.h"

using namespace pannotar;
using namespace pannotar::testing;

Q_DECLARE_METATYPE(pannotar::ReadbackOutcome)

namespace {

constexpr char Serial[] = "0000C3D4";
constexpr DisplayAddressBytes Address{0xC3, 0xD4};

QByteArray RecordReply(int slot, const QByteArray& text) {
  return BuildRecordReply(Address, quint8(slot), 2,
                          BuildMessageRecord(TestMessage(text), BuiltInDayNames()));
}

// Three slots stored before the readback; the tests look at which survive.
void StoreOldMessages(TestConfig& config, const QByteArray& display) {
  for (int slot : {3, 12, 31}) QVERIFY(SaveSlot(config.Store(), display, slot, TestMessage("OLD")));
}

}  // namespace

class ReadbackTest : public QObject {
  Q_OBJECT

 private slots:
  void storesTheReportedMessages_data();
  void storesTheReportedMessages();
  void displayWithoutMessagesClearsTheStore_data();
  void displayWithoutMessagesClearsTheStore();
  void malformedAnswersChangeNothing_data();
  void malformedAnswersChangeNothing();
  void foreignEndFrameIsNotCounted();
  void unreachableDisplayReportsTheLink();
  void serialAndTcpReadbackInOneRun();
};

void ReadbackTest::storesTheReportedMessages_data() {
  QTest::addColumn<bool>("tcp");
  QTest::newRow("tcp") << true;
  QTest::newRow("serial") << false;
}

// Slots 3 and 7 come back as two G records and a K frame with count 2. Both are stored as the
// display holds them; over TCP the slots it did not report are cleared, over serial they stay.
void ReadbackTest::storesTheReportedMessages() {
  QFETCH(bool, tcp);
  DisplaySimulator sim(Serial);
  QVERIFY(tcp ? sim.ListenTcp(QHostAddress::LocalHost, 0) : sim.OpenPty());
  MessageRecord sliding = TestMessage("A SLIDING TEXT THAT IS LONGER THAN ONE ROW");
  sliding.LongText = true;
  sliding.LineTimes.clear();
  sliding.LineModes.clear();
  QVERIFY(sim.SetSlotRecord(3, BuildMessageRecord(TestMessage("NEW\r\nTHREE"), BuiltInDayNames())));
  QVERIFY(sim.SetSlotRecord(7, BuildMessageRecord(sliding, BuiltInDayNames())));
  TestConfig config;
  config.AddSimDisplay("Lobby", sim);
  StoreOldMessages(config, "Lobby");
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}));

  const ReadbackResult result = transactions.RequestAndWait();

  QCOMPARE(result.Outcome, ReadbackOutcome::Received);
  QCOMPARE(result.Slots, (QList<int>{3, 7}));
  QVERIFY(reporter.Only("Box:").isEmpty());
  QCOMPARE(reporter.Only("Select:"), (QStringList{"Select:3", "Select:7"}));
  QCOMPARE(reporter.Only("Received:"), (QStringList{"Received:Lobby:3", "Received:Lobby:7"}));
  for (int slot : {3, 7}) {
    const SlotLoad stored = LoadSlot(config.Store(), "Lobby", slot, QTime::currentTime());
    QVERIFY(stored.Ok());
    QCOMPARE(stored.Record, *sim.SlotMessage(slot));
    QCOMPARE(reporter.received[slot == 3 ? 0 : 1], *sim.SlotMessage(slot));
  }
  QCOMPARE(config.Store().HasKey("Lobby", "Message12"), !tcp);
  QCOMPARE(config.Store().HasKey("Lobby", "Message31"), !tcp);
  if (tcp) {
    QCOMPARE(config.Store().ReadText("Lobby", "NofMessages"), QByteArray("0"));
    QCOMPARE(reporter.Only("Busy:"),
             (QStringList{"Busy:NET OPEN", "Busy:REQUESTING", "Busy:WAITING", "Busy:STORING"}));
  }
  QCOMPARE(reporter.Only("Progress:").last(), QStringLiteral("Progress:32/32"));
  QCOMPARE(reporter.Only("ShowBusy").size(), 1);
  QCOMPARE(reporter.Only("HideBusy").size(), 1);
}

void ReadbackTest::displayWithoutMessagesClearsTheStore_data() {
  QTest::addColumn<bool>("tcp");
  QTest::newRow("tcp") << true;
  QTest::newRow("serial") << false;
}

// A display that holds nothing answers N: the stored messages go, NofMessages is 0, no box.
void ReadbackTest::displayWithoutMessagesClearsTheStore() {
  QFETCH(bool, tcp);
  DisplaySimulator sim(Serial);
  QVERIFY(tcp ? sim.ListenTcp(QHostAddress::LocalHost, 0) : sim.OpenPty());
  TestConfig config;
  config.AddSimDisplay("Lobby", sim);
  StoreOldMessages(config, "Lobby");
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}));

  const ReadbackResult result = transactions.RequestAndWait();

  QCOMPARE(result.Outcome, ReadbackOutcome::NoMessages);
  QVERIFY(reporter.Only("Box:").isEmpty());
  for (int slot : {3, 12, 31})
    QVERIFY(!config.Store().HasKey("Lobby", "Message" + QByteArray::number(slot)));
  QCOMPARE(config.Store().ReadText("Lobby", "NofMessages"), QByteArray("0"));
  QCOMPARE(config.Store().ReadText("Lobby", "serial"), QByteArray(Serial));
}

void ReadbackTest::malformedAnswersChangeNothing_data() {
  QTest::addColumn<bool>("tcp");
  QTest::addColumn<QList<QByteArray>>("answer");  // serial: one packet each; TCP: joined
  QTest::addColumn<bool>("closeAfter");
  QTest::addColumn<ReadbackOutcome>("outcome");
  QTest::addColumn<QString>("box");

  const QByteArray three = RecordReply(3, "THREE");
  const QByteArray seven = RecordReply(7, "SEVEN");
  QList<QByteArray> overflow;
  for (int slot = 1; slot <= 33; ++slot) overflow << RecordReply((slot - 1) % 31 + 1, "MANY");

  QTest::newRow("serial count differs")
      << false << QList<QByteArray>{three, seven, BuildEndFrame(Address, 3)} << false
      << ReadbackOutcome::CountMismatch << "Box:Warning:COUNT";
  // Back to back: the reader cuts every 263 bytes, and the K frame follows after the silence.
  QTest::newRow("serial beyond 31 records")
      << false << QList<QByteArray>{overflow.join() + BuildEndFrame(Address, 33)} << false
      << ReadbackOutcome::CountMismatch << "Box:Warning:COUNT";
  QTest::newRow("serial record too short")
      << false << QList<QByteArray>{three.left(200), BuildEndFrame(Address, 1)} << false
      << ReadbackOutcome::Received << "Box:Error:LENGTH";
  QTest::newRow("tcp record too short")
      << true << QList<QByteArray>{three.left(200), BuildEndFrame(Address, 1)} << true
      << ReadbackOutcome::BadLayout << "Box:Warning:LAYOUT";
  QTest::newRow("tcp more than 31 records")
      << true << QList<QByteArray>{overflow.join() + BuildEndFrame(Address, 33)} << false
      << ReadbackOutcome::BadLayout << "Box:Warning:LAYOUT";
  // Far beyond any display's 31 slots, and beyond the answer's size bound: still an answer, and a
  // broken one, not silence.
  QList<QByteArray> flood;
  for (int n = 0; n < 10000; ++n) flood << RecordReply(n % 31 + 1, "FLOOD");
  QTest::newRow("tcp 10,000 records")
      << true << QList<QByteArray>{flood.join() + BuildEndFrame(Address, 0)} << false
      << ReadbackOutcome::BadLayout << "Box:Warning:LAYOUT";
  QTest::newRow("tcp 10,000 records, no end") << true << QList<QByteArray>{flood.join()} << false
                                              << ReadbackOutcome::BadLayout << "Box:Warning:LAYOUT";
  // A display that serves another client says so instead of answering: that is no answer, not a
  // broken one.
  QTest::newRow("tcp busy display") << true << QList<QByteArray>{QByteArray(BusyText)} << true
                                    << ReadbackOutcome::NoAnswer << "Box:Warning:NO ANSWER";
  QTest::newRow("tcp closed without answer")
      << true << QList<QByteArray>{three} << true << ReadbackOutcome::NoAnswer
      << "Box:Warning:NO ANSWER";
}

void ReadbackTest::malformedAnswersChangeNothing() {
  QFETCH(bool, tcp);
  QFETCH(QList<QByteArray>, answer);
  QFETCH(bool, closeAfter);
  QFETCH(ReadbackOutcome, outcome);
  QFETCH(QString, box);

  ScriptedPty pty(answer);
  QVERIFY(pty.Ok());
  ScriptedTcpPeer peer(answer.join(), closeAfter);
  TestConfig config;
  config.AddDisplay("Lobby", Serial, tcp ? "127.0.0.1" : "");
  config.SetGlobal("Port", QByteArray::number(peer.Port()));
  StoreOldMessages(config, "Lobby");
  const QByteArray before = config.Store().Snapshot().Serialize();
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}, pty.Path()));

  const ReadbackResult result = transactions.RequestAndWait();

  QCOMPARE(tcp ? peer.Received() : pty.Received(), BuildRequestFrame(Address));
  QCOMPARE(result.Outcome, outcome);
  QCOMPARE(reporter.Only("Box:"), QStringList{box});
  QVERIFY(result.Slots.isEmpty());
  QCOMPARE(config.Store().Snapshot().Serialize(), before);
}

// Another display's end frame on the line is neither our end nor one of our records: the answer
// that follows it is taken whole.
void ReadbackTest::foreignEndFrameIsNotCounted() {
  ScriptedPty pty(
      {RecordReply(3, "THREE"), BuildEndFrame({0x12, 0x34}, 0), BuildEndFrame(Address, 1)});
  QVERIFY(pty.Ok());
  TestConfig config;
  config.AddDisplay("Lobby", Serial, "");
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}, pty.Path()));

  const ReadbackResult result = transactions.RequestAndWait();

  QCOMPARE(result.Outcome, ReadbackOutcome::Received);
  QCOMPARE(result.Slots, QList<int>{3});
  QVERIFY(reporter.Only("Box:").isEmpty());
  QVERIFY(
      LoadSlot(config.Store(), "Lobby", 3, QTime::currentTime()).Record.Text.startsWith("THREE"));
}

void ReadbackTest::unreachableDisplayReportsTheLink() {
  TestConfig config;
  config.AddDisplay("Lobby", Serial, "127.0.0.1");
  config.SetGlobal("Port", QByteArray::number(ClosedLoopbackPort()));
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}));

  const ReadbackResult result = transactions.RequestAndWait();

  QCOMPARE(result.Outcome, ReadbackOutcome::LinkFailed);
  QCOMPARE(reporter.Only("Box:"), QStringList{"Box:Warning:NET BUSY"});
  QCOMPARE(reporter.events.first(), QStringLiteral("Suspend"));
  QCOMPARE(reporter.events.last(), QStringLiteral("Resume"));
}

// One transactions object reads back a display on the pty, then one over TCP, then the first
// again: each answer lands in its own display's section, the line is handed from one readback to
// the next, and neither ever runs inside a nested event loop.
void ReadbackTest::serialAndTcpReadbackInOneRun() {
  DisplaySimulator line("0000A1B2");
  DisplaySimulator lobby(Serial);
  QVERIFY(line.OpenPty());
  QVERIFY(lobby.ListenTcp(QHostAddress::LocalHost, 0));
  QVERIFY(line.SetSlotRecord(2, BuildMessageRecord(TestMessage("ON THE LINE"), BuiltInDayNames())));
  QVERIFY(lobby.SetSlotRecord(5, BuildMessageRecord(TestMessage("ON THE NET"), BuiltInDayNames())));
  TestConfig config;
  config.AddSimDisplay("Line", line);
  config.AddSimDisplay("Lobby", lobby);
  config.SetGlobal("Com", "3");
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Line", "Lobby"}));

  for (const auto& [display, name, slot] :
       {std::tuple{0, QByteArray("Line"), 2}, {1, QByteArray("Lobby"), 5}, {0, "Line", 2}}) {
    const ReadbackResult result = transactions.RequestAndWait(display);
    QCOMPARE(result.Display, name);
    QCOMPARE(result.Outcome, ReadbackOutcome::Received);
    QCOMPARE(result.Slots, QList<int>{slot});
    QCOMPARE(EventDepthApplication::Deepest(), 1);
  }
  QCOMPARE(LoadSlot(config.Store(), "Line", 2, QTime(12, 0)).Record, *line.SlotMessage(2));
  QCOMPARE(LoadSlot(config.Store(), "Lobby", 5, QTime(12, 0)).Record, *lobby.SlotMessage(5));
  QVERIFY(!config.Store().HasKey("Line", "Message5"));
  QVERIFY(!config.Store().HasKey("Lobby", "Message2"));
  QVERIFY(reporter.Only("Box:").isEmpty());
  QCOMPARE(reporter.Only("Status0:"),
           (QStringList{"Status0:Com3 9600", "Status0:IP: 127.0.0.1", "Status0:Com3 9600"}));
}

PANNOTAR_EVENT_DEPTH_TEST_MAIN(ReadbackTest)
#include "test_transactions_readback.moc"
