// pannotarctl serve as a process on a free loopback port, called over real HTTP: the tokens, the
// bounds on what a client may send, the read-only routes and the way the service starts and ends.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimeZone>

#include "cli/support_cli.h"
#include "config/config_store.h"
#include "history/history_store.h"
#include "service_fixture.h"
#include "sim/display_simulator.h"

using namespace pannotar;
using namespace pannotar::clitest;
using namespace pannotar::servicetest;

// Most tests share one service, started in initTestCase on folder_; a test that needs its own
// registry, its own display or to end the process starts a Service on a fresh ConfigFolder.
class TestHttpService : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase();
  void auth_data();
  void auth();
  void rateLimit();
  void bodyLimit_data();
  void bodyLimit();
  void requestsInFlight();
  void routes_data();
  void routes();
  void slotMatchesShow();
  void badOperation_data();
  void badOperation();
  void operationsOnSimulator();
  void secondOperationQueuedAndStopMidway();
  void heldStoreLock();
  void historyMatchesCommand();
  void openApiMatchesRoutes();
  void refusesToStart_data();
  void refusesToStart();
  void oneServicePerFolder();
  void sigtermEndsCleanly();
  void tlsWithCurl();

 private:
  // Registry with two displays: Lobby with a message stored in slot 3, and Hall Č with no address.
  ConfigFolder folder_;
  std::unique_ptr<Service> service_;
  // Tokens issued before the service starts, one per role.
  QString viewer_;
  QString operator_;
};

void TestHttpService::initTestCase() {
  // Hall Č's empty address makes it a serial display, which is what the displays route reports for
  // it; port 5000 is the registry port for networked displays.
  folder_.WriteRegistry({{QStringLiteral("Lobby"), "00001234", "127.0.0.1",
                          "Message3=Good morning\r\nTime3=xxx07:30:00\r\n"},
                         {QStringLiteral("Hall Č"), "0000abcd", ""}},
                        5000);
  viewer_ = AddToken(folder_, QStringLiteral("board"), QStringLiteral("viewer"));
  operator_ = AddToken(folder_, QStringLiteral("alarm"), QStringLiteral("operator"));
  QVERIFY(!viewer_.isEmpty() && !operator_.isEmpty());
  service_ = std::make_unique<Service>(folder_.Dir());
  QVERIFY2(service_->Port() != 0, qPrintable(service_->Err()));
}

// Runs last: one more request, then the request's log line is awaited, because stderr may be
// written after the answer arrives; neither token's text may appear in the log.
void TestHttpService::cleanupTestCase() {
  // One line per request, and never a token.
  QCOMPARE(Call(service_->Port(), "GET", QStringLiteral("/api/v1/displays"), viewer_).Status, 200);
  QVERIFY(QTest::qWaitFor(
      [&] { return service_->Err().contains(QLatin1String("GET /api/v1/displays 200 ")); },
      LimitMs));
  const QString err = service_->Err();
  QVERIFY(!err.contains(viewer_));
  QVERIFY(!err.contains(operator_));
  service_.reset();
}

// The order of checks these rows pin down: a missing or unknown token gets 401, a viewer's POST
// gets 403 before its method is looked at, and only a permitted caller reaches the route's 405.
void TestHttpService::auth_data() {
  QTest::addColumn<QString>("who");
  QTest::addColumn<QByteArray>("method");
  QTest::addColumn<int>("status");
  QTest::newRow("no token") << "none" << QByteArray("GET") << 401;
  QTest::newRow("unknown token") << "unknown" << QByteArray("GET") << 401;
  QTest::newRow("viewer reads") << "viewer" << QByteArray("GET") << 200;
  QTest::newRow("viewer posts") << "viewer" << QByteArray("POST") << 403;
  QTest::newRow("operator reads") << "operator" << QByteArray("GET") << 200;
  // Past the token check: this route takes GET only.
  QTest::newRow("operator posts") << "operator" << QByteArray("POST") << 405;
}

void TestHttpService::auth() {
  QFETCH(QString, who);
  QFETCH(QByteArray, method);
  QFETCH(int, status);
  // For "unknown", a string of x's that was never issued as a token; for "none", an empty token.
  const QString token = who == QLatin1String("viewer")     ? viewer_
                        : who == QLatin1String("operator") ? operator_
                        : who == QLatin1String("unknown")  ? QStringLiteral("x").repeated(43)
                                                           : QString();
  // POSTs carry an empty JSON object, so that a refusal cannot come from a missing body.
  const Answer answer = Call(service_->Port(), method, QStringLiteral("/api/v1/displays"), token,
                             method == "POST" ? QByteArray("{}") : QByteArray());
  QCOMPARE(answer.Status, status);
}

