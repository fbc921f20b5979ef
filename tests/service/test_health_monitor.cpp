// The display health monitor in one process, as the service runs it: probes over real loopback
// TCP and a real pty to the display simulator, turns shared with the API's operations through the
// DisplayArbiter, changes written to the history. Nothing may wait in a nested event loop.

#include <unistd.h>

#include <memory>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include "config/config_store.h"
#include "history/history_entry.h"
#include "history/history_store.h"
#include "service/api_operations.h"
#include "service/display_arbiter.h"
#include "service/health_monitor.h"
#include "sim/display_simulator.h"
#include "support/event_depth.h"
#include "support/loopback_listener.h"
#include "transactions/support_transactions.h"

using namespace pannotar;
using namespace pannotar::testing;

namespace {

enum class Peer { Answers, Silent, Refused, WrongCheckByte, Busy, SerialAnswers, SerialOther };

constexpr int WaitLimitMs = 30000;

HealthMonitor::Options ShortOptions(int intervalSeconds = 0) {
  HealthMonitor::Options options;
  options.IntervalSeconds = intervalSeconds;
  options.AnswerWindowMs = 300;
  options.ConnectTimeoutMs = 2000;
  return options;
}

QString Folder(const TestConfig& config) {
  return QFileInfo(config.Path()).absolutePath();
}

}  // namespace

Q_DECLARE_METATYPE(Peer)

class TestHealthMonitor : public QObject {
  Q_OBJECT

 private slots:
  void init() { EventDepthApplication::ResetDeepest(); }

  void probeFindsWhatTheDisplayDoes_data() {
    QTest::addColumn<Peer>("peer");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("reason");
    QTest::newRow("answers") << Peer::Answers << "online"
                             << "";
    QTest::newRow("silent") << Peer::Silent << "offline"
                            << "no answer";
    QTest::newRow("refused") << Peer::Refused << "offline"
                             << "link failed: ";
    QTest::newRow("wrong check byte") << Peer::WrongCheckByte << "offline"
                                      << "bad answer";
    QTest::newRow("busy") << Peer::Busy << "online"
                          << "busy";
    QTest::newRow("serial answers") << Peer::SerialAnswers << "online"
                                    << "";
    QTest::newRow("serial, another display's address") << Peer::SerialOther << "offline"
                                                       << "no answer";
  }

  // One probe, and what the display's health says after it. The probe only reads: ddata.ini is
  // as it was, whatever the display answered.
  void probeFindsWhatTheDisplayDoes() {
    QFETCH(Peer, peer);
    QFETCH(QString, state);
    QFETCH(QString, reason);
    DisplaySimulator sim("00001234");
    TestConfig config;
    int silent = -1;
    switch (peer) {
      case Peer::Silent: {
        // Accepted by the kernel, never read nor answered.
        quint16 port = 0;
        silent = ListenOnLoopback(port);
        QVERIFY(silent >= 0);
        config.AddDisplay("Hall", "00001234", "127.0.0.1");
        config.SetGlobal("Port", QByteArray::number(port));
        break;
      }
      case Peer::Refused:
        config.AddDisplay("Hall", "00001234", "127.0.0.1");
        config.SetGlobal("Port", QByteArray::number(ClosedLoopbackPort()));
        break;
      case Peer::SerialAnswers:
        QVERIFY2(sim.OpenPty(), qPrintable(sim.ErrorString()));
        config.AddSimDisplay("Hall", sim);
        break;
      case Peer::SerialOther:
        QVERIFY2(sim.OpenPty(), qPrintable(sim.ErrorString()));
        config.AddDisplay("Hall", "0000abcd", "");
        break;
      default: {
        Behaviour behaviour;
        behaviour.WrongCheckByte = peer == Peer::WrongCheckByte;
        behaviour.Busy = peer == Peer::Busy;
        sim.SetBehaviour(behaviour);
        QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
        config.AddSimDisplay("Hall", sim);
      }
    }
    const QByteArray before = config.Store().Snapshot().Serialize();
    HealthMonitor::Options options = ShortOptions();
    options.SerialDevice = sim.SerialPath();
    HealthMonitor monitor(Folder(config), options);
    QList<QByteArray> changes;
    connect(&monitor, &HealthMonitor::StateChanged, this,
            [&](const QByteArray& name, const DisplayHealth& health) {
              changes << name + ':' + health.State.toLatin1();
            });
    bool done = false;
    monitor.ProbeAll([&] { done = true; });
    QVERIFY(RunLoopUntil([&] { return done; }, WaitLimitMs));
    if (silent >= 0) ::close(silent);

    const DisplayHealth health = monitor.Health("Hall");
    QCOMPARE(health.State, state);
    QVERIFY2(reason.isEmpty() ? health.Reason.isEmpty() : health.Reason.startsWith(reason),
             qPrintable(health.Reason));
    QVERIFY(health.Since.isValid());
    QCOMPARE(health.LastSeen.isValid(), state == QLatin1String("online"));
    QCOMPARE(health.RttMs.has_value(), state == QLatin1String("online"));
    QCOMPARE(changes, QList<QByteArray>{"Hall:" + state.toLatin1()});
    if (peer == Peer::Answers || peer == Peer::SerialAnswers || peer == Peer::WrongCheckByte) {
      QList<FrameKind> kinds;
      for (const ReceivedFrame& frame : sim.Frames()) kinds << frame.Kind;
      QCOMPARE(kinds, QList<FrameKind>{FrameKind::SettingsRequest});
    }
    QCOMPARE(config.Store().Snapshot().Serialize(), before);
    QCOMPARE(EventDepthApplication::Deepest(), 1);
  }

