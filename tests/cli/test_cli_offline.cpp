// pannotarctl commands that contact no display, and every refusal that must happen before a display
// is contacted. The refusals run against a simulated display that would accept anything, so that a
// refusal that leaks shows up in its frame log.

#include <QDir>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "lang/language_table.h"
#include "model/codepage.h"
#include "model/record_codec.h"
#include "sim/display_simulator.h"
#include "support_cli.h"

using namespace pannotar;
using namespace pannotar::clitest;

// This registration lets MessageRecord serve as a QTest data column in
// encodeMatchesTheRecord_data.
Q_DECLARE_METATYPE(pannotar::MessageRecord)

namespace {

// Slot 3 of Lobby exercises every key of the store; slot 9 holds a time that cannot be read.
const QByteArray LobbySlots =
    "Message3=\xFEHELLO\xFFWORLD \xC8\xE8\r\n"
    "Lines3=FN?F\r\n"
    "Sliding3=0\r\n"
    "Time3=Wed08:15:30\r\n"
    "Period3=2::01:45\r\n"
    "Beep3=2\r\n"
    "Immidiate3=1\r\n"
    "Priority3=0\r\n"
    "Repeat3=7\r\n"
    "Message5=\r\n"
    "Message9=BROKEN\r\n"
    "Time9=xxx99:99:99\r\n";

// Reads the no-message text from the default.lng beside the built program. The expected slot lines
// then follow that file and not a fixed string.
QString NoMessageText() {
  LanguageTable table;
  table.LoadFile(QStringLiteral(PANNOTAR_BIN_DIR "/default.lng"));
  return table.Str("Main", "Nomessage");
}

// Builds a record with only the text and next time set. Each other field keeps MessageRecord's
// default, which the rows then overwrite as needed.
MessageRecord Message(const QByteArray& text, QTime next) {
  MessageRecord m;
  m.Text = text;
  m.NextTime = next;
  return m;
}

}  // namespace

class CliOfflineTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void help();
  void displaysPlainAndJson();
  void slotsListsAllThirtyOne();
  void showGivesEveryField();
  void encodeMatchesTheRecord_data();
  void encodeMatchesTheRecord();
  void dayNamesComeFromLanguageFile();
  void refusedBeforeAnythingIsSent_data();
  void refusedBeforeAnythingIsSent();
  void unreadableConfiguration();
  void controlBytesArePrintedEscaped();
  void registryBeyondTheLimitIsAnnounced();

 private:
  // Recreated by init before every test function, so a test that rewrites ddata.ini never affects
  // the next one.
  std::unique_ptr<ConfigFolder> folder_;
};

// The registry holds a serial display (Gate, empty address), a display whose name needs code page
// 1250 (Čítárna), and Lobby with the slots above.
void CliOfflineTest::init() {
  folder_ = std::make_unique<ConfigFolder>();
  // Lobby sits on the simulator's loopback port (see refusedBeforeAnythingIsSent); the port
  // does not matter to the other tests.
  folder_->WriteRegistry({{QStringLiteral("Gate"), "0000ABCD", ""},
                          {QStringLiteral("Čítárna"), "00001234", "127.0.0.2"},
                          {QStringLiteral("Lobby"), "00001234", "127.0.0.1", LobbySlots}},
                         8000);
}

// No --config-dir is given: help must work without any configuration and write nothing to standard
// error.
void CliOfflineTest::help() {
  const CliRun run = RunCli({QStringLiteral("--help")});
  QCOMPARE(run.ExitCode, 0);
  QVERIFY(run.Out.startsWith(QStringLiteral("Usage: pannotarctl")));
  QVERIFY(run.Out.contains(QStringLiteral("--line-modes")));
  QCOMPARE(run.Err, QString());
}

