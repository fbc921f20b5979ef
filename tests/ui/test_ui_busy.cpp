// The busy dialog and the About box, driven through their real widgets on the offscreen platform.

#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "ui/about_box.h"
#include "ui/busy_dialog.h"

using namespace pannotar;

namespace {

// Gathers every TBusyDlg that is still a top-level widget, hidden ones included. Tests use it to
// count live dialogs, and cleanup uses it to delete any a test left behind.
QList<TBusyDlg*> BusyDialogs() {
  QList<TBusyDlg*> dialogs;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* d = qobject_cast<TBusyDlg*>(w)) dialogs.append(d);
  }
  return dialogs;
}

// Waits (in the event loop) until `dialog` has been freed; false when it is still there after a
// generous limit.
bool WaitUntilFreed(TBusyDlg* dialog) {
  // A null dialog counts as already freed, so callers can pass whatever Current() returned.
  if (!dialog) return true;
  // The dialog is freed later from the event loop, not at once. The spy must exist before the wait
  // so it can catch the destroyed signal, and wait() turns the loop for up to 5000 ms, returning
  // true only if the signal came.
  QSignalSpy destroyed(dialog, &QObject::destroyed);
  return destroyed.wait(5000);
}

}  // namespace

class TestUiBusy : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();

  void showLocksEveryWindowAndHideUnlocksThem();
  void showDoesNothingOnLockedWindows_data();
  void showDoesNothingOnLockedWindows();
  void secondShowKeepsTheFirstDialog();
  void operatorCannotCloseWhileBusy_data();
  void operatorCannotCloseWhileBusy();
  void hideIsFinal();
  void progressAndAnimation();
  void controllerGoneUnlocksWindows();
  void cancelAsksOnce();

  void aboutBox();

 private:
  std::unique_ptr<QMainWindow> main_;
  std::unique_ptr<QDialog> settings_;
};

// Each test function, and each data row, gets a fresh shown main window and a child dialog named
// SettingsDlg. The dialog stays hidden unless the test shows it, because the controller locks only
// windows that are on screen.
void TestUiBusy::init() {
  main_ = std::make_unique<QMainWindow>();
  main_->setObjectName("Form1");
  main_->show();
  settings_ = std::make_unique<QDialog>(main_.get());
  settings_->setObjectName("SettingsDlg");
}

void TestUiBusy::cleanup() {
  // The settings dialog is a child of the main window and must be released first. Resetting main_
  // first would let Qt delete the child, and settings_ would then delete it a second time.
  settings_.reset();
  main_.reset();
  // Deleting leftover busy dialogs keeps the BusyDialogs() counts of the next test from seeing
  // this test's dialogs.
  for (TBusyDlg* d : BusyDialogs()) delete d;
}

void TestUiBusy::showLocksEveryWindowAndHideUnlocksThem() {
  settings_->show();
  QDialog hiddenWindow;  // not on screen: left alone
  // The controller is tied to the main window; Show and Hide below disable and re-enable the
  // visible windows around it.
  BusyDialogController busy(main_.get());

  busy.Show();
  TBusyDlg* dialog = busy.Current();
  QVERIFY(dialog);
  QVERIFY(dialog->isVisible());
  QVERIFY(dialog->isEnabled());
  QVERIFY(dialog->Busy());
  QCOMPARE(dialog->windowTitle(), QString("Communicating with display"));
  QCOMPARE(dialog->findChild<QLabel*>("VrLabel1")->text(), QString("Please Wait..."));
  QVERIFY(!main_->isEnabled());
  QVERIFY(!settings_->isEnabled());
  QVERIFY(hiddenWindow.isEnabled());
  // Disabled windows still paint.
  QVERIFY(!main_->grab().isNull());

  busy.Hide();
  // Input comes back at once, not with the dialog's timer.
  QVERIFY(main_->isEnabled());
  QVERIFY(settings_->isEnabled());
  QVERIFY(!dialog->isVisible());
  QVERIFY(!dialog->Busy());
  // Hide only hides the dialog; it is freed afterwards, and only then does Current() go back to
  // null.
  QVERIFY(WaitUntilFreed(dialog));
  QVERIFY(!busy.Current());
}

void TestUiBusy::showDoesNothingOnLockedWindows_data() {
  QTest::addColumn<bool>("mainDisabled");
  QTest::addColumn<bool>("settingsDisabled");
  QTest::newRow("main window disabled") << true << false;
  QTest::newRow("visible settings dialog disabled") << false << true;
}

