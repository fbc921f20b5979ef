// pannotarctl talking to simulated displays: over loopback TCP and over a pty as the serial line,
// with the store in a temporary ddata.ini checked after every command.

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "config/config_store.h"
#include "config/message_store.h"
#include "lang/language_table.h"
#include "model/record_codec.h"
#include "sim/display_frames.h"
#include "sim/display_simulator.h"
#include "support_cli.h"

using namespace pannotar;
using namespace pannotar::clitest;

namespace {

// Serial used for every simulated display and registry row in these tests.
constexpr char Serial[] = "00001234";

// Loads the default language file from the binary folder and returns one entry. The checks then
// look for the same words on standard error.
QString LanguageText(const char* section, const char* key) {
  LanguageTable table;
  table.LoadFile(QStringLiteral(PANNOTAR_BIN_DIR "/default.lng"));
  return table.Str(section, key);
}

// Port 0 picks a free port. A second simulator on another loopback address can then reuse the
// first one's port, so one registry port serves both.
bool Listen(DisplaySimulator& display, const char* address, quint16 port = 0) {
  return display.ListenTcp(QHostAddress(QString::fromLatin1(address)), port);
}

// A line-mode message with the given number of rows, each with time 3 and mode First. For example,
// Lines("OLD", 1, 09:00) is one row due at 09:00.
MessageRecord Lines(const QByteArray& text, int rows, QTime next) {
  MessageRecord m;
  m.Text = text;
  m.NextTime = next;
  m.LineTimes = QList<int>(rows, 3);
  m.LineModes = QList<LineMode>(rows, LineMode::First);
  return m;
}

// Encodes a record with the built-in day names, giving the bytes the simulator keeps for a slot.
QByteArray Record(const MessageRecord& m) {
  return BuildMessageRecord(m, BuiltInDayNames());
}

// Counts the command headers the simulator received: one per attempt, or one per slot in a clear.
int HeaderCount(const DisplaySimulator& display) {
  int headers = 0;
  for (const ReceivedFrame& frame : display.Frames())
    headers += frame.Kind == FrameKind::CommandHeader;
  return headers;
}

}  // namespace

// Each test gets a new config folder from init; the simulators are local to each test.
class CliTransactionsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { folder_ = std::make_unique<ConfigFolder>(); }
  void sendStoresWhereAcknowledged();
  void sendOverSerialAppliesOptionsToStoredSlot();
  void notRespondingLeavesStoreAlone();
  void busyDisplay();
  void removeDeletesSlot();
  void sendAllSendsFirstDisplaysSlots();
  void clearErasesDisplaysAndStore();
  void requestFillsStore();
  void utf8RoundTrip();
  void waitingOffCountsAsSent();
  void storeWriteFailureStopsTheSend_data();
  void storeWriteFailureStopsTheSend();
  void progressBarOnlyOnTerminal();
  void hostileDisplaysGetTheirOwnWords_data();
  void hostileDisplaysGetTheirOwnWords();
  void everyOperationLeavesAHistoryRow();
  void unusableHistoryLeavesTheSendAlone();

 private:
  std::unique_ptr<ConfigFolder> folder_;
};