// Its own service: the block covers every request from the address, good tokens too.
void TestHttpService::rateLimit() {
  // A separate service, because blocking the loopback address here would break every later test on
  // the shared one.
  ConfigFolder folder;
  folder.WriteRegistry({{QStringLiteral("Lobby"), "1", "127.0.0.1"}}, 5000);
  const QString token = AddToken(folder, QStringLiteral("ops"), QStringLiteral("operator"));
  Service service(folder.Dir());
  QVERIFY2(service.Port() != 0, qPrintable(service.Err()));
  const QString path = QStringLiteral("/api/v1/displays");
  // One good call first proves the token works; after ten bad tokens, each answered 401, the
  // eleventh try gets 429, and from then on so do the good token and a missing one, since the
  // block is per address, not per token.
  QCOMPARE(Call(service.Port(), "GET", path, token).Status, 200);
  for (int i = 0; i < 10; ++i)
    QCOMPARE(Call(service.Port(), "GET", path, QStringLiteral("wrong%1").arg(i)).Status, 401);
  QCOMPARE(Call(service.Port(), "GET", path, QStringLiteral("wrong")).Status, 429);
  QCOMPARE(Call(service.Port(), "GET", path, token).Status, 429);
  QCOMPARE(Call(service.Port(), "GET", path, QString()).Status, 429);
}

// Each row: extra header lines, the body sent after them, and the status RawStatus reads back.
void TestHttpService::bodyLimit_data() {
  QTest::addColumn<QByteArray>("headers");
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<int>("status");
  // Refused by its length alone: none of the body is sent, and the answer comes all the same.
  QTest::newRow("length over the bound")
      << QByteArray("Content-Length: 65537\r\n") << QByteArray() << 413;
  QByteArray chunked;
  // Nine chunks of 0x2000 bytes each, 9 × 8192 = 73728 bytes, which crosses the bound only while
  // the chunks are being read.
  for (int i = 0; i < 9; ++i) chunked += "2000\r\n" + QByteArray(0x2000, 'a') + "\r\n";
  chunked += "0\r\n\r\n";
  QTest::newRow("chunked over the bound")
      << QByteArray("Transfer-Encoding: chunked\r\n") << chunked << 413;
  // One 4-byte chunk, well under the bound.
  QByteArray small = "4\r\n{}{}\r\n0\r\n\r\n";
  // Within the bound, the request goes on to its route (which takes no POST).
  QTest::newRow("chunked within the bound")
      << QByteArray("Transfer-Encoding: chunked\r\n") << small << 405;
}

void TestHttpService::bodyLimit() {
  QFETCH(QByteArray, headers);
  QFETCH(QByteArray, body);
  QFETCH(int, status);
  // Built by hand because the rows send a length with no body and a chunked body, which a regular
  // HTTP client does not produce on request; the headers end with the empty line before the body.
  const QByteArray request =
      "POST /api/v1/displays HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: Bearer " +
      operator_.toLatin1() + "\r\n" + headers + "\r\n" + body;
  QCOMPARE(RawStatus(service_->Port(), request), status);
}

