// The MQTT bridge against a real mosquitto broker that the test starts on a free port of
// 127.0.0.1, watched and driven by a libmosquitto client of the test's own: what it publishes and
// keeps retained, its last will, the commands it hands over and the ones it refuses, its
// reconnection and its log-in.

#include <mosquitto.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "mqtt_fixture.h"
#include "service/mqtt_bridge.h"
#include "support/require.h"

using namespace pannotar;
using namespace pannotar::mqtttest;

namespace {

// A bridge of the test's process with a handler that records every command and answers it.
struct Rig {
  explicit Rig(quint16 port) {
    options.Port = port;
    options.Site = Site;
  }
  bool Start() {
    bridge = std::make_unique<MqttBridge>(
        [this](const MqttCommand& command, MqttReply reply) {
          commands.append(command);
          reply(QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("ran"), command.Body}});
        },
        [this](const QString& line) { log.append(line); });
    return bridge->Start(options);
  }

  MqttBridgeOptions options;
  QList<MqttCommand> commands;
  QStringList log;
  std::unique_ptr<MqttBridge> bridge;  // last: it goes first, before what its callbacks fill
};

// A broker, a bridge of this process connected to it, and a client of the test that watches the
// results: where most cases start.
struct Session {
  // A failure ends the calling case: it looks at QTest::currentTestFailed().
  void Open() {
    QVERIFY2(broker.Start(), qPrintable(broker.Error()));
    rig = std::make_unique<Rig>(broker.Port());
    QVERIFY(rig->Start());
    QSignalSpy connected(rig->bridge.get(), &MqttBridge::connected);
    QVERIFY(connected.wait(LimitMs));
    QVERIFY(client.Connect(broker.Port()));
    QVERIFY(client.Subscribe(Base + QStringLiteral("/result")));
  }

  Broker broker;
  std::unique_ptr<Rig> rig;
  Client client;
};

}  // namespace

class TestMqttBridge : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void retainedStatusStateAndStop();
  void lastWillWhenKilled();
  void commandReachesHandler_data();
  void commandReachesHandler();
  void repeatedCommandRunsOnce();
  void memoryIsBounded();
  void badPayloads_data();
  void badPayloads();
  void retainedCommandIsNotRun();
  void reconnectsAfterBrokerRestart();
  void logIn_data();
  void logIn();
  void tls_data();
  void tls();
  void refusedOptions_data();
  void refusedOptions();
};

void TestMqttBridge::initTestCase() {
  PANNOTAR_REQUIRE(QFile::exists(BrokerProgram()),
                   QStringLiteral("mosquitto is not installed (apt-get install mosquitto)"));
  PANNOTAR_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("mosquitto_passwd")).isEmpty(),
                   QStringLiteral("mosquitto_passwd is not installed (apt-get install mosquitto)"));
}

// Checks three retained topics while connected, then that Stop leaves the status topic retained as
// offline.
void TestMqttBridge::retainedStatusStateAndStop() {
  Broker broker;
  QVERIFY2(broker.Start(), qPrintable(broker.Error()));
  Rig rig(broker.Port());
  // The bridge is created before its Start runs, so on a failed Start the message can still read
  // the bridge's Error().
  QVERIFY2(rig.Start(), qPrintable(rig.bridge->Error()));
  // Given before the connection: kept and published once it is up.
  rig.bridge->PublishDisplayState(QStringLiteral("Gate/1"),
                                  QJsonObject{{QStringLiteral("state"), QStringLiteral("online")}});
  // Attached after Start and the state call; the case relies on wait() running the event loop for
  // the connected signal to arrive.
  QSignalSpy connected(rig.bridge.get(), &MqttBridge::connected);
  QVERIFY(connected.wait(LimitMs));
  rig.bridge->PublishNotifications(
      QJsonArray{QJsonObject{{QStringLiteral("text"), QStringLiteral("Doors")}}});

  // RetainedNow reads what the broker holds on a topic at this moment, so each check shows what
  // the bridge left retained.
  QCOMPARE(RetainedNow(broker.Port(), Base + QStringLiteral("/status")), QByteArray("online"));
  // The display named "Gate/1" shows up under "Gate_1": its slash is replaced, so the name stays
  // one topic level instead of adding a level to the topic.
  QCOMPARE(RetainedNow(broker.Port(), Base + QStringLiteral("/display/Gate_1/state")),
           QByteArray(R"({"state":"online"})"));
  // The array given to PublishNotifications comes back as compact JSON text, with no spaces.
  QCOMPARE(RetainedNow(broker.Port(), Base + QStringLiteral("/notifications")),
           QByteArray(R"([{"text":"Doors"}])"));

  // The spy is attached before Stop, so a stopped signal emitted during Stop is still caught.
  QSignalSpy stopped(rig.bridge.get(), &MqttBridge::stopped);
  rig.bridge->Stop();
  QVERIFY(stopped.wait(LimitMs));
  // After a clean Stop the retained status reads offline, not online.
  QCOMPARE(RetainedNow(broker.Port(), Base + QStringLiteral("/status")), QByteArray("offline"));
}