void CliTransactionsTest::sendStoresWhereAcknowledged() {
  DisplaySimulator b(Serial);
  QVERIFY(Listen(b, "127.0.0.1"));
  // A listens nowhere: 127.0.0.3 on the same port is a closed loopback port.
  folder_->WriteRegistry({{"A", Serial, "127.0.0.3"}, {"B", Serial, "127.0.0.1"}}, b.TcpPort());

  // Named in the other order, served in registry order.
  const CliRun run = folder_->Run(
      {"send", "B,A", "4", "--text", "HELLO\nWORLD", "--time", "10:00:00", "--repeat", "3"});
  QVERIFY(run.Finished);
  // Exit 1 as soon as any display failed, even though B succeeded.
  QCOMPARE(run.ExitCode, 1);
  const QStringList lines = run.OutLines();
  QCOMPARE(lines.size(), 2);
  QVERIFY2(lines[0].startsWith(QStringLiteral("A: link failed: ")), qPrintable(lines[0]));
  // The link's reason must follow the prefix.
  QVERIFY(lines[0].size() > QStringLiteral("A: link failed: ").size());
  QCOMPARE(lines[1], QStringLiteral("B: acknowledged"));
  // Served side by side, the failures are named together at the end.
  QVERIFY2(run.Err.contains(LanguageText("Main", "failed") + "A"), qPrintable(run.Err));
  QVERIFY(!run.Err.contains(QChar(0x1b)));  // no progress bar into a pipe

  // The \n typed on the command line becomes \r\n between two rows due at 10:00, with repeat 3.
  MessageRecord expected = Lines("HELLO\r\nWORLD", 2, QTime(10, 0));
  expected.Repetition = 3;
  QCOMPARE(b.SlotRecord(4), Record(expected));
  const ConfigStore store(folder_->IniPath());
  // A failed, so no Message4 is written to its section.
  QVERIFY(!store.HasKey("A", "Message4"));
  const SlotLoad stored = LoadSlot(store, "B", 4, QTime::currentTime());
  QVERIFY(stored.TimeStored);
  QCOMPARE(stored.Record, expected);
}

void CliTransactionsTest::sendOverSerialAppliesOptionsToStoredSlot() {
  DisplaySimulator s(Serial);
  QVERIFY2(s.OpenPty(), qPrintable(s.ErrorString()));
  // \xFF separates rows in stored text; Message7 holds two rows.
  folder_->WriteRegistry({{"S", Serial, "",
                           "Message6=STORED\r\nSliding6=1\r\nSoft6=1\r\nTime6=Tue08:00:00\r\n"
                           "Period6=1::02:00\r\nBeep6=1\r\nImmidiate6=0\r\nPriority6=2\r\n"
                           "Repeat6=1\r\nMessage7=FIRST ROW\xFFSECOND\r\n"}},
                         8000);

  const CliRun run =
      folder_->Run({"--serial-device", s.SerialPath(), "send", "S", "6", "--repeat", "5"});
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList{"S: acknowledged"});

  MessageRecord expected;
  expected.Text = "STORED";
  // Sliding6 and Soft6 give LongText and SoftEnd. Time6=Tue08:00:00 splits into DayCode Tue and
  // 08:00, and Period6=1::02:00 into 1 day and 02:00. The stored repeat of 1 becomes 5.
  expected.LongText = expected.SoftEnd = true;
  expected.DayCode = "Tue";
  expected.NextTime = QTime(8, 0);
  expected.PeriodDays = 1;
  expected.PeriodTime = QTime(2, 0);
  expected.Beep = 1;
  expected.Priority = 2;
  expected.Repetition = 5;
  QCOMPARE(s.SlotRecord(6), Record(expected));
  // The store now holds the record as sent, with repeat 5.
  QCOMPARE(LoadSlot(ConfigStore(folder_->IniPath()), "S", 6, QTime::currentTime()).Record,
           expected);

  // A stored line-mode slot sent as a sliding text: its rows joined without separators, as the
  // editor joins them.
  const CliRun sliding =
      folder_->Run({"--serial-device", s.SerialPath(), "send", "S", "7", "--sliding"});
  QCOMPARE(sliding.ExitCode, 0);
  // The rows FIRST ROW and SECOND are joined with nothing between them.
  QCOMPARE(s.SlotMessage(7)->Text, QByteArray("FIRST ROWSECOND"));
  QVERIFY(s.SlotMessage(7)->LongText);
}

