// Notifications through the service's relay, and the displays shared between the relay and the
// API's operations: pannotarctl serve as a process, a real HTTP client, the display simulator over
// real TCP.

#include <algorithm>
#include <memory>

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include "config/config_store.h"
#include "model/codepage.h"
#include "model/frames.h"
#include "model/record_codec.h"
#include "service_fixture.h"
#include "sim/display_simulator.h"
#include "support/slot_zero_log.h"

using namespace pannotar;
using namespace pannotar::testing;
using namespace pannotar::servicetest;

namespace {

// Drives a running service end to end over HTTP, with a display simulator on local TCP standing in
// for the one registered display. init builds the pieces in a fixed order: the simulator first,
// because the registry needs its port; then the config folder with the registry, selection and an
// operator token; then the service, which is started against that folder. Each test then checks up
// to three views: the frames the simulator received (through SlotZeroLog or RecordTexts), the
// service's pending notifications list, and its history. cleanup releases the pieces in reverse
// order, so the service stops before the folder and simulator it was started against go away.
constexpr char Serial[] = "00001234";

// The texts of every message record the display was sent, in order, whatever the slot.
QStringList RecordTexts(const DisplaySimulator& sim) {
  QStringList texts;
  // Only record frames count. Records that fail to decode as message records are dropped silently,
  // so the list can be shorter than the number of records sent.
  for (const ReceivedFrame& frame : sim.Frames()) {
    if (frame.Kind != FrameKind::Record) continue;
    const auto m = DecodeMessageRecord(frame.Bytes, BuiltInDayNames());
    // simplified() trims and collapses whitespace, so padding added by the encoding does not
    // change comparisons.
    if (m) texts << FromCodePage(m->Text).simplified();
  }
  return texts;
}

}  // namespace

class TestNotifyService : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void notifyReachesDisplayAndHistory();
  void confirmTakesItOff();
  void badNotify_data();
  void badNotify();
  void tenSendsAtOnceAllServed();
  void sendsWhileNotificationsRepeatNeverCollide();
  void fullStackRefused();
  void viewerCannotNotify();
  void clockMovesStoredTimes();

 private:
  // Results are newest first: in notifyReachesDisplayAndHistory the later remove row is at index 0
  // and the send is at index 1.
  QJsonArray History() {
    return Json(Call(service_->Port(), "GET", QStringLiteral("/api/v1/history"), token_)).array();
  }
  // Always sends with the operator token from init; the body is passed on unchanged, so malformed
  // JSON reaches the service as is.
  Answer Notify(const QByteArray& body) {
    return Call(service_->Port(), "POST", QStringLiteral("/api/v1/notify"), token_, body);
  }

  std::unique_ptr<DisplaySimulator> sim_;
  std::unique_ptr<ConfigFolder> folder_;
  std::unique_ptr<Service> service_;
  QString token_;
  // Whole-second time at which slot 5 is first due, kept so clockMovesStoredTimes can derive the
  // next expected time from it.
  QTime appearance_;
};

