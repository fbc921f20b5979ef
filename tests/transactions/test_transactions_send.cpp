// The single send and remove (SendToCheckedDisplays) against the display simulator over real
// loopback TCP and a real pty: bytes and order on the wire, the pause before the record, retries
// with their status countdown, verification off, a busy display, an unreachable display.
#include <chrono>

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

constexpr char Serial[] = "0012A3F1";  // address A3 F1

QList<ReceivedFrame> FramesOf(const DisplaySimulator& sim, Kind kind) {
  QList<ReceivedFrame> out;
  for (const ReceivedFrame& frame : sim.Frames())
    if (frame.Kind == kind) out << frame;
  return out;
}

QList<Kind> KindsOf(const DisplaySimulator& sim) {
  QList<Kind> out;
  for (const ReceivedFrame& frame : sim.Frames()) out << frame.Kind;
  return out;
}

}  // namespace

class SendTest : public QObject {
  Q_OBJECT

 private slots:
  void sendsHeaderThenRecordAndStores();
  void removeSendsHeaderAloneAndDeletes();
  void retriesCountDownUntilAcknowledged_data();
  void retriesCountDownUntilAcknowledged();
  void withoutVerificationSendsOnceAndStores();
  void busyDisplayGetsNoRecord();
  void unreachableFirstDisplayIsSkipped_data();
  void unreachableFirstDisplayIsSkipped();
  void onlyAcknowledgingDisplaysChangeTheStore_data();
  void onlyAcknowledgingDisplaysChangeTheStore();
  void nextDisplayWaitsForTheClosedConnection();
  void immediateMessageTakesTheDisplaysTime();
  void splitAcknowledgementIsNoAcknowledgement();
  void relaySlotZeroIsNeverStored();
  void emptyTextSendsNothing();
};

// Header, 100 ms pause, record, acknowledgement; the stored slot equals what was sent, with the
// Central European letters replaced as the display gets them.
void SendTest::sendsHeaderThenRecordAndStores() {
  DisplaySimulator sim(Serial);
  QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
  TestConfig config;
  config.AddDisplay("Lobby", Serial, "127.000.000.001");
  config.SetGlobal("Port", QByteArray::number(sim.TcpPort()));
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}));

  const MessageRecord message = TestMessage(
      "\xC8"
      "AJ\r\nSTRAW \x8A");  // ČAJ / STRAW Š
  const auto outcomes = transactions.SendAndWait(message, 5, SendMode::Store, true);

  QCOMPARE(outcomes.size(), 1);
  QCOMPARE(outcomes[0].Outcome, SendOutcome::Acknowledged);
  // Driven by the test's one event loop: nothing on the way ran one of its own.
  QCOMPARE(EventDepthApplication::Deepest(), 1);
  MessageRecord sent = message;
  sent.Text = "CAJ\r\nSTRAW S";
  QCOMPARE(reporter.changed, QList<MessageRecord>{sent});

  QCOMPARE(KindsOf(sim), (QList<Kind>{Kind::CommandHeader, Kind::Record}));
  const auto header = FramesOf(sim, Kind::CommandHeader).first();
  const auto record = FramesOf(sim, Kind::Record).first();
  QCOMPARE(header.Bytes, QByteArray::fromHex("0247a3f105021203"));
  QCOMPARE(record.Bytes, BuildMessageRecord(sent, BuiltInDayNames()));
  QVERIFY(record.FirstByteAt - header.ReceivedAt >= std::chrono::milliseconds(100));

  const SlotLoad stored = LoadSlot(config.Store(), "Lobby", 5, QTime::currentTime());
  QVERIFY(stored.Ok());
  QCOMPARE(stored.Record.Text, sent.Text);
  QCOMPARE(stored.Record.Priority, 2);
  QCOMPARE(stored.Record.Repetition, 4);
  QCOMPARE(reporter.Only("Status0:"), QStringList{"Status0:IP: 127.0.0.1"});
  QCOMPARE(reporter.Only("Busy:"), QStringList{"Busy:SENDING 5 -> Lobby"});
  QVERIFY(reporter.Only("Box:").isEmpty());
  // The mail poll stays off for the whole transaction, not just for each slot command.
  QCOMPARE(reporter.Only("Suspend").size(), 1);
  QCOMPARE(reporter.events.last(), QStringLiteral("Resume"));
  QCOMPARE(reporter.Only("ShowBusy").size(), 1);
  QCOMPARE(reporter.Only("HideBusy").size(), 1);
}