void CliTransactionsTest::notRespondingLeavesStoreAlone() {
  DisplaySimulator s(Serial);
  QVERIFY(s.OpenPty());
  Behaviour silent;
  silent.NoAcknowledge = true;
  s.SetBehaviour(silent);
  folder_->WriteRegistry({{"S", Serial, "", "Message3=KEEP\r\n"}}, 8000);
  const QByteArray before = folder_->ReadIni();

  const CliRun send =
      folder_->Run({"--serial-device", s.SerialPath(), "send", "S", "2", "--text", "X"});
  QCOMPARE(send.ExitCode, 1);
  QCOMPARE(send.OutLines(), QStringList{"S: not responding"});
  QVERIFY(send.Err.contains(LanguageText("Dialogs", "notresponding").trimmed()));
  QCOMPARE(HeaderCount(s), 2);  // Repeat = 1: two attempts

  // A whole turn stops at its first unacknowledged slot and keeps the display's section.
  s.ClearFrames();
  const CliRun clear = folder_->Run({"--serial-device", s.SerialPath(), "clear", "S"});
  QCOMPARE(clear.ExitCode, 1);
  QCOMPARE(clear.OutLines(), QStringList{"S: not responding"});
  // The clear begins at slot 1 and stops there, so only that slot's two attempts reach the
  // display.
  QVERIFY(clear.Err.contains(QStringLiteral("S: stopped at slot 1")));
  QCOMPARE(HeaderCount(s), 2);
  // Message3 stays in the file, since neither command got an acknowledgement.
  QCOMPARE(folder_->ReadIni(), before);
}

// A busy display gets its own outcome word, and nothing is stored.
void CliTransactionsTest::busyDisplay() {
  DisplaySimulator b(Serial);
  QVERIFY(Listen(b, "127.0.0.1"));
  Behaviour busy;
  busy.Busy = true;
  b.SetBehaviour(busy);
  folder_->WriteRegistry({{"B", Serial, "127.0.0.1"}}, b.TcpPort());
  const QByteArray before = folder_->ReadIni();

  const CliRun run = folder_->Run({"send", "B", "1", "--text", "X"});
  QCOMPARE(run.ExitCode, 1);
  QCOMPARE(run.OutLines(), QStringList{"B: busy"});
  QCOMPARE(folder_->ReadIni(), before);
}

// Slot 5 on A is on the display and in the store, to show that remove touches slot 4 alone.
void CliTransactionsTest::removeDeletesSlot() {
  DisplaySimulator a(Serial), b(Serial);
  QVERIFY(Listen(a, "127.0.0.1"));
  QVERIFY(Listen(b, "127.0.0.2", a.TcpPort()));
  const QByteArray record = Record(Lines("OLD", 1, QTime(9, 0)));
  QVERIFY(a.SetSlotRecord(4, record) && b.SetSlotRecord(4, record));
  QVERIFY(a.SetSlotRecord(5, record));
  folder_->WriteRegistry({{"A", Serial, "127.0.0.1", "Message4=OLD\r\nMessage5=OLD\r\n"},
                          {"B", Serial, "127.0.0.2", "Message4=OLD\r\n"}},
                         a.TcpPort());

  const CliRun run = folder_->Run({"remove", "A,B", "4"});
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList({"A: acknowledged", "B: acknowledged"}));
  QVERIFY(a.SlotRecord(4).isEmpty() && b.SlotRecord(4).isEmpty());
  QCOMPARE(a.SlotRecord(5), record);
  const ConfigStore store(folder_->IniPath());
  QVERIFY(!store.HasKey("A", "Message4") && !store.HasKey("B", "Message4"));
  QVERIFY(store.HasKey("A", "Message5"));
}

// send-all takes the stored slots of the first display in registry order (A) and sends them to
// every named display. B's own Message9 goes nowhere.
void CliTransactionsTest::sendAllSendsFirstDisplaysSlots() {
  DisplaySimulator a(Serial), b(Serial);
  QVERIFY(Listen(a, "127.0.0.1"));
  QVERIFY(Listen(b, "127.0.0.2", a.TcpPort()));
  folder_->WriteRegistry({{"A", Serial, "127.0.0.1",
                           "Message2=TWO\r\nTime2=xxx12:00:00\r\n"
                           "Message5=FIVE\xFFLINES\r\nTime5=xxx13:00:00\r\nRepeat5=4\r\n"},
                          {"B", Serial, "127.0.0.2", "Message9=NOT SENT\r\n"}},
                         a.TcpPort());
  const QByteArray before = folder_->ReadIni();

  const CliRun run = folder_->Run({"send-all", "B,A"});
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList({"A: acknowledged", "B: acknowledged"}));

  MessageRecord five = Lines("FIVE\r\nLINES", 2, QTime(13, 0));
  five.Repetition = 4;
  for (const DisplaySimulator* display : {&a, &b}) {
    // Only slots 2 and 5 reach each display.
    QCOMPARE(display->StoredSlotCount(), 2);
    QCOMPARE(display->SlotRecord(2), Record(Lines("TWO", 1, QTime(12, 0))));
    QCOMPARE(display->SlotRecord(5), Record(five));
  }
  QCOMPARE(folder_->ReadIni(), before);  // send all stores nothing
}