void TestNotifyService::init() {
  sim_ = std::make_unique<DisplaySimulator>(Serial);
  // Port 0 lets the system pick a free port; TcpPort() then reports the chosen port to the
  // registry below.
  QVERIFY2(sim_->ListenTcp(QHostAddress::LocalHost, 0), qPrintable(sim_->ErrorString()));
  folder_ = std::make_unique<ConfigFolder>();
  // Slot 5 is due in a few seconds, to come again an hour later.
  appearance_ = QTime::currentTime().addSecs(3);
  // Drops the milliseconds so the stored hh:mm:ss matches exactly. For example, 10:15:42.731 plus
  // 3 s is 10:15:45.731, stored as 10:15:45, and the time expected later is 11:15:45.
  appearance_ = QTime(appearance_.hour(), appearance_.minute(), appearance_.second());
  folder_->WriteRegistry(
      {{QStringLiteral("Lobby"), Serial, "127.0.0.1",
        "Message3=Stored\r\nTime3=xxx07:30:00\r\nPeriod3=0::00:30\r\nMessage5=Tick\r\nTime5=xxx" +
            appearance_.toString(QStringLiteral("hh:mm:ss")).toLatin1() +
            "\r\nPeriod5=0::01:00\r\n"}},
      sim_->TcpPort());
  // Selecting Lobby makes it the target of notifications that give no "displays", as in
  // notifyReachesDisplayAndHistory.
  ConfigStore(folder_->IniPath()).WriteText("Global", "SelectedDisplays", "[Lobby]");
  token_ = AddToken(*folder_, QStringLiteral("alarm"), QStringLiteral("operator"));
  // An empty token means AddToken failed, and every later call would be unauthenticated.
  QVERIFY(!token_.isEmpty());
  // No mailbox is configured: notifications go through the relay all the same.
  service_ = std::make_unique<Service>(folder_->Dir(), QStringList{QStringLiteral("--no-mail")});
  // Port 0 means the process did not come up; its stderr is shown as the failure message.
  QVERIFY2(service_->Port() != 0, qPrintable(service_->Err()));
  QVERIFY2(service_->Err().contains(QLatin1String("mail relay: off (--no-mail)")),
           qPrintable(service_->Err()));
}

void TestNotifyService::cleanup() {
  service_.reset();
  folder_.reset();
  sim_.reset();
}

// Counted: shown once as message 0 on the selected display, then taken off; both sends are in the
// history under the token's name.
void TestNotifyService::notifyReachesDisplayAndHistory() {
  // Answered with 202 and an id, before the display is reached; the effects are awaited below with
  // the QTRY macros.
  const Answer accepted = Notify(R"({"text":"Gate 4 open","repeat":1})");
  QCOMPARE(accepted.Status, 202);
  QVERIFY(!Json(accepted)["id"].toString().isEmpty());
  QTRY_COMPARE_WITH_TIMEOUT(SlotZeroLog(*sim_), (QStringList{"1x Gate 4 open", "remove"}), LimitMs);
  QJsonArray rows;
  // The assignment sits inside the retried condition, so rows holds the last fetched history once
  // the wait succeeds.
  QTRY_VERIFY_WITH_TIMEOUT((rows = History()).size() == 2, LimitMs);
  const QJsonObject sent = rows[1].toObject();
  QCOMPARE(sent["actor"].toString(), QStringLiteral("api:alarm"));
  QCOMPARE(sent["operation"].toString(), QStringLiteral("send"));
  QCOMPARE(sent["slot"].toInt(), 0);
  QCOMPARE(sent["text"].toString(), QStringLiteral("Gate 4 open"));
  QCOMPARE(sent["displays"].toArray(),
           (QJsonArray{QJsonObject{{"name", "Lobby"}, {"outcome", "acknowledged"}}}));
  QCOMPARE(rows[0].toObject()["operation"].toString(), QStringLiteral("remove"));
  // Once the counted notification is taken off, nothing is left pending.
  QCOMPARE(
      Json(Call(service_->Port(), "GET", QStringLiteral("/api/v1/notifications"), token_)).array(),
      QJsonArray{});
}