// Each plain line is name, serial and address split by tabs. Gate's line therefore ends in a tab,
// because its address is empty.
void CliOfflineTest::displaysPlainAndJson() {
  const CliRun plain = folder_->Run({QStringLiteral("displays")});
  QCOMPARE(plain.ExitCode, 0);
  // Čítárna must come back as the same characters after being stored in code page 1250 and printed
  // as UTF-8.
  QCOMPARE(plain.OutLines(), QStringList({QStringLiteral("Gate\t0000ABCD\t"),
                                          QStringLiteral("Čítárna\t00001234\t127.0.0.2"),
                                          QStringLiteral("Lobby\t00001234\t127.0.0.1")}));

  const CliRun json = folder_->Run({QStringLiteral("displays"), QStringLiteral("--json")});
  QCOMPARE(json.ExitCode, 0);
  const QJsonArray expected{
      QJsonObject{{"name", "Gate"}, {"serial", "0000ABCD"}, {"ip", ""}},
      QJsonObject{{"name", QStringLiteral("Čítárna")}, {"serial", "00001234"}, {"ip", "127.0.0.2"}},
      QJsonObject{{"name", "Lobby"}, {"serial", "00001234"}, {"ip", "127.0.0.1"}}};
  QCOMPARE(QJsonDocument::fromJson(json.Out.toUtf8()).array(), expected);
}

// A list always has 31 lines, "N text", one per slot, whether the slot is stored or not.
void CliOfflineTest::slotsListsAllThirtyOne() {
  const CliRun run = folder_->Run({QStringLiteral("slots"), QStringLiteral("Lobby")});
  QCOMPARE(run.ExitCode, 0);
  const QStringList lines = run.OutLines();
  QCOMPARE(lines.size(), 31);
  // Slot 1 has no Message key and shows the language file's placeholder. Slot 5 has an empty
  // Message5= and shows nothing after "5 ".
  QCOMPARE(lines[0], QStringLiteral("1 ") + NoMessageText());
  // After "3 " comes the text's own leading space. The stored line break shows as a space here,
  // while show gives it as a real line break.
  QCOMPARE(lines[2], QStringLiteral("3  HELLO WORLD Čč"));
  QCOMPARE(lines[4], QStringLiteral("5 "));
  QCOMPARE(lines[30], QStringLiteral("31 ") + NoMessageText());

  // A registered display whose section holds nothing still has its 31 empty slots.
  const CliRun empty = folder_->Run({QStringLiteral("slots"), QStringLiteral("Gate")});
  QCOMPARE(empty.ExitCode, 0);
  QCOMPARE(empty.OutLines().size(), 31);
}

// The expected JSON is what show derives from the slot-3 keys of LobbySlots: Repeat3 becomes
// Repetition 7, Immidiate3 becomes Immediate, and a present Time3 makes TimeStored true.
void CliOfflineTest::showGivesEveryField() {
  const CliRun run = folder_->Run({QStringLiteral("show"), QStringLiteral("Lobby"),
                                   QStringLiteral("3"), QStringLiteral("--json")});
  QCOMPARE(run.ExitCode, 0);
  const QJsonObject expected{{"Text", QStringLiteral(" HELLO\r\nWORLD Čč")},
                             {"LongText", false},
                             {"SoftEnd", false},
                             {"LineTimes", QJsonArray{10, 3}},
                             {"LineModes", QJsonArray{1, 2}},
                             {"DayCode", "Wed"},
                             {"NextTime", "08:15:30"},
                             {"PeriodDays", 2},
                             {"PeriodTime", "01:45"},
                             {"Beep", 2},
                             {"Immediate", true},
                             {"Priority", 0},
                             {"Repetition", 7},
                             {"TimeStored", true}};
  QCOMPARE(QJsonDocument::fromJson(run.Out.toUtf8()).object(), expected);

  const CliRun plain =
      folder_->Run({QStringLiteral("show"), QStringLiteral("Lobby"), QStringLiteral("3")});
  QCOMPARE(plain.ExitCode, 0);
  // Plain output ends with the text under a "Text:" line, its line break printed as a newline.
  QVERIFY(plain.Out.endsWith(QStringLiteral("Text:\n HELLO\nWORLD Čč\n")));
  QVERIFY(plain.OutLines().contains(QStringLiteral("LineTimes: 10,3")));

  // Slot 4 has no keys at all: the defaults show as an empty text, one repetition and no stored
  // time.
  const CliRun unstored = folder_->Run({QStringLiteral("show"), QStringLiteral("Lobby"),
                                        QStringLiteral("4"), QStringLiteral("--json")});
  const QJsonObject empty = QJsonDocument::fromJson(unstored.Out.toUtf8()).object();
  QCOMPARE(empty.value("TimeStored"), QJsonValue(false));
  QCOMPARE(empty.value("Text"), QJsonValue(""));
  QCOMPARE(empty.value("Repetition"), QJsonValue(1));
}

