// The demo: two real pannotar-display-sim processes and a configuration that reaches them, and no
// simulator left behind when the demo ends, however it ends.

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "config/config_store.h"
#include "config/display_registry.h"
#include "config/message_store.h"
#include "lang/language_table.h"
#include "support/await_result.h"
#include "transactions/display_transactions.h"
#include "ui/demo.h"

using namespace pannotar;

namespace {

// This is the build's binary folder, where the tests look for the simulator, the pannotar program
// and default.lng.
const QString BinDir = QStringLiteral(PANNOTAR_BIN_DIR);

// Signal 0 only tests whether the process exists. Any error other than ESRCH, such as EPERM, still
// means a process with that id is there.
bool Alive(qint64 pid) {
  return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

// Blocks until process `pid` (not necessarily our child) has ended, at most `ms`.
bool WaitForExit(qint64 pid, int ms) {
  // A pidfd becomes readable when its process ends. This works for processes that are not children
  // of the test, where waitpid cannot be used.
  const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
  // ESRCH means the process no longer exists, which counts as exited. Any other failure to open
  // the pidfd counts as not exited.
  if (fd < 0) return errno == ESRCH;  // already gone
  pollfd p{fd, POLLIN, 0};
  // poll returns 1 when the process has ended, 0 when `ms` runs out, and -1 on error. Only 1 is
  // success.
  const int ready = ::poll(&p, 1, ms);
  ::close(fd);
  return ready == 1;
}

// The transactions need a reporter. This one keeps the base class's behaviour unchanged.
class QuietReporter : public TransactionReporter {};

}  // namespace

class TestUiDemo : public QObject {
  Q_OBJECT
 private slots:
  void demoDisplaysAnswerAndEndWithTheSession();
  void givenFolderKeepsItsDisplays();
  void missingSimulatorIsReported();
  void killedProgramTakesItsSimulatorsAlong();
};

void TestUiDemo::demoDisplaysAnswerAndEndWithTheSession() {
  QString error;
  // An empty folder makes the demo create a folder of its own, which goes away with the session
  // (checked at the end).
  std::unique_ptr<DemoSession> session = PrepareDemo(QString(), &error, BinDir);
  QVERIFY2(session, qPrintable(error));
  const QString dir = session->ConfigDir();
  const QList<qint64> pids = session->SimulatorPids();
  // Two simulators: Lobby over TCP on localhost, and Hall on a pseudo-terminal.
  QCOMPARE(pids.size(), 2);
  QVERIFY(session->TcpEndpoint().startsWith("127.0.0.1:"));
  QVERIFY(session->SerialDevice().startsWith("/dev/pts/"));

  ConfigStore store(session->ConfigPath());
  const DisplayRegistry registry = DisplayRegistry::Load(store);
  QCOMPARE(registry.Count(), 2);
  QCOMPARE(registry.At(0).Name, QByteArray("Lobby"));
  QCOMPARE(registry.At(0).Ip, QByteArray("127.0.0.1"));
  QCOMPARE(registry.At(1).Name, QByteArray("Hall"));
  // Hall has no IP, because it is reached through the serial device written to ComDevice.
  QVERIFY(registry.At(1).Ip.isEmpty());
  QCOMPARE(store.ReadText("Global", "SelectedDisplays"), QByteArray("[Lobby,Hall]"));
  QCOMPARE(store.ReadInteger("Global", "Port", 0), int(session->TcpPort()));
  QCOMPARE(store.ReadText("Global", "ComDevice"), session->SerialDevice().toLocal8Bit());
  QVERIFY(QFileInfo::exists(QString::fromLocal8Bit(store.ReadText("Global", "Language"))));
  for (const QByteArray display : {"Lobby", "Hall"}) {
    // Each display's slot 1 holds the demo message, read as of 12:00.
    const SlotLoad slot = LoadSlot(store, display, 1, QTime(12, 0));
    QVERIFY(slot.Ok());
    QCOMPARE(slot.Record.Text, QByteArray(DemoMessage));
  }

  // Both simulators answer: one send reaches the TCP display and the pty display, and a readback
  // from each returns the example message they were started with.
  LanguageTable language;
  QVERIFY(language.LoadFile(BinDir + "/default.lng"));
  QuietReporter reporter;
  TransactionContext context;
  context.Config = &store;
  context.Language = &language;
  context.CheckedDisplays = {"Lobby", "Hall"};
  context.Link = ReadDisplayLinkSettings(store);
  DisplayTransactions transactions(reporter, context);
  // Display indices 0 and 1 follow the registry order, Lobby then Hall. `done` is handed to the
  // request, and the value passed to it is what gets checked.
  for (int display = 0; display < 2; ++display) {
    const ReadbackResult readback = AwaitResult<ReadbackResult>(
        [&](auto done) { transactions.RequestMessages(display, done); });
    QVERIFY2(readback.Outcome == ReadbackOutcome::Received, qPrintable(readback.Detail));
    QCOMPARE(readback.Slots, QList<int>{1});
  }
  MessageRecord message;
  // There are two lines, so there are two line times and two line modes, one for each.
  message.Text = "SEND\r\nTEST";
  message.LineTimes = {3, 3};
  message.LineModes = {LineMode::First, LineMode::First};
  const QList<DisplayOutcome> outcomes = AwaitResult<QList<DisplayOutcome>>([&](auto done) {
    // Stores the message into slot 2 of both checked displays. There is one outcome per display,
    // and both must be Acknowledged.
    transactions.SendToCheckedDisplays(message, 2, SendMode::Store, false, done);
  });
  QCOMPARE(outcomes.size(), 2);
  for (const DisplayOutcome& o : outcomes) {
    QVERIFY2(o.Outcome == SendOutcome::Acknowledged, qPrintable(o.Display + " " + o.Detail));
  }

  // Destroying the session must end both simulators and remove the folder it created.
  session.reset();
  for (qint64 pid : pids) QVERIFY2(!Alive(pid), qPrintable(QString::number(pid)));
  QVERIFY(!QFileInfo::exists(dir));  // the demo's own folder goes with it
}

void TestUiDemo::givenFolderKeepsItsDisplays() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  {
    ConfigStore store(dir.filePath("ddata.ini"));
    store.WriteInteger("Global", "NofDisplays", 2);
    store.WriteText("Displays", "Display1", "Kiosk");
    store.WriteText("Displays", "Display2", "Lobby");
    store.WriteText("Kiosk", "Serial", "00000303");
    store.WriteText("Kiosk", "IP", "10.0.0.7");
    store.WriteText("Lobby", "Serial", "00000101");
    store.WriteText("Lobby", "IP", "10.0.0.8");
    MessageRecord kept;
    kept.Text = "KEEP ME";
    kept.LineTimes = {3};
    kept.LineModes = {LineMode::First};
    QVERIFY(SaveSlot(store, "Kiosk", 1, kept));
    QVERIFY(SaveSlot(store, "Lobby", 1, kept));
  }