// Runs the bridge in a separate helper process so that it can be killed outright, leaving the
// broker's last will as the only source of the offline status.
void TestMqttBridge::lastWillWhenKilled() {
  Broker broker;
  QVERIFY2(broker.Start(), qPrintable(broker.Error()));
  QProcess helper;
  helper.setProgram(QStringLiteral(PANNOTAR_BIN_DIR "/mqtt_bridge_helper"));
  // The helper gets the broker's port and the site on its command line.
  helper.setArguments({QString::number(broker.Port()), Site});
  helper.start();
  QVERIFY(helper.waitForStarted(LimitMs));
  QByteArray out;
  // Polls the helper's output until it says connected or the helper stops running; the added check
  // that it is still running makes an early exit fail, with its stderr as the message.
  QVERIFY2(QTest::qWaitFor(
               [&] {
                 // Output may arrive in pieces, so it is appended and the whole is searched; a
                 // word split across two reads is still found.
                 out += helper.readAllStandardOutput();
                 return out.contains("connected") || helper.state() != QProcess::Running;
               },
               LimitMs) &&
               helper.state() == QProcess::Running,
           qPrintable(QString::fromLocal8Bit(helper.readAllStandardError())));
  // Online must be retained before the kill, so that offline afterwards is a change the will
  // caused.
  QCOMPARE(RetainedNow(broker.Port(), Base + QStringLiteral("/status")), QByteArray("online"));

  ::kill(pid_t(helper.processId()), SIGKILL);
  QVERIFY(helper.waitForFinished(LimitMs));
  // The broker publishes the last will as soon as it sees the connection gone.
  QByteArray status;
  // The will may land a moment after the process is gone, so the retained status is polled until
  // it reads offline or the limit passes.
  QTRY_VERIFY_WITH_TIMEOUT(
      (status = RetainedNow(broker.Port(), Base + QStringLiteral("/status"))) == "offline",
      LimitMs);
}

// Each row holds the topic level of the command, the raw payload, the Body the handler must
// receive and the Id it must receive, which is Undefined when the payload carries none.
void TestMqttBridge::commandReachesHandler_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QByteArray>("payload");
  QTest::addColumn<QJsonObject>("body");
  QTest::addColumn<QJsonValue>("id");

  // A plain-text notify loses its trailing newline and becomes the object {"text": ...}, with no
  // id.
  QTest::newRow("notify as plain text")
      << "notify" << QByteArray("Doors close in 5 min\n")
      << QJsonObject{{QStringLiteral("text"), QStringLiteral("Doors close in 5 min")}}
      << QJsonValue(QJsonValue::Undefined);
  // The id is taken out of Body while every other field stays; the non-ASCII text must survive
  // unchanged.
  QTest::newRow("notify as JSON, string id")
      << "notify" << QByteArray(R"({"id":"n-1","text":"Žlutý kůň","seconds":30})")
      << QJsonObject{{QStringLiteral("text"), QStringLiteral("Žlutý kůň")},
                     {QStringLiteral("seconds"), 30}}
      << QJsonValue(QStringLiteral("n-1"));
  // A numeric id stays the number 7 rather than turning into a string.
  QTest::newRow("send, number id")
      << "send" << QByteArray(R"({"id":7,"display":"Gate","slot":3})")
      << QJsonObject{{QStringLiteral("display"), QStringLiteral("Gate")},
                     {QStringLiteral("slot"), 3}}
      << QJsonValue(7);
  QTest::newRow("confirm") << "confirm" << QByteArray(R"({"id":"c","notification":2})")
                           << QJsonObject{{QStringLiteral("notification"), 2}}
                           << QJsonValue(QStringLiteral("c"));
  // A JSON command without an id gives an Undefined Id, in the handler and in the answer alike.
  QTest::newRow("remove") << "remove" << QByteArray(R"({"display":"Gate","slot":3})")
                          << QJsonObject{{QStringLiteral("display"), QStringLiteral("Gate")},
                                         {QStringLiteral("slot"), 3}}
                          << QJsonValue(QJsonValue::Undefined);
}

