// The scheduling fields of the main window: period presets, the days field, the day of next
// appearance, and the two clocks.

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include "support_ui.h"

using namespace pannotar;
using namespace pannotar::testing;

class SchedulingTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test starts from a new workspace, which cleanup destroys again, so no setting written by
  // one test is seen by the next.
  void init() {
    ws_ = std::make_unique<UiWorkspace>();
    ws_->AddSelectedLobby();
  }
  void cleanup() { ws_.reset(); }

  // The columns are the days before the pick, the preset index picked, the hours the field must
  // then show, and the index the combo must end on. In the last row, two days are set first.
  // Picking preset 3 then sets 00:30 and zeroes the days, yet the combo lands on index 5, the
  // custom entry.
  void presetsSetTheHoursAndStayInStep_data() {
    QTest::addColumn<int>("daysBefore");
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("hours");
    QTest::addColumn<int>("presetAfter");
    QTest::newRow("frequently") << 0 << 3 << "00:30" << 3;
    QTest::newRow("rarely") << 0 << 1 << "02:00" << 1;
    QTest::newRow("none") << 0 << 0 << "00:00" << 0;
    QTest::newRow("custom keeps the hours") << 0 << 5 << "00:30" << 5;
    QTest::newRow("days set: preset clears them, stays custom") << 2 << 3 << "00:30" << 5;
  }
  void presetsSetTheHoursAndStayInStep() {
    QFETCH(int, daysBefore);
    QFETCH(int, preset);
    QFETCH(QString, hours);
    QFETCH(int, presetAfter);
    TForm1& form = ws_->Open();
    auto* days = Find<QSpinBox>(form, "SpEdit1");
    auto* combo = Find<QComboBox>(form, "ComboBox3");
    days->setValue(daysBefore);
    // setCurrentIndex does not emit activated, the signal of an operator's pick. The signal is
    // emitted by hand so that the form's pick handler runs as it would after a click.
    combo->setCurrentIndex(preset);
    emit combo->activated(preset);
    QCOMPARE(Find<QLineEdit>(form, "MaskEdit1")->text(), hours);
    QCOMPARE(combo->currentIndex(), presetAfter);
    QCOMPARE(days->value(), 0);
  }

  // Four digits are typed over the selected field, and the field shows them with the colon put in.
  // For example "0115" becomes "01:15", a time no preset has, so the combo shows index 5.
  void typedHoursPickTheirPreset_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("preset");
    QTest::newRow("normally") << "0100" << 2;
    QTest::newRow("very frequently") << "0005" << 4;
    QTest::newRow("custom") << "0115" << 5;
  }
  void typedHoursPickTheirPreset() {
    QFETCH(QString, typed);
    QFETCH(int, preset);
    TForm1& form = ws_->Open();
    auto* hours = Find<QLineEdit>(form, "MaskEdit1");
    hours->selectAll();
    QTest::keyClicks(hours, typed);
    QCOMPARE(hours->text(), typed.left(2) + ":" + typed.mid(2));
    QCOMPARE(Find<QComboBox>(form, "ComboBox3")->currentIndex(), preset);
    QCOMPARE(form.CurrentMessage().PeriodTime, QTime(typed.left(2).toInt(), typed.mid(2).toInt()));
  }

  // Seven days leave no room for hours. The hours field is zeroed from 01:15 and made read-only,
  // and the combo goes to custom. Going back to six days makes the field editable again but does
  // not bring 01:15 back.
  void sevenDaysHaveNoHours() {
    TForm1& form = ws_->Open();
    auto* days = Find<QSpinBox>(form, "SpEdit1");
    auto* hours = Find<QLineEdit>(form, "MaskEdit1");
    hours->setText("01:15");
    days->selectAll();
    QTest::keyClicks(days, "7");
    QCOMPARE(days->value(), 7);
    QCOMPARE(hours->text(), QString("00:00"));
    QVERIFY(hours->isReadOnly());
    QCOMPARE(Find<QComboBox>(form, "ComboBox3")->currentIndex(), 5);
    days->selectAll();
    QTest::keyClicks(days, "6");
    QVERIFY(!hours->isReadOnly());
    QCOMPARE(hours->text(), QString("00:00"));
    QCOMPARE(form.CurrentMessage().PeriodDays, 6);
  }

  // A row with an empty shown text expects the field to refuse what was typed. Otherwise the text
  // must read as shown after leaving, for example "3" becomes "Wed". Names and "xXx" are kept as
  // typed, while "15", "foo" and "1a" are refused.
  void dayFieldIsCheckedWhenLeft_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");  // empty: refused, the field keeps the focus
    QTest::newRow("day number") << "3"
                                << "Wed";
    QTest::newRow("any day, any case") << "xXx"
                                       << "xXx";
    QTest::newRow("day name as typed") << "fri"
                                       << "fri";
    QTest::newRow("no day") << "foo"
                            << "";
    QTest::newRow("number out of range") << "15"
                                         << "";
    QTest::newRow("digit and letter") << "1a"
                                      << "";
  }
  void dayFieldIsCheckedWhenLeft() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    TForm1& form = ws_->Open();
    // Focus-out handling needs an active window; without it, Tab would not move the focus and no
    // check would run.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* day = Find<QLineEdit>(form, "Edit3");
    day->setFocus();
    day->selectAll();
    QTest::keyClicks(day, typed);
    QTest::keyClick(day, Qt::Key_Tab);
    // The focus change and the check it triggers are let run before the field is inspected.
    QCoreApplication::processEvents();
    if (shown.isEmpty()) {
      QVERIFY(day->hasFocus());
      QCOMPARE(day->text(), typed);
    } else {
      QVERIFY(!day->hasFocus());
      QCOMPARE(day->text(), shown);
    }
  }

  // The clock is injected so the ticks see fixed times. Each Timer1 tick sets the unstored slot's
  // time to one minute past the clock, so 10:00:05 gives 10:01:05 and 10:00:20 gives 10:01:20. An
  // edit by the operator, here Key_Up, stops Timer1 for good.
  void newSlotTimeFollowsTheClockUntilEdited() {
    QTime now(10, 0, 5);
    TForm1* form = &ws_->Open();
    form->SetClock([&now] { return now; });
    auto* timer1 = Find<QTimer>(*form, "Timer1");
    auto* time = Find<QTimeEdit>(*form, "TimeInput");
    QVERIFY(timer1->isActive());  // slot 1 was never stored
    form->Timer1Timer();
    QCOMPARE(time->time(), QTime(10, 1, 5));
    now = QTime(10, 0, 20);
    form->Timer1Timer();
    QCOMPARE(time->time(), QTime(10, 1, 20));
    time->setFocus();
    QTest::keyClick(time, Qt::Key_Up);
    QVERIFY(!timer1->isActive());
  }

  // Slot 1 has a message, so it counts as stored. Its time loads without the day prefix, as 08:15,
  // and Timer1 does not run for it.
  void storedSlotTimeStandsStill() {
    ws_->Set("Lobby", "Message1", "HELLO");
    ws_->Set("Lobby", "Time1", "xxx08:15:00");
    TForm1& form = ws_->Open();
    QVERIFY(!Find<QTimer>(form, "Timer1")->isActive());
    QCOMPARE(Find<QTimeEdit>(form, "TimeInput")->time(), QTime(8, 15));
  }

  // Timer2 moves a stored time that the clock reaches on by its period, past midnight too, and
  // gives it any day.
  void reachedTimesMoveOnByTheirPeriod() {
    // At 23:30, Time1 is reached. Its period of two hours moves it on to 01:30 past midnight, and
    // the Mon prefix becomes xxx. Time2 is not reached at 23:30. At 10:00 it is reached, and with
    // a zero period only its day prefix changes, so it reads xxx10:00:00 at the same time.
    ws_->Set("Lobby", "Message1", "LATE");
    ws_->Set("Lobby", "Time1", "Mon23:30:00");
    ws_->Set("Lobby", "Period1", "0::02:00");
    ws_->Set("Lobby", "Message2", "NO PERIOD");
    ws_->Set("Lobby", "Time2", "Tue10:00:00");
    ws_->Set("Lobby", "Period2", "0::00:00");
    ws_->Set("Lobby", "Time3", "xxx23:30:00");  // no message: not a stored slot
    QTime now(23, 30, 0);
    TForm1& form = ws_->Open();
    form.SetClock([&now] { return now; });
    form.Timer2Timer();
    QCOMPARE(ws_->Read("Lobby", "Time1"), QByteArray("xxx01:30:00"));
    QCOMPARE(ws_->Read("Lobby", "Time2"), QByteArray("Tue10:00:00"));
    QCOMPARE(ws_->Read("Lobby", "Time3"), QByteArray("xxx23:30:00"));
    QCOMPARE(Find<QTimeEdit>(form, "TimeInput")->time(), QTime(1, 30));  // slot 1 is shown
    now = QTime(10, 0, 0);
    form.Timer2Timer();
    QCOMPARE(ws_->Read("Lobby", "Time2"), QByteArray("xxx10:00:00"));
  }

  void unreadableStoredTimeEndsTheTick() {
    // Slot 1's time cannot be read. The tick stops there, so slot 2 stays as it was although it is
    // due at 12:00 with a 30-minute period, and no message box is shown.
    ws_->Set("Lobby", "Message1", "BROKEN");
    ws_->Set("Lobby", "Time1", "xxxAB:CD:EF");
    ws_->Set("Lobby", "Message2", "DUE");
    ws_->Set("Lobby", "Time2", "xxx12:00:00");
    ws_->Set("Lobby", "Period2", "0::00:30");
    TForm1& form = ws_->Open();
    // Boxes raised while the window opens are dropped here, so the check below counts only what
    // the tick itself raises.
    ws_->boxes.clear();
    form.SetClock([] { return QTime(12, 0, 0); });
    form.Timer2Timer();
    QCOMPARE(ws_->Read("Lobby", "Time2"), QByteArray("xxx12:00:00"));
    QVERIFY(ws_->boxes.isEmpty());
  }

 private:
  std::unique_ptr<UiWorkspace> ws_;
};

QTEST_MAIN(SchedulingTest)
#include "test_ui_scheduling.moc"