void CliTransactionsTest::clearErasesDisplaysAndStore() {
  DisplaySimulator a(Serial), b(Serial);
  QVERIFY(Listen(a, "127.0.0.1"));
  QVERIFY(Listen(b, "127.0.0.2", a.TcpPort()));
  const QByteArray record = Record(Lines("OLD", 1, QTime(9, 0)));
  QVERIFY(a.SetSlotRecord(1, record) && a.SetSlotRecord(31, record) && b.SetSlotRecord(7, record));
  folder_->WriteRegistry(
      {{"A", Serial, "127.0.0.1", "Message1=OLD\r\nMessage31=OLD\r\nNofMessages=2\r\n"},
       {"B", Serial, "127.0.0.2", "Message7=OLD\r\n"}},
      a.TcpPort());

  const CliRun run = folder_->Run({"clear", "A,B"});
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList({"A: acknowledged", "B: acknowledged"}));
  QCOMPARE(a.StoredSlotCount(), 0);
  QCOMPARE(b.StoredSlotCount(), 0);
  // 31 headers on A, one for each slot from 1 to 31.
  QCOMPARE(HeaderCount(a), 31);
  const ConfigStore store(folder_->IniPath());
  QVERIFY(!store.HasKey("A", "Message1") && !store.HasKey("A", "Message31"));
  QVERIFY(!store.HasKey("B", "Message7"));
  // The section itself stays: its serial is kept, and NofMessages drops from 2 to 0.
  QCOMPARE(store.ReadText("A", "serial"), QByteArray(Serial));
  QCOMPARE(store.ReadInteger("A", "NofMessages", -1), 0);
}

void CliTransactionsTest::requestFillsStore() {
  DisplaySimulator a(Serial);
  QVERIFY(Listen(a, "127.0.0.1"));
  MessageRecord sliding;
  sliding.Text = "SLIDING BY";
  sliding.LongText = true;
  sliding.NextTime = QTime(6, 30);
  sliding.Priority = 2;
  QVERIFY(a.SetSlotRecord(3, Record(Lines("THREE", 1, QTime(8, 0)))));
  QVERIFY(a.SetSlotRecord(7, Record(sliding)));
  folder_->WriteRegistry({{"A", Serial, "127.0.0.1", "Message1=NOT ON THE DISPLAY\r\n"}},
                         a.TcpPort());

  const CliRun run = folder_->Run({"request", "A"});
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList{"A: received 2 messages"});

  const ConfigStore store(folder_->IniPath());
  QVERIFY(!store.HasKey("A", "Message1"));  // over TCP the answer is the display's whole set
  for (int slot : {3, 7}) {
    const SlotLoad stored = LoadSlot(store, "A", slot, QTime::currentTime());
    QVERIFY(stored.TimeStored);
    // The stored record, encoded again, must equal the simulator's bytes for line-mode slot 3 and
    // sliding slot 7.
    QCOMPARE(Record(stored.Record), a.SlotRecord(slot));
  }
}