// Publishes one command and waits for its single answer, then checks both what the handler
// received and what the answer repeats back.
void TestMqttBridge::commandReachesHandler() {
  QFETCH(QString, command);
  QFETCH(QByteArray, payload);
  QFETCH(QJsonObject, body);
  QFETCH(QJsonValue, id);
  Session session;
  session.Open();
  if (QTest::currentTestFailed()) return;
  Rig& rig = *session.rig;
  Client& client = session.client;

  client.Publish(Base + QLatin1Char('/') + command, payload);
  // Waiting on the answer is enough: Rig's handler replies from inside the call, so the command is
  // already recorded once its answer appears.
  QTRY_COMPARE_WITH_TIMEOUT(client.Results().size(), 1, LimitMs);
  QCOMPARE(rig.commands.size(), 1);
  QCOMPARE(rig.commands[0].Name, command);
  QCOMPARE(rig.commands[0].Body, body);
  QCOMPARE(rig.commands[0].Id, id);
  const QJsonObject result = client.Results().first();
  QCOMPARE(result.value(QStringLiteral("ok")), QJsonValue(true));
  // "ran" is the Body that Rig's handler echoed, so this checks the payload reached the handler
  // intact.
  QCOMPARE(result.value(QStringLiteral("ran")).toObject(), body);
  // The answer also carries "command" and "id", which Rig's reply never sets, so they come from
  // outside the handler.
  QCOMPARE(result.value(QStringLiteral("command")).toString(), command);
  QCOMPARE(result.value(QStringLiteral("id")), id);
}

// A QoS 1 command may arrive twice (the sender's retry, the broker's redelivery): it runs once,
// and the repeat hears the first answer again.
void TestMqttBridge::repeatedCommandRunsOnce() {
  // Six publishes on one topic should produce four runs: one each for "once", "Lunch", "twice" and
  // "last".
  Session session;
  session.Open();
  if (QTest::currentTestFailed()) return;
  Rig& rig = *session.rig;
  Client& client = session.client;

  const QString notify = Base + QStringLiteral("/notify");
  client.Publish(notify, R"({"id":"once","text":"Fire drill"})");
  client.Publish(notify, R"({"id":"once","text":"Fire drill"})");
  // Same text without an id: known by its payload.
  client.Publish(notify, "Lunch");
  client.Publish(notify, "Lunch");
  // Another id is another command, even with the same text.
  client.Publish(notify, R"({"id":"twice","text":"Fire drill"})");
  // A command after them all: once its answer is in, the repeats have been dealt with.
  client.Publish(notify, R"({"id":"last","text":"-"})");
  QTRY_VERIFY_WITH_TIMEOUT(
      !client.Results().isEmpty() &&
          client.Results().last().value(QStringLiteral("id")) == QJsonValue(QStringLiteral("last")),
      LimitMs);
  QStringList ran;
  // Collects the text of each run in order; any repeat that ran would show up here as an extra
  // entry.
  for (const MqttCommand& c : rig.commands) ran << c.Body.value(QStringLiteral("text")).toString();
  QCOMPARE(ran, (QStringList{QStringLiteral("Fire drill"), QStringLiteral("Lunch"),
                             QStringLiteral("Fire drill"), QStringLiteral("-")}));
  // A repeat that arrives after the answer hears it again; one that arrives while the command
  // still runs is answered by that command's single answer.
  QSet<QString> answered;
  // Every answer, repeats included, reports success; a set of ids is compared because a repeat may
  // give one answer or two.
  for (const QJsonObject& result : client.Results()) {
    QCOMPARE(result.value(QStringLiteral("ok")), QJsonValue(true));
    answered << result.value(QStringLiteral("id")).toString();
  }
  // QString() stands for the "Lunch" answers: they carry no id, and toString() on the missing
  // value gives an empty string.
  QCOMPARE(answered, (QSet<QString>{QStringLiteral("once"), QString(), QStringLiteral("twice"),
                                    QStringLiteral("last")}));
}

