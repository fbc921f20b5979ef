// pannotarctl mail poll and relay end to end: a private dovecot over POP3 with TLS (the test's own
// CA), the display simulator on loopback TCP, and the program as a separate process.
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QtTest>

#include "config/config_store.h"
#include "mail/dovecot_fixture.h"
#include "mail/relay_account.h"
#include "model/codepage.h"
#include "model/frames.h"
#include "model/record_codec.h"
#include "sim/display_simulator.h"
#include "support/slot_zero_log.h"
#include "support_cli.h"

using namespace pannotar;
using namespace pannotar::testing;
using namespace pannotar::clitest;
using namespace pannotar::mailtest;

namespace {

constexpr char Serial[] = "0012A3F1";

QByteArray PlainMail(const QByteArray& subject, const QByteArray& body) {
  return "From: Alarm <alarm@example.org>\nSubject: " + subject + "\n\n" + body;
}

}  // namespace

class CliRelayTest : public QObject {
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
  }
  void cleanup() {
    folder_.reset();
    sim_.reset();
  }

  // One poll: the marked mail is sent once, deleted and logged; the other stays. Then mail poll
  // does what the relay does once nothing is left to repeat: it waits the mail's display time (one
  // line shown once: 3 s) and takes message 0 off, unless told not to wait.
  void mailPollRelaysTheMarkedMailsOnce_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("waits, then removes message 0")
        << QStringList{} << QStringList{"relayed: Pump 3 down", "message 0 removed"}
        << QStringList{"1x Pump 3 down", "remove"};
    QTest::newRow("--no-wait leaves it")
        << QStringList{"--no-wait"}
        << QStringList{"relayed: Pump 3 down",
                       "message 0 stays on the displays (pannotarctl remove DISPLAYS 0 takes it "
                       "off)"}
        << QStringList{"1x Pump 3 down"};
  }
  void mailPollRelaysTheMarkedMailsOnce() {
    QFETCH(QStringList, options);
    ConfigStore(folder_->IniPath()).WriteText("Email", "RepeatMode", "0");
    QVERIFY(server_.Deliver(PlainMail("Alarm +D", "Not for the displays\n")));
    QVERIFY(server_.Deliver(PlainMail("Alarm +d", "Pump 3 down\n")));
    const CliRun run = folder_->Run(QStringList{"mail", "poll", "--displays", "Hall"} + options);
    QVERIFY2(run.Finished && run.ExitCode == 0, qPrintable(run.Err));
    QTEST(run.OutLines(), "out");
    QTEST(SlotZeroLog(*sim_), "shown");
    QCOMPARE(server_.MailCount(), 1);
    QFile log(folder_->Dir() + "/EmailLog.txt");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().endsWith(" : Pump 3 down\r\n"));
  }

  // Stopped while it waits (a mail that waits for confirmation shows for 27 s), mail poll takes
  // message 0 off at once rather than leave it repeating.
  void mailPollInterruptedTakesMessageZeroOff() {
    QVERIFY(server_.Deliver(PlainMail("Alarm +d", "Pump 3 down\n")));
    QProcess poll;
    QString out;
    connect(&poll, &QProcess::readyReadStandardOutput, this,
            [&] { out += QString::fromUtf8(poll.readAllStandardOutput()); });
    poll.start(QStringLiteral(PANNOTAR_BIN_DIR) + "/pannotarctl",
               {"--config-dir", folder_->Dir(), "mail", "poll"});
    QVERIFY(poll.waitForStarted());
    const auto end = qScopeGuard([&] {
      if (poll.state() == QProcess::NotRunning) return;
      ::kill(static_cast<pid_t>(poll.processId()), SIGKILL);
      poll.waitForFinished(5000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(out.contains("relayed: Pump 3 down"), 20000);
    ::kill(static_cast<pid_t>(poll.processId()), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(poll.state() == QProcess::NotRunning, 15000);
    QCOMPARE(poll.exitCode(), 0);
    QVERIFY2(out.endsWith("message 0 removed\n"), qPrintable(out));
    QCOMPARE(SlotZeroLog(*sim_), (QStringList{"9x Pump 3 down", "remove"}));
  }

  // Message 0 is the relay's; remove can take it off as well.
  void removeTakesMessageZeroOff() {
    const CliRun run = folder_->Run({"remove", "Hall", "0"});
    QVERIFY2(run.Finished && run.ExitCode == 0, qPrintable(run.Err));
    QCOMPARE(run.OutLines(), QStringList{"Hall: acknowledged"});
    QCOMPARE(SlotZeroLog(*sim_), QStringList{"remove"});
  }

  void mailPollWithAWrongCaFails() {
    ConfigStore(folder_->IniPath())
        .WriteText("Email", "CAFile", server_.OtherCaFile().toLocal8Bit());
    QVERIFY(server_.Deliver(PlainMail("Alarm +d", "Pump 3 down\n")));
    const CliRun run = folder_->Run({"mail", "poll"});
    QCOMPARE(run.ExitCode, 1);
    QVERIFY2(run.Err.contains("pannotarctl: "), qPrintable(run.Err));
    QVERIFY(SlotZeroLog(*sim_).isEmpty());
    QCOMPARE(server_.MailCount(), 1);
  }

  // The headless relay: a mail delivered while it runs is shown, repeated after its interval and
  // confirmed from another command; SIGTERM ends it cleanly.
  void relayRunsUntilConfirmedAndStops() {
    QProcess relay;
    relay.setProgram(QStringLiteral(PANNOTAR_BIN_DIR) + "/pannotarctl");
    relay.setArguments({"--config-dir", folder_->Dir(), "relay"});
    QString out;
    connect(&relay, &QProcess::readyReadStandardOutput, this,
            [&] { out += QString::fromUtf8(relay.readAllStandardOutput()); });
    relay.start();
    QVERIFY(relay.waitForStarted());
    const auto end = qScopeGuard([&] {
      if (relay.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(relay.processId()), SIGKILL);
        relay.waitForFinished(5000);
      }
    });
    QTRY_VERIFY_WITH_TIMEOUT(out.contains("relay: polling 127.0.0.1 every 1 s for Hall"), 10000);

    // A second relay on the same configuration would relay every mail twice.
    const CliRun second = folder_->Run({"relay"});
    QCOMPARE(second.ExitCode, 2);
    QVERIFY2(second.Err.contains("a relay already runs"), qPrintable(second.Err));
    QVERIFY2(second.Err.contains("pannotarctl relay (process"), qPrintable(second.Err));
    // A single poll would take the relay's message 0 as well.
    const CliRun poll = folder_->Run({"mail", "poll"});
    QCOMPARE(poll.ExitCode, 2);
    QVERIFY2(poll.Err.contains("pannotarctl relay (process"), qPrintable(poll.Err));
    QCOMPARE(folder_->Run({"relay", "--confirm"}).Out, QString("nothing to confirm\n"));

    QVERIFY(server_.Deliver(PlainMail("Fire +d", "Hall 2\n")));
    QTRY_VERIFY_WITH_TIMEOUT(out.contains("relayed: Hall 2"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(server_.MailCount(), 0, 10000);
    // Until confirmed: shown again after one line's 9 repetitions (27 s).
    QTRY_COMPARE_WITH_TIMEOUT(SlotZeroLog(*sim_), (QStringList{"9x Hall 2", "9x Hall 2"}), 45000);

    const CliRun confirm = folder_->Run({"relay", "--confirm"});
    QVERIFY2(confirm.ExitCode == 0, qPrintable(confirm.Out + confirm.Err));
    QVERIFY(confirm.Out == "confirmed\n" || confirm.Out == "queued\n");
    QTRY_COMPARE_WITH_TIMEOUT(
        SlotZeroLog(*sim_),
        (QStringList{"9x Hall 2", "9x Hall 2", "1x Message confirmed", "remove"}), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(out.contains("confirmed\n"), 5000);

    ::kill(static_cast<pid_t>(relay.processId()), SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(relay.state() == QProcess::NotRunning, 15000);
    QCOMPARE(relay.exitStatus(), QProcess::NormalExit);
    QCOMPARE(relay.exitCode(), 0);
    QVERIFY(out.endsWith("relay: stopped\n"));
    QVERIFY(!QFile::exists(folder_->Dir() + "/relay.socket"));
    QCOMPARE(folder_->Run({"relay", "--confirm"}).ExitCode, 1);
  }

 private:
  DovecotFixture server_;
  std::unique_ptr<DisplaySimulator> sim_;
  std::unique_ptr<ConfigFolder> folder_;
};

QTEST_GUILESS_MAIN(CliRelayTest)
#include "test_cli_relay.moc"
