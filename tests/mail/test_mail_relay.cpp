// The relay's repetition, confirmation and stack against the display simulator over loopback TCP:
// what each display received in order (the simulator's frame log), with the relay's timers ticked
// by the test instead of waiting minutes.
#include <QtTest>

#include "mail_test_rig.h"

using namespace pannotar;
using namespace pannotar::testing;

namespace {

MailMessage Mail(const QString& subject, const QStringList& body) {
  MailMessage mail;
  mail.Subject = subject;
  mail.From = QStringLiteral("alarm@example.org");
  mail.Body = body;
  return mail;
}

}  // namespace

class RelayTest : public QObject {
  Q_OBJECT

 private slots:
  void arming_data();
  void arming();
  void countedBatches_data();
  void countedBatches();
  void untilConfirmedTwoMails();
  void newerMailInterruptsAndOlderResumes();
  void heldBackEventsKeepTheirOrder_data();
  void heldBackEventsKeepTheirOrder();
  void newMailDropsTheTicksHeldBack();
  void stackHoldsNineteenMails();
  void stopTakesMessageZeroOff();
};

void RelayTest::arming_data() {
  QTest::addColumn<QByteArray>("server");
  QTest::addColumn<int>("seconds");
  QTest::addColumn<int>("interval");
  QTest::addColumn<bool>("enabled");
  QTest::newRow("complete account polls") << QByteArray("127.0.0.1") << 60 << 60000 << true;
  QTest::newRow("interval 0: no polling") << QByteArray("127.0.0.1") << 0 << 0 << false;
  QTest::newRow("incomplete account stops polling") << QByteArray() << 60 << 0 << false;
}

void RelayTest::arming() {
  QFETCH(QByteArray, server);
  QFETCH(int, seconds);
  RelayRig rig(false, false);
  MailRelaySettings settings;
  settings.Account.PopServer = "127.0.0.1";
  settings.Account.Username = "user";
  settings.Account.Password = "secret";
  settings.Account.CheckIntervalSeconds = 30;
  rig.relay->Arm(settings);  // armed before: the new settings must undo it
  settings.Account.PopServer = server;
  settings.Account.CheckIntervalSeconds = seconds;
  rig.relay->Arm(settings);
  QTEST(rig.mailTimer.interval, "interval");
  QTEST(rig.mailTimer.enabled, "enabled");
  // Paused while the settings dialog is open, whatever the interval.
  rig.relay->PausePolling(true);
  QVERIFY(!rig.mailTimer.enabled);
  rig.relay->PausePolling(false);
  QTEST(rig.mailTimer.enabled, "enabled");
}

// One mail of 4 static lines in counted mode: its batches, the interval after each step, and the
// removal of message 0 one interval after the last batch.
void RelayTest::countedBatches_data() {
  QTest::addColumn<QString>("subject");
  QTest::addColumn<QStringList>("body");
  QTest::addColumn<QStringList>("shown");
  QTest::addColumn<QList<int>>("intervals");
  const QStringList four{"L1", "L2", "L3", "L4"};
  const int batch = 4 * 9 * 3000;
  QTest::newRow("12: 9 then 3") << " +d +r12" << four
                                << QStringList{"9x L1 L2 L3 L4", "3x L1 L2 L3 L4", "remove"}
                                << QList<int>{4 * 3 * 3000, 4 * 3 * 3000};
  QTest::newRow("18: 9 then 9") << " +d +r18" << four
                                << QStringList{"9x L1 L2 L3 L4", "9x L1 L2 L3 L4", "remove"}
                                << QList<int>{batch, batch};
  QTest::newRow("20: 9, 9 then 2")
      << " +d +r20" << four
      << QStringList{"9x L1 L2 L3 L4", "9x L1 L2 L3 L4", "2x L1 L2 L3 L4", "remove"}
      << QList<int>{batch, 4 * 2 * 3000, 4 * 2 * 3000};
  QTest::newRow("9: one batch") << " +d +r9" << four << QStringList{"9x L1 L2 L3 L4", "remove"}
                                << QList<int>{batch};
  QTest::newRow("empty static mail ends at the next step")
      << " +d +r20" << QStringList{} << QStringList{"remove"} << QList<int>{3000};
}

