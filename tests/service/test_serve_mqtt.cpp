// pannotarctl serve bridged to a real mosquitto broker started by the test: a command published
// by an operator reaches the simulated display and its result comes back on the broker; the
// pending stack, each display's health and the service's status are kept there, "offline" when
// the service is killed.

#include <signal.h>

#include <memory>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "config/config_store.h"
#include "mqtt_fixture.h"
#include "service_fixture.h"
#include "sim/display_simulator.h"
#include "support/require.h"
#include "support/slot_zero_log.h"

using namespace pannotar;
using namespace pannotar::testing;
using namespace pannotar::servicetest;
using pannotar::mqtttest::Base;
using pannotar::mqtttest::Broker;
using pannotar::mqtttest::BrokerProgram;
using pannotar::mqtttest::Client;
using pannotar::mqtttest::RetainedNow;
using pannotar::mqtttest::Site;

namespace {

constexpr char Serial[] = "00001234";

// The result published for the request with `id`; empty while there is none.
QJsonObject ResultFor(Client& client, const QString& id) {
  for (const QJsonObject& result : client.Results())
    if (result.value(QLatin1String("id")).toString() == id) return result;
  return {};
}

}  // namespace

class TestServeMqtt : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void commandsFromTheBroker();
  void refusesAnUnusableBroker_data();
  void refusesAnUnusableBroker();
};

void TestServeMqtt::initTestCase() {
  PANNOTAR_REQUIRE(QFile::exists(BrokerProgram()),
                   QStringLiteral("mosquitto is not installed (apt-get install mosquitto)"));
}

void TestServeMqtt::commandsFromTheBroker() {
  Broker broker;
  QVERIFY2(broker.Start(), qPrintable(broker.Error()));
  DisplaySimulator sim(Serial);
  QVERIFY2(sim.ListenTcp(QHostAddress::LocalHost, 0), qPrintable(sim.ErrorString()));
  ConfigFolder folder;
  folder.WriteRegistry({{QStringLiteral("Lobby"), Serial, "127.0.0.1"}}, sim.TcpPort());
  // The broker from the configuration, the site from the command line.
  ConfigStore(folder.IniPath())
      .WriteText("Global", "MqttBroker", "127.0.0.1:" + QByteArray::number(broker.Port()));
  Client watcher;
  QVERIFY(watcher.Connect(broker.Port()));
  QVERIFY(watcher.Subscribe(Base + QStringLiteral("/#")));

  auto service = std::make_unique<Service>(
      folder.Dir(), QStringList{QStringLiteral("--no-mail"), QStringLiteral("--site"), Site,
                                QStringLiteral("--probe-seconds"), QStringLiteral("1")});
  QVERIFY2(service->Port() != 0, qPrintable(service->Err()));
  QTRY_VERIFY_WITH_TIMEOUT(!watcher.On(Base + QStringLiteral("/status")).isEmpty(), LimitMs);
  QCOMPARE(watcher.On(Base + QStringLiteral("/status")).last().Payload, QByteArray("online"));
  // The display's health, retained, once its first probe answered.
  const QString state = Base + QStringLiteral("/display/Lobby/state");
  QTRY_VERIFY_WITH_TIMEOUT(!watcher.On(state).isEmpty(), LimitMs);
  QCOMPARE(QJsonDocument::fromJson(watcher.On(state).first().Payload)["state"].toString(),
           QStringLiteral("online"));

  // A notification: on the display as message 0, its id in the result, and on the pending stack
  // while it repeats until confirmed.
  watcher.Publish(Base + QStringLiteral("/notify"),
                  R"({"id":"n1","text":"Doors close in 5 min","displays":["Lobby"],"repeat":0})");
  QTRY_VERIFY_WITH_TIMEOUT(!ResultFor(watcher, QStringLiteral("n1")).isEmpty(), LimitMs);
  QJsonObject result = ResultFor(watcher, QStringLiteral("n1"));
  QCOMPARE(result.value(QLatin1String("ok")).toBool(), true);
  QCOMPARE(result.value(QLatin1String("status")).toInt(), 202);
  QCOMPARE(result.value(QLatin1String("command")).toString(), QStringLiteral("notify"));
  QVERIFY(!result.value(QLatin1String("api_id")).toString().isEmpty());
  QTRY_COMPARE_WITH_TIMEOUT(SlotZeroLog(sim).value(0), QStringLiteral("9x Doors close in 5 min"),
                            LimitMs);
  QTRY_VERIFY_WITH_TIMEOUT(
      watcher.On(Base + QStringLiteral("/notifications")).last().Payload.contains("Doors close"),
      LimitMs);

  // A send waits for the display's answer; an unknown display is refused with its reason and
  // nothing is sent.
  watcher.Publish(Base + QStringLiteral("/send"),
                  R"({"id":"s1","displays":["Lobby"],"slot":3,"message":{"text":"Gate 4 open"}})");
  watcher.Publish(Base + QStringLiteral("/remove"),
                  R"({"id":"r1","displays":["Nowhere"],"slot":3})");
  QTRY_VERIFY_WITH_TIMEOUT(!ResultFor(watcher, QStringLiteral("s1")).isEmpty(), LimitMs);
  result = ResultFor(watcher, QStringLiteral("s1"));
  QCOMPARE(result.value(QLatin1String("results")).toArray(),
           (QJsonArray{QJsonObject{{"display", "Lobby"}, {"outcome", "acknowledged"}}}));
  QTRY_VERIFY_WITH_TIMEOUT(!ResultFor(watcher, QStringLiteral("r1")).isEmpty(), LimitMs);
  result = ResultFor(watcher, QStringLiteral("r1"));
  QCOMPARE(result.value(QLatin1String("ok")).toBool(), false);
  QCOMPARE(result.value(QLatin1String("status")).toInt(), 404);
  QVERIFY(result.value(QLatin1String("error")).toString().contains(QLatin1String("Nowhere")));

  // The confirmation takes message 0 off, and the stack on the broker empties.
  watcher.Publish(Base + QStringLiteral("/confirm"), R"({"id":"c1"})");
  QTRY_VERIFY_WITH_TIMEOUT(!ResultFor(watcher, QStringLiteral("c1")).isEmpty(), LimitMs);
  QVERIFY(
      QStringList({QStringLiteral("confirmed"), QStringLiteral("queued")})
          .contains(
              ResultFor(watcher, QStringLiteral("c1")).value(QLatin1String("result")).toString()));
  QTRY_COMPARE_WITH_TIMEOUT(watcher.On(Base + QStringLiteral("/notifications")).last().Payload,
                            QByteArray("[]"), LimitMs);

  // What came from the broker is in the history under the bridge's name.
  const QString token = AddToken(folder, QStringLiteral("reader"), QStringLiteral("viewer"));
  const QJsonArray rows =
      Json(Call(service->Port(), "GET", QStringLiteral("/api/v1/history"), token)).array();
  QStringList texts;
  for (const QJsonValue& row : rows) {
    const QJsonObject entry = row.toObject();
    if (entry.value(QLatin1String("actor")).toString() == QLatin1String("mqtt"))
      texts << entry.value(QLatin1String("text")).toString();
  }
  QVERIFY2(texts.contains(QStringLiteral("Doors close in 5 min")), qPrintable(texts.join('|')));
  QVERIFY2(texts.contains(QStringLiteral("Gate 4 open")), qPrintable(texts.join('|')));

  // Killed, the service cannot say goodbye: the broker's last will says it for it.
  QVERIFY(service->Stop(SIGKILL));
  QCOMPARE(RetainedNow(broker.Port(), Base + QStringLiteral("/status")), QByteArray("offline"));
}