void CliTransactionsTest::utf8RoundTrip() {
  DisplaySimulator c(Serial);
  QVERIFY(Listen(c, "127.0.0.1"));
  // A display name outside ASCII, followed through the command line, the file and the output.
  folder_->WriteRegistry({{QStringLiteral("Čítárna"), Serial, "127.0.0.1"}}, c.TcpPort());

  const CliRun run = folder_->Run({QStringLiteral("send"), QStringLiteral("Čítárna"), "1", "--text",
                                   QStringLiteral("Čas: řeřicha ŽŠ")});
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList{QStringLiteral("Čítárna: acknowledged")});

  // The file holds code page 1250; the letters the displays lack went out (and were stored) as
  // plain letters, the others as their 1250 bytes.
  const QByteArray ini = folder_->ReadIni();
  QVERIFY(ini.contains("[\xC8\xEDt\xE1rna]"));
  QVERIFY(
      ini.contains("Message1=Cas: \xF8"
                   "e\xF8icha ZS\r\n"));

  const CliRun show =
      folder_->Run({QStringLiteral("show"), QStringLiteral("Čítárna"), "1", "--json"});
  QCOMPARE(show.ExitCode, 0);
  // show decodes the stored bytes: ř comes back, while Č, Ž and Š stay as the plain letters that
  // were stored.
  QCOMPARE(QJsonDocument::fromJson(show.Out.toUtf8()).object().value("Text").toString(),
           QStringLiteral("Cas: řeřicha ZS"));
}

void CliTransactionsTest::waitingOffCountsAsSent() {
  DisplaySimulator s(Serial);
  QVERIFY(s.OpenPty());
  Behaviour silent;
  silent.NoAcknowledge = true;
  s.SetBehaviour(silent);
  folder_->WriteRegistry({{"S", Serial, ""}}, 8000, 0);  // Repeat = 0: do not wait

  const CliRun run = folder_->Run(
      {"--serial-device", s.SerialPath(), "--verbose", "send", "S", "2", "--text", "X"});
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList{"S: sent, not verified"});
  QVERIFY2(run.Err.contains(QStringLiteral("Com")), qPrintable(run.Err));  // status texts
  // A single header: with no waiting there is no second attempt.
  QCOMPARE(HeaderCount(s), 1);
  // The slot is stored even though it was not verified.
  QVERIFY(ConfigStore(folder_->IniPath()).HasKey("S", "Message2"));
}

void CliTransactionsTest::storeWriteFailureStopsTheSend_data() {
  QTest::addColumn<QString>("parallel");
  QTest::addColumn<QStringList>("lines");
  // One after the other, B is never reached; side by side, B already took the message when A's
  // write failed, and its own write fails as well: neither is claimed to be stored.
  QTest::newRow("one at a time") << "1"
                                 << QStringList{"A: acknowledged, store not written",
                                                "B: not served"};
  QTest::newRow("side by side") << "2"
                                << QStringList{"A: acknowledged, store not written",
                                               "B: acknowledged, store not written"};
}

void CliTransactionsTest::storeWriteFailureStopsTheSend() {
  QFETCH(QString, parallel);
  QFETCH(QStringList, lines);
  DisplaySimulator a(Serial), b(Serial);
  QVERIFY(Listen(a, "127.0.0.1"));
  QVERIFY(Listen(b, "127.0.0.2", a.TcpPort()));
  folder_->WriteRegistry({{"A", Serial, "127.0.0.1"}, {"B", Serial, "127.0.0.2"}}, a.TcpPort());
  const QByteArray before = folder_->ReadIni();

  RunOptions full;
  full.FileSizeLimit = before.size() + 8;  // no room for a stored message
  // The same two displays are served one after the other or side by side, through --parallel.
  const CliRun run =
      folder_->Run({"send", "A,B", "1", "--text", "HELLO", "--parallel", parallel}, full);
  QCOMPARE(run.ExitCode, 1);
  QCOMPARE(run.OutLines(), lines);
  QVERIFY2(run.Err.contains(QStringLiteral("Unable to write to")), qPrintable(run.Err));
  QVERIFY(!a.SlotRecord(1).isEmpty());
  // B has received frames unless its line says it was not served.
  QCOMPARE(b.Frames().isEmpty(), lines.last().endsWith(QLatin1String("not served")));
  // The file is unchanged in both cases, since neither write fit under the limit.
  QCOMPARE(folder_->ReadIni(), before);
}