  // A display whose simulator stops is offline by the second probe after it stopped, and online
  // again by the second probe after it came back; each change is one row of the history.
  void stoppedDisplayGoesOfflineAndComesBack() {
    auto sim = std::make_unique<DisplaySimulator>("00001234");
    QVERIFY(sim->ListenTcp(QHostAddress::LocalHost, 0));
    const quint16 port = sim->TcpPort();
    TestConfig config;
    config.AddSimDisplay("Hall", *sim);
    auto history = HistoryStore::Beside(config.Store());
    HealthMonitor monitor(Folder(config), ShortOptions(1), nullptr, history.get());
    int probes = 0;
    connect(&monitor, &HealthMonitor::ProbeEnded, this, [&] { ++probes; });
    const auto state = [&] { return monitor.Health("Hall").State; };
    monitor.Start();
    QVERIFY(RunLoopUntil([&] { return state() == QLatin1String("online"); }, WaitLimitMs));

    sim.reset();  // stops listening: the next connection is refused
    const int stoppedAt = probes;
    QVERIFY(RunLoopUntil([&] { return probes >= stoppedAt + 2; }, WaitLimitMs));
    QCOMPARE(state(), QStringLiteral("offline"));
    QVERIFY(monitor.Health("Hall").Reason.startsWith(QLatin1String("link failed: ")));

    sim = std::make_unique<DisplaySimulator>("00001234");
    QVERIFY(sim->ListenTcp(QHostAddress::LocalHost, port));
    const int backAt = probes;
    QVERIFY(RunLoopUntil([&] { return probes >= backAt + 2; }, WaitLimitMs));
    QCOMPARE(state(), QStringLiteral("online"));

    HistoryFilter filter;
    filter.Limit = 0;
    const HistoryRows rows = history->Query(filter);
    QVERIFY(rows.Ok());
    QStringList changes;
    for (auto it = rows.Entries.crbegin(); it != rows.Entries.crend(); ++it) {
      QCOMPARE(it->Actor, QStringLiteral("health"));
      QCOMPARE(it->Operation, QStringLiteral("health"));
      QCOMPARE(it->Displays.size(), 1);
      changes << it->Displays[0].Display + ' ' + it->Displays[0].Outcome.section(':', 0, 0);
    }
    QCOMPARE(changes, (QStringList{"Hall offline", "Hall online"}));
    QCOMPARE(EventDepthApplication::Deepest(), 1);
  }

  // Probes and the API's operations take turns: no probe's connection interleaves with an
  // operation's on the display, and every operation is acknowledged.
  void probesNeverOverlapAnOperation() {
    DisplaySimulator sim("00001234");
    QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
    TestConfig config;
    config.AddSimDisplay("Hall", sim);
    DisplayArbiter arbiter(nullptr);
    ApiOperations operations(Folder(config), &arbiter);
    // No history for the monitor: the operations' acknowledgements would stand in for probes.
    HealthMonitor monitor(Folder(config), ShortOptions(1), &arbiter);
    int overlaps = 0;
    connect(&monitor, &HealthMonitor::ProbeStarted, this, [&] {
      if (operations.IsRunning()) ++overlaps;
    });
    monitor.Start();
    QStringList outcomes;
    for (int i = 0; i < 3; ++i) {
      OperationRequest request;
      request.Displays = {QStringLiteral("Hall")};
      request.Slot = 3 + i;
      request.Message.Text = QStringLiteral("Op %1").arg(i);
      const ApiOperations::Started started = operations.Start(
          ApiOperationKind::Send, request, QStringLiteral("api:test"),
          [&](const QJsonObject& result) {
            for (const QJsonValue& row : result.value(QLatin1String("results")).toArray())
              outcomes << row.toObject().value(QLatin1String("outcome")).toString();
          });
      QCOMPARE(started.Status, 0);
    }
    QVERIFY(RunLoopUntil(
        [&] {
          int requests = 0;
          for (const ReceivedFrame& frame : sim.Frames())
            requests += frame.Kind == FrameKind::SettingsRequest;
          return outcomes.size() == 3 && requests >= 2 && !monitor.Probing();
        },
        WaitLimitMs));
    QCOMPARE(outcomes, (QStringList{"acknowledged", "acknowledged", "acknowledged"}));
    QCOMPARE(overlaps, 0);
    // Each connection's frames come together: none begins before the one before it is done.
    QList<int> order;
    for (const ReceivedFrame& frame : sim.Frames()) {
      if (order.isEmpty() || order.last() != frame.Connection) {
        QVERIFY2(!order.contains(frame.Connection), "two connections interleaved");
        order << frame.Connection;
      }
    }
    QCOMPARE(monitor.Health("Hall").State, QStringLiteral("online"));
    QCOMPARE(EventDepthApplication::Deepest(), 1);
  }