// Remove: an 8-byte header with operation 0 and nothing after it, sent even for an empty editor;
// the acknowledged slot leaves the store.
void SendTest::removeSendsHeaderAloneAndDeletes() {
  DisplaySimulator sim(Serial);
  QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
  TestConfig config;
  config.AddSimDisplay("Lobby", sim);
  QVERIFY(SaveSlot(config.Store(), "Lobby", 7, TestMessage("OLD")));
  QVERIFY(SaveSlot(config.Store(), "Lobby", 8, TestMessage("KEEP")));
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}));

  const auto outcomes =
      transactions.SendAndWait(TestMessage(""), 7, SendMode::RemoveAndDelete, true);

  QCOMPARE(outcomes.size(), 1);
  QCOMPARE(outcomes[0].Outcome, SendOutcome::Acknowledged);
  QCOMPARE(KindsOf(sim), QList<Kind>{Kind::CommandHeader});
  QCOMPARE(sim.Frames().first().Bytes, BuildCommandHeader({0xA3, 0xF1}, 7, 0));
  QVERIFY(!config.Store().HasKey("Lobby", "Message7"));
  QVERIFY(config.Store().HasKey("Lobby", "Message8"));
}

void SendTest::retriesCountDownUntilAcknowledged_data() {
  QTest::addColumn<int>("repeat");
  QTest::addColumn<int>("acknowledgeFrom");  // 0: never
  QTest::addColumn<QStringList>("status");
  QTest::addColumn<bool>("stored");

  QTest::newRow("four attempts, none answered")
      << 3 << 0
      << QStringList{"NOT RESPONDING left 3", "NOT RESPONDING left 2", "NOT RESPONDING left 1",
                     "NOT RESPONDING left 0", ""}
      << false;
  QTest::newRow("second attempt answered")
      << 3 << 2 << QStringList{"NOT RESPONDING left 3", ""} << true;
  QTest::newRow("first attempt answered") << 3 << 1 << QStringList{""} << true;
}

// Over the pty (a 1000 ms acknowledgement wait keeps this quick): every attempt resends header and
// record, panel 2 counts the attempts left, and the not-responding box comes once, at the end.
void SendTest::retriesCountDownUntilAcknowledged() {
  QFETCH(int, repeat);
  QFETCH(int, acknowledgeFrom);
  QFETCH(QStringList, status);
  QFETCH(bool, stored);

  DisplaySimulator sim(Serial);
  QVERIFY(sim.OpenPty());
  Behaviour behaviour;
  behaviour.NoAcknowledge = acknowledgeFrom == 0;
  behaviour.AcknowledgeFromAttempt = qMax(1, acknowledgeFrom);
  sim.SetBehaviour(behaviour);
  TestConfig config;
  config.AddSimDisplay("Hall", sim);
  config.SetGlobal("Repeat", QByteArray::number(repeat));
  config.SetGlobal("Com", "3");
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Hall"}));

  const auto outcomes = transactions.SendAndWait(TestMessage("HELLO"), 2, SendMode::Store, true);
  // Driven by the test's one event loop: nothing on the way ran one of its own.
  QCOMPARE(EventDepthApplication::Deepest(), 1);

  const int attempts = acknowledgeFrom == 0 ? repeat + 1 : acknowledgeFrom;
  QCOMPARE(FramesOf(sim, Kind::CommandHeader).size(), attempts);
  QCOMPARE(FramesOf(sim, Kind::Record).size(), attempts);
  // An unanswered attempt waits its full second for the acknowledgement before the next header.
  const auto headers = FramesOf(sim, Kind::CommandHeader);
  const auto records = FramesOf(sim, Kind::Record);
  for (int i = 1; i < attempts; ++i)
    QVERIFY(headers[i].ReceivedAt - records[i - 1].FirstByteAt >= std::chrono::milliseconds(1000));
  QStringList panel2;
  for (const QString& event : reporter.Only("Status2:")) panel2 << event.mid(8);
  QCOMPARE(panel2, status);
  QCOMPARE(reporter.Only("Box:"), stored ? QStringList{} : QStringList{"Box:Plain:NOT RESPONDING"});
  QCOMPARE(outcomes[0].Outcome, stored ? SendOutcome::Acknowledged : SendOutcome::NotResponding);
  QCOMPARE(config.Store().HasKey("Hall", "Message2"), stored);
  QCOMPARE(reporter.Only("Status0:"), QStringList{"Status0:Com3 9600"});
}