void CliTransactionsTest::progressBarOnlyOnTerminal() {
  DisplaySimulator b(Serial);
  QVERIFY(Listen(b, "127.0.0.1"));
  folder_->WriteRegistry({{"B", Serial, "127.0.0.1"}}, b.TcpPort());

  RunOptions terminal;
  terminal.StderrTerminal = true;
  const CliRun run = folder_->Run({"send", "B", "1", "--text", "HELLO"}, terminal);
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList{"B: acknowledged"});  // results stay clean
  // Each redraw starts with a carriage return and ESC[K, which clears the line, before the bar.
  QVERIFY2(run.Err.contains(QStringLiteral("\r\x1b[K[")), qPrintable(run.Err));
  // The bar names the slot and the display, e.g. slot 1 to B.
  QVERIFY(run.Err.contains(LanguageText("Main", "sending") + QStringLiteral(" 1 -> B")));
  QVERIFY(run.Err.endsWith(QStringLiteral("\r\x1b[K")));  // the bar is gone at the end
}

void CliTransactionsTest::hostileDisplaysGetTheirOwnWords_data() {
  QTest::addColumn<QStringList>("command");
  QTest::addColumn<bool>("closeAtOnce");  // else: answer any request with 10,000 records
  QTest::addColumn<QString>("result");
  QTest::addColumn<QString>("message");  // language text on standard error
  // A peer that aborts each connection is a failed link, for send and for request alike.
  QTest::newRow("send, closed at once") << QStringList{"send", "A", "2", "--text", "X"} << true
                                        << "A: link failed: " << LanguageText("Dialogs", "netbusy");
  QTest::newRow("request, closed at once")
      << QStringList{"request", "A"} << true
      << "A: link failed: " << LanguageText("Dialogs", "netbusy");
  // A peer that floods a request is a bad answer, reported with the language file's message text.
  QTest::newRow("request, 10,000 records") << QStringList{"request", "A"} << false
                                           << "A: bad answer" << LanguageText("Messages", "msg09");
}

// Operators act differently on a link that failed, a display that is silent and an answer that
// is broken; each of these peers gets its own words, and the store stays as it was.
void CliTransactionsTest::hostileDisplaysGetTheirOwnWords() {
  QFETCH(QStringList, command);
  QFETCH(bool, closeAtOnce);
  QFETCH(QString, result);
  QFETCH(QString, message);
  // 10,000 record replies cycling through slots 1 to 31, then an end frame. For example, n = 31
  // gives slot 1 again.
  QByteArray answer;
  for (int n = 0; n < 10000; ++n)
    answer += BuildRecordReply({0x12, 0x34}, quint8(n % 31 + 1), 2,
                               Record(Lines("FLOOD", 1, QTime(8, 0))));
  answer += BuildEndFrame({0x12, 0x34}, 0);
  QTcpServer peer;
  QVERIFY(peer.listen(QHostAddress::LocalHost, 0));
  // Each connection is either aborted at once or, once at least 6 bytes have arrived, answered a
  // single time with the whole flood.
  connect(&peer, &QTcpServer::newConnection, this, [&] {
    while (QTcpSocket* socket = peer.nextPendingConnection()) {
      connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      if (closeAtOnce) {
        socket->abort();
        continue;
      }
      connect(socket, &QTcpSocket::readyRead, socket, [socket, &answer] {
        // The answered property stops later reads on the same socket from sending the flood again.
        if (socket->property("answered").toBool() || socket->bytesAvailable() < 6) return;
        socket->setProperty("answered", true);
        socket->write(answer);
      });
    }
  });
  // Message5=KEEP is in the file, so the comparison would catch any wipe of the section.
  folder_->WriteRegistry({{"A", Serial, "127.0.0.1", "Message5=KEEP\r\n"}}, peer.serverPort());
  const QByteArray before = folder_->ReadIni();

  const CliRun run = folder_->Run(command);
  QCOMPARE(run.ExitCode, 1);
  QCOMPARE(run.OutLines().size(), 1);
  QVERIFY2(run.OutLines()[0].startsWith(result), qPrintable(run.Out));
  if (result.endsWith(QStringLiteral(": ")))
    QVERIFY(run.OutLines()[0].size() > result.size());  // the link's reason follows
  QVERIFY2(run.Err.contains(message), qPrintable(run.Err));
  // None of these peers may be reported as a silent display.
  QVERIFY(!run.Err.contains(LanguageText("Dialogs", "notresponding").trimmed()));
  QCOMPARE(folder_->ReadIni(), before);
}