// Each row pairs command-line options with the record they must encode to. The comparison goes
// through BuildMessageRecord, so the two must agree byte for byte.
void CliOfflineTest::encodeMatchesTheRecord_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<MessageRecord>("expected");

  // A typed \n becomes CR LF in the record's text.
  QTest::newRow("two typed lines") << QStringList{"--text", "HELLO\nWORLD", "--time", "14:30:00"}
                                   << Message("HELLO\r\nWORLD", QTime(14, 30));

  MessageRecord sliding = Message("GOOD MORNING", QTime(7, 5, 9));
  sliding.LongText = sliding.SoftEnd = true;
  sliding.DayCode = "Fri";
  sliding.PeriodDays = 2;
  sliding.PeriodTime = QTime(1, 15);
  sliding.Priority = 2;
  sliding.Beep = 2;
  sliding.Repetition = 9;
  // Day names are matched without regard to case ("fri" gives "Fri"), and --priority high stores
  // 2.
  QTest::newRow("sliding with every attribute")
      << QStringList{"--text",     "GOOD MORNING", "--sliding",     "--soft", "--day",    "fri",
                     "--time",     "07:05:09",     "--period-days", "2",      "--period", "01:15",
                     "--priority", "high",         "--sound",       "2",      "--repeat", "9"}
      << sliding;

  // Only two line times and one mode are given for three rows. The missing rows get time 3 and
  // mode First, mode "2" means Second, --day 3 gives "Wed", and low priority stores 0.
  MessageRecord partial = Message("ONE\r\nTWO\r\nTHREE", QTime(0, 0, 1));
  partial.LineTimes = {10, 22, 3};
  partial.LineModes = {LineMode::Second, LineMode::First, LineMode::First};
  partial.Immediate = true;
  partial.DayCode = "Wed";
  partial.Priority = 0;
  QTest::newRow("fewer line times and modes than rows")
      << QStringList{"--text",   "ONE\nTWO\nTHREE", "--line-times", "10,22", "--line-modes",
                     "2",        "--immediate",     "--day",        "3",     "--time",
                     "00:00:01", "--priority",      "low"}
      << partial;

  // "XXX" is stored as "xxx". Seven period days force the period time to 00:00. A row wrapped by
  // its length gets no CR LF inserted into the text.
  MessageRecord week = Message("ABCDEFGHIJ KLMNOPQRSTUVWXYZ", QTime(23, 59, 59));
  week.PeriodDays = 7;
  week.PeriodTime = QTime(0, 0);
  week.DayCode = "xxx";
  QTest::newRow("wrapped row, seven days force the period to 00:00")
      << QStringList{"--text",        "ABCDEFGHIJ KLMNOPQRSTUVWXYZ",
                     "--period-days", "7",
                     "--time",        "23:59:59",
                     "--day",         "XXX"}
      << week;

  // 220 characters with no breaks are accepted. The same eleven rows of 20 joined by breaks are
  // refused further down ("eleven rows with breaks exceed 230").
  QTest::newRow("eleven full rows")
      << QStringList{"--text", QString(220, QLatin1Char('W')), "--time", "12:00:00"}
      << Message(QByteArray(220, 'W'), QTime(12, 0));

  // 241 characters is the sliding maximum; the "sliding 242" row below is refused.
  MessageRecord longest = Message(QByteArray(241, 'L'), QTime(12, 0));
  longest.LongText = true;
  QTest::newRow("longest sliding text")
      << QStringList{"--text", QString(241, QLatin1Char('L')), "--sliding", "--time", "12:00:00"}
      << longest;

  // The record carries what `send` puts on the line: the eight Central European letters as
  // plain letters, every other letter of code page 1250 as its byte.
  QTest::newRow("central european letters")
      << QStringList{"--text", QStringLiteral("ČŠŽ čšž ř"), "--time", "12:00:00"}
      << Message("CSZ csz \xF8", QTime(12, 0));
}