// Repeat = 0: one attempt, no wait, stored at once although the display never answers.
void SendTest::withoutVerificationSendsOnceAndStores() {
  DisplaySimulator sim(Serial);
  QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
  Behaviour behaviour;
  behaviour.NoAcknowledge = true;
  sim.SetBehaviour(behaviour);
  TestConfig config;
  config.AddSimDisplay("Lobby", sim);
  config.SetGlobal("Repeat", "0");
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}));

  const auto outcomes = transactions.SendAndWait(TestMessage("HELLO"), 4, SendMode::Store, true);

  QCOMPARE(outcomes[0].Outcome, SendOutcome::Unverified);
  QCOMPARE(KindsOf(sim), (QList<Kind>{Kind::CommandHeader, Kind::Record}));
  QVERIFY(config.Store().HasKey("Lobby", "Message4"));
  QVERIFY(reporter.Only("Box:").isEmpty());
}

// A display that serves another client says so on connecting: every attempt sends its header, no
// record follows, nothing is awaited, and the busy box comes once after all attempts.
void SendTest::busyDisplayGetsNoRecord() {
  DisplaySimulator sim(Serial);
  QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
  Behaviour behaviour;
  behaviour.Busy = true;
  // A header that announces a record makes the simulator take the next 255 bytes as that record;
  // giving up on it soon lets the second attempt's header show as a header of its own.
  behaviour.FrameTimeoutMs = 50;
  sim.SetBehaviour(behaviour);
  TestConfig config;
  config.AddSimDisplay("Lobby", sim);
  config.SetGlobal("Repeat", "1");
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}));

  const auto outcomes = transactions.SendAndWait(TestMessage("HELLO"), 4, SendMode::Store, true);

  QCOMPARE(outcomes[0].Outcome, SendOutcome::Busy);
  QCOMPARE(KindsOf(sim), (QList<Kind>{Kind::CommandHeader, Kind::CommandHeader}));
  QCOMPARE(reporter.Only("Box:"), QStringList{"Box:Plain:NET BUSY"});
  QVERIFY(!config.Store().HasKey("Lobby", "Message4"));
}

void SendTest::unreachableFirstDisplayIsSkipped_data() {
  QTest::addColumn<QByteArray>("darkIp");
  QTest::addColumn<QString>("box");
  QTest::addColumn<QString>("detail");
  // Nothing listens on 127.0.0.2 at the simulator's port.
  QTest::newRow("tcp connect refused") << QByteArray("127.0.0.2") << "Box:Warning:NET BUSY"
                                       << "Connection Failed";
  QTest::newRow("serial port missing") << QByteArray() << "Box:Warning:SERIAL BUSY"
                                       << "Comport Unavailable.";
}

