// The program pannotar-display-sim as tests and users run it: it says where it listens, serves
// those endpoints, and ends cleanly on SIGTERM.

#include <QNetworkDatagram>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include "model/frames.h"
#include "model/network_frames.h"
#include "sim/display_frames.h"
#include "sim/sim_udp_endpoint.h"
#include "support_sim.h"

using namespace pannotar;
using namespace pannotar::simtest;

namespace {

// The directory comes from the PANNOTAR_BIN_DIR macro, pasted into the literal by the
// preprocessor.
const QString Program = QStringLiteral(PANNOTAR_BIN_DIR "/pannotar-display-sim");

// Reads "key: value" lines from the program's stdout until `count` lines have come.
QList<QPair<QString, QString>> ReadEndpoints(QProcess& process, int count) {
  QList<QPair<QString, QString>> lines;
  while (lines.size() < count) {
    // Each wait lasts at most 10 s; on timeout the loop ends with fewer than count lines, which
    // the callers' size checks catch.
    if (!process.canReadLine() && !process.waitForReadyRead(10000)) break;
    while (process.canReadLine() && lines.size() < count) {
      const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
      const qsizetype colon = line.indexOf(QLatin1String(": "));
      // Lines without ": " after their first character are skipped and do not count towards count.
      if (colon > 0) lines.append({line.left(colon), line.mid(colon + 2)});
    }
  }
  return lines;
}

quint16 PortOf(const QString& endpoint) {
  return quint16(endpoint.section(QLatin1Char(':'), -1).toUInt());
}

}  // namespace

class TestSimProgram : public QObject {
  Q_OBJECT
 private slots:
  void cleanup();
  void servesItsEndpointsAndQuitsOnSigterm();
  void severalDisplaysInOneProcess();
  void severalDisplaysAnswerOneSearch();
  void showPlaysWhatTheBoardShows();
  void rejectsBadOptions_data();
  void rejectsBadOptions();

 private:
  QProcess process_;
};

void TestSimProgram::cleanup() {
  // Runs after every test, so one that failed and returned early leaves no simulator running into
  // the next.
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();  // SIGKILL to the PID this test started
    process_.waitForFinished(5000);
  }
}