// Until confirmed: listed as awaiting confirmation; a confirmation over the API shows the
// confirmation text and takes message 0 off; a second one finds nothing.
void TestNotifyService::confirmTakesItOff() {
  // With repeat 0 the notification stays on the display and is listed as awaiting confirmation.
  const Answer accepted =
      Notify(R"({"text":"Fire in hall 2","displays":["Lobby"],"repeat":0,"sound":true})");
  QCOMPARE(accepted.Status, 202);
  QTRY_COMPARE_WITH_TIMEOUT(SlotZeroLog(*sim_), QStringList{"9x Fire in hall 2"}, LimitMs);
  const QJsonArray pending =
      Json(Call(service_->Port(), "GET", QStringLiteral("/api/v1/notifications"), token_)).array();
  QCOMPARE(pending.size(), 1);
  const QJsonObject top = pending[0].toObject();
  QCOMPARE(top["id"].toString(), Json(accepted)["id"].toString());
  QCOMPARE(top["text"].toString(), QStringLiteral("Fire in hall 2"));
  QCOMPARE(top["displays"].toArray(), QJsonArray{"Lobby"});
  QCOMPARE(top["awaiting_confirmation"].toBool(), true);
  QCOMPARE(top["state"].toString(), QStringLiteral("showing"));
  QCOMPARE(top["source"].toString(), QStringLiteral("api:alarm"));

  const Answer confirmed =
      Call(service_->Port(), "POST", QStringLiteral("/api/v1/confirm"), token_, "{}");
  QCOMPARE(confirmed.Status, 200);
  // Queued when the display's acknowledgement of the send is still on its way.
  const QString result = Json(confirmed)["result"].toString();
  QVERIFY2(result == QLatin1String("confirmed") || result == QLatin1String("queued"),
           qPrintable(result));
  QTRY_COMPARE_WITH_TIMEOUT(SlotZeroLog(*sim_),
                            (QStringList{"9x Fire in hall 2", "1x Message confirmed", "remove"}),
                            LimitMs);
  // Only the result text is checked here, not the status.
  QCOMPARE(Json(Call(service_->Port(), "POST", QStringLiteral("/api/v1/confirm"), token_,
                     "{}"))["result"]
               .toString(),
           QStringLiteral("nothing to confirm"));
}

void TestNotifyService::badNotify_data() {
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("reason");
  // Each reason is matched as a substring of the "error" field, not as the whole message.
  QTest::newRow("malformed JSON") << QByteArray(R"({"text":)") << 400 << "malformed JSON";
  QTest::newRow("unknown field") << QByteArray(R"({"text":"A","slot":3})") << 400
                                 << "unknown field \"slot\"";
  QTest::newRow("no text") << QByteArray(R"({"repeat":2})") << 400 << "\"text\" must be";
  QTest::newRow("text as number") << QByteArray(R"({"text":5})") << 400 << "\"text\" must be";
  // 1001 characters, one above the 1000 limit.
  QTest::newRow("text too long") << QByteArray("{\"text\":\"" + QByteArray(1001, 'a') + "\"}")
                                 << 400 << "longer than 1000";
  QTest::newRow("repeat above 1000") << QByteArray(R"({"text":"A","repeat":1001})") << 400
                                     << "\"repeat\" must be a number from 1 to 1000";
  QTest::newRow("repeat negative")
      << QByteArray(R"({"text":"A","repeat":-1})") << 400 << "\"repeat\" must be";
  QTest::newRow("repeat fraction")
      << QByteArray(R"({"text":"A","repeat":2.5})") << 400 << "\"repeat\" must be";
  QTest::newRow("repeat as text") << QByteArray(R"({"text":"A","repeat":"2"})") << 400
                                  << "\"repeat\" must be";
  QTest::newRow("sliding not a boolean")
      << QByteArray(R"({"text":"A","sliding":1})") << 400 << "\"sliding\" must be true or false";
  QTest::newRow("sound not a boolean")
      << QByteArray(R"({"text":"A","sound":"yes"})") << 400 << "\"sound\" must be true or false";
  QTest::newRow("displays not a list")
      << QByteArray(R"({"text":"A","displays":"Lobby"})") << 400 << "\"displays\" must be";
  // Well-formed but unknown display names give 404, not 400, and the message names the unknown
  // entry.
  QTest::newRow("unknown display") << QByteArray(R"({"text":"A","displays":["Lobby","Nope"]})")
                                   << 404 << "unknown display: Nope";
  QTest::newRow("text the display cannot show")
      << QByteArray(R"({"text":"Gate \u4e2d"})") << 400
      << "holds \u4e2d (U+4E2D), which code page 1250 cannot show";
  QTest::newRow("more rows than a display shows")
      << QByteArray(R"({"text":"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"})") << 400
      << "at most 11 rows";
  QTest::newRow("sliding text too long")
      << QByteArray("{\"text\":\"" + QByteArray(242, 'a') + "\",\"sliding\":true}") << 400
      << "a sliding text holds at most 241 characters";
  QTest::newRow("control character")
      << QByteArray(R"({"text":"A\u0007"})") << 400 << "control character";
}