// Each row locks one window before Show. A visible locked window makes Show a no-op: no dialog is
// created, and SetText and Hide must cope with there being none.
void TestUiBusy::showDoesNothingOnLockedWindows() {
  QFETCH(bool, mainDisabled);
  QFETCH(bool, settingsDisabled);
  settings_->show();
  if (mainDisabled) main_->setEnabled(false);
  if (settingsDisabled) settings_->setEnabled(false);
  BusyDialogController busy(main_.get());

  busy.Show();
  QVERIFY(!busy.Current());
  QVERIFY(BusyDialogs().isEmpty());
  busy.SetText("ignored");
  busy.Hide();
  // Hide only gives back what Show took: the windows someone else locked stay locked.
  QCOMPARE(main_->isEnabled(), !mainDisabled);
  // The settings dialog is a child of the main window, so disabling the main window also makes
  // settings_->isEnabled() false. For the "main window disabled" row, true && false, it is
  // expected false although settings_ itself was never disabled.
  QCOMPARE(settings_->isEnabled(), !settingsDisabled && !mainDisabled);
}

void TestUiBusy::secondShowKeepsTheFirstDialog() {
  BusyDialogController busy(main_.get());
  busy.Show();
  TBusyDlg* first = busy.Current();
  busy.SetText("Connecting to the display...");
  // A second Show while a dialog is up reuses it, so text set later reaches the same dialog and
  // only one exists.
  busy.Show();
  QCOMPARE(busy.Current(), first);
  QCOMPARE(BusyDialogs().size(), 1);
  busy.SetText("Sending message 3 -> Lobby");
  QCOMPARE(first->Text(), QString("Sending message 3 -> Lobby"));
  busy.Hide();
  QVERIFY(main_->isEnabled());
  QVERIFY(WaitUntilFreed(first));
}

void TestUiBusy::operatorCannotCloseWhileBusy_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("Alt+F4 (close request)") << "close";
  QTest::newRow("Escape") << "escape";
  QTest::newRow("reject") << "reject";
}

void TestUiBusy::operatorCannotCloseWhileBusy() {
  QFETCH(QString, how);
  BusyDialogController busy(main_.get());
  busy.Show();
  TBusyDlg* dialog = busy.Current();
  QSignalSpy finished(dialog, &QDialog::finished);

  if (how == "close") {
    // close() returns false when the close event is ignored, which is what the busy dialog does
    // while it is busy.
    QVERIFY(!dialog->close());
  } else if (how == "escape") {
    QTest::keyClick(dialog, Qt::Key_Escape);
  } else {
    dialog->reject();
  }
  // Lets any queued reaction to the close attempt run before the dialog's state is checked.
  QCoreApplication::processEvents();
  QCOMPARE(busy.Current(), dialog);
  QVERIFY(dialog->isVisible());
  QVERIFY(dialog->Busy());
  QCOMPARE(finished.count(), 0);
  // The title bar offers no close button either.
  QVERIFY(!(dialog->windowFlags() & Qt::WindowCloseButtonHint));
  busy.Hide();
}

void TestUiBusy::hideIsFinal() {
  BusyDialogController busy(main_.get());
  busy.Show();
  TBusyDlg* dialog = busy.Current();
  busy.Hide();

  // An activation after Hide (the window system raising it once more) must not make it busy
  // again, and its next tick still frees it.
  dialog->show();
  QEvent activate(QEvent::WindowActivate);
  // sendEvent delivers the activation synchronously, so Busy() can be checked right after it
  // without turning the event loop.
  QCoreApplication::sendEvent(dialog, &activate);
  QVERIFY(!dialog->Busy());
  QVERIFY(WaitUntilFreed(dialog));
  QVERIFY(main_->isEnabled());

  // The next Show makes a new dialog.
  busy.Show();
  QVERIFY(busy.Current());
  QVERIFY(busy.Current()->Busy());
  busy.Hide();
}

void TestUiBusy::progressAndAnimation() {
  BusyDialogController busy(main_.get());
  busy.Show();
  TBusyDlg* dialog = busy.Current();
  auto* bar = dialog->findChild<QProgressBar*>("ProgressBar1");
  auto* animation = dialog->findChild<BusyAnimation*>("Animate1");
  QVERIFY(bar && animation);
  QCOMPARE(bar->maximum(), 100);
  QVERIFY(animation->Active());

  // SetProgress takes the value and then the maximum: (5, 32) gives a bar from 0 to 32 standing at
  // 5.
  busy.SetProgress(5, 32);
  QCOMPARE(bar->maximum(), 32);
  QCOMPARE(bar->value(), 5);
  busy.SetProgress(50, 50);
  QCOMPARE(bar->value(), 50);
  // A maximum of 0 must not turn the bar into an endless "busy" indicator.
  busy.SetProgress(0, 0);
  // QProgressBar shows an endless busy indicator when minimum and maximum are both 0, so the range
  // must stay wider than that.
  QVERIFY(bar->maximum() > bar->minimum());
  QCOMPARE(bar->value(), 0);

  busy.Hide();
  QVERIFY(!animation->Active());
  // Hiding stops the animation and leaves it on its stop frame.
  QCOMPARE(animation->Frame(), BusyAnimation::StopFrame);
}