void TestSimProgram::servesItsEndpointsAndQuitsOnSigterm() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QFile slotFile(dir.filePath("slots.txt"));
  QVERIFY(slotFile.open(QIODevice::WriteOnly));
  // A comment line, a blank line, slot 3 with two lines split by '|', and slot 9 starting with
  // '~'; the readback below finds exactly slots 3 and 9.
  slotFile.write("# two messages\n3 HELLO|WORLD\n\n9 ~a sliding text\n");
  slotFile.close();

  // Port 0 for TCP and UDP leaves the choice of free ports to the system; the program prints the
  // ports it got as the lines read next.
  process_.start(Program, {"--serial", "0012a3f1", "--tcp-port", "0", "--pty", "--udp",
                           "--udp-port", "0", "--slots-from", slotFile.fileName()});
  QVERIFY2(process_.waitForStarted(), qPrintable(process_.errorString()));
  // The checks rely on the order tcp, serial, udp in which the program prints its endpoints.
  const auto endpoints = ReadEndpoints(process_, 3);
  QCOMPARE(endpoints.size(), 3);
  QCOMPARE(endpoints[0].first, QString("tcp"));
  QVERIFY(endpoints[0].second.startsWith("127.0.0.1:"));
  QCOMPARE(endpoints[1].first, QString("serial"));
  QCOMPARE(endpoints[2].first, QString("udp"));
  QVERIFY(endpoints[2].second.startsWith("127.0.0.1:"));

  const DisplayAddressBytes address{0xA3, 0xF1};
  TcpClient tcp;
  QVERIFY(tcp.Connect(PortOf(endpoints[0].second)));
  tcp.Send(BuildRequestFrame(address));
  // Two 263-byte record packets and a 7-byte end frame: 2 * 263 + 7 = 533 bytes.
  const ReadbackAnswer answer = ParseReadbackAnswer(tcp.collector.Take(2 * 263 + 7));
  QCOMPARE(answer.Kind, ReadbackKind::Records);
  QCOMPARE(ClassifyDisplayReply(answer.Packets.value(0), address).Slot, 3);
  QCOMPARE(ClassifyDisplayReply(answer.Packets.value(1), address).Slot, 9);

  SerialClient serial;
  QVERIFY2(serial.Open(endpoints[1].second), qPrintable(serial.port.errorString()));
  serial.Send(SettingsRequest(address));
  // The serial endpoint is the pty path, opened as the editor opens its port; 32 bytes is a full
  // settings answer.
  QCOMPARE(serial.collector.Take(32), BuildSettingsAnswer(DefaultDisplaySettings()));

  QUdpSocket editor;
  QVERIFY(editor.bind(QHostAddress::LocalHost, 0));
  // Six zero bytes then 0x01, the request that yields an information reply.
  editor.writeDatagram(QByteArray(6, '\0') + '\x01', QHostAddress::LocalHost,
                       PortOf(endpoints[2].second));
  QVERIFY(editor.waitForReadyRead(10000));
  const QByteArray info = editor.receiveDatagram().data();
  QCOMPARE(info.size(), InformationReplySize);
  QCOMPARE(info.mid(7, 4).toHex(), QByteArray("0012a3f1"));

  process_.terminate();  // SIGTERM to its PID
  QVERIFY(process_.waitForFinished(10000));
  QCOMPARE(process_.exitStatus(), QProcess::NormalExit);
  QCOMPARE(process_.exitCode(), 0);
}

void TestSimProgram::severalDisplaysInOneProcess() {
  process_.start(Program, {"--display", "00000001", "--display", "00000002", "--tcp-port", "0"});
  QVERIFY(process_.waitForStarted());
  const auto lines = ReadEndpoints(process_, 4);
  QCOMPARE(lines.size(), 4);
  QCOMPARE(lines[0], qMakePair(QString("display"), QString("00000001")));
  QCOMPARE(lines[2], qMakePair(QString("display"), QString("00000002")));
  for (int i : {1, 3}) {
    // i is the index of a tcp line; the address is the last two bytes of serial 00000001 or
    // 00000002.
    const DisplayAddressBytes address{0x00, quint8(i == 1 ? 1 : 2)};
    TcpClient client;
    QVERIFY(client.Connect(PortOf(lines[i].second)));
    client.Send(BuildRequestFrame(address));
    // With no message loaded, each display answers Q with a 5-byte negative frame for its own
    // address.
    QCOMPARE(client.collector.Take(5), BuildNegativeFrame(address));
  }
  process_.terminate();
  QVERIFY(process_.waitForFinished(10000));
  QCOMPARE(process_.exitCode(), 0);
}

