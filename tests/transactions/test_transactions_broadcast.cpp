// The network search with the program's own defaults: a real broadcast to 255.255.255.255 from
// port 54325 to port 54324, answered by a broadcast. It runs only inside a network namespace that
// this test makes (unshare -n, with nothing but loopback in it), and only when nothing but
// loopback is up there, so nothing reaches any network. Where namespaces cannot be made it fails
// under CI and is skipped with the reason elsewhere.
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "config/display_registry.h"
#include "config/display_settings_store.h"
#include "sim/display_simulator.h"
#include "sim/sim_udp_endpoint.h"
#include "support/await_result.h"
#include "support/require.h"
#include "support_transactions.h"
#include "transactions/network_transactions.h"

using namespace pannotar;
using namespace pannotar::testing;

namespace {

constexpr char InsideVariable[] = "PANNOTAR_TEST_IN_NETNS";
constexpr char ReadyMarker[] = "namespace ready";
constexpr int NamespaceRunLimitMs = 60000;

}  // namespace

class TestTransactionsBroadcast : public QObject {
  Q_OBJECT

 private slots:
  void searchByBroadcast();

 private:
  void RunInsideNamespace();
  void SearchInsideNamespace();
};

void TestTransactionsBroadcast::searchByBroadcast() {
  if (qEnvironmentVariableIsSet(InsideVariable))
    SearchInsideNamespace();
  else
    RunInsideNamespace();
}

// Runs this very test function again in a new network namespace with only loopback up and a
// default route through it (without one, a broadcast fails with "network unreachable").
void TestTransactionsBroadcast::RunInsideNamespace() {
  const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
  const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
  PANNOTAR_REQUIRE(!unshare.isEmpty() && !ip.isEmpty(),
                   QStringLiteral("unshare or ip (util-linux, iproute2) is missing"));

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(InsideVariable), QStringLiteral("1"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  const QString script = QStringLiteral(
                             "ip link set lo up && ip route add default dev lo && echo '%1' && "
                             "exec \"$0\" searchByBroadcast")
                             .arg(QLatin1String(ReadyMarker));
  child.start(unshare, {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                        QCoreApplication::applicationFilePath()});
  QVERIFY(child.waitForStarted());
  if (!child.waitForFinished(NamespaceRunLimitMs)) {
    child.kill();
    child.waitForFinished();
    QFAIL("the search inside the namespace did not finish");
  }
  const QString output = QString::fromLocal8Bit(child.readAll());
  PANNOTAR_REQUIRE(output.contains(QLatin1String(ReadyMarker)),
                   QStringLiteral("no network namespace could be made here: ") + output.trimmed());
  QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));
}

void TestTransactionsBroadcast::SearchInsideNamespace() {
  // The one guard that matters: never broadcast where a real network could hear it.
  if (!OnlyLoopbackInterfaces()) QFAIL("an interface other than loopback is up: not broadcasting");

  // Two displays on the display port of every address, answering by broadcast as real ones do.
  SimUdpEndpoint endpoint;
  QVERIFY2(endpoint.Bind(QHostAddress::AnyIPv4, DisplayUdpPort),
           qPrintable(endpoint.ErrorString()));
  DisplaySimulator hall("0012A3F1");
  DisplaySimulator gate("0012A3F2");
  NetworkIdentity second = gate.Network();
  second.Mac[5] = 0x02;
  gate.SetNetwork(second);
  for (DisplaySimulator* d : {&hall, &gate}) {
    d->SetUdpReplyTarget(QHostAddress(QHostAddress::Broadcast), 0);
    endpoint.AddDisplay(d);
  }

  TestConfig config;
  config.AddDisplay("Hall", "0012A3F1", "10.0.0.5");
  RecordingReporter reporter;
  NetworkTransactions net(reporter, config.Store(), config.Context({}).Language);
  net.SetUdpSettings(UdpSettings{});  // 255.255.255.255, 54325 -> 54324
  const SearchResult result = AwaitResult<SearchResult>([&](auto done) {
    net.SearchDisplays(NetworkTransactions::MinSearchWindowMs, std::move(done));
  });
  QCOMPARE(net.Link().BoundPort(), EditorUdpPort);
  QCOMPARE(result.Replies, 2);
  QCOMPARE(result.NewDisplays, 1);
  QCOMPARE(hall.Frames().first().Bytes, QByteArray::fromHex("00000000000001"));

  // The refresh of one display, addressed by the MAC the search stored.
  const NetworkResult refresh = AwaitResult<NetworkResult>(
      [&](auto done) { net.RefreshNetworkSettings("0012A3F2", std::move(done)); });
  QCOMPARE(int(refresh.Outcome), int(NetworkOutcome::Answered));
  QCOMPARE(refresh.Reported.size(), 1);
  QCOMPARE(refresh.Reported[0].Name, QByteArray("0012A3F2"));
  QCOMPARE(gate.Frames().last().Bytes, QByteArray::fromHex("0050c200000201"));
  QCOMPARE(DisplayRegistry::Load(config.Store()).Count(), 2);
}

QTEST_GUILESS_MAIN(TestTransactionsBroadcast)
#include "test_transactions_broadcast.moc"
