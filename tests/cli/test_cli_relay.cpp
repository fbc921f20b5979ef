// pannotarctl mail poll and relay end to end: a private dovecot over POP3 with TLS (the test's own
// CA), the display simulator on loopback TCP, and the program as a separate process.
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QtTest>

#include "config/config_store.h"
#include "mail/dovecot_fixture.h"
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
    // The account as the settings dialog writes it: implicit TLS with the test's CA.
    ConfigStore store(folder_->IniPath());
    const Pop3Options options = server_.Options(Pop3Security::Tls);
    store.WriteText("Email", "PopServer", "127.0.0.1");
    store.WriteText("Email", "Username", DovecotFixture::User());
    store.WriteText("Global", "ProgramCode",
                    ScramblePassword(DovecotFixture::Password(), DovecotFixture::User()));
    store.WriteText("Email", "Security", "tls");
    store.WriteText("Email", "Port", QByteArray::number(options.Port));
    store.WriteText("Email", "CAFile", options.CaFile.toLocal8Bit());
    store.WriteText("Email", "MailCheckInterval", "1");
    store.WriteText("Email", "RepeatMode", "1");
    store.WriteText("Global", "SelectedDisplays", "[Hall]");
  }
  void cleanup() {
    folder_.reset();
    sim_.reset();
  }

  // One poll: the marked mail is sent once, deleted and logged; the other stays.
  void mailPollRelaysTheMarkedMailsOnce() {
    QVERIFY(server_.Deliver(PlainMail("Alarm +D", "Not for the displays\n")));
    QVERIFY(server_.Deliver(PlainMail("Alarm +d", "Pump 3 down\n")));
    const CliRun run = folder_->Run({"mail", "poll", "--displays", "Hall"});
    QVERIFY2(run.Finished && run.ExitCode == 0, qPrintable(run.Err));
    QCOMPARE(run.OutLines(), QStringList{"relayed: Pump 3 down"});
    QCOMPARE(SlotZeroLog(*sim_), QStringList{"9x Pump 3 down"});
    QCOMPARE(server_.MailCount(), 1);
    QFile log(folder_->Dir() + "/EmailLog.txt");
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().endsWith(" : Pump 3 down\r\n"));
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