// Each command that reached a display is one row of the history, in the command line's words,
// whatever became of it.
void CliTransactionsTest::everyOperationLeavesAHistoryRow() {
  DisplaySimulator b(Serial);
  QVERIFY(Listen(b, "127.0.0.1"));
  folder_->WriteRegistry({{"A", Serial, "127.0.0.3"}, {"B", Serial, "127.0.0.1"}}, b.TcpPort());
  // A fails on the closed port and B acknowledges. The run exits 1 but is still recorded.
  QCOMPARE(folder_->Run({"send", "A,B", "4", "--text", "HELLO\nWORLD"}).ExitCode, 1);
  QCOMPARE(folder_->Run({"remove", "B", "4"}).ExitCode, 0);
  QCOMPARE(folder_->Run({"request", "B"}).ExitCode, 0);

  const CliRun history = folder_->Run({"history", "--json"});
  QCOMPARE(history.ExitCode, 0);
  const QJsonArray rows = QJsonDocument::fromJson(history.Out.toUtf8()).array();
  // Newest first: readback, then remove, then send.
  QCOMPARE(rows.size(), 3);
  const auto row = [&](int i) { return rows[i].toObject(); };
  const QJsonObject B{{"name", "B"}, {"outcome", "acknowledged"}};
  for (int i = 0; i < 3; ++i) QCOMPARE(row(i)["actor"].toString(), QStringLiteral("cli"));
  // request is recorded as readback. B's slot 4 was removed just before, so 0 messages come back.
  QCOMPARE(row(0)["operation"].toString(), QStringLiteral("readback"));
  QCOMPARE(row(0)["displays"].toArray(),
           (QJsonArray{QJsonObject{{"name", "B"}, {"outcome", "received 0 messages"}}}));
  QCOMPARE(row(1)["operation"].toString(), QStringLiteral("remove"));
  QCOMPARE(row(1)["slot"].toInt(), 4);
  QCOMPARE(row(1)["displays"].toArray(), QJsonArray{B});
  QCOMPARE(row(2)["operation"].toString(), QStringLiteral("send"));
  QCOMPARE(row(2)["slot"].toInt(), 4);
  // The text is kept as typed, with \n rather than the \r\n sent.
  QCOMPARE(row(2)["text"].toString(), QStringLiteral("HELLO\nWORLD"));
  const QJsonArray sent = row(2)["displays"].toArray();
  QCOMPARE(sent.size(), 2);
  // Displays appear in registry order, A first, with A's link failure reason after the prefix.
  QVERIFY(sent[0].toObject()["outcome"].toString().startsWith(QStringLiteral("link failed: ")));
  QCOMPARE(sent[1].toObject(), B);
}

// A history that cannot take the row is reported; the send and its stored slot stand.
void CliTransactionsTest::unusableHistoryLeavesTheSendAlone() {
  DisplaySimulator b(Serial);
  QVERIFY(Listen(b, "127.0.0.1"));
  folder_->WriteRegistry({{"B", Serial, "127.0.0.1"}}, b.TcpPort());
  // A directory in place of the history database makes the history unusable without touching the
  // ini file.
  QVERIFY(QDir(folder_->Dir()).mkdir(QStringLiteral("history.sqlite")));
  const CliRun run = folder_->Run({"send", "B", "2", "--text", "STILL SENT"});
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList{"B: acknowledged"});
  QVERIFY2(run.Err.contains(QStringLiteral("warning: ")) && run.Err.contains("history.sqlite"),
           qPrintable(run.Err));
  // The slot is stored even though the history row could not be written.
  QVERIFY(ConfigStore(folder_->IniPath()).HasKey("B", "Message2"));
}

QTEST_GUILESS_MAIN(CliTransactionsTest)
#include "test_cli_transactions.moc"