// Success means an empty standard error and exactly the record's hex, lowercase from toHex,
// followed by one newline.
void CliOfflineTest::encodeMatchesTheRecord() {
  QFETCH(QStringList, options);
  QFETCH(MessageRecord, expected);
  const CliRun run = folder_->Run(QStringList{QStringLiteral("encode")} + options);
  QCOMPARE(run.Err, QString());
  QCOMPARE(run.ExitCode, 0);
  // The folder from init names no Language, so the built-in day names are the ones to expect.
  const QByteArray record = BuildMessageRecord(expected, BuiltInDayNames());
  QCOMPARE(record.size(), MessageRecordSize);
  QCOMPARE(run.Out, QString::fromLatin1(record.toHex()) + QLatin1Char('\n'));
}

// WriteIni replaces the whole file. encode needs no registered display, only the Language key.
void CliOfflineTest::dayNamesComeFromLanguageFile() {
  // A relative Global/Language is found beside the program.
  folder_->WriteIni("[Global]\r\nLanguage=deutsch.lng\r\n");
  const QByteArray before = folder_->ReadIni();
  const DayNames german = {"Mon", "Die", "Mit", "Don", "Fre", "Sam", "Son"};

  MessageRecord expected = Message("X", QTime(12, 0));
  expected.DayCode = "Mit";
  const CliRun byName =
      folder_->Run({"encode", "--text", "X", "--time", "12:00:00", "--day", "mIT"});
  QCOMPARE(byName.ExitCode, 0);
  QCOMPARE(byName.Out.trimmed(), QString::fromLatin1(BuildMessageRecord(expected, german).toHex()));
  // Hex characters 6 and 7 are the record's fourth byte.
  QCOMPARE(byName.Out.mid(6, 2), QStringLiteral("03"));  // the day byte

  // An English day name is refused once a language file is in use, and the error lists the names
  // that are accepted.
  const CliRun english = folder_->Run({"encode", "--text", "X", "--day", "Wed"});
  QCOMPARE(english.ExitCode, 2);
  QVERIFY2(english.Err.contains(QStringLiteral("Mon/Die/Mit/Don/Fre/Sam/Son")),
           qPrintable(english.Err));
  QCOMPARE(folder_->ReadIni(), before);  // the resolved path is not written back
}