// The ids remembered per topic are bounded: the oldest is forgotten first, the newest still
// stops a repeat.
void TestMqttBridge::memoryIsBounded() {
  Session session;
  session.Open();
  if (QTest::currentTestFailed()) return;
  Rig& rig = *session.rig;
  Client& client = session.client;

  const QString confirm = Base + QStringLiteral("/confirm");
  // The number of ids remembered per topic.
  const int bound = MqttLimits::RememberedCommands;
  // Publishes ids 0 to bound, one more than can be remembered, so id 0 is dropped; with bound 3,
  // ids 0, 1, 2 and 3 run and then only 1, 2 and 3 are kept.
  for (int i = 0; i <= bound; ++i)
    client.Publish(confirm, QStringLiteral(R"({"id":%1})").arg(i).toUtf8());
  client.Publish(confirm, R"({"id":0})");  // forgotten: runs again
  client.Publish(confirm, QStringLiteral(R"({"id":%1})").arg(bound).toUtf8());  // remembered
  client.Publish(confirm, R"({"id":"last"})");
  QTRY_VERIFY_WITH_TIMEOUT(
      !client.Results().isEmpty() &&
          client.Results().last().value(QStringLiteral("id")) == QJsonValue(QStringLiteral("last")),
      LimitMs);
  // bound + 1 first runs, plus id 0 run again, plus "last", with the repeated id bound not run;
  // with bound 3 that makes 6.
  QCOMPARE(rig.commands.size(), bound + 3);
  // The second run of id 0 comes straight after the first bound + 1 runs, which puts it at index
  // bound + 1.
  QCOMPARE(rig.commands[bound + 1].Id, QJsonValue(0));
}

void TestMqttBridge::badPayloads_data() {
  QTest::addColumn<QString>("command");
  QTest::addColumn<QByteArray>("payload");
  // An error is matched by containing this word, ignoring case.
  QTest::addColumn<QString>("error");  // a word the error must hold
  QTest::addColumn<QJsonValue>("id");

  // The text alone fills MaxPayloadBytes and the JSON around it pushes the payload past the limit;
  // the row expects no id back, so the id is not read from an oversized payload.
  QByteArray big = R"({"id":"big","text":")" + QByteArray(MqttLimits::MaxPayloadBytes, 'x') + "\"}";
  QTest::newRow("over 64 KB") << "notify" << big << "limit" << QJsonValue(QJsonValue::Undefined);
  // One byte over the limit, with no JSON at all.
  QTest::newRow("plain text over 64 KB")
      << "notify" << QByteArray(MqttLimits::MaxPayloadBytes + 1, 'x') << "limit"
      << QJsonValue(QJsonValue::Undefined);
  // Cut off after a comma, yet the expected answer still carries "m-1", while the malformed notify
  // row with no id gets none.
  QTest::newRow("malformed JSON, its id still read")
      << "send" << QByteArray(R"({"id":"m-1","display":"Gate",)") << "malformed"
      << QJsonValue(QStringLiteral("m-1"));
  QTest::newRow("malformed JSON notify") << "notify" << QByteArray(R"({"text": "unterminated)")
                                         << "malformed" << QJsonValue(QJsonValue::Undefined);
  // Valid JSON but not an object; the id inside the array is not taken.
  QTest::newRow("array instead of object") << "confirm" << QByteArray(R"([{"id":"a"}])") << "object"
                                           << QJsonValue(QJsonValue::Undefined);
  // Plain text, which notify accepts, is refused for remove, where an object is expected.
  QTest::newRow("plain text where JSON is due")
      << "remove" << QByteArray("Gate 3") << "object" << QJsonValue(QJsonValue::Undefined);
  QTest::newRow("number instead of object")
      << "send" << QByteArray("42") << "object" << QJsonValue(QJsonValue::Undefined);
  // An id that is an object is refused, and the answer then carries no id at all.
  QTest::newRow("id of the wrong type")
      << "send" << QByteArray(R"({"id":{"x":1},"display":"Gate"})") << "id"
      << QJsonValue(QJsonValue::Undefined);
  QTest::newRow("empty") << "notify" << QByteArray() << "empty"
                         << QJsonValue(QJsonValue::Undefined);
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so the text is refused even though notify
  // accepts plain text.
  QTest::newRow("text not UTF-8") << "notify" << QByteArray("Gate \xff\xfe") << "UTF-8"
                                  << QJsonValue(QJsonValue::Undefined);
}