void TestServeMqtt::refusesAnUnusableBroker_data() {
  QTest::addColumn<QStringList>("options");
  QTest::addColumn<QString>("reason");
  QTest::newRow("no port") << QStringList{"--mqtt", "127.0.0.1"} << "--mqtt takes HOST:PORT";
  QTest::newRow("port 0") << QStringList{"--mqtt", "127.0.0.1:0"} << "--mqtt takes HOST:PORT";
  QTest::newRow("user without a broker")
      << QStringList{"--mqtt-user", "board"} << "--mqtt-user needs a broker";
  QTest::newRow("unreadable password file")
      << QStringList{"--mqtt", "127.0.0.1:1883",       "--mqtt-user",
                     "board",  "--mqtt-password-file", "/nonexistent/password"}
      << "--mqtt: ";
}

// Refused before anything listens, with the reason, and nothing is left running.
void TestServeMqtt::refusesAnUnusableBroker() {
  QFETCH(QStringList, options);
  QFETCH(QString, reason);
  ConfigFolder folder;
  folder.WriteRegistry({{QStringLiteral("Lobby"), Serial, "127.0.0.1"}}, 8000);
  const CliRun run =
      folder.Run(QStringList{QStringLiteral("serve"), QStringLiteral("--http"),
                             QStringLiteral("127.0.0.1:0"), QStringLiteral("--no-mail")} +
                 options);
  QCOMPARE(run.ExitCode, 2);
  QVERIFY2(run.Err.contains(reason), qPrintable(run.Err));
}

QTEST_GUILESS_MAIN(TestServeMqtt)
#include "test_serve_mqtt.moc"