void TestUiBusy::controllerGoneUnlocksWindows() {
  QPointer<TBusyDlg> dialog;
  {
    BusyDialogController busy(main_.get());
    busy.Show();
    dialog = busy.Current();
    QVERIFY(!main_->isEnabled());
  }
  // Destroying the controller unlocks the window. The QPointer is already null without any turn of
  // the event loop, so the destructor frees its dialog at once rather than later.
  QVERIFY(main_->isEnabled());
  QVERIFY(!dialog);
}

// Cancel only asks whoever runs the exchange: the dialog stays busy until its owner hides it, and
// a second press cannot ask again.
void TestUiBusy::cancelAsksOnce() {
  BusyDialogController busy(main_.get());
  // Set before Show, the caption is applied to each dialog the controller creates, including the
  // one after Hide.
  busy.SetCancelText("Abbrechen");
  QSignalSpy asked(&busy, &BusyDialogController::CancelRequested);
  busy.Show();
  TBusyDlg* dialog = busy.Current();
  auto* cancel = dialog->findChild<QPushButton*>("CancelButton");
  QVERIFY(cancel);
  QCOMPARE(cancel->text(), QString("Abbrechen"));
  QVERIFY(cancel->isVisible() && cancel->isEnabled());

  QTest::mouseClick(cancel, Qt::LeftButton);
  QCOMPARE(asked.size(), 1);
  QVERIFY(dialog->Busy());
  QVERIFY(!main_->isEnabled());
  // After the first press the button is disabled, and a disabled button ignores the second click,
  // so CancelRequested stays at one.
  QVERIFY(!cancel->isEnabled());
  QTest::mouseClick(cancel, Qt::LeftButton);
  QCOMPARE(asked.size(), 1);
  busy.Hide();
  QVERIFY(main_->isEnabled());

  // The next dialog offers Cancel again, with the same caption.
  busy.Show();
  cancel = busy.Current()->findChild<QPushButton*>("CancelButton");
  QCOMPARE(cancel->text(), QString("Abbrechen"));
  QTest::mouseClick(cancel, Qt::LeftButton);
  QCOMPARE(asked.size(), 2);
  busy.Hide();
}

void TestUiBusy::aboutBox() {
  TAboutBox1 box(main_.get());
  QCOMPARE(box.windowTitle(), QString("About"));
  // The product name and the version line below carry the fixed version these checks expect.
  QCOMPARE(box.findChild<QLabel*>("ProductName")->text(), QString("Pannotar 4.3.4"));
  // Only facts of this build: no invented address or web page.
  const QLabel* comments = box.findChild<QLabel*>("Comments");
  QCOMPARE(comments->text(), ProjectHomepage());
  // isVisibleTo works before the box is shown. The label is shown only when the build has a
  // homepage, so the check holds either way.
  QCOMPARE(comments->isVisibleTo(&box), !ProjectHomepage().isEmpty());
  auto* memo = box.findChild<QPlainTextEdit*>("Memo1");
  QVERIFY(memo->isReadOnly());
  const QStringList lines = memo->toPlainText().split('\n');
  QCOMPARE(lines.first(), QString("Version 4.3.4"));
  // The licence line is required exactly when the build defines a licence.
  QCOMPARE(lines.contains("Licence: " + ProjectLicence()), !ProjectLicence().isEmpty());
  for (const QLabel* label : box.findChildren<QLabel*>()) {
    QVERIFY2(!label->text().contains("example", Qt::CaseInsensitive), qPrintable(label->text()));
  }
  QVERIFY(!memo->toPlainText().contains("example", Qt::CaseInsensitive));
  const QLabel* icon = box.findChild<QLabel*>("ProgramIcon");
  QCOMPARE(icon->pixmap().size(), QSize(190, 36));
  auto* ok = box.findChild<QPushButton*>("OKButton");
  QVERIFY(ok->isDefault());

  box.show();
  // Clicking the default OK button accepts the dialog and hides it.
  QTest::mouseClick(ok, Qt::LeftButton);
  QCOMPARE(box.result(), int(QDialog::Accepted));
  QVERIFY(!box.isVisible());
}

// QTEST_MAIN creates the application and runs every private slot in turn, with init and cleanup
// around each test function and data row.
QTEST_MAIN(TestUiBusy)
#include "test_ui_busy.moc"