// Every row must be refused with exit 2 and one stderr line containing the reason. The refusal has
// to come before any frame reaches the simulator and before ddata.ini changes.
void CliOfflineTest::refusedBeforeAnythingIsSent_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("reason");

  const QStringList send{"send", "Lobby", "1"};
  const QString lineOf20(20, QLatin1Char('A'));
  QStringList elevenRows;
  for (int i = 0; i < 11; ++i) elevenRows << lineOf20;

  QTest::newRow("twelve rows") << send +
                                      QStringList{"--text", "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"}
                               << "11 rows";
  QTest::newRow("eleven rows with breaks exceed 230")
      << send + QStringList{"--text", elevenRows.join('\n')} << "230 characters";
  QTest::newRow("sliding 242") << send + QStringList{"--sliding", "--text", QString(242, 'A')}
                               << "241";
  QTest::newRow("soft 222") << send +
                                   QStringList{"--sliding", "--soft", "--text", QString(222, 'A')}
                            << "221";
  QTest::newRow("soft without sliding") << send + QStringList{"--soft", "--text", "A"} << "--soft";
  QTest::newRow("line break in sliding")
      << send + QStringList{"--sliding", "--text", "A\nB"} << "line breaks";
  QTest::newRow("sliding and lines")
      << send + QStringList{"--sliding", "--lines", "--text", "A"} << "--lines";
  QTest::newRow("line time 0") << send + QStringList{"--text", "A", "--line-times", "0"}
                               << "--line-times";
  QTest::newRow("line time 60") << send + QStringList{"--text", "A", "--line-times", "60"}
                                << "--line-times";
  QTest::newRow("more line times than rows")
      << send + QStringList{"--text", "A\nB", "--line-times", "3,3,3"} << "--line-times";
  QTest::newRow("empty line time entry")
      << send + QStringList{"--text", "A\nB", "--line-times", "3,"} << "--line-times";
  QTest::newRow("line mode 3") << send + QStringList{"--text", "A", "--line-modes", "3"}
                               << "--line-modes";
  QTest::newRow("more line modes than rows")
      << send + QStringList{"--text", "A", "--line-modes", "1,2"} << "--line-modes";
  QTest::newRow("line times of a sliding text")
      << send + QStringList{"--sliding", "--text", "A", "--line-times", "3"} << "--line-times";
  QTest::newRow("unknown day") << send + QStringList{"--text", "A", "--day", "Funday"} << "--day";
  QTest::newRow("day 8") << send + QStringList{"--text", "A", "--day", "8"} << "--day";
  QTest::newRow("time 24:00:00") << send + QStringList{"--text", "A", "--time", "24:00:00"}
                                 << "--time";
  QTest::newRow("time without seconds")
      << send + QStringList{"--text", "A", "--time", "12:00"} << "--time";
  QTest::newRow("period 12:60") << send + QStringList{"--text", "A", "--period", "12:60"}
                                << "--period";
  QTest::newRow("period days 8") << send + QStringList{"--text", "A", "--period-days", "8"}
                                 << "--period-days";
  QTest::newRow("seven days with a period")
      << send + QStringList{"--text", "A", "--period-days", "7", "--period", "01:00"} << "--period";
  QTest::newRow("priority") << send + QStringList{"--text", "A", "--priority", "urgent"}
                            << "--priority";
  QTest::newRow("sound 3") << send + QStringList{"--text", "A", "--sound", "3"} << "--sound";
  QTest::newRow("repeat 0") << send + QStringList{"--text", "A", "--repeat", "0"} << "--repeat";
  QTest::newRow("repeat 10") << send + QStringList{"--text", "A", "--repeat", "10"} << "--repeat";
  QTest::newRow("not in code page 1250") << send + QStringList{"--text", "日本"} << "1250";
  QTest::newRow("control character") << send + QStringList{"--text", "A\tB"} << "control";
  QTest::newRow("the store's line separator")
      << send + QStringList{"--text", QStringLiteral("A\u02D9B")} << "dot above";
  QTest::newRow("empty text") << send + QStringList{"--text", ""} << "empty";
  // Without --text, send uses slot 1's stored message, and Lobby has none there.
  QTest::newRow("empty stored slot") << send << "empty";
  // Slot 9's Time9 cannot be read, and the error names that key.
  QTest::newRow("unreadable stored slot")
      << QStringList{"send", "Lobby", "9", "--text", "A"} << "Time9";
  QTest::newRow("slot 0") << QStringList{"send", "Lobby", "0", "--text", "A"} << "SLOT";
  // Slots run from 1 to 31, so 32 is out of range, as 0 is above.
  QTest::newRow("slot 32") << QStringList{"remove", "Lobby", "32"} << "SLOT";
  QTest::newRow("unknown display in the list")
      << QStringList{"send", "Lobby,Nobody", "1", "--text", "A"} << "unknown display: Nobody";
  QTest::newRow("empty name in the list") << QStringList{"clear", "Lobby,"} << "empty display";
  // request takes a single display, so the whole "Lobby,Gate" is looked up as one name.
  QTest::newRow("request of a list") << QStringList{"request", "Lobby,Gate"} << "unknown display";
  QTest::newRow("json on send") << send + QStringList{"--text", "A", "--json"} << "does not apply";
  QTest::newRow("text on remove") << QStringList{"remove", "Lobby", "1", "--text", "A"}
                                  << "does not apply";
  QTest::newRow("missing value") << send + QStringList{"--text"} << "needs a value";
  QTest::newRow("option twice") << send +
                                       QStringList{"--text", "A", "--repeat", "2", "--repeat", "3"}
                                << "twice";
  QTest::newRow("unknown option") << send + QStringList{"--text", "A", "--bogus"}
                                  << "unknown option --bogus";
  QTest::newRow("missing operand") << QStringList{"send", "Lobby", "--text", "A"} << "needs";
  QTest::newRow("extra operand") << QStringList{"clear", "Lobby", "Gate"} << "unexpected";
  // Gate's section holds no Message keys.
  QTest::newRow("send-all without stored messages")
      << QStringList{"send-all", "Gate,Lobby"} << "no stored messages";
  QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command";
  QTest::newRow("no command") << QStringList{} << "no command";
  QTest::newRow("show unreadable slot") << QStringList{"show", "Lobby", "9"} << "Time9";
}

