// The main window as the e-mail relay's face, end to end: a mail delivered into a private dovecot
// (plain POP3) is picked up by MailTimer, shown on the simulated display and in the locked editor,
// repeated by RepeatMailTimer and confirmed with ConfirmButton, after which the operator's own
// work is back.
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "config/config_store.h"
#include "mail/dovecot_fixture.h"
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
