// The main window as the e-mail relay's face, end to end: a mail delivered into a private dovecot
// (plain POP3) is picked up by MailTimer, shown on the simulated display and in the locked editor,
// repeated by RepeatMailTimer and confirmed with ConfirmButton, after which the operator's own
// work is back. ConfirmButton confirms only the mail on view; one relay per configuration,
// whether the window or pannotarctl runs it; closing during a poll ends the poll and closes.
#include <signal.h>

#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include "config/config_store.h"
#include "history/history_store.h"
#include "mail/dovecot_fixture.h"
#include "mail/mail_relay.h"
#include "mail/scripted_pop3_server.h"
#include "model/codepage.h"
#include "model/frames.h"
#include "model/record_codec.h"
#include "sim/display_simulator.h"
#include "support/slot_zero_log.h"
#include "support_ui.h"
#include "ui/memo_edit.h"

using namespace pannotar;
using namespace pannotar::testing;
using namespace pannotar::mailtest;

namespace {

constexpr char Serial[] = "00001111";

MailMessage Mail(const QString& text) {
  MailMessage mail;
  mail.Subject = QStringLiteral("Fire +d");
  mail.Body = QStringList{text};
  return mail;
}

QString CtlProgram() {
  return QStringLiteral(PANNOTAR_BIN_DIR) + "/pannotarctl";
}

}  // namespace

class MailWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    PANNOTAR_REQUIRE(DovecotFixture::Available(), DovecotFixture::MissingText());
    QVERIFY2(server_.Start(), qPrintable(server_.Error()));
  }

  // The settings dialog holds the polling; an account it leaves incomplete stops it.
  void settingsDialogPausesAndCanStopPolling() {
    DisplaySimulator sim(Serial);
    QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
    UiWorkspace ws;
    Prepare(ws, sim);
    TForm1& form = ws.Open();
    QTimer* mailTimer = Find<QTimer>(form, "MailTimer");
    QVERIFY(mailTimer->isActive());
    bool activeInDialog = true;
    form.SetSettingsDialog([&](int) { activeInDialog = mailTimer->isActive(); });
    form.N61Click();
    QVERIFY(!activeInDialog);
    QVERIFY(mailTimer->isActive());
    form.SetSettingsDialog([&](int) { ws.Set("Email", "PopServer", ""); });
    form.N61Click();
    QVERIFY(!mailTimer->isActive());
    ws.Close();
  }

  void mailIsShownRepeatedAndConfirmed() {
    DisplaySimulator sim(Serial);
    QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
    UiWorkspace ws;
    Prepare(ws, sim);
    TForm1& form = ws.Open();
    QTimer* mailTimer = Find<QTimer>(form, "MailTimer");
    QTimer* repeatTimer = Find<QTimer>(form, "RepeatMailTimer");
    QVERIFY(mailTimer->isActive());
    QCOMPARE(mailTimer->interval(), 1000);
    auto* memo = Find<MemoEdit>(form, "Memo1");
    memo->setFocus();
    QTest::keyClicks(memo, "MY WORK");
    auto* confirm = Find<QPushButton>(form, "ConfirmButton");
    auto* send = Find<QPushButton>(form, "Button4");

    QVERIFY(server_.Deliver("From: Alarm <alarm@example.org>\nSubject: Fire +d\n\nHall 2\n"));
    QTRY_COMPARE_WITH_TIMEOUT(SlotZeroLog(sim), QStringList{"9x Hall 2"}, 20000);
    QTRY_VERIFY(confirm->isVisible());
    // The poll goes on after the send (the deletion, the log-out): the button waits for its end.
    QTRY_VERIFY(!form.Relay().Busy());
    QVERIFY(confirm->isEnabled());
    QVERIFY(!send->isVisible());
    QCOMPARE(memo->MessageText(), QByteArray("Hall 2"));
    QVERIFY(memo->isReadOnly());
    QVERIFY(!form.EditingEnabled());
    QVERIFY(repeatTimer->isActive());
    QCOMPARE(repeatTimer->interval(), 1 * 9 * 3000);
    QTRY_COMPARE_WITH_TIMEOUT(server_.MailCount(), 0, 10000);

    form.RepeatMailTimerTimer();
    QTRY_COMPARE_WITH_TIMEOUT(SlotZeroLog(sim), (QStringList{"9x Hall 2", "9x Hall 2"}), 15000);
    // The button stays disabled until the repeat's send has closed its link.
    QTRY_VERIFY(!form.Relay().Busy());
    QVERIFY(confirm->isEnabled());

    QTest::mouseClick(confirm, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(
        SlotZeroLog(sim), (QStringList{"9x Hall 2", "9x Hall 2", "1x Message confirmed", "remove"}),
        15000);
    QTRY_VERIFY(!confirm->isVisible());
    QVERIFY(send->isVisible());
    QVERIFY(!memo->isReadOnly());
    QCOMPARE(memo->MessageText(), QByteArray("MY WORK"));
    QVERIFY(form.EditingEnabled());
    QVERIFY(!repeatTimer->isActive());
    QTRY_VERIFY(mailTimer->isActive());

    QFile log(ws.Dir() + "/EmailLog.txt");
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray entries = log.readAll();
    QVERIFY2(entries.contains(" : Hall 2\r\n") && entries.endsWith(" : Mail Confirmed\r\n"),
             entries.constData());
    // The history names the relay for each of its sends to slot 0 (shown twice, the
    // confirmation, the removal), newest first.
    HistoryStore history(ws.Dir());
    const HistoryRows rows = history.Query();
    QVERIFY(rows.Ok());
    QStringList sends;
    for (const HistoryEntry& entry : rows.Entries) {
      QCOMPARE(entry.Actor, QStringLiteral("relay"));
      QCOMPARE(entry.Slot, std::optional<int>(0));
      sends << entry.Operation + QLatin1Char(' ') + entry.Text + QLatin1Char(' ') +
                   TargetsText(entry);
    }
    QCOMPARE(sends,
             (QStringList{"remove  Hall: acknowledged", "send Message confirmed Hall: acknowledged",
                          "send Hall 2 Hall: acknowledged", "send Hall 2 Hall: acknowledged"}));
    ws.Close();
  }

  // A confirmation is for the mail on view. After the newer mail is confirmed the older one is
  // shown before it is sent again, and ConfirmButton is disabled while it is sent; a confirmation
  // that still comes meanwhile is held back, and the operator is told so.
  void confirmationIsForTheMailOnView() {
    DisplaySimulator sim(Serial);
    QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
    UiWorkspace ws;
    Prepare(ws, sim);
    ws.Set("Email", "MailCheckInterval", "0");  // the mails come from the test
    TForm1& form = ws.Open();
    auto* memo = Find<MemoEdit>(form, "Memo1");
    auto* confirm = Find<QPushButton>(form, "ConfirmButton");
    // Each mail's send ends before the next mail comes.
    QVERIFY(form.Relay().RelayMail(Mail("FIRE A")));
    QTRY_VERIFY(!form.Relay().Busy());
    QVERIFY(form.Relay().RelayMail(Mail("FIRE B")));
    QTRY_VERIFY(!form.Relay().Busy());
    QCOMPARE(memo->MessageText(), QByteArray("FIRE B"));
    QVERIFY(confirm->isEnabled());

    QByteArray shownWhileSent;
    bool enabledWhileSent = true;
    QString statusWhileSent;
    const qsizetype framesBefore = sim.Frames().size();
    connect(&sim, &DisplaySimulator::FrameReceived, this, [&] {
      if (sim.Frames().size() != framesBefore + 1) return;
      shownWhileSent = memo->MessageText();
      enabledWhileSent = confirm->isEnabled();
      QTest::mouseClick(confirm, Qt::LeftButton);  // an impatient second click: nothing
      form.ConfirmButtonClick();                   // one that comes all the same: held back
      statusWhileSent = form.StatusText(2);
    });
    QTest::mouseClick(confirm, Qt::LeftButton);
    QTRY_COMPARE(shownWhileSent, QByteArray("FIRE A"));
    QVERIFY(!enabledWhileSent);
    QCOMPARE(statusWhileSent, form.Language().Str("Main", "confirmqueued"));
    QVERIFY(!statusWhileSent.isEmpty());
    // The held-back confirmation was for FIRE A, which was on view.
    QTRY_COMPARE_WITH_TIMEOUT(
        SlotZeroLog(sim),
        (QStringList{"9x FIRE A", "9x FIRE B", "9x FIRE A", "1x Message confirmed", "remove"}),
        15000);
    QCOMPARE(form.Relay().MailDepth(), 0);
    QCOMPARE(form.StatusText(2), QString());
    ws.Close();
  }

  // One relay per configuration folder: while the window relays, pannotarctl relay refuses and
  // names the window; while pannotarctl relays, the window does not poll and names it.
  void oneRelayPerConfiguration() {
    server_.Clear();
    DisplaySimulator sim(Serial);
    QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
    {
      UiWorkspace ws;
      Prepare(ws, sim);
      TForm1& form = ws.Open();
      QVERIFY(Find<QTimer>(form, "MailTimer")->isActive());
      QProcess second;
      second.start(CtlProgram(), {"--config-dir", ws.Dir(), "relay"});
      const bool ended = second.waitForFinished(15000);
      if (!ended) {
        ::kill(pid_t(second.processId()), SIGTERM);
        second.waitForFinished(15000);
      }
      QVERIFY2(ended, "pannotarctl relay ran beside the window's relay");
      QCOMPARE(second.exitCode(), 2);
      const QString err = QString::fromUtf8(second.readAllStandardError());
      QVERIFY2(
          err.contains("a relay already runs") && err.contains("pannotar (the desktop program)"),
          qPrintable(err));
      ws.Close();
    }
    {
      UiWorkspace ws;
      Prepare(ws, sim);
      QProcess relay;
      QString out;
      connect(&relay, &QProcess::readyReadStandardOutput, this,
              [&] { out += QString::fromUtf8(relay.readAllStandardOutput()); });
      relay.start(CtlProgram(), {"--config-dir", ws.Dir(), "relay"});
      QVERIFY(relay.waitForStarted());
      const auto end = qScopeGuard([&] {
        if (relay.state() == QProcess::NotRunning) return;
        ::kill(pid_t(relay.processId()), SIGTERM);
        if (!relay.waitForFinished(15000)) {
          ::kill(pid_t(relay.processId()), SIGKILL);
          relay.waitForFinished(5000);
        }
      });
      QTRY_VERIFY_WITH_TIMEOUT(out.contains("relay: polling"), 10000);
      TForm1& form = ws.Open();
      QTRY_COMPARE(ws.boxes.filter("pannotarctl relay (process").size(), 1);
      QVERIFY(!Find<QTimer>(form, "MailTimer")->isActive());
      QVERIFY(form.StatusText(2).contains("pannotarctl relay"));
      ws.Close();
    }
  }

  // Exit while a poll hangs in the middle of a mail: the window says it closes once the poll
  // has ended, ends the poll at once and closes, without waiting for the server's time-out.
  void closingDuringAPollEndsItAndCloses() {
    DisplaySimulator sim(Serial);
    QVERIFY(sim.ListenTcp(QHostAddress::LocalHost, 0));
    // Logs in anyone, reports one mail and never hands it out: the poll hangs in a mail.
    ScriptedPop3Server peer({{"STAT", "+OK 1 100\r\n"},
                             {"LIST", "+OK\r\n1 100\r\n.\r\n"},
                             {"UIDL", "+OK\r\n1 stalled-mail\r\n.\r\n"}});
    UiWorkspace ws;
    Prepare(ws, sim);
    ws.Set("Email", "Port", QByteArray::number(peer.Port()));
    TForm1& form = ws.Open();
    bool closedAtOnce = true;
    QString status;
    peer.OnCommand("RETR", [&](QTcpSocket*) {
      QTimer::singleShot(200, &form, [&] {
        closedAtOnce = form.close();
        status = form.StatusText(2);
      });
    });
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), 15000);
    QVERIFY(!closedAtOnce);
    QCOMPARE(status, form.Language().Str("Main", "closepending"));
    QVERIFY(!status.isEmpty());
    QVERIFY(peer.commands.contains("RETR"));
    ws.Close();
  }

 private:
  // One display on the simulator, checked; the dovecot account over plain POP3, polled every
  // second; mails wait for confirmation.
  void Prepare(UiWorkspace& ws, const DisplaySimulator& sim) {
    ws.AddDisplay("Hall", Serial, "127.0.0.1");
    ws.Set("Global", "Port", QByteArray::number(sim.TcpPort()));
    ws.Set("Global", "SelectedDisplays", "[Hall]");
    ws.Set("Email", "PopServer", "127.0.0.1");
    ws.Set("Email", "Username", DovecotFixture::User());
    ws.Set("Global", "ProgramCode",
           ScramblePassword(DovecotFixture::Password(), DovecotFixture::User()));
    ws.Set("Email", "Port", QByteArray::number(server_.PlainPort()));
    ws.Set("Email", "MailCheckInterval", "1");
    ws.Set("Email", "RepeatMode", "1");
  }

  DovecotFixture server_;
};

QTEST_MAIN(MailWindowTest)
#include "test_ui_mail.moc"