// The first checked display's link does not open: its box, its result, then the second display
// (position 1 among the checked ones) is served and stored; the unchecked one in between is not.
void SendTest::unreachableFirstDisplayIsSkipped() {
  QFETCH(QByteArray, darkIp);
  QFETCH(QString, box);
  QFETCH(QString, detail);
  DisplaySimulator sim(Serial);
  QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
  TestConfig config;
  config.AddDisplay("Dark", "00000001", darkIp);
  config.AddDisplay("Unchecked", Serial, "127.0.0.1");
  config.AddSimDisplay("Lobby", sim);
  // One display after the other: each failure has its own box.
  config.SetGlobal("ParallelLinks", "1");
  QTemporaryDir noDevices;
  RecordingReporter reporter;
  TestTransactions transactions(
      reporter, config.Context({"Dark", "Lobby"}, noDevices.filePath("ttyMissing")));

  const auto outcomes = transactions.SendAndWait(TestMessage("HELLO"), 3, SendMode::Store, true);

  QCOMPARE(outcomes.size(), 2);
  QCOMPARE(outcomes[0].Display, QByteArray("Dark"));
  QCOMPARE(outcomes[0].Outcome, SendOutcome::LinkFailed);
  QCOMPARE(outcomes[0].Detail, detail);
  QCOMPARE(outcomes[1].Display, QByteArray("Lobby"));
  QCOMPARE(outcomes[1].Outcome, SendOutcome::Acknowledged);
  QCOMPARE(reporter.Only("Box:"), QStringList{box});
  QCOMPARE(reporter.Only("Result:"),
           (QStringList{"Result:Dark:0:link failed", "Result:Lobby:3:acknowledged"}));
  QVERIFY(!config.Store().HasKey("Dark", "Message3"));
  QVERIFY(!config.Store().HasKey("Unchecked", "Message3"));
  QVERIFY(config.Store().HasKey("Lobby", "Message3"));
  QCOMPARE(FramesOf(sim, Kind::Record).size(), 1);
  // The busy dialog hid for the box and came back for the next display.
  QCOMPARE(reporter.Only("ShowBusy").size(), 2);
}

void SendTest::onlyAcknowledgingDisplaysChangeTheStore_data() {
  QTest::addColumn<SendMode>("mode");
  QTest::newRow("send") << SendMode::Store;
  QTest::newRow("remove") << SendMode::RemoveAndDelete;
}

// Two checked displays of which only the second acknowledges: the silent one keeps its stored
// slot exactly as it was, the other one's slot is stored or deleted.
void SendTest::onlyAcknowledgingDisplaysChangeTheStore() {
  QFETCH(SendMode, mode);
  DisplaySimulator silent("00000001");
  QVERIFY(silent.OpenPty());
  Behaviour behaviour;
  behaviour.NoAcknowledge = true;
  silent.SetBehaviour(behaviour);
  DisplaySimulator answering(Serial);
  QVERIFY(answering.ListenTcp(QHostAddress::LocalHost, 0));
  TestConfig config;
  config.AddSimDisplay("Hall", silent);
  config.AddSimDisplay("Lobby", answering);
  config.SetGlobal("Repeat", "1");
  for (const char* name : {"Hall", "Lobby"})
    QVERIFY(SaveSlot(config.Store(), name, 4, TestMessage("OLD")));
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Hall", "Lobby"}));

  const auto outcomes = transactions.SendAndWait(TestMessage("NEW"), 4, mode, true);

  QCOMPARE(outcomes.size(), 2);
  QCOMPARE(outcomes[0].Outcome, SendOutcome::NotResponding);
  QCOMPARE(outcomes[1].Outcome, SendOutcome::Acknowledged);
  QCOMPARE(reporter.Only("Box:"), QStringList{"Box:Plain:NOT RESPONDING"});
  const auto storedText = [&config](const char* name) {
    return LoadSlot(config.Store(), name, 4, QTime::currentTime()).Record.Text;
  };
  QCOMPARE(storedText("Hall"), QByteArray("OLD"));
  if (mode == SendMode::Store)
    QCOMPARE(storedText("Lobby"), QByteArray("NEW"));
  else
    QVERIFY(!config.Store().HasKey("Lobby", "Message4"));
  QCOMPARE(reporter.Only("SlotsChanged:"), QStringList{"SlotsChanged:Lobby"});
}

// The displays' network modules take a second after a disconnect before they accept the next
// client: two checked displays behind one network module are served that far apart.
void SendTest::nextDisplayWaitsForTheClosedConnection() {
  DisplaySimulator sim(Serial);
  QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
  TestConfig config;
  config.AddSimDisplay("Lobby", sim);
  config.AddSimDisplay("Foyer", sim);
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby", "Foyer"}));

  const auto outcomes = transactions.SendAndWait(TestMessage("HELLO"), 2, SendMode::Store, false);

  QCOMPARE(outcomes.size(), 2);
  const auto headers = FramesOf(sim, Kind::CommandHeader);
  const auto records = FramesOf(sim, Kind::Record);
  QCOMPARE(headers.size(), 2);
  QCOMPARE(records.size(), 2);
  QCOMPARE(headers[0].Connection + 1, headers[1].Connection);
  QVERIFY(headers[1].ReceivedAt - records[0].ReceivedAt >= std::chrono::milliseconds(1000));
}