// 32 requests whose bodies never finish hold every place; the next request hears 503.
void TestHttpService::requestsInFlight() {
  QList<std::shared_ptr<QTcpSocket>> held;
  // Each socket sends headers that announce 100 bytes and then only "{", so its request stays open
  // in the service and holds one of the 32 places.
  for (int i = 0; i < 32; ++i) {
    auto socket = std::make_shared<QTcpSocket>();
    socket->connectToHost(QHostAddress::LocalHost, service_->Port());
    QVERIFY(socket->waitForConnected(LimitMs));
    socket->write("POST /api/v1/displays HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                  operator_.toLatin1() + "\r\nContent-Length: 100\r\n\r\n{");
    QVERIFY(socket->waitForBytesWritten(LimitMs));
    // Kept in held so the connections stay open until the list is cleared.
    held.append(socket);
  }
  // The service takes the held requests in whatever order they arrive: ask until all are in.
  int status = 0;
  // 200 is allowed while held requests are still being taken in; up to 100 tries, stopping at the
  // first 503.
  for (int i = 0; i < 100 && status != 503; ++i) {
    status = Call(service_->Port(), "GET", QStringLiteral("/api/v1/displays"), viewer_).Status;
    QVERIFY(status == 200 || status == 503);
  }
  QCOMPARE(status, 503);
  // Closing the sockets frees the places; the wait for a 200 puts the shared service back as it
  // was for the later tests.
  held.clear();
  QVERIFY(QTest::qWaitFor(
      [&] {
        return Call(service_->Port(), "GET", QStringLiteral("/api/v1/displays"), viewer_).Status ==
               200;
      },
      LimitMs));
}

void TestHttpService::routes_data() {
  QTest::addColumn<QByteArray>("method");
  QTest::addColumn<QString>("path");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("contains");
  // The whole object for Hall Č: health unknown because the shared service gets no probe answer,
  // and keys in alphabetical order as QJsonDocument writes them.
  QTest::newRow("displays")
      << QByteArray("GET") << "/api/v1/displays" << 200
      << R"({"address":"","health":"unknown","last_seen":null,"link":"serial","name":"Hall Č",)"
         R"("reason":null,"rtt_ms":null,"serial":"0000abcd","since":null})";
  // %20 is the space and %C4%8C is the UTF-8 of Č, so the route has to decode the name before
  // looking it up; slot 0 of Hall Č holds no text.
  QTest::newRow("display name escaped")
      << QByteArray("GET") << "/api/v1/displays/Hall%20%C4%8C/slots/0" << 200 << "\"Text\":\"\"";
  QTest::newRow("unknown display")
      << QByteArray("GET") << "/api/v1/displays/Nope/slots/3" << 404 << "unknown display: Nope";
  // Reading slots accepts 0 to 31, so 32, -1 and a non-number are each refused with that range.
  QTest::newRow("slot 32") << QByteArray("GET") << "/api/v1/displays/Lobby/slots/32" << 400
                           << "from 0 to 31";
  QTest::newRow("slot -1") << QByteArray("GET") << "/api/v1/displays/Lobby/slots/-1" << 400
                           << "from 0 to 31";
  QTest::newRow("slot not a number")
      << QByteArray("GET") << "/api/v1/displays/Lobby/slots/x" << 400 << "from 0 to 31";
  QTest::newRow("unknown route") << QByteArray("GET") << "/api/v1/nothing" << 404 << "no such";
  // The history route exists but takes GET only.
  QTest::newRow("wrong method") << QByteArray("DELETE") << "/api/v1/history" << 405 << "takes GET";
  QTest::newRow("unknown filter") << QByteArray("GET") << "/api/v1/history?colour=red" << 400
                                  << "unknown query parameter: colour";
  QTest::newRow("bad since") << QByteArray("GET") << "/api/v1/history?since=yesterday" << 400
                             << "ISO-8601";
  QTest::newRow("bad limit") << QByteArray("GET") << "/api/v1/history?limit=0" << 400
                             << "limit takes";
  QTest::newRow("metrics") << QByteArray("GET") << "/metrics" << 200
                           << "pannotar_http_requests_total{code=\"200\"}";
  // Nothing is waiting in the shared service, so the pending count is 0.
  QTest::newRow("metrics pending")
      << QByteArray("GET") << "/metrics" << 200 << "pannotar_notifications_pending 0\n";
}

void TestHttpService::routes() {
  QFETCH(QByteArray, method);
  QFETCH(QString, path);
  QFETCH(int, status);
  QFETCH(QString, contains);
  // A first request, so that the metrics have something to count.
  Call(service_->Port(), "GET", QStringLiteral("/api/v1/displays"), viewer_);
  // Every row uses the operator token, so a refusal can only come from the path or the method.
  const Answer answer = Call(service_->Port(), method, path, operator_);
  QCOMPARE(answer.Status, status);
  QVERIFY2(QString::fromUtf8(answer.Body).contains(contains), answer.Body.constData());
}

void TestHttpService::slotMatchesShow() {
  const Answer answer =
      Call(service_->Port(), "GET", QStringLiteral("/api/v1/displays/Lobby/slots/3"), viewer_);
  QCOMPARE(answer.Status, 200);
  // The API's slot answer has to equal the JSON of pannotarctl show exactly, field for field.
  const CliRun show = folder_.Run({QStringLiteral("show"), QStringLiteral("Lobby"),
                                   QStringLiteral("3"), QStringLiteral("--json")});
  QCOMPARE(show.ExitCode, 0);
  const QJsonObject served = QJsonDocument::fromJson(answer.Body).object();
  QCOMPARE(served, QJsonDocument::fromJson(show.Out.toUtf8()).object());
  // Slot 3's text as initTestCase wrote it.
  QCOMPARE(served.value(QLatin1String("Text")).toString(), QStringLiteral("Good morning"));
}

void TestHttpService::badOperation_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("reason");
  const QString send = QStringLiteral("/api/v1/send");
  QTest::newRow("malformed JSON") << send << QByteArray(R"({"displays": ["Lobby"],)") << 400
                                  << "malformed JSON";
  QTest::newRow("not an object") << send << QByteArray("[1]") << 400 << "JSON object";
  QTest::newRow("unknown field") << send
                                 << QByteArray(R"({"displays":["Lobby"],"slot":3,"colour":1})")
                                 << 400 << "unknown field \"colour\"";
  QTest::newRow("displays not a list")
      << send << QByteArray(R"({"displays":"Lobby","slot":3})") << 400 << "\"displays\" must be";
  QTest::newRow("slot as text") << send << QByteArray(R"({"displays":["Lobby"],"slot":"3"})") << 400
                                << "\"slot\" must be";
  // 1e30 does not fit an int, yet the answer is still the range message, not a conversion error.
  QTest::newRow("slot far beyond any int")
      << send << QByteArray(R"({"displays":["Lobby"],"slot":1e30})") << 400 << "from 1 to 31";
  // send accepts slots 1 to 31, while remove also accepts 0.
  QTest::newRow("slot 32") << send << QByteArray(R"({"displays":["Lobby"],"slot":32})") << 400
                           << "from 1 to 31";
  QTest::newRow("remove slot -1") << QStringLiteral("/api/v1/remove")
                                  << QByteArray(R"({"displays":["Lobby"],"slot":-1})") << 400
                                  << "from 0 to 31";
  QTest::newRow("unknown message field")
      << send << QByteArray(R"({"displays":["Lobby"],"slot":3,"message":{"font":"big"}})") << 400
      << "unknown message field \"font\"";
  // Errors in a message use the command line's option wording, --repeat here.
  QTest::newRow("message value out of range")
      << send << QByteArray(R"({"displays":["Lobby"],"slot":3,"message":{"repeat":0}})") << 400
      << "--repeat must be a number from 1 to 9";
  QTest::newRow("flag not a boolean")
      << send << QByteArray(R"({"displays":["Lobby"],"slot":3,"message":{"sliding":1}})") << 400
      << "true or false";
  QTest::newRow("text the display cannot show")
      << send << QByteArray(R"({"displays":["Lobby"],"slot":3,"message":{"text":"Gate \u4e2d"}})")
      << 400 << "holds \u4e2d (U+4E2D), which code page 1250 cannot show";
  // Slot 9 has nothing stored, and a send without text needs a stored message.
  QTest::newRow("empty slot without text")
      << send << QByteArray(R"({"displays":["Lobby"],"slot":9})") << 400 << "empty";
  // One unknown display refuses the whole request with 404, Lobby included.
  QTest::newRow("unknown display")
      << QStringLiteral("/api/v1/clear") << QByteArray(R"({"displays":["Lobby","Nope"]})") << 404
      << "unknown display: Nope";
  // Hall Č has no message in any slot, so send-all has nothing to send.
  QTest::newRow("send-all with nothing stored")
      << QStringLiteral("/api/v1/send-all") << QByteArray(R"({"displays":["Hall Č"]})") << 400
      << "no stored messages";
}

// Refused before any display is asked: ddata.ini stays as it was.
void TestHttpService::badOperation() {
  QFETCH(QString, path);
  QFETCH(QByteArray, body);
  QFETCH(int, status);
  QFETCH(QString, reason);
  // The ini is read before and after: a refused request leaves it exactly as it was.
  const QByteArray before = folder_.ReadIni();
  const Answer answer = Call(service_->Port(), "POST", path, operator_, body);
  QCOMPARE(answer.Status, status);
  // The reason is read from the "error" field of the JSON body.
  const QString error =
      QJsonDocument::fromJson(answer.Body).object().value(QLatin1String("error")).toString();
  QVERIFY2(error.contains(reason), answer.Body.constData());
  QCOMPARE(folder_.ReadIni(), before);
}

// A send and a remove on the simulator: the results in the command line's words, the store and the
// history changed, and an operation started without waiting followed to its end.
void TestHttpService::operationsOnSimulator() {
  DisplaySimulator display("00001234");
  QVERIFY2(display.ListenTcp(QHostAddress(QStringLiteral("127.0.0.1")), 0),
           qPrintable(display.ErrorString()));
  ConfigFolder folder;
  // Its own folder, so that its history and metrics start from nothing except the row recorded
  // below.
  folder.WriteRegistry({{QStringLiteral("Lobby"), "00001234", "127.0.0.1"}}, display.TcpPort());
  const QString token = AddToken(folder, QStringLiteral("alarm"), QStringLiteral("operator"));
  // Recorded before the service started: the metrics count from its start.
  QVERIFY(!HistoryStore::Beside(ConfigStore(folder.IniPath()))
               ->Record({QDateTime::currentDateTimeUtc().addSecs(-3600),
                         QStringLiteral("cli"),
                         QStringLiteral("send"),
                         {{QStringLiteral("Lobby"), QStringLiteral("acknowledged")}},
                         1,
                         QStringLiteral("Earlier")}));
  Service service(folder.Dir());
  QVERIFY2(service.Port() != 0, qPrintable(service.Err()));

  // Without "wait", the call answers 200 only once the operation is done, with each display's
  // outcome.
  const Answer sent = Call(service.Port(), "POST", QStringLiteral("/api/v1/send"), token,
                           R"({"displays":["Lobby"],"slot":3,"message":{"text":"Gate 4 open",)"
                           R"("repeat":2}})");
  QCOMPARE(sent.Status, 200);
  const QJsonObject result = QJsonDocument::fromJson(sent.Body).object();
  QCOMPARE(result.value(QLatin1String("state")).toString(), QStringLiteral("done"));
  QCOMPARE(result.value(QLatin1String("results")).toArray(),
           (QJsonArray{QJsonObject{{"display", "Lobby"}, {"outcome", "acknowledged"}}}));
  const QJsonObject stored =
      QJsonDocument::fromJson(
          Call(service.Port(), "GET", QStringLiteral("/api/v1/displays/Lobby/slots/3"), token).Body)
          .object();
  QCOMPARE(stored.value(QLatin1String("Text")).toString(), QStringLiteral("Gate 4 open"));
  QCOMPARE(stored.value(QLatin1String("Repetition")).toInt(), 2);

  // "wait": false gets 202 at once with an id, which is then polled until its state is done.
  const Answer accepted = Call(service.Port(), "POST", QStringLiteral("/api/v1/remove"), token,
                               R"({"displays":["Lobby"],"slot":3,"wait":false})");
  QCOMPARE(accepted.Status, 202);
  const QString id =
      QJsonDocument::fromJson(accepted.Body).object().value(QLatin1String("id")).toString();
  QVERIFY(!id.isEmpty());
  QJsonObject operation;
  QVERIFY(QTest::qWaitFor(
      [&] {
        operation =
            QJsonDocument::fromJson(
                Call(service.Port(), "GET", QStringLiteral("/api/v1/operations/") + id, token).Body)
                .object();
        return operation.value(QLatin1String("state")).toString() == QLatin1String("done");
      },
      LimitMs));
  QCOMPARE(operation.value(QLatin1String("operation")).toString(), QStringLiteral("remove"));
  QCOMPARE(operation.value(QLatin1String("results")).toArray(),
           (QJsonArray{QJsonObject{{"display", "Lobby"}, {"outcome", "acknowledged"}}}));
  // The remove took the text out of ddata.ini.
  QVERIFY(!folder.ReadIni().contains("Gate 4 open"));
  // An operation id that was never issued gets 404.
  QCOMPARE(Call(service.Port(), "GET", QStringLiteral("/api/v1/operations/999"), token).Status,
           404);

  const QJsonArray rows =
      QJsonDocument::fromJson(
          Call(service.Port(), "GET", QStringLiteral("/api/v1/history"), token).Body)
          .array();
  // Three rows, newest first: the remove, then the send with actor "api:" followed by the token's
  // name, then the earlier cli row.
  QCOMPARE(rows.size(), 3);
  QCOMPARE(rows[0].toObject().value(QLatin1String("operation")).toString(),
           QStringLiteral("remove"));
  QCOMPARE(rows[1].toObject().value(QLatin1String("actor")).toString(),
           QStringLiteral("api:alarm"));
  QCOMPARE(rows[1].toObject().value(QLatin1String("text")).toString(),
           QStringLiteral("Gate 4 open"));

  // A display that was never set up, so that the failure's reason (after its colon) shows too.
  const QByteArray metrics = Call(service.Port(), "GET", QStringLiteral("/metrics"), token).Body;
  QVERIFY2(metrics.contains("pannotar_display_operations_total{operation=\"send\",display="
                            "\"Lobby\",outcome=\"acknowledged\"} 1\n"),
           metrics.constData());
  QVERIFY2(metrics.contains("pannotar_display_operations_total{operation=\"remove\",display="
                            "\"Lobby\",outcome=\"acknowledged\"} 1\n"),
           metrics.constData());
  // Two series only: the cli row recorded before the start is not counted.
  QCOMPARE(metrics.count("pannotar_display_operations_total{"), 2);
}

// Another program keeps ddata.ini's lock: the service keeps answering while an operation waits
// for it, the operation goes ahead once the lock is free, and one that waits longer than the
// store's limit is refused with the reason and sends nothing.
void TestHttpService::heldStoreLock() {
  DisplaySimulator display("00001234");
  QVERIFY2(display.ListenTcp(QHostAddress(QStringLiteral("127.0.0.1")), 0),
           qPrintable(display.ErrorString()));
  ConfigFolder folder;
  folder.WriteRegistry({{QStringLiteral("Lobby"), "00001234", "127.0.0.1"}}, display.TcpPort());
  const QString token = AddToken(folder, QStringLiteral("alarm"), QStringLiteral("operator"));
  Service service(folder.Dir());
  QVERIFY2(service.Port() != 0, qPrintable(service.Err()));
  const QByteArray body = R"({"displays":["Lobby"],"slot":3,"message":{"text":"Gate 4 open"},)";

  // The test process takes the exclusive flock on the store's lock file, standing in for another
  // program; O_CLOEXEC keeps child processes from inheriting the descriptor.
  const int lock = ::open(QFile::encodeName(ConfigStore(folder.IniPath()).LockPath()).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  QVERIFY(lock >= 0);
  QCOMPARE(::flock(lock, LOCK_EX), 0);
  // "wait": false, so the call returns while the operation is still waiting for the lock.
  const Answer waiting = Call(service.Port(), "POST", QStringLiteral("/api/v1/send"), token,
                              body + R"("wait":false})");
  QCOMPARE(waiting.Status, 202);
  const QString path = QStringLiteral("/api/v1/operations/") + Json(waiting)["id"].toString();
  QVERIFY(QTest::qWaitFor(
      [&] {
        return Json(Call(service.Port(), "GET", path, token))["state"].toString() ==
               QLatin1String("waiting for ddata.ini");
      },
      LimitMs));
  // The service keeps answering other requests while the operation waits.
  QCOMPARE(Call(service.Port(), "GET", QStringLiteral("/api/v1/displays"), token).Status, 200);
  // Releasing the lock lets the waiting send go ahead and reach the simulator.
  QCOMPARE(::flock(lock, LOCK_UN), 0);
  QVERIFY(QTest::qWaitFor(
      [&] { return Json(Call(service.Port(), "GET", path, token))["state"] == "done"; }, LimitMs));
  QCOMPARE(display.SlotMessage(3).value_or(MessageRecord{}).Text.trimmed(),
           QStringLiteral("Gate 4 open"));

  // Held again, this time until the remove's answer arrives: the call waits the store's limit out
  // and gets 503.
  QCOMPARE(::flock(lock, LOCK_EX), 0);
  const Answer refused = Call(service.Port(), "POST", QStringLiteral("/api/v1/remove"), token,
                              R"({"displays":["Lobby"],"slot":3})");
  ::close(lock);
  QCOMPARE(refused.Status, 503);
  QVERIFY2(refused.Body.contains("has kept the lock of"), refused.Body.constData());
  // Slot 3 still holds the sent text, so the refused remove sent nothing.
  QCOMPARE(display.SlotMessage(3).value_or(MessageRecord{}).Text.trimmed(),
           QStringLiteral("Gate 4 open"));
}

// A display that takes the connection and never answers keeps the first operation running for its
// acknowledgement waits (seconds): meanwhile the next ones wait their turn, up to a bound, and
// SIGTERM still ends the service at once and cleanly.
void TestHttpService::secondOperationQueuedAndStopMidway() {
  // Listens but is never read from in this test, so the service's connection is taken and never
  // answered.
  QTcpServer silent;
  QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
  ConfigFolder folder;
  // Slot 3 holds a stored message, so a send with no text in the request has something to send.
  folder.WriteRegistry({{QStringLiteral("Lobby"), "00001234", "127.0.0.1",
                         "Message3=Stored\r\nTime3=xxx07:30:00\r\n"}},
                       silent.serverPort());
  const QString token = AddToken(folder, QStringLiteral("alarm"), QStringLiteral("operator"));
  Service service(folder.Dir());
  QVERIFY2(service.Port() != 0, qPrintable(service.Err()));
  const QByteArray body = R"({"displays":["Lobby"],"slot":3,"wait":false})";
  const Answer first = Call(service.Port(), "POST", QStringLiteral("/api/v1/send"), token, body);
  QCOMPARE(first.Status, 202);
  // Accepted, but queued behind the first operation, which is still waiting for an
  // acknowledgement.
  const Answer second = Call(service.Port(), "POST", QStringLiteral("/api/v1/clear"), token,
                             R"({"displays":["Lobby"],"wait":false})");
  QCOMPARE(second.Status, 202);
  QCOMPARE(Json(second)["state"].toString(), QStringLiteral("queued"));
  const auto state = [&](const Answer& started) {
    return Json(Call(service.Port(), "GET",
                     QStringLiteral("/api/v1/operations/") + Json(started)["id"].toString(),
                     token))["state"]
        .toString();
  };
  QCOMPARE(state(first), QStringLiteral("running"));
  QCOMPARE(state(second), QStringLiteral("queued"));
  // The queue is bounded: 32 wait, the next is refused and says why.
  for (int i = 2; i <= 32; ++i)
    QCOMPARE(Call(service.Port(), "POST", QStringLiteral("/api/v1/send"), token, body).Status, 202);
  const Answer refused = Call(service.Port(), "POST", QStringLiteral("/api/v1/send"), token, body);
  QCOMPARE(refused.Status, 503);
  QVERIFY2(refused.Body.contains("32 operations wait for the displays already"),
           refused.Body.constData());
  ::kill(static_cast<pid_t>(service.Process().processId()), SIGTERM);
  QVERIFY(service.Process().waitForFinished(LimitMs));
  QCOMPARE(service.Process().exitStatus(), QProcess::NormalExit);
  QCOMPARE(service.Process().exitCode(), 0);
  // The clear never ran, so the stored message is still in ddata.ini.
  QVERIFY(folder.ReadIni().contains("Message3=Stored"));
}

void TestHttpService::historyMatchesCommand() {
  const ConfigStore config(folder_.IniPath());
  // The entries go straight into the history beside folder_'s store, without the service doing
  // anything.
  const auto store = HistoryStore::Beside(config);
  HistoryEntry sent{QDateTime(QDate(2026, 3, 1), QTime(8, 15), QTimeZone::utc()),
                    QStringLiteral("cli"),
                    QStringLiteral("send"),
                    {{QStringLiteral("Lobby"), QStringLiteral("acknowledged")}},
                    3,
                    QStringLiteral("Good morning")};
  HistoryEntry other = sent;
  // A minute later, on Hall Č with the outcome busy, so the display filter has a row to leave out.
  other.Time = sent.Time.addSecs(60);
  other.Displays = {{QStringLiteral("Hall Č"), QStringLiteral("busy")}};
  // Record's result is empty on success.
  QVERIFY(!store->Record(sent));
  QVERIFY(!store->Record(other));

  const Answer answer =
      Call(service_->Port(), "GET",
           QStringLiteral("/api/v1/history?display=Lobby&since=2026-03-01"), viewer_);
  QCOMPARE(answer.Status, 200);
  const QJsonArray rows = QJsonDocument::fromJson(answer.Body).array();
  // The display and since filters together leave only the Lobby row.
  QCOMPARE(rows.size(), 1);
  const CliRun history = folder_.Run({QStringLiteral("history"), QStringLiteral("--display"),
                                      QStringLiteral("Lobby"), QStringLiteral("--json")});
  QCOMPARE(history.ExitCode, 0);
  // The API's rows must equal what the history command prints for the same display.
  QCOMPARE(rows, QJsonDocument::fromJson(history.Out.toUtf8()).array());
}

// Every documented operation is dispatched, and every other method on a documented path is 405.
void TestHttpService::openApiMatchesRoutes() {
  const Answer answer =
      Call(service_->Port(), "GET", QStringLiteral("/api/v1/openapi.json"), operator_);
  QCOMPARE(answer.Status, 200);
  const QJsonObject document = QJsonDocument::fromJson(answer.Body).object();
  // Only the major version 3 of the openapi field is checked.
  QVERIFY(document.value(QLatin1String("openapi")).toString().startsWith(QLatin1String("3.")));
  const QJsonObject paths = document.value(QLatin1String("paths")).toObject();
  QVERIFY(paths.size() >= 5);
  static const QRegularExpression parameter(QStringLiteral("\\{[a-z]+\\}"));
  for (auto path = paths.begin(); path != paths.end(); ++path) {
    QString concrete = path.key();
    // Each documented parameter gets a concrete value; a parameter left unreplaced fails the test.
    concrete.replace(QStringLiteral("{name}"), QStringLiteral("Lobby"))
        .replace(QStringLiteral("{n}"), QStringLiteral("3"))
        .replace(QStringLiteral("{id}"), QStringLiteral("1"));
    QVERIFY2(!concrete.contains(parameter), qPrintable(path.key()));
    const QJsonObject operations = path.value().toObject();
    // Every method is tried on every documented path; non-GET requests carry "{}" so they are not
    // refused for lacking a body.
    for (const QByteArray method : {"GET", "POST", "PUT", "DELETE"}) {
      const bool documented = operations.contains(QString::fromLatin1(method).toLower());
      const Answer answer = Call(service_->Port(), method, concrete, operator_,
                                 method == "GET" ? QByteArray() : QByteArray("{}"));
      // A documented route may still answer 404 for what it looks up, but never "no such resource".
      const bool dispatched =
          answer.Status != 405 && !answer.Body.contains("no such resource") && answer.Status != 0;
      QVERIFY2(documented ? dispatched : answer.Status == 405,
               qPrintable(QStringLiteral("%1 %2: %3")
                              .arg(QString::fromLatin1(method), concrete)
                              .arg(answer.Status)));
    }
  }
}

void TestHttpService::refusesToStart_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("reason");
  // Listening on every address without TLS is refused outright.
  QTest::newRow("any address in clear")
      << QStringList{"--http", "0.0.0.0:8642"} << "refusing to listen on 0.0.0.0 without TLS";
  // A non-loopback address without TLS needs --plain-http, which the message names.
  QTest::newRow("documentation address in clear")
      << QStringList{"--http", "192.0.2.7:8642"} << "--plain-http";
  QTest::newRow("certificate without key")
      << QStringList{"--http", "192.0.2.7:8642", "--tls-cert", "x.pem"} << "go together";
  QTest::newRow("not an address") << QStringList{"--http", "lobby:80"} << "ADDRESS:PORT";
  // A port past 65535 has no valid ADDRESS:PORT form.
  QTest::newRow("port out of range") << QStringList{"--http", "127.0.0.1:70000"} << "ADDRESS:PORT";
}

// Refused before anything is bound: nothing listens, no traffic leaves the machine.
void TestHttpService::refusesToStart() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, reason);
  // Exit code 2, with the reason on stderr.
  const CliRun run = folder_.Run(QStringList{QStringLiteral("serve")} + arguments);
  QCOMPARE(run.ExitCode, 2);
  QVERIFY2(run.Err.contains(reason), qPrintable(run.Err));
}