void TestSimProgram::severalDisplaysAnswerOneSearch() {
  // Both displays are set up by one command line; the search below shows the second display's MAC
  // ending in -11, one past the MAC given.
  process_.start(Program, {"--display", "0012A3F1", "--display", "0012A3F2", "--no-tcp", "--udp",
                           "--udp-port", "0", "--mac", "00-50-C2-00-00-10", "--type", "LED-40x7",
                           "--sw", "V1.02", "--netsw", "N2", "--refuse-net"});
  QVERIFY(process_.waitForStarted());
  const auto lines = ReadEndpoints(process_, 4);
  QCOMPARE(lines.size(), 4);
  QCOMPARE(lines[1].first, QString("udp"));
  QCOMPARE(lines[3], lines[1]);  // one socket for both

  QUdpSocket editor;
  QVERIFY(editor.bind(QHostAddress::LocalHost, 0));
  auto receive = [&editor](int count) {
    QList<QByteArray> got;
    // Keeps reading while datagrams are queued or one arrives within 10 s, and returns fewer than
    // count on timeout.
    while (got.size() < count && (editor.hasPendingDatagrams() || editor.waitForReadyRead(10000)))
      got << editor.receiveDatagram().data();
    return got;
  };
  editor.writeDatagram(BuildNetworkRefreshRequest(EveryDisplayMac), QHostAddress::LocalHost,
                       PortOf(lines[1].second));
  const QList<QByteArray> replies = receive(2);
  QCOMPARE(replies.size(), 2);
  QStringList seen;
  for (const QByteArray& reply : replies) {
    const NetworkReply parsed = ParseNetworkReply(reply);
    QCOMPARE(parsed.Kind, NetworkReplyKind::Information);
    // Text fields come padded with spaces to a fixed width: 12 bytes for the type, 8 for each
    // software version.
    QCOMPARE(parsed.Information.Type, QByteArray("LED-40x7    "));
    QCOMPARE(parsed.Information.Software, QByteArray("V1.02   "));
    QCOMPARE(parsed.Information.NetSoftware, QByteArray("N2      "));
    seen << QString::fromLatin1(parsed.Information.Serial + " " + MacToText(parsed.Mac));
  }
  // Sorted, because the two displays may answer in either order.
  seen.sort();
  QCOMPARE(seen, (QStringList{"0012A3F1 00-50-C2-00-00-10", "0012A3F2 00-50-C2-00-00-11"}));

  // The second display refuses its network settings; the first hears nothing for it.
  NetworkSettings settings;
  settings.Ip = {10, 0, 0, 9};
  settings.Stratum = 2;
  // Addressed to the second display's MAC only.
  editor.writeDatagram(BuildNetworkSendRequest({0x00, 0x50, 0xC2, 0x00, 0x00, 0x11}, settings),
                       QHostAddress::LocalHost, PortOf(lines[1].second));
  const QList<QByteArray> answers = receive(1);
  QCOMPARE(answers.size(), 1);
  const NetworkReply refused = ParseNetworkReply(answers[0]);
  QCOMPARE(refused.Kind, NetworkReplyKind::SendAnswer);
  QVERIFY(!refused.Accepted);
  QVERIFY(!editor.waitForReadyRead(300));

  process_.terminate();
  QVERIFY(process_.waitForFinished(10000));
  QCOMPARE(process_.exitCode(), 0);
}

namespace {

// Reads the program's stdout until `boards` boards (four lines of half blocks each) have come;
// returns everything read.
QByteArray ReadBoards(QProcess& process, int boards, QByteArray& out) {
  const QByteArray halfBlock = "\xE2\x96\x80";
  // What came while another wait turned the event loop is in the buffer already.
  out += process.readAllStandardOutput();
  // Each board is four lines of 120 half blocks, so boards * 480 of them are awaited, or until 10
  // s pass without output.
  while (out.count(halfBlock) < boards * 4 * 120 && process.waitForReadyRead(10000))
    out += process.readAllStandardOutput();
  return out;
}

}  // namespace