void TestMqttBridge::badPayloads() {
  QFETCH(QString, command);
  QFETCH(QByteArray, payload);
  QFETCH(QString, error);
  QFETCH(QJsonValue, id);
  Session session;
  session.Open();
  if (QTest::currentTestFailed()) return;
  Rig& rig = *session.rig;
  Client& client = session.client;

  // The bad command goes first and a good one follows, so the case can tell the bad one was
  // refused and that the bridge kept working after it.
  client.Publish(Base + QLatin1Char('/') + command, payload);
  client.Publish(Base + QStringLiteral("/notify"), R"({"id":"after","text":"-"})");
  QTRY_COMPARE_WITH_TIMEOUT(client.Results().size(), 2, LimitMs);
  // Taking the first answer as the refusal relies on the answers arriving in the order the
  // commands were published.
  const QJsonObject refused = client.Results().first();
  QCOMPARE(refused.value(QStringLiteral("ok")), QJsonValue(false));
  QVERIFY2(refused.value(QStringLiteral("error")).toString().contains(error, Qt::CaseInsensitive),
           qPrintable(refused.value(QStringLiteral("error")).toString()));
  QCOMPARE(refused.value(QStringLiteral("id")), id);
  QCOMPARE(refused.value(QStringLiteral("command")).toString(), command);
  // Only the command after it reached the handler.
  QCOMPARE(rig.commands.size(), 1);
  QCOMPARE(rig.commands[0].Id, QJsonValue(QStringLiteral("after")));
}

// A command left retained on the broker would run again on every reconnect of the bridge.
void TestMqttBridge::retainedCommandIsNotRun() {
  // No Session here: the command has to be retained on the broker before the bridge connects.
  Broker broker;
  QVERIFY2(broker.Start(), qPrintable(broker.Error()));
  Client client;
  QVERIFY(client.Connect(broker.Port()));
  QVERIFY(client.Subscribe(Base + QStringLiteral("/result")));
  // Subscribing to the command topic too lets the client see its own retained message come back,
  // which shows the broker holds it.
  QVERIFY(client.Subscribe(Base + QStringLiteral("/notify")));
  // The last argument makes the broker retain the message.
  client.Publish(Base + QStringLiteral("/notify"), R"({"id":"kept","text":"Stale"})", true);
  // Back to its sender: the broker holds it before the bridge comes.
  QTRY_COMPARE_WITH_TIMEOUT(client.On(Base + QStringLiteral("/notify")).size(), 1, LimitMs);

  Rig rig(broker.Port());
  QVERIFY(rig.Start());
  QSignalSpy connected(rig.bridge.get(), &MqttBridge::connected);
  QVERIFY(connected.wait(LimitMs));
  // The one answer is a refusal that names "retained", and the handler is never called.
  QTRY_COMPARE_WITH_TIMEOUT(client.Results().size(), 1, LimitMs);
  QCOMPARE(client.Results().first().value(QStringLiteral("ok")), QJsonValue(false));
  QVERIFY(client.Results()
              .first()
              .value(QStringLiteral("error"))
              .toString()
              .contains(QStringLiteral("retained")));
  QVERIFY(rig.commands.isEmpty());
}