// Refused before anything reaches the relay: nothing on the display, nothing pending.
void TestNotifyService::badNotify() {
  QFETCH(QByteArray, body);
  QFETCH(int, status);
  QFETCH(QString, reason);
  const Answer answer = Notify(body);
  QCOMPARE(answer.Status, status);
  QVERIFY2(Json(answer)["error"].toString().contains(reason), answer.Body.constData());
  QCOMPARE(
      Json(Call(service_->Port(), "GET", QStringLiteral("/api/v1/notifications"), token_)).array(),
      QJsonArray{});
  // Checked right after the answer without waiting, so the refusal must happen before anything is
  // sent.
  QVERIFY(sim_->Frames().isEmpty());
}

// An operator's burst: every send waits its turn and is served; none is refused for being busy.
void TestNotifyService::tenSendsAtOnceAllServed() {
  QByteArrayList bodies;
  QStringList texts;
  for (int i = 1; i <= 10; ++i) {
    texts << QStringLiteral("Send %1").arg(i);
    // These use the operations endpoint with explicit slots 1 to 10; both %1 take the same number.
    bodies << QStringLiteral(R"({"displays":["Lobby"],"slot":%1,"message":{"text":"Send %1"}})")
                  .arg(i)
                  .toUtf8();
  }
  const QList<Answer> answers =
      CallAll(service_->Port(), "POST", QStringLiteral("/api/v1/send"), token_, bodies);
  for (const Answer& answer : answers) {
    // Every answer must be 200 with Lobby acknowledged, so no send was turned away while another
    // held the display.
    QCOMPARE(answer.Status, 200);
    QCOMPARE(Json(answer)["results"].toArray(),
             (QJsonArray{QJsonObject{{"display", "Lobby"}, {"outcome", "acknowledged"}}}));
  }
  // Read without waiting, since each acknowledged send has already reached the simulator. Both
  // lists are sorted because arrival order is not fixed.
  QStringList received = RecordTexts(*sim_);
  received.sort();
  texts.sort();
  QCOMPARE(received, texts);
}