// The registry is rewritten so that Lobby points at a live simulator that would accept any frame.
// A refusal that reaches the network then shows up as a recorded frame.
void CliOfflineTest::refusedBeforeAnythingIsSent() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, reason);

  // The simulator's serial matches Lobby's, so a leaked send would not fail on a serial mismatch
  // and pass unnoticed.
  DisplaySimulator display("00001234");
  // Port 0 lets the system choose a free port, which is then written as the registry's Port.
  QVERIFY2(display.ListenTcp(QHostAddress(QStringLiteral("127.0.0.1")), 0),
           qPrintable(display.ErrorString()));
  folder_->WriteRegistry({{QStringLiteral("Gate"), "0000ABCD", ""},
                          {QStringLiteral("Lobby"), "00001234", "127.0.0.1", LobbySlots}},
                         display.TcpPort());
  const QByteArray before = folder_->ReadIni();

  const CliRun run = folder_->Run(arguments);
  QVERIFY(run.Finished);
  QCOMPARE(run.ExitCode, 2);
  QCOMPARE(run.Out, QString());
  QCOMPARE(run.ErrLines().size(), 1);
  QVERIFY2(run.Err.startsWith(QStringLiteral("pannotarctl: ")), qPrintable(run.Err));
  // The match ignores case because reasons such as "SLOT" and "empty" are matched against the
  // tool's own wording.
  QVERIFY2(run.Err.contains(reason, Qt::CaseInsensitive), qPrintable(run.Err));
  QVERIFY(display.Frames().isEmpty());
  QCOMPARE(folder_->ReadIni(), before);
}

void CliOfflineTest::unreadableConfiguration() {
  QTemporaryDir dir;
  // A directory where ddata.ini should be makes the file exist yet unreadable.
  QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("ddata.ini")));
  const CliRun run =
      RunCli({QStringLiteral("--config-dir"), dir.path(), QStringLiteral("displays")});
  QCOMPARE(run.ExitCode, 2);
  QVERIFY2(run.Err.contains(QStringLiteral("cannot read")), qPrintable(run.Err));

  const CliRun missing = RunCli({QStringLiteral("--config-dir"), dir.filePath(QStringLiteral("no")),
                                 QStringLiteral("displays")});
  QCOMPARE(missing.ExitCode, 2);
  // A missing configuration folder is an error, and the tool does not create it.
  QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("no"))));

  // A file beyond the size the program reads: one line, exit 2, the file as it was.
  QFile big(dir.filePath(QStringLiteral("big/ddata.ini")));
  QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("big")));
  QVERIFY(big.open(QIODevice::WriteOnly));
  // 100 MiB is above the 64 MB the tool reads. The size check afterwards proves the file was
  // neither truncated nor rewritten.
  QVERIFY(big.resize(100 * 1024 * 1024));
  big.close();
  const CliRun large = RunCli({QStringLiteral("--config-dir"), dir.filePath(QStringLiteral("big")),
                               QStringLiteral("send"), QStringLiteral("Lobby"), QStringLiteral("1"),
                               QStringLiteral("--text"), QStringLiteral("X")});
  QCOMPARE(large.ExitCode, 2);
  QCOMPARE(large.ErrLines().size(), 1);
  QVERIFY2(large.Err.contains(QStringLiteral("64 MB")), qPrintable(large.Err));
  QCOMPARE(QFileInfo(big.fileName()).size(), 100 * 1024 * 1024);
}