void TestMqttBridge::reconnectsAfterBrokerRestart() {
  // One Broker object is stopped and started again, and the rig was built with its first port, so
  // the reconnect relies on the broker coming back on that same port.
  auto broker = std::make_unique<Broker>();
  QVERIFY2(broker->Start(), qPrintable(broker->Error()));
  Rig rig(broker->Port());
  QVERIFY(rig.Start());
  QSignalSpy connected(rig.bridge.get(), &MqttBridge::connected);
  // Both spies exist before the broker stops, so every disconnect and reconnect is counted.
  QSignalSpy disconnected(rig.bridge.get(), &MqttBridge::disconnected);
  QVERIFY(connected.wait(LimitMs));

  broker->Stop();
  QTRY_VERIFY_WITH_TIMEOUT(!disconnected.isEmpty(), LimitMs);
  // Connected() turns false once disconnected has been emitted.
  QVERIFY(!rig.bridge->Connected());
  // Down long enough for the bridge to fail a retry or two.
  QTRY_VERIFY_WITH_TIMEOUT(disconnected.size() >= 2, LimitMs);
  QVERIFY2(broker->Start(), qPrintable(broker->Error()));
  // Two connections: the first and the reconnect; ReconnectLimitMs allows for the bridge's retry
  // delay.
  QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 2, ReconnectLimitMs);
  // The broker kept nothing: the bridge said again that it is online, and subscribed again.
  QCOMPARE(RetainedNow(broker->Port(), Base + QStringLiteral("/status")), QByteArray("online"));
  // A fresh client, connected only after the restart, sends a command to show the bridge
  // subscribed again.
  Client client;
  QVERIFY(client.Connect(broker->Port()));
  QVERIFY(client.Subscribe(Base + QStringLiteral("/result")));
  client.Publish(Base + QStringLiteral("/notify"), R"({"id":"back","text":"Again"})");
  QTRY_COMPARE_WITH_TIMEOUT(client.Results().size(), 1, LimitMs);
  QCOMPARE(client.Results().first().value(QStringLiteral("id")),
           QJsonValue(QStringLiteral("back")));
  QCOMPARE(rig.commands.size(), 1);
}

void TestMqttBridge::logIn_data() {
  QTest::addColumn<QString>("user");
  QTest::addColumn<QByteArray>("password");  // written to the password file; empty: no file
  QTest::addColumn<bool>("accepted");

  // The file ends in a newline that the broker's password lacks, yet this row must be accepted, so
  // a trailing newline is not taken as part of the password.
  QTest::newRow("right password") << "pannotar" << QByteArray("s3cret pass\n") << true;
  QTest::newRow("wrong password") << "pannotar" << QByteArray("guess\n") << false;
  // The right password under an account the broker does not have.
  QTest::newRow("unknown user") << "intruder" << QByteArray("s3cret pass") << false;
  // No user and no password file: an anonymous connection, which this broker refuses.
  QTest::newRow("anonymous") << "" << QByteArray() << false;
}

void TestMqttBridge::logIn() {
  QFETCH(QString, user);
  QFETCH(QByteArray, password);
  QFETCH(bool, accepted);
  Broker broker;
  // The broker accepts this one account and nothing else.
  QVERIFY2(broker.Start({{QStringLiteral("pannotar"), QStringLiteral("s3cret pass")}}),
           qPrintable(broker.Error()));
  // Holds the password file, which is removed when the case ends.
  QTemporaryDir secrets;
  Rig rig(broker.Port());
  rig.options.User = user;
  if (!password.isEmpty()) {
    rig.options.PasswordFile = secrets.filePath(QStringLiteral("password"));
    QVERIFY(WriteFile(rig.options.PasswordFile, password));
  }
  QVERIFY2(rig.Start(), qPrintable(rig.bridge->Error()));
  QSignalSpy connected(rig.bridge.get(), &MqttBridge::connected);
  QSignalSpy disconnected(rig.bridge.get(), &MqttBridge::disconnected);
  // Waits for whichever comes first; a refusal should show up as disconnected rather than as a
  // silent hang.
  QTRY_VERIFY_WITH_TIMEOUT(!connected.isEmpty() || !disconnected.isEmpty(), LimitMs);
  QCOMPARE(!connected.isEmpty(), accepted);
  if (!accepted) {
    // The first argument of the first disconnected signal is the reason text.
    const QString reason = disconnected.first().first().toString();
    QVERIFY2(reason.contains(QStringLiteral("not authori"), Qt::CaseInsensitive),
             qPrintable(reason));
    // The same reason must also reach the log callback.
    QVERIFY(rig.log.join(QLatin1Char('\n')).contains(reason));
  }
  // Whatever happened, the password is in no log line.
  for (const QString& line : rig.log)
    QVERIFY2(!line.contains(QStringLiteral("s3cret")), qPrintable(line));
}