void TestHttpService::oneServicePerFolder() {
  // folder_ is already served by service_, so a second serve on it exits 2 and its message names
  // pannotarctl serve.
  const CliRun second = folder_.Run(
      {QStringLiteral("serve"), QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")});
  QCOMPARE(second.ExitCode, 2);
  QVERIFY2(second.Err.contains(QLatin1String("pannotarctl serve")), qPrintable(second.Err));
}

void TestHttpService::sigtermEndsCleanly() {
  // Its own folder and service, since this test ends the process.
  ConfigFolder folder;
  folder.WriteRegistry({{QStringLiteral("Lobby"), "1", "127.0.0.1"}}, 5000);
  const QString token = AddToken(folder, QStringLiteral("ops"), QStringLiteral("viewer"));
  Service service(folder.Dir(), {QStringLiteral("--timestamps")});
  QVERIFY2(service.Port() != 0, qPrintable(service.Err()));
  QCOMPARE(Call(service.Port(), "GET", QStringLiteral("/api/v1/displays"), token).Status, 200);
  ::kill(static_cast<pid_t>(service.Process().processId()), SIGTERM);
  QVERIFY(service.Process().waitForFinished(LimitMs));
  QCOMPARE(service.Process().exitStatus(), QProcess::NormalExit);
  QCOMPARE(service.Process().exitCode(), 0);
  const QString err = service.Err();
  // The last line written before the exit says the service stopped.
  QVERIFY2(err.trimmed().endsWith(QLatin1String("stopped")), qPrintable(err));
  // --timestamps: each line starts with its UTC time.
  static const QRegularExpression stamped(
      QStringLiteral(
          "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z GET /api/v1/displays 200 "),
      QRegularExpression::MultilineOption);
  QVERIFY2(err.contains(stamped), qPrintable(err));
  // The lock went with it: the folder serves again.
  Service again(folder.Dir());
  QVERIFY2(again.Port() != 0, qPrintable(again.Err()));
}

// HTTPS end to end: a certificate made here, curl as the client, trusting that certificate alone.
void TestHttpService::tlsWithCurl() {
  const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
  const QString curl = QStandardPaths::findExecutable(QStringLiteral("curl"));
  // Without the tools this test fails under CI and is skipped anywhere else.
  if (openssl.isEmpty() || curl.isEmpty()) {
    if (qEnvironmentVariableIsSet("CI"))
      QFAIL("openssl and curl are needed (scripts/install-deps.sh)");
    QSKIP("openssl or curl is missing");
  }
  ConfigFolder folder;
  folder.WriteRegistry({{QStringLiteral("Lobby"), "1", "127.0.0.1"}}, 5000);
  const QString token = AddToken(folder, QStringLiteral("tls"), QStringLiteral("viewer"));
  const QString cert = folder.Dir() + QStringLiteral("/cert.pem");
  const QString key = folder.Dir() + QStringLiteral("/key.pem");
  QProcess make;
  make.start(openssl,
             {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
              QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
              QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
              QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
              QStringLiteral("subjectAltName=IP:127.0.0.1")});
  QVERIFY(make.waitForFinished(LimitMs));
  QCOMPARE(make.exitCode(), 0);
  Service service(folder.Dir(),
                  {QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key});
  QVERIFY2(service.Port() != 0, qPrintable(service.Err()));
  QVERIFY(service.Err().contains(QLatin1String("listening on https://")));
  QProcess client;
  // --cacert makes the new certificate curl's only trusted root; --max-time keeps a stuck
  // connection from outliving the wait below.
  client.start(curl, {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("20"),
                      QStringLiteral("--cacert"), cert, QStringLiteral("-H"),
                      QStringLiteral("Authorization: Bearer ") + token,
                      QStringLiteral("https://127.0.0.1:%1/api/v1/displays").arg(service.Port())});
  QVERIFY(QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, LimitMs));
  QCOMPARE(client.exitCode(), 0);
  // curl's output is the displays list: a single entry, Lobby.
  const QJsonArray displays = QJsonDocument::fromJson(client.readAllStandardOutput()).array();
  QCOMPARE(displays.size(), 1);
  QCOMPARE(displays[0].toObject().value(QLatin1String("name")).toString(), QStringLiteral("Lobby"));
}

QTEST_GUILESS_MAIN(TestHttpService)
#include "test_http_service.moc"