// An immediate message is placed by the display at once; the acknowledgement reports when, and
// the stored slot holds that day and time.
void SendTest::immediateMessageTakesTheDisplaysTime() {
  DisplaySimulator sim(Serial);
  QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
  sim.SetClock([] { return QDateTime(QDate(2024, 5, 3), QTime(14, 7, 9)); });  // a Friday
  TestConfig config;
  config.AddSimDisplay("Lobby", sim);
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}));
  MessageRecord message = TestMessage("NOW");
  message.Immediate = true;

  transactions.SendAndWait(message, 6, SendMode::Store, false);

  QCOMPARE(reporter.changed.size(), 1);
  QCOMPARE(reporter.changed[0].DayCode, QByteArray("Fri"));
  QCOMPARE(reporter.changed[0].NextTime, QTime(14, 7, 9));
  QCOMPARE(config.Store().ReadText("Lobby", "Time6"), QByteArray("Fri14:07:09"));
  QVERIFY(reporter.Only("ShowBusy").isEmpty());
}

// The serial reader cuts a reply that pauses longer than 101 ms into two packets, and each is
// judged on its own: neither half is an acknowledgement, so the send retries and fails.
void SendTest::splitAcknowledgementIsNoAcknowledgement() {
  DisplaySimulator sim(Serial);
  QVERIFY(sim.OpenPty());
  Behaviour behaviour;
  behaviour.SplitReply = true;
  behaviour.SplitPauseMs = 300;
  sim.SetBehaviour(behaviour);
  TestConfig config;
  config.AddSimDisplay("Hall", sim);
  config.SetGlobal("Repeat", "1");
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Hall"}));

  const auto outcomes = transactions.SendAndWait(TestMessage("HELLO"), 2, SendMode::Store, true);

  QCOMPARE(outcomes[0].Outcome, SendOutcome::NotResponding);
  QCOMPARE(FramesOf(sim, Kind::CommandHeader).size(), 2);
  QVERIFY(!config.Store().HasKey("Hall", "Message2"));
}

// The e-mail relay writes slot 0 with operation 1 and takes it off with operation 0; the store
// has no slot 0, so neither touches the display's section (NofMessages included).
void SendTest::relaySlotZeroIsNeverStored() {
  DisplaySimulator sim(Serial);
  QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
  TestConfig config;
  config.AddSimDisplay("Lobby", sim);
  config.Store().WriteText("Lobby", "NofMessages", "2");
  const QByteArray before = config.Store().Snapshot().Serialize();
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}));

  transactions.SendAndWait(TestMessage("MAIL"), 0, SendMode::WithoutStoring, true);
  transactions.SendAndWait(TestMessage("MAIL"), 0, SendMode::RemoveAndDelete, false);

  const auto headers = FramesOf(sim, Kind::CommandHeader);
  QCOMPARE(headers.size(), 2);
  QCOMPARE(headers[0].Bytes, BuildCommandHeader({0xA3, 0xF1}, 0, 1));
  QCOMPARE(headers[1].Bytes, BuildCommandHeader({0xA3, 0xF1}, 0, 0));
  QCOMPARE(FramesOf(sim, Kind::Record).size(), 1);
  QVERIFY(sim.SlotRecord(0).isEmpty());
  QCOMPARE(config.Store().Snapshot().Serialize(), before);
}

void SendTest::emptyTextSendsNothing() {
  DisplaySimulator sim(Serial);
  QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
  TestConfig config;
  config.AddSimDisplay("Lobby", sim);
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}));

  QVERIFY(transactions.SendAndWait(TestMessage(""), 1, SendMode::Store, true).isEmpty());
  QVERIFY(transactions.SendAndWait(TestMessage(""), 0, SendMode::WithoutStoring, true).isEmpty());
  QTest::qWait(50);
  QVERIFY(sim.Frames().isEmpty());
  QCOMPARE(reporter.events, (QStringList{"Suspend", "Resume", "Suspend", "Resume"}));
}

PANNOTAR_EVENT_DEPTH_TEST_MAIN(SendTest)
#include "test_transactions_send.moc"