void TestMqttBridge::tls_data() {
  QTest::addColumn<bool>("rightCa");
  QTest::newRow("certificate verified") << true;
  QTest::newRow("certificate from another CA") << false;
}

void TestMqttBridge::tls() {
  QFETCH(bool, rightCa);
  PANNOTAR_REQUIRE(!QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty(),
                   QStringLiteral("openssl is not installed"));
  Broker broker;
  // No accounts; the second argument gives the broker TLS, along with the CA files used below.
  QVERIFY2(broker.Start({}, true), qPrintable(broker.Error()));
  Rig rig(broker.Port());
  // OtherCaFile is a CA that did not sign the broker's certificate, so verification has to fail.
  rig.options.CaFile = rightCa ? broker.CaFile() : broker.OtherCaFile();
  QVERIFY2(rig.Start(), qPrintable(rig.bridge->Error()));
  QSignalSpy connected(rig.bridge.get(), &MqttBridge::connected);
  QSignalSpy disconnected(rig.bridge.get(), &MqttBridge::disconnected);
  QTRY_VERIFY_WITH_TIMEOUT(!connected.isEmpty() || !disconnected.isEmpty(), LimitMs);
  QCOMPARE(!connected.isEmpty(), rightCa);
  if (!rightCa) {
    // The reason says what was wrong, not only that the connection went.
    const QString reason = disconnected.first().first().toString();
    // The reason must carry the TLS library's own words, not just a note that the connection was
    // lost.
    QVERIFY2(reason.contains(QStringLiteral("certificate verify failed")),
             qPrintable(rig.log.join(QLatin1Char('\n'))));
    QVERIFY(rig.log.join(QLatin1Char('\n')).contains(reason));
  }
}

void TestMqttBridge::refusedOptions_data() {
  QTest::addColumn<QString>("site");
  QTest::addColumn<QString>("user");
  QTest::addColumn<QString>("passwordFile");
  QTest::addColumn<QString>("caFile");
  QTest::addColumn<QString>("error");

  // An empty site is refused.
  QTest::newRow("no site") << ""
                           << ""
                           << ""
                           << ""
                           << "site";
  // '#' is an MQTT wildcard, which may not appear in a topic that is published to.
  QTest::newRow("wildcard in the site") << "hall/#"
                                        << ""
                                        << ""
                                        << ""
                                        << "site";
  // The error must name the missing path, so the message shows which file was wrong.
  QTest::newRow("missing password file") << "hall"
                                         << "u"
                                         << "/nonexistent/password"
                                         << ""
                                         << "/nonexistent/password";
  // The file exists, so the only thing refused is the missing user.
  QTest::newRow("password file without a user") << "hall"
                                                << "" << PANNOTAR_FIXTURES "/../CMakeLists.txt"
                                                << ""
                                                << "user";
  QTest::newRow("missing CA file") << "hall"
                                   << ""
                                   << ""
                                   << "/nonexistent/ca.pem"
                                   << "/nonexistent/ca.pem";
}

void TestMqttBridge::refusedOptions() {
  QFETCH(QString, site);
  QFETCH(QString, user);
  QFETCH(QString, passwordFile);
  QFETCH(QString, caFile);
  QFETCH(QString, error);
  // Handlers that do nothing: every row expects Start to fail on its options alone.
  MqttBridge bridge([](const MqttCommand&, MqttReply) {}, [](const QString&) {});
  MqttBridgeOptions options;
  options.Port = 1;
  options.Site = site;
  options.User = user;
  options.PasswordFile = passwordFile;
  options.CaFile = caFile;
  QVERIFY(!bridge.Start(options));
  // error is a word or a path that the message must contain.
  QVERIFY2(bridge.Error().contains(error), qPrintable(bridge.Error()));
}

// QTEST_MAIN supplies main() and runs every private slot; the .moc include is needed because a
// Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestMqttBridge)
#include "test_mqtt_bridge.moc"