void RelayTest::countedBatches() {
  QFETCH(QString, subject);
  QFETCH(QStringList, body);
  RelayRig rig(false);
  QVERIFY(rig.RelayMail(Mail(subject, body)));
  QVERIFY(rig.repeatTimer.enabled);
  QVERIFY(!rig.face.locked);
  QCOMPARE(rig.face.editor.Message.Text, QByteArray("OPERATOR"));  // never taken
  QTEST(rig.TickToEnd(), "intervals");
  QTEST(rig.Shown(), "shown");
  QCOMPARE(rig.relay->MailDepth(), 0);
  QVERIFY(!rig.repeatTimer.enabled);
  QCOMPARE(rig.written, QStringList{body.join("\r\n")});
  QCOMPARE(rig.sim.SlotRecord(0), QByteArray());
}

// Two mails wait for confirmation: the newer one is shown and repeated; the first press brings
// the older one back, the second ends the relay with the confirmation text and gives the operator
// the editor back.
void RelayTest::untilConfirmedTwoMails() {
  RelayRig rig(true);
  rig.RelayMail(Mail(" +d", {"FIRE A"}));
  QVERIFY(rig.face.locked);
  QCOMPARE(rig.face.editor.Message.Text, QByteArray("FIRE A"));
  rig.RelayMail(Mail(" +d", {"FIRE B"}));
  QCOMPARE(rig.face.editor.Message.Text, QByteArray("FIRE B"));
  rig.Tick();
  QCOMPARE(rig.relay->MailDepth(), 2);

  // The older mail is on view while it is sent again: a confirmation given during that send is
  // for the mail the operator sees.
  QByteArray shownWhileSent;
  const int framesBefore = int(rig.sim.Frames().size());
  QObject::connect(&rig.sim, &DisplaySimulator::FrameReceived, &rig.sim, [&] {
    if (shownWhileSent.isEmpty() && rig.sim.Frames().size() == framesBefore + 1)
      shownWhileSent = rig.face.editor.Message.Text;
  });
  QCOMPARE(rig.Confirm(), ConfirmResult::Confirmed);
  QCOMPARE(shownWhileSent, QByteArray("FIRE A"));
  QVERIFY(rig.face.locked);
  QCOMPARE(rig.face.editor.Message.Text, QByteArray("FIRE A"));
  QCOMPARE(rig.Confirm(), ConfirmResult::Confirmed);
  QVERIFY(!rig.face.locked);
  QCOMPARE(rig.face.editor.Message.Text, QByteArray("OPERATOR"));
  QVERIFY(!rig.repeatTimer.enabled);
  QCOMPARE(rig.Confirm(), ConfirmResult::NothingToConfirm);

  QCOMPARE(rig.Shown(), (QStringList{"9x FIRE A", "9x FIRE B", "9x FIRE B", "9x FIRE A",
                                     "1x CONFIRMED", "remove"}));
  QCOMPARE(rig.written, (QStringList{"FIRE A", "FIRE B", "Mail Confirmed", "Mail Confirmed"}));
}

// A (total 12) is interrupted by B (total 1): after B, A comes back with its 9 and still owes 3.
void RelayTest::newerMailInterruptsAndOlderResumes() {
  RelayRig rig(false);
  rig.RelayMail(Mail(" +d +r12", {"A"}));
  rig.RelayMail(Mail(" +d", {"B"}));
  QCOMPARE(rig.relay->MailDepth(), 2);
  rig.TickToEnd();
  QCOMPARE(rig.Shown(), (QStringList{"9x A", "1x B", "9x A", "3x A", "remove"}));
}

