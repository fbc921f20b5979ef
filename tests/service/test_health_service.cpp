// The displays' health as serve shows it: pannotarctl serve as a process probing the display
// simulator over real loopback TCP, read through a real HTTP client.

#include <memory>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "service_fixture.h"
#include "sim/display_simulator.h"

using namespace pannotar;
using namespace pannotar::servicetest;

namespace {

// Serial number the simulator answers to and the one Lobby's registry entry carries; Gate is given
// another, so only Lobby can ever match the simulator.
constexpr char Serial[] = "00001234";

}  // namespace

// Each test runs pannotarctl as separate processes on its own ConfigFolder, so nothing one test
// leaves behind reaches the next; only the display simulator runs inside this process.
class TestHealthService : public QObject {
  Q_OBJECT

 private slots:
  // Lobby answers, Gate's address refuses the connection. Both are seen through the API and the
  // metrics; when Lobby's simulator stops it goes offline, which the history tells under health.
  void displaysAndMetricsShowHealth() {
    // Held in a unique_ptr so that resetting it later closes the listener while the service keeps
    // running, which is how Lobby is taken offline below.
    auto sim = std::make_unique<DisplaySimulator>(Serial);
    // Port 0 takes any free port; the port actually bound, TcpPort(), is then given to
    // WriteRegistry as the one port both registry entries use.
    QVERIFY2(sim->ListenTcp(QHostAddress::LocalHost, 0), qPrintable(sim->ErrorString()));
    ConfigFolder folder;
    // Nothing listens on the second loopback address: its connections are refused.
    folder.WriteRegistry({{QStringLiteral("Lobby"), Serial, "127.0.0.1"},
                          {QStringLiteral("Gate"), "0000abcd", "127.0.0.2"}},
                         sim->TcpPort());
    // A viewer token is enough here, since every call below is a GET; an empty answer means the
    // token command failed.
    const QString token = AddToken(folder, QStringLiteral("watch"), QStringLiteral("viewer"));
    QVERIFY(!token.isEmpty());
    // --probe-seconds 1 makes the service probe every second, so each change of state shows up
    // well inside LimitMs.
    Service service(folder.Dir(), {QStringLiteral("--no-mail"), QStringLiteral("--probe-seconds"),
                                   QStringLiteral("1")});
    // A port of 0 means the service never came up listening; its stderr then holds the reason.
    QVERIFY2(service.Port() != 0, qPrintable(service.Err()));

    // Reads the list afresh on every call and keys it by name, so the checks do not depend on the
    // order the API lists displays in.
    const auto displays = [&] {
      QHash<QString, QJsonObject> byName;
      const QJsonArray list =
          Json(Call(service.Port(), "GET", QStringLiteral("/api/v1/displays"), token)).array();
      for (const QJsonValue& entry : list)
        byName.insert(entry[QLatin1String("name")].toString(), entry.toObject());
      return byName;
    };
    QHash<QString, QJsonObject> seen;
    // Polled because the first probe of each display ends at a time the test cannot know; seen
    // keeps the list that satisfied the wait, so the field checks below read that same answer.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   seen = displays();
                   return seen.value(QStringLiteral("Lobby"))[QLatin1String("health")] ==
                              QLatin1String("online") &&
                          seen.value(QStringLiteral("Gate"))[QLatin1String("health")] ==
                              QLatin1String("offline");
                 },
                 LimitMs),
             qPrintable(service.Err()));
    // An online display carries since, last_seen and a round-trip time, and a null reason.
    const QJsonObject lobby = seen.value(QStringLiteral("Lobby"));
    QVERIFY(lobby[QLatin1String("since")].isString());
    QVERIFY(lobby[QLatin1String("last_seen")].isString());
    QVERIFY(lobby[QLatin1String("rtt_ms")].isDouble());
    QVERIFY(lobby[QLatin1String("reason")].isNull());
    // A display never reached has null last_seen and rtt_ms; its reason starts with the link
    // failure.
    const QJsonObject gate = seen.value(QStringLiteral("Gate"));
    QVERIFY(gate[QLatin1String("last_seen")].isNull());
    QVERIFY(gate[QLatin1String("rtt_ms")].isNull());
    QVERIFY2(gate[QLatin1String("reason")].toString().startsWith(QLatin1String("link failed: ")),
             qPrintable(gate[QLatin1String("reason")].toString()));

    // Each expected sample is framed by newlines, so it has to be a whole line of the metrics
    // output, value included, and not merely part of a longer one.
    const QByteArray metrics = Call(service.Port(), "GET", QStringLiteral("/metrics"), token).Body;
    QVERIFY2(metrics.contains("\npannotar_display_up{display=\"Lobby\"} 1\n"), metrics.constData());
    QVERIFY2(metrics.contains("\npannotar_display_up{display=\"Gate\"} 0\n"), metrics.constData());
    QVERIFY(metrics.contains("\npannotar_display_last_seen_timestamp_seconds{display=\"Lobby\"} "));
    // The last-seen sample exists only for a display seen at least once, so Gate has none.
    QVERIFY(!metrics.contains("pannotar_display_last_seen_timestamp_seconds{display=\"Gate\"}"));

    // pannotarctl status asks the service, with the token from a file; Gate offline makes it 1.
    QTemporaryDir tokens;
    // The token file ends in a newline, so status only gets through if it reads the token without
    // that newline.
    QFile tokenFile(tokens.filePath(QStringLiteral("token")));
    QVERIFY(tokenFile.open(QIODevice::WriteOnly));
    tokenFile.write(token.toUtf8() + '\n');
    tokenFile.close();
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(service.Port());
    const CliRun status =
        folder.Run({QStringLiteral("status"), QStringLiteral("--json"), QStringLiteral("--url"),
                    url, QStringLiteral("--token-file"), tokenFile.fileName()});
    // Exit code 1 because one display is offline; the JSON still lists both, Lobby first.
    QCOMPARE(status.ExitCode, 1);
    const QJsonArray listed = QJsonDocument::fromJson(status.Out.toUtf8()).array();
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed[0][QLatin1String("name")].toString(), QStringLiteral("Lobby"));
    QCOMPARE(listed[0][QLatin1String("health")].toString(), QStringLiteral("online"));
    QCOMPARE(listed[1][QLatin1String("health")].toString(), QStringLiteral("offline"));
    // With no --token-file and no token from the environment, status exits 2 and names both ways
    // of giving one.
    const CliRun tokenless = folder.Run({QStringLiteral("status"), QStringLiteral("--url"), url});
    QCOMPARE(tokenless.ExitCode, 2);
    QVERIFY2(tokenless.Err.contains(QLatin1String("--token-file FILE or set PANNOTAR_TOKEN")),
             qPrintable(tokenless.Err));

    // Destroying the simulator closes its port, so Lobby's next probes are refused.
    sim.reset();
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                   return displays().value(QStringLiteral("Lobby"))[QLatin1String("health")] ==
                          QLatin1String("offline");
                 },
                 LimitMs),
             qPrintable(service.Err()));
    const QJsonArray rows =
        Json(Call(service.Port(), "GET", QStringLiteral("/api/v1/history"), token)).array();
    // A single row: the first states reached from unknown are not recorded, only Lobby's later
    // change from online to offline.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][QLatin1String("actor")].toString(), QStringLiteral("health"));
    const QJsonArray targets = rows[0][QLatin1String("displays")].toArray();
    QCOMPARE(targets.size(), 1);
    QCOMPARE(targets[0][QLatin1String("name")].toString(), QStringLiteral("Lobby"));
    // The outcome starts with the new state and a colon, followed by the reason.
    QVERIFY(targets[0][QLatin1String("outcome")].toString().startsWith(QLatin1String("offline: ")));
    QVERIFY(service.Err().contains(QLatin1String("display health: Lobby offline")));
  }

  // status --probe asks the displays itself, one probe each, and changes nothing in ddata.ini.
  void statusProbesByItself() {
    DisplaySimulator sim(Serial);
    QVERIFY2(sim.ListenTcp(QHostAddress::LocalHost, 0), qPrintable(sim.ErrorString()));
    ConfigFolder folder;
    folder.WriteRegistry({{QStringLiteral("Lobby"), Serial, "127.0.0.1"},
                          {QStringLiteral("Gate"), "0000abcd", "127.0.0.2"}},
                         sim.TcpPort());
    const QByteArray before = folder.ReadIni();
    // No service runs here: status --probe connects to the displays from the pannotarctl process
    // itself.
    const CliRun run = folder.Run({QStringLiteral("status"), QStringLiteral("--probe")});
    // Exit code 1 again because Gate is offline; there is one output line per display.
    QCOMPARE(run.ExitCode, 1);
    const QStringList lines = run.OutLines();
    QCOMPARE(lines.size(), 2);
    // since and last seen are UTC times ending in Z, followed by the round-trip time in
    // milliseconds.
    static const QRegularExpression online(
        QStringLiteral("^Lobby: online since \\S+Z, last seen \\S+Z, \\d+ ms$"));
    QVERIFY2(online.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QVERIFY2(lines[1].startsWith(QLatin1String("Gate: offline since ")) &&
                 lines[1].contains(QLatin1String("(link failed: ")),
             qPrintable(lines[1]));
    int requests = 0;
    for (const ReceivedFrame& frame : sim.Frames())
      requests += frame.Kind == FrameKind::SettingsRequest;
    // Exactly one settings request reaches the simulator: Lobby is probed once, and Gate's address
    // is a different one.
    QCOMPARE(requests, 1);
    // Byte-for-byte the same ini: a probe writes nothing to ddata.ini.
    QCOMPARE(folder.ReadIni(), before);
  }

  // 0 turns the probes off: every display stays unknown. A value out of range is refused.
  void probeSecondsOption() {
    ConfigFolder folder;
    // Port 1: with probes off no connection is made, so the port is never used.
    folder.WriteRegistry({{QStringLiteral("Lobby"), Serial, "127.0.0.1"}}, 1);
    Service off(folder.Dir(), {QStringLiteral("--no-mail"), QStringLiteral("--probe-seconds"),
                               QStringLiteral("0")});
    QVERIFY2(off.Port() != 0, qPrintable(off.Err()));
    QVERIFY(off.Err().contains(QLatin1String("display health: off")));
    // Stopped first, because a second serve on a folder that is already being served exits with an
    // error of its own.
    off.Stop(SIGTERM);
    // Below the range, not a number, and one past 86400: each is refused with the accepted range
    // in the message.
    for (const QString& bad :
         {QStringLiteral("-1"), QStringLiteral("x"), QStringLiteral("86401")}) {
      const CliRun run = folder.Run({QStringLiteral("serve"), QStringLiteral("--no-mail"),
                                     QStringLiteral("--probe-seconds"), bad});
      QVERIFY2(run.Err.contains(QLatin1String("--probe-seconds: seconds from 0 (off) to 86400")),
               qPrintable(run.Err));
    }
  }
};

QTEST_GUILESS_MAIN(TestHealthService)
#include "test_health_service.moc"
