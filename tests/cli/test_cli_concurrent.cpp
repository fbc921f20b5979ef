// pannotarctl serving several displays at once, and --parallel 1 serving them one after the other:
// the same result lines in registry order, the same store, and with one at a time no two
// conversations overlap.

#include <signal.h>

#include <algorithm>

#include <QHostAddress>
#include <QProcess>
#include <QtTest>

#include "sim/display_simulator.h"
#include "support_cli.h"

using namespace pannotar;
using namespace pannotar::clitest;

namespace {

struct Span {
  QString Display;
  ReceivedFrame::Clock::time_point From;
  ReceivedFrame::Clock::time_point To;
};

}  // namespace

class CliConcurrentTest : public QObject {
  Q_OBJECT

 private slots:
  void parallelAndOneAtATimePrintTheSame();
  void parallelValueIsChecked_data();
  void parallelValueIsChecked();
  void interruptServesNoFurtherDisplay();
};

// Registry order A (answers), B (busy), S (serial, answers), C (refuses), D (answers); named in
// another order on the command line.
void CliConcurrentTest::parallelAndOneAtATimePrintTheSame() {
  DisplaySimulator a("00000501"), b("00000502"), s("00000503"), d("00000505");
  QVERIFY(a.ListenTcp(QHostAddress::LocalHost, 0));
  const quint16 port = a.TcpPort();
  Behaviour busy;
  busy.Busy = true;
  b.SetBehaviour(busy);
  QVERIFY(b.ListenTcp(QHostAddress(QStringLiteral("127.0.0.42")), port));
  QVERIFY(s.OpenPty());
  QVERIFY(d.ListenTcp(QHostAddress(QStringLiteral("127.0.0.45")), port));
  const QList<DisplaySpec> registry = {{"A", a.Serial(), "127.0.0.1"},
                                       {"B", b.Serial(), "127.0.0.42"},
                                       {"S", s.Serial(), ""},
                                       {"C", "00000504", "127.0.0.43"},
                                       {"D", d.Serial(), "127.0.0.45"}};
  const QStringList send = {"send",     "D,S,C,B,A",       "4",
                            "--text",   "HELLO",           "--time",
                            "10:00:00", "--serial-device", s.SerialPath()};
  const QStringList expected = {"A: acknowledged", "B: busy", "S: acknowledged",
                                "C: link failed: Connection Failed", "D: acknowledged"};

  ConfigFolder many;
  many.WriteRegistry(registry, port);
  const CliRun parallel = many.Run(send);
  QVERIFY(parallel.Finished);
  QCOMPARE(parallel.ExitCode, 1);
  QCOMPARE(parallel.OutLines(), expected);

  for (DisplaySimulator* sim : {&a, &b, &s, &d}) sim->ClearFrames();
  ConfigFolder one;
  one.WriteRegistry(registry, port);
  const CliRun sequential = one.Run(send + QStringList{"--parallel", "1"});
  QVERIFY(sequential.Finished);
  QCOMPARE(sequential.ExitCode, 1);
  QCOMPARE(sequential.OutLines(), expected);
  QCOMPARE(one.ReadIni(), many.ReadIni());

  QList<Span> spans;
  for (const auto& [name, sim] :
       QList<std::pair<QString, DisplaySimulator*>>{{"A", &a}, {"B", &b}, {"S", &s}, {"D", &d}}) {
    const QList<ReceivedFrame> frames = sim->Frames();
    QVERIFY(!frames.isEmpty());
    spans.append({name, frames.first().FirstByteAt, frames.last().ReceivedAt});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& x, const Span& y) { return x.From < y.From; });
  QStringList order;
  for (const Span& span : spans) order << span.Display;
  QCOMPARE(order, (QStringList{"A", "B", "S", "D"}));
  for (int i = 1; i < spans.size(); ++i) QVERIFY(spans[i - 1].To < spans[i].From);
}

void CliConcurrentTest::parallelValueIsChecked_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("error");
  QTest::newRow("zero") << QStringList{"clear", "A", "--parallel", "0"} << "--parallel must be";
  QTest::newRow("not a number") << QStringList{"send-all", "A", "--parallel=many"}
                                << "--parallel must be";
  QTest::newRow("too many") << QStringList{"remove", "A", "1", "--parallel", "100000"}
                            << "--parallel must be";
  QTest::newRow("not a sending command")
      << QStringList{"displays", "--parallel", "4"} << "does not apply to displays";
}

void CliConcurrentTest::parallelValueIsChecked() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, error);
  ConfigFolder folder;
  // Nothing listens on port 1: a refused check must not get as far as a connection.
  folder.WriteRegistry({{"A", "00000601", "127.0.0.1", "Message1=X\r\n"}}, 1);
  const CliRun run = folder.Run(arguments);
  QVERIFY(run.Finished);
  QCOMPARE(run.ExitCode, 2);
  QVERIFY2(run.Err.contains(error), qPrintable(run.Err));
  QVERIFY(run.Out.isEmpty());
}

// SIGINT while the first of four displays is being sent to, one after the other: that display's
// send ends as usual, the others are not served and say so, and the store holds the one slot.
void CliConcurrentTest::interruptServesNoFurtherDisplay() {
  std::vector<std::unique_ptr<DisplaySimulator>> sims;
  QList<DisplaySpec> registry;
  quint16 port = 0;
  for (int i = 0; i < 4; ++i) {
    sims.push_back(std::make_unique<DisplaySimulator>(QByteArray("0000060") + char('1' + i)));
    const QString address = QStringLiteral("127.0.0.%1").arg(61 + i);
    QVERIFY(sims.back()->ListenTcp(QHostAddress(address), port));
    port = sims.back()->TcpPort();
    registry.append({QString(QChar('A' + i)), sims.back()->Serial(), address.toLatin1()});
  }
  ConfigFolder folder;
  folder.WriteRegistry(registry, port);
  QProcess send;
  QString out;
  connect(&send, &QProcess::readyReadStandardOutput, this,
          [&] { out += QString::fromUtf8(send.readAllStandardOutput()); });
  // The first frame that reaches the first display is the moment to stop.
  connect(sims.front().get(), &DisplaySimulator::FrameReceived, this, [&] {
    if (send.state() == QProcess::Running) ::kill(static_cast<pid_t>(send.processId()), SIGINT);
  });
  send.start(QStringLiteral(PANNOTAR_BIN_DIR) + "/pannotarctl",
             {"--config-dir", folder.Dir(), "send", "A,B,C,D", "4", "--text", "HELLO", "--time",
              "10:00:00", "--parallel", "1"});
  QVERIFY(send.waitForStarted());
  const auto end = qScopeGuard([&] {
    if (send.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(send.processId()), SIGKILL);
    send.waitForFinished(5000);
  });
  QTRY_VERIFY_WITH_TIMEOUT(send.state() == QProcess::NotRunning, 60000);
  QCOMPARE(send.exitStatus(), QProcess::NormalExit);
  QCOMPARE(send.exitCode(), 1);
  QCOMPARE(out.split('\n', Qt::SkipEmptyParts),
           (QStringList{"A: acknowledged", "B: cancelled", "C: cancelled", "D: cancelled"}));
  const QByteArray ini = folder.ReadIni();
  QCOMPARE(ini.count("Message4="), 1);
  for (int i = 1; i < 4; ++i) QVERIFY(sims[i]->Frames().isEmpty());
}

QTEST_GUILESS_MAIN(CliConcurrentTest)
#include "test_cli_concurrent.moc"