  // A display an operation got an acknowledgement from counts as probed: the monitor reads that
  // from the history and sends it nothing.
  void operationStandsInForAProbe() {
    DisplaySimulator sim("00001234");
    QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
    TestConfig config;
    config.AddSimDisplay("Hall", sim);
    auto history = HistoryStore::Beside(config.Store());
    DisplayArbiter arbiter(nullptr);
    ApiOperations operations(Folder(config), &arbiter);
    // The first probe is due one interval after the start; the operation ends before that.
    HealthMonitor monitor(Folder(config), ShortOptions(4), &arbiter, history.get());
    monitor.Start();
    OperationRequest request;
    request.Displays = {QStringLiteral("Hall")};
    request.Slot = 2;
    request.Message.Text = QStringLiteral("Op");
    bool done = false;
    QCOMPARE(operations
                 .Start(ApiOperationKind::Send, request, QStringLiteral("api:test"),
                        [&](const QJsonObject&) { done = true; })
                 .Status,
             0);
    QVERIFY(RunLoopUntil([&] { return done; }, WaitLimitMs));
    QVERIFY(RunLoopUntil([&] { return monitor.Health("Hall").State != QLatin1String("unknown"); },
                         WaitLimitMs));
    QCOMPARE(monitor.Health("Hall").State, QStringLiteral("online"));
    QVERIFY(!monitor.Health("Hall").RttMs);  // seen, not probed
    for (const ReceivedFrame& frame : sim.Frames())
      QVERIFY(frame.Kind != FrameKind::SettingsRequest);
    QCOMPARE(EventDepthApplication::Deepest(), 1);
  }

  // Displays on the one serial line are probed one after the other; TCP ones go side by side.
  void serialProbesOneAtATime() {
    DisplaySimulator line("00001234");
    QVERIFY2(line.OpenPty(), qPrintable(line.ErrorString()));
    DisplaySimulator net("00005678");
    QVERIFY(net.ListenTcp(QHostAddress::LocalHost, 0));
    TestConfig config;
    config.AddSimDisplay("Line A", line);
    config.AddDisplay("Line B", "0000abcd", "");
    config.AddDisplay("Line C", "00001234", "");
    config.AddSimDisplay("Net", net);
    HealthMonitor::Options options = ShortOptions();
    options.SerialDevice = line.SerialPath();
    HealthMonitor monitor(Folder(config), options);
    int serialNow = 0;
    int serialMost = 0;
    int tcpSeen = 0;
    connect(&monitor, &HealthMonitor::ProbeStarted, this, [&](const QByteArray& name) {
      if (name.startsWith("Line"))
        serialMost = std::max(serialMost, ++serialNow);
      else
        ++tcpSeen;
    });
    connect(&monitor, &HealthMonitor::ProbeEnded, this, [&](const QByteArray& name) {
      if (name.startsWith("Line")) --serialNow;
    });
    bool done = false;
    monitor.ProbeAll([&] { done = true; });
    QVERIFY(RunLoopUntil([&] { return done; }, WaitLimitMs));
    QCOMPARE(serialMost, 1);
    QCOMPARE(tcpSeen, 1);
    QCOMPARE(monitor.Health("Line A").State, QStringLiteral("online"));
    QCOMPARE(monitor.Health("Line B").State, QStringLiteral("offline"));
    QVERIFY2(monitor.Health("Line C").State == QLatin1String("online"),
             qPrintable(monitor.Health("Line C").Reason));
    QCOMPARE(monitor.Health("Net").State, QStringLiteral("online"));
    // Three requests on the line, none cut into another (each a whole P frame).
    int requests = 0;
    for (const ReceivedFrame& frame : line.Frames()) {
      QVERIFY(frame.Kind != FrameKind::Garbage);
      requests += frame.Kind == FrameKind::SettingsRequest;
    }
    QCOMPARE(requests, 3);
    QCOMPARE(EventDepthApplication::Deepest(), 1);
  }
};

PANNOTAR_EVENT_DEPTH_TEST_MAIN(TestHealthMonitor)
#include "test_health_monitor.moc"