// A stored text (or a name) holding NUL, other control bytes and an escape sequence, as a damaged
// or hostile ddata.ini may: no output carries them raw, each reads as \u00XX, and the JSON still
// parses back to the stored characters.
void CliOfflineTest::controlBytesArePrintedEscaped() {
  // The explicit length 12 keeps the embedded NUL and everything after it. The split literals stop
  // "\x01" and "\x7F\x81" from swallowing the following C and D as hex digits.
  const QByteArray text(
      "A\0B\x01"
      "C\x7F\x81"
      "D\x1B[2J",
      12);
  folder_->WriteRegistry({{QStringLiteral("Lobby"), "00001234", "127.0.0.1",
                           "Message2=" + text + "\r\nSliding2=1\r\n"}},
                         8000);
  const QString escaped = QStringLiteral("A\\u0000B\\u0001C\\u007f\\u0081D\\u001b[2J");
  // Newline and tab are skipped because they are the output's own line and field separators.
  const auto raw = [](const QString& out) {
    for (const QChar c : out)
      if (c != QLatin1Char('\n') && c != QLatin1Char('\t') && IsControlCharacter(c)) return true;
    return false;
  };

  const CliRun plain = folder_->Run({QStringLiteral("show"), QStringLiteral("Lobby"), "2"});
  QCOMPARE(plain.ExitCode, 0);
  QVERIFY2(plain.Out.endsWith(QStringLiteral("Text:\n") + escaped + QLatin1Char('\n')),
           qPrintable(plain.Out));
  QVERIFY(!raw(plain.Out));

  const CliRun json = folder_->Run(
      {QStringLiteral("show"), QStringLiteral("Lobby"), "2", QStringLiteral("--json")});
  QCOMPARE(json.ExitCode, 0);
  QVERIFY2(json.Out.contains(QStringLiteral("\"Text\": \"") + escaped + QLatin1Char('"')),
           qPrintable(json.Out));
  QVERIFY(!raw(json.Out));
  QCOMPARE(QJsonDocument::fromJson(json.Out.toUtf8()).object().value("Text").toString(),
           FromCodePage(text));

  const CliRun listed = folder_->Run({QStringLiteral("slots"), QStringLiteral("Lobby")});
  // Slot 2 is the list's second line, at index 1.
  QCOMPARE(listed.OutLines().value(1), QStringLiteral("2 ") + escaped);
  QVERIFY(!raw(listed.Out));
}

// A registry longer than the program handles: the tool says so on standard error, works with
// the first 9999, and a query leaves the file as it was.
void CliOfflineTest::registryBeyondTheLimitIsAnnounced() {
  // NofDisplays is above the 9999 limit, and Display100001 lies past it. Only Hall is listed, and
  // Far is dropped.
  folder_->WriteIni(
      "[Global]\r\nNofDisplays=100001\r\n[Displays]\r\nDisplay1=Hall\r\n"
      "Display100001=Far\r\n[Hall]\r\nserial=00000001\r\n[Far]\r\nserial=00000002\r\n");
  const QByteArray before = folder_->ReadIni();
  const CliRun run = folder_->Run({QStringLiteral("displays")});
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList{QStringLiteral("Hall\t00000001\t")});
  QCOMPARE(run.ErrLines().size(), 1);
  // The single warning names both the count in the file and the limit.
  QVERIFY2(run.Err.startsWith(QStringLiteral("warning: ")), qPrintable(run.Err));
  QVERIFY2(run.Err.contains(QStringLiteral("100001")) && run.Err.contains(QStringLiteral("9999")),
           qPrintable(run.Err));
  QCOMPARE(folder_->ReadIni(), before);

  // Within the limit nothing is said.
  folder_->WriteIni("[Global]\r\nNofDisplays=1\r\n[Displays]\r\nDisplay1=Hall\r\n");
  // NofDisplays=1 is within the limit, so standard error stays empty.
  QCOMPARE(folder_->Run({QStringLiteral("displays")}).Err, QString());
}

// The core application provides the event loop that RunCli turns while the program runs.
QTEST_GUILESS_MAIN(CliOfflineTest)
#include "test_cli_offline.moc"