// Notifications pushed, resumed and confirmed while sends run: the relay and the operations take
// turns on the display, so every send of either is acknowledged.
void TestNotifyService::sendsWhileNotificationsRepeatNeverCollide() {
  // Repeat 0 keeps First pending until confirmed, so it is still repeating while the sends run.
  QCOMPARE(Notify(R"({"text":"First","repeat":0})").Status, 202);
  QByteArrayList sends;
  for (int i = 1; i <= 4; ++i)
    sends << QStringLiteral(R"({"displays":["Lobby"],"slot":%1,"message":{"text":"Op %1"}})")
                 .arg(i)
                 .toUtf8();
  // The sends go out while the notifications arrive.
  QNetworkAccessManager manager;
  // The shared_ptrs delete the replies; as locals they are destroyed before manager, which was
  // declared earlier.
  QList<std::shared_ptr<QNetworkReply>> replies;
  for (const QByteArray& body : sends) {
    QNetworkRequest request(
        QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/send").arg(service_->Port())));
    request.setRawHeader("Authorization", "Bearer " + token_.toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // post() only starts the requests; they advance while the event loop runs, at the latest
    // inside qWaitFor.
    replies.append(std::shared_ptr<QNetworkReply>(manager.post(request, body)));
  }
  QCOMPARE(Notify(R"({"text":"Second","repeat":0,"sliding":true})").Status, 202);
  QCOMPARE(Notify(R"({"text":"Third","repeat":1})").Status, 202);
  // Three times the usual limit, because four sends and three notifications share one display.
  QVERIFY(QTest::qWaitFor(
      [&] {
        return std::all_of(replies.begin(), replies.end(),
                           [](const auto& reply) { return reply->isFinished(); });
      },
      LimitMs * 3));
  for (const auto& reply : replies) {
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    // Matches the raw bytes, so it relies on compact JSON without spaces around the colon.
    QVERIFY(reply->readAll().contains(R"("outcome":"acknowledged")"));
  }
  // Third finishes by itself; Second and then First are confirmed.
  QTRY_VERIFY_WITH_TIMEOUT(
      Json(Call(service_->Port(), "GET", QStringLiteral("/api/v1/notifications"), token_))
              .array()
              .size() == 2,
      LimitMs);
  // Each pass waits until the top pending notification is awaiting confirmation, then confirms it.
  // Two passes clear Second and then First.
  for (int i = 0; i < 2; ++i) {
    QTRY_VERIFY_WITH_TIMEOUT(
        Json(Call(service_->Port(), "GET", QStringLiteral("/api/v1/notifications"), token_))
            .array()[0]
            .toObject()["awaiting_confirmation"]
            .toBool(),
        LimitMs);
    QCOMPARE(Call(service_->Port(), "POST", QStringLiteral("/api/v1/confirm"), token_, "{}").Status,
             200);
  }
  QTRY_VERIFY_WITH_TIMEOUT(SlotZeroLog(*sim_).endsWith(QStringLiteral("remove")), LimitMs);
  // Also waits for the pending list to empty after the last confirmation.
  QTRY_COMPARE_WITH_TIMEOUT(
      Json(Call(service_->Port(), "GET", QStringLiteral("/api/v1/notifications"), token_)).array(),
      QJsonArray{}, LimitMs);
  const QJsonArray rows = History();
  // Only a lower bound is checked; the outcome of every display in every row must be acknowledged.
  QVERIFY(rows.size() >= 10);
  for (const QJsonValue& row : rows)
    for (const QJsonValue& display : row.toObject()["displays"].toArray())
      QVERIFY2(display.toObject()["outcome"].toString() == QLatin1String("acknowledged"),
               QJsonDocument(row.toObject()).toJson().constData());
}

// Mails and notifications share a stack of 19: the twentieth is refused, and says why.
void TestNotifyService::fullStackRefused() {
  // Repeat 0 keeps each one pending, so all 19 stay stacked.
  for (int i = 1; i <= 19; ++i)
    QCOMPARE(Notify(QStringLiteral(R"({"text":"N%1","repeat":0})").arg(i).toUtf8()).Status, 202);
  const Answer refused = Notify(R"({"text":"N20","repeat":0})");
  // 503 for a full stack, with the limit named in the error.
  QCOMPARE(refused.Status, 503);
  QVERIFY2(Json(refused)["error"].toString().contains(QLatin1String("19 mails and notifications")),
           refused.Body.constData());
  const QJsonArray pending =
      Json(Call(service_->Port(), "GET", QStringLiteral("/api/v1/notifications"), token_)).array();
  QCOMPARE(pending.size(), 19);
  // The newest, N19, is at the top; the refused N20 was not added.
  QCOMPARE(pending[0].toObject()["text"].toString(), QStringLiteral("N19"));
}

void TestNotifyService::viewerCannotNotify() {
  // Added after the service started. A 403 rather than a refused login shows that the token is
  // known but its role is not allowed.
  const QString viewer = AddToken(*folder_, QStringLiteral("board"), QStringLiteral("viewer"));
  for (const QString& path : {QStringLiteral("/api/v1/notify"), QStringLiteral("/api/v1/confirm")})
    QCOMPARE(Call(service_->Port(), "POST", path, viewer, R"({"text":"A"})").Status, 403);
  // Reading the pending list stays open to a viewer.
  QCOMPARE(Call(service_->Port(), "GET", QStringLiteral("/api/v1/notifications"), viewer).Status,
           200);
}

// The window's one-second clock runs headless for the selected displays: a slot whose appearance
// time has come moves on by its period.
void TestNotifyService::clockMovesStoredTimes() {
  const QByteArray next =
      "Time5=xxx" + appearance_.addSecs(3600).toString(QStringLiteral("hh:mm:ss")).toLatin1();
  // The three-second lead set in init must fit inside LimitMs for the move to be seen.
  QTRY_VERIFY_WITH_TIMEOUT(folder_->ReadIni().contains(next), LimitMs);
}

// Runs without a GUI, yet with an event loop for the network calls and the QTRY waits.
QTEST_GUILESS_MAIN(TestNotifyService)
#include "test_notify_service.moc"