// A tick and a confirmation that come while a repetition is being sent are handled after it, in
// the order they came: a tick before the confirmation still repeats the mail.
void RelayTest::heldBackEventsKeepTheirOrder_data() {
  QTest::addColumn<bool>("tickFirst");
  QTest::addColumn<QStringList>("shown");
  QTest::newRow("tick, then confirm")
      << true << QStringList{"9x ALARM", "9x ALARM", "9x ALARM", "1x CONFIRMED", "remove"};
  QTest::newRow("confirm, then tick")
      << false << QStringList{"9x ALARM", "9x ALARM", "1x CONFIRMED", "remove"};
}

void RelayTest::heldBackEventsKeepTheirOrder() {
  QFETCH(bool, tickFirst);
  RelayRig rig(true);
  rig.RelayMail(Mail(" +d", {"ALARM"}));
  const int framesBefore = int(rig.sim.Frames().size());
  QList<ConfirmResult> results;
  const auto tick = [&] { rig.relay->RepeatMailTimerTimer(); };
  const auto confirm = [&] { results << rig.relay->ConfirmButtonClick(); };
  // Both come while the display is still being talked to.
  QObject::connect(&rig.sim, &DisplaySimulator::FrameReceived, &rig.sim, [&] {
    if (!results.isEmpty() || rig.sim.Frames().size() != framesBefore + 1) return;
    if (tickFirst) tick();
    confirm();
    if (!tickFirst) tick();
  });
  tick();
  rig.WaitIdle();
  QCOMPARE(results, QList<ConfirmResult>{ConfirmResult::Deferred});
  QTEST(rig.Shown(), "shown");
  QCOMPARE(rig.relay->MailDepth(), 0);
  QVERIFY(!rig.face.locked);
}

// A tick of the mail on top that is held back while a newer mail is relayed belongs to the older
// mail: the newer one gets its whole display time before its own first step.
void RelayTest::newMailDropsTheTicksHeldBack() {
  RelayRig rig(false);
  rig.RelayMail(Mail(" +d +r20", {"A"}));
  const int framesBefore = int(rig.sim.Frames().size());
  bool ticked = false;
  QObject::connect(&rig.sim, &DisplaySimulator::FrameReceived, &rig.sim, [&] {
    if (ticked || rig.sim.Frames().size() != framesBefore + 1) return;
    ticked = true;
    rig.relay->RepeatMailTimerTimer();
  });
  rig.RelayMail(Mail(" +d", {"B"}));
  QVERIFY(ticked);
  QCOMPARE(rig.Shown(), (QStringList{"9x A", "1x B"}));
  QCOMPARE(rig.relay->MailDepth(), 2);
  QVERIFY(rig.repeatTimer.enabled);
  // B's own tick ends it, and A comes back.
  rig.Tick();
  QCOMPARE(rig.Shown(), (QStringList{"9x A", "1x B", "9x A"}));
}

// Nineteen mails are pending at most; the twentieth is refused and nothing of it is kept.
void RelayTest::stackHoldsNineteenMails() {
  RelayRig rig(false, false);
  for (int n = 1; n <= MaxPendingMails; ++n)
    QVERIFY(rig.RelayMail(Mail(" +d +r50", {QString::number(n)})));
  QVERIFY(!rig.RelayMail(Mail(" +d +r50", {"20"})));
  QCOMPARE(rig.relay->MailDepth(), MaxPendingMails);
  QCOMPARE(rig.written.size(), MaxPendingMails);
  QCOMPARE(rig.relay->PendingMessage(MaxPendingMails).Text, QByteArray("19"));
}

// The headless relay stops: nobody is left to confirm, so message 0 leaves the displays.
void RelayTest::stopTakesMessageZeroOff() {
  RelayRig rig(true);
  rig.RelayMail(Mail(" +d", {"ALARM"}));
  bool done = false;
  rig.relay->Stop([&] { done = true; });
  QTRY_VERIFY(done);
  QCOMPARE(rig.Shown(), (QStringList{"9x ALARM", "remove"}));
  QVERIFY(!rig.repeatTimer.enabled);
  QVERIFY(!rig.mailTimer.enabled);
  QVERIFY(!rig.face.locked);
}

QTEST_GUILESS_MAIN(RelayTest)
#include "test_mail_relay.moc"
