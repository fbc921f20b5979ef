// pannotarctl serve runs the e-mail relay: a private dovecot over POP3 with TLS (the test's own
// CA), the display simulator on loopback TCP, and the service as a separate process.

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include "config/config_store.h"
#include "mail/dovecot_fixture.h"
#include "mail/relay_account.h"
#include "service_fixture.h"
#include "sim/display_simulator.h"
#include "support/require.h"
#include "support/slot_zero_log.h"

using namespace pannotar;
using namespace pannotar::testing;
using namespace pannotar::mailtest;
using namespace pannotar::servicetest;

namespace {

constexpr char Serial[] = "0012A3F1";

}  // namespace

class TestServeRelay : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    PANNOTAR_REQUIRE(DovecotFixture::Available(), DovecotFixture::MissingText());
    QVERIFY2(server_.Start(), qPrintable(server_.Error()));
  }

  void init() {
    server_.Clear();
    sim_ = std::make_unique<DisplaySimulator>(Serial);
    QVERIFY(sim_->ListenTcp(QHostAddress::LocalHost, 0));
    folder_ = std::make_unique<ConfigFolder>();
    folder_->WriteRegistry({{"Hall", Serial, "127.0.0.1"}}, sim_->TcpPort());
    ConfigStore store(folder_->IniPath());
    WriteRelayAccount(store, server_, "Hall");
    token_ = AddToken(*folder_, QStringLiteral("ops"), QStringLiteral("operator"));
  }
  void cleanup() {
    folder_.reset();
    sim_.reset();
  }

  // A mail delivered while serve runs is relayed to the selected display and listed as pending;
  // relay --confirm reaches the service; SIGTERM takes message 0 off before the service ends.
  void serveRelaysMails() {
    Service service(folder_->Dir());
    QVERIFY2(service.Port() != 0, qPrintable(service.Err()));
    QVERIFY2(
        service.Err().contains(QLatin1String("mail relay: polling 127.0.0.1 every 1 s for Hall")),
        qPrintable(service.Err()));
    QVERIFY(server_.Deliver("From: Alarm <alarm@example.org>\nSubject: Fire +d\n\nHall 2\n"));
    QTRY_VERIFY_WITH_TIMEOUT(service.Err().contains(QLatin1String("relayed: Hall 2")), LimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(server_.MailCount(), 0, LimitMs);
    QTRY_COMPARE_WITH_TIMEOUT(SlotZeroLog(*sim_), QStringList{"9x Hall 2"}, LimitMs);
    const QJsonArray pending =
        Json(Call(service.Port(), "GET", QStringLiteral("/api/v1/notifications"), token_)).array();
    QCOMPARE(pending.size(), 1);
    QCOMPARE(pending[0].toObject()["source"].toString(), QStringLiteral("relay"));
    QCOMPARE(pending[0].toObject()["awaiting_confirmation"].toBool(), true);

    // A notification goes on top of the mail; the confirmation over the local socket takes it
    // off and brings the mail back.
    QCOMPARE(Call(service.Port(), "POST", QStringLiteral("/api/v1/notify"), token_,
                  R"({"text":"Door open","repeat":0})")
                 .Status,
             202);
    QTRY_COMPARE_WITH_TIMEOUT(SlotZeroLog(*sim_), (QStringList{"9x Hall 2", "9x Door open"}),
                              LimitMs);
    const CliRun confirm = folder_->Run({"relay", "--confirm"});
    QVERIFY2(confirm.ExitCode == 0, qPrintable(confirm.Out + confirm.Err));
    QTRY_COMPARE_WITH_TIMEOUT(SlotZeroLog(*sim_),
                              (QStringList{"9x Hall 2", "9x Door open", "9x Hall 2"}), LimitMs);

    // The loop turns meanwhile: the simulator lives here and answers the removal.
    ::kill(static_cast<pid_t>(service.Process().processId()), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(service.Process().state() == QProcess::NotRunning, LimitMs);
    QCOMPARE(service.Process().exitCode(), 0);
    QCOMPARE(SlotZeroLog(*sim_), (QStringList{"9x Hall 2", "9x Door open", "9x Hall 2", "remove"}));
    // The mail's sends are the relay's in the history.
    const CliRun history = folder_->Run({"history", "--json"});
    QStringList actors;
    for (const QJsonValue& row : QJsonDocument::fromJson(history.Out.toUtf8()).array())
      actors.prepend(row.toObject()["actor"].toString());
    QCOMPARE(actors, (QStringList{"relay", "api:ops", "relay", "relay"}));
  }

  // --no-mail: the mailbox is left alone; notifications still work.
  void noMailLeavesTheMailbox() {
    QVERIFY(server_.Deliver("From: Alarm <alarm@example.org>\nSubject: Fire +d\n\nHall 2\n"));
    Service service(folder_->Dir(), {QStringLiteral("--no-mail")});
    QVERIFY2(service.Port() != 0, qPrintable(service.Err()));
    QCOMPARE(Call(service.Port(), "POST", QStringLiteral("/api/v1/notify"), token_,
                  R"({"text":"Door open","repeat":1})")
                 .Status,
             202);
    QTRY_COMPARE_WITH_TIMEOUT(SlotZeroLog(*sim_), (QStringList{"1x Door open", "remove"}), LimitMs);
    // Well past the poll interval of 1 s.
    QTest::qWait(2500);
    QCOMPARE(server_.MailCount(), 1);
    QVERIFY(!service.Err().contains(QLatin1String("relayed:")));
  }

 private:
  DovecotFixture server_;
  std::unique_ptr<DisplaySimulator> sim_;
  std::unique_ptr<ConfigFolder> folder_;
  QString token_;
};

QTEST_GUILESS_MAIN(TestServeRelay)
#include "test_serve_relay.moc"