  QString error;
  std::unique_ptr<DemoSession> session = PrepareDemo(dir.path(), &error, BinDir);
  QVERIFY2(session, qPrintable(error));
  // The session reports the folder it was given, in absolute form.
  QCOMPARE(session->ConfigDir(), QDir(dir.path()).absolutePath());
  ConfigStore store(session->ConfigPath());
  const DisplayRegistry registry = DisplayRegistry::Load(store);
  // Kiosk and Lobby stay where they were, and the demo appends Hall as the third entry.
  QCOMPARE(registry.Count(), 3);
  QCOMPARE(registry.At(0).Name, QByteArray("Kiosk"));
  QCOMPARE(registry.At(0).Ip, QByteArray("10.0.0.7"));
  // Lobby is the demo's again: it points at the simulator now, and its own message stays.
  QCOMPARE(registry.At(1).Name, QByteArray("Lobby"));
  QCOMPARE(registry.At(1).Ip, QByteArray("127.0.0.1"));
  QCOMPARE(registry.At(2).Name, QByteArray("Hall"));
  QCOMPARE(LoadSlot(store, "Kiosk", 1, QTime(12, 0)).Record.Text, QByteArray("KEEP ME"));
  QCOMPARE(LoadSlot(store, "Lobby", 1, QTime(12, 0)).Record.Text, QByteArray("KEEP ME"));
  // Only the newly added Hall receives the demo message. The slots already present keep theirs.
  QCOMPARE(LoadSlot(store, "Hall", 1, QTime(12, 0)).Record.Text, QByteArray(DemoMessage));

  const QList<qint64> pids = session->SimulatorPids();
  // End() is called explicitly here. It stops the simulators and clears the pid list, but leaves
  // the given folder and its file.
  session->End();
  for (qint64 pid : pids) QVERIFY(!Alive(pid));
  QVERIFY(session->SimulatorPids().isEmpty());
  QVERIFY(QFileInfo::exists(dir.filePath("ddata.ini")));  // not the demo's to remove
}

void TestUiDemo::missingSimulatorIsReported() {
  QTemporaryDir emptyBin;
  QVERIFY(emptyBin.isValid());
  QString error;
  // The bin folder is empty, so no simulator can be found. PrepareDemo returns null and the error
  // names the missing program.
  QVERIFY(!PrepareDemo(QString(), &error, emptyBin.path()));
  QVERIFY2(error.contains("pannotar-display-sim"), qPrintable(error));
}

void TestUiDemo::killedProgramTakesItsSimulatorsAlong() {
  const QString program = BinDir + "/pannotar";
  QVERIFY2(QFileInfo(program).isExecutable(), "build the program pannotar first");
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  QProcess demo;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // The offscreen platform lets the window start without a display server.
  env.insert("QT_QPA_PLATFORM", "offscreen");
  demo.setProcessEnvironment(env);
  demo.start(program, {"--demo", "--config-dir", dir.path()});
  QVERIFY(demo.waitForStarted());

  // "Lobby: tcp 127.0.0.1:PORT pid N" and "Hall: serial /dev/pts/N pid N".
  QList<qint64> pids;
  // The pid is the digits at the very end of a trimmed line, as in the two line forms above.
  const QRegularExpression pidLine(" pid (\\d+)$");
  // Reading stops after two pid lines, or after 15 s with no new output, in which case the count
  // check fails.
  while (pids.size() < 2 && (demo.canReadLine() || demo.waitForReadyRead(15000))) {
    while (demo.canReadLine()) {
      const auto match = pidLine.match(QString::fromLocal8Bit(demo.readLine()).trimmed());
      if (match.hasMatch()) pids.append(match.captured(1).toLongLong());
    }
  }
  QCOMPARE(pids.size(), 2);
  for (qint64 pid : pids) QVERIFY(Alive(pid));

  demo.kill();  // SIGKILL: the program has no chance to end them itself
  QVERIFY(demo.waitForFinished(5000));
  // The simulators are not this test's children, so QProcess cannot wait for them. WaitForExit
  // watches them through pidfds instead.
  for (qint64 pid : pids) QVERIFY2(WaitForExit(pid, 5000), qPrintable(QString::number(pid)));
}

QTEST_MAIN(TestUiDemo)
#include "test_ui_demo.moc"