void TestSimProgram::showPlaysWhatTheBoardShows() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QFile slotFile(dir.filePath("slots.txt"));
  QVERIFY(slotFile.open(QIODevice::WriteOnly));
  slotFile.write("1 HELLO\n");
  slotFile.close();
  process_.start(Program, {"--serial", "0000ABCD", "--tcp-port", "0", "--show", "--slots-from",
                           slotFile.fileName()});
  QVERIFY2(process_.waitForStarted(), qPrintable(process_.errorString()));
  const auto endpoints = ReadEndpoints(process_, 1);
  QCOMPARE(endpoints.size(), 1);

  // The preloaded message: one steady line, drawn once.
  QByteArray out;
  ReadBoards(process_, 1, out);
  // Exactly one board: a steady message is drawn once and not redrawn while nothing changes.
  QCOMPARE(out.count("\xE2\x96\x80"), 4 * 120);
  QVERIFY(out.contains("\x1b[38;2;255;176;0m"));  // lit LEDs
  const QByteArray hello = out;

  // A message sent over TCP takes the board over: drawn over the first, and other LEDs lit.
  TcpClient client;
  QVERIFY(client.Connect(PortOf(endpoints[0].second)));
  const DisplayAddressBytes address{0xAB, 0xCD};
  // Slot 2, operation 2, then the record 100 ms later, as the editor sends it.
  client.Send(BuildCommandHeader(address, 2, 2));
  Pause(100);
  client.Send(MakeRecord("WORLD"));
  QCOMPARE(ClassifyDisplayReply(client.collector.Take(12), address).Kind, ReplyKind::Acknowledge);
  out.clear();
  ReadBoards(process_, 1, out);
  // ESC [4F moves the cursor up four lines, so the new board is drawn over the first one.
  QVERIFY(out.startsWith("\x1b[4F"));
  // The first board's drawing starts at its first escape sequence; the redraw must differ from it.
  QVERIFY(out != hello.mid(hello.indexOf("\x1b[")));

  process_.terminate();
  QVERIFY(process_.waitForFinished(10000));
  QCOMPARE(process_.exitCode(), 0);
}

void TestSimProgram::rejectsBadOptions_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QByteArray>("slotFileContent");  // written and passed with --slots-from
  QTest::newRow("short serial") << QStringList{"--serial", "12A3F1", "--tcp-port", "0"}
                                << QByteArray();
  QTest::newRow("non-hex serial") << QStringList{"--serial", "0012A3G1", "--tcp-port", "0"}
                                  << QByteArray();
  QTest::newRow("port out of range") << QStringList{"--tcp-port", "70000"} << QByteArray();
  QTest::newRow("bad MAC") << QStringList{"--tcp-port", "0", "--mac", "00-11-22"} << QByteArray();
  QTest::newRow("missing slots file")
      << QStringList{"--tcp-port", "0", "--slots-from", "/nonexistent/x"} << QByteArray();
  // Slot 32 is outside the slots the program accepts.
  QTest::newRow("slot out of range") << QStringList{"--tcp-port", "0"} << QByteArray("32 X\n");
  QTest::newRow("twelve lines") << QStringList{"--tcp-port", "0"}
                                << QByteArray("1 a|b|c|d|e|f|g|h|i|j|k|l\n");
  QTest::newRow("seventeen copies")
      << QStringList{"--udp", "--udp-port", "0", "--udp-copies", "17"} << QByteArray();
  // Where a real network is attached, a broadcast answer would reach it.
  if (!OnlyLoopbackInterfaces())
    QTest::newRow("broadcast outside a namespace")
        << QStringList{"--udp", "--udp-port", "0", "--udp-reply-broadcast"} << QByteArray();
}

void TestSimProgram::rejectsBadOptions() {
  QFETCH(QStringList, arguments);
  QFETCH(QByteArray, slotFileContent);
  QTemporaryDir dir;
  // An empty content means the row passes no slot file of its own.
  if (!slotFileContent.isEmpty()) {
    QFile file(dir.filePath("slots.txt"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(slotFileContent);
    arguments << "--slots-from" << file.fileName();
  }
  process_.start(Program, arguments);
  // A rejected option must end the program on its own within 10 s; the checks after this ask for a
  // nonzero exit, a message on stderr and an empty stdout, so no endpoint was announced.
  QVERIFY(process_.waitForFinished(10000));
  QVERIFY(process_.exitCode() != 0);
  QVERIFY(!process_.readAllStandardError().isEmpty());
  QVERIFY(process_.readAllStandardOutput().isEmpty());
}

QTEST_GUILESS_MAIN(TestSimProgram)
#include "test_sim_program.moc"
