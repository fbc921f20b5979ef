// The GUI's transaction reporter: message boxes as the program shows them, the busy dialog and the
// main window's callbacks, also during real sends to an in-process simulated display.

#include <QAbstractButton>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>

#include "config/config_store.h"
#include "lang/language_table.h"
#include "sim/display_simulator.h"
#include "support/await_result.h"
#include "transactions/display_transactions.h"
#include "ui/gui_reporter.h"

using namespace pannotar;

// Required so IconKind can be a column type in QTest::addColumn and be read back with QFETCH.
Q_DECLARE_METATYPE(pannotar::IconKind)

namespace {

// Answers every message box as soon as it is on screen, noting how it looked and whether the
// operator could have answered it.
class BoxAnswerer : public QObject {
 public:
  // One snapshot per message box, taken when the box is shown, before it is answered.
  struct Seen {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QWidget* parent;
    // False when the busy lock has disabled the box or its OK button, because then the operator
    // could not answer it.
    bool answerable;
    // Always false when the answerer was given no reporter.
    bool busyUp;
    bool mainEnabled;
  };

  BoxAnswerer(QWidget* main, GuiReporter* reporter) : main_(main), reporter_(reporter) {
    // The filter is installed on the application, so it sees events for every object, including
    // boxes created inside the code under test; the destructor removes it so later tests are
    // unaffected.
    qApp->installEventFilter(this);
  }
  ~BoxAnswerer() override { qApp->removeEventFilter(this); }

  QList<Seen> seen;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* box = qobject_cast<QMessageBox*>(watched);
    // Only Show events of message boxes are of interest, and returning false lets every event
    // through unchanged.
    if (!box || event->type() != QEvent::Show) return false;
    seen.append({box->icon(), box->windowTitle(), box->text(), box->parentWidget(),
                 box->isEnabled() && box->button(QMessageBox::Ok)->isEnabled(),
                 reporter_ && reporter_->Busy().IsBusy(), main_->isEnabled()});
    // The box may already be gone when the queued call runs, so the lambda checks the guard first.
    QPointer<QMessageBox> guarded = box;
    // The click is queued so it runs from the box's own modal loop after it is up; clicking inside
    // the Show event would come before the box had finished opening.
    QMetaObject::invokeMethod(
        box,
        [guarded] {
          if (!guarded) return;
          // A disabled OK button would not react to the click; close the box anyway, so that a
          // wrong state fails the test instead of hanging it.
          guarded->button(QMessageBox::Ok)->click();
          if (guarded && guarded->isVisible()) guarded->done(QMessageBox::Ok);
        },
        Qt::QueuedConnection);
    return false;
  }

 private:
  QWidget* main_;
  GuiReporter* reporter_;
};

}  // namespace

class TestUiBusyReporter : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();

  void messageBoxKinds_data();
  void messageBoxKinds();
  void messageBoxWhileBusyCanBeAnswered();
  void callbacksAndStatusPanels();
  void sendShowsBusyDialogAndStatus();
  void unansweredSendAsksWhileBusy();

 private:
  void WriteConfig(int repeat);

  std::unique_ptr<QMainWindow> main_;
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<ConfigStore> store_;
  LanguageTable language_;
};

void TestUiBusyReporter::init() {
  main_ = std::make_unique<QMainWindow>();
  main_->show();
}

void TestUiBusyReporter::cleanup() {
  main_.reset();
  // The store is released before the temporary folder that holds its file is removed.
  store_.reset();
  dir_.reset();
}

void TestUiBusyReporter::messageBoxKinds_data() {
  QTest::addColumn<IconKind>("kind");
  QTest::addColumn<QMessageBox::Icon>("icon");
  QTest::addColumn<QString>("title");
  // Only the plain kind carries a fixed title; the other kinds are expected to have an empty
  // title.
  QTest::newRow("plain") << IconKind::Plain << QMessageBox::NoIcon << "Pannotar 4.3.4";
  QTest::newRow("information") << IconKind::Information << QMessageBox::Information << "";
  QTest::newRow("warning") << IconKind::Warning << QMessageBox::Warning << "";
  QTest::newRow("error") << IconKind::Error << QMessageBox::Critical << "";
}

void TestUiBusyReporter::messageBoxKinds() {
  QFETCH(IconKind, kind);
  QFETCH(QMessageBox::Icon, icon);
  QFETCH(QString, title);
  GuiReporter reporter(main_.get());
  BoxAnswerer answerer(main_.get(), &reporter);

  // The call returns only once the box has been answered, so exactly one snapshot exists right
  // after it. The accented text checks that non-ASCII letters pass through unchanged.
  reporter.MessageBox(kind, "Das Display antwortet nicht. Čas");
  QCOMPARE(answerer.seen.size(), 1);
  QCOMPARE(answerer.seen[0].icon, icon);
  QCOMPARE(answerer.seen[0].title, title);
  QCOMPARE(answerer.seen[0].text, QString("Das Display antwortet nicht. Čas"));
  // With no busy dialog up, the box is parented to the main window.
  QCOMPARE(answerer.seen[0].parent, main_.get());
  QVERIFY(answerer.seen[0].answerable);
}

void TestUiBusyReporter::messageBoxWhileBusyCanBeAnswered() {
  GuiReporter reporter(main_.get());
  BoxAnswerer answerer(main_.get(), &reporter);
  reporter.ShowBusy();
  QVERIFY(!main_->isEnabled());

  reporter.MessageBox(IconKind::Plain, "The display does not respond.");
  QCOMPARE(answerer.seen.size(), 1);
  QVERIFY(answerer.seen[0].answerable);
  // While busy, the box is parented to the busy dialog, not the locked main window, which is why
  // it is still answerable.
  QCOMPARE(answerer.seen[0].parent, reporter.Busy().Current());
  // The box does not end the busy state: the transaction goes on after it.
  QVERIFY(reporter.Busy().IsBusy());
  QVERIFY(!main_->isEnabled());

  reporter.HideBusy();
  QVERIFY(main_->isEnabled());
}

void TestUiBusyReporter::callbacksAndStatusPanels() {
  GuiReporter reporter(main_.get());
  // Nothing set: every report is a no-op.
  reporter.SetLinkStatus("IP: 127.0.0.1");
  reporter.SlotsChanged("Lobby");

  QLabel panel0, panel1;
  // Created on the heap so it can be deleted mid-test: a later SetRetryStatus must then neither
  // crash nor write to the deleted label.
  auto* panel2 = new QLabel;
  reporter.OnLinkStatus = GuiReporter::ShowIn(&panel0);
  reporter.OnRetryStatus = GuiReporter::ShowIn(panel2);
  QStringList calls;
  reporter.OnDisplayResult = [&](const DisplayOutcome& o) { calls << "result:" + o.Display; };
  reporter.OnCurrentMessageChanged = [&](const MessageRecord& m) { calls << "changed:" + m.Text; };
  reporter.OnSlotSelected = [&](int slot) { calls << QString("select:%1").arg(slot); };
  reporter.OnRecordReceived = [&](const QByteArray& d, int slot, const MessageRecord& m) {
    calls << QString("received:%1:%2:%3").arg(QString(d)).arg(slot).arg(QString(m.Text));
  };
  reporter.OnSlotsChanged = [&](const QByteArray& d) { calls << "slots:" + d; };

  reporter.SetLinkStatus("Com1 9600");
  reporter.SetRetryStatus("retry 2");
  QCOMPARE(panel2->text(), QString("retry 2"));
  delete panel2;
  reporter.SetRetryStatus("panel gone");
  QCOMPARE(panel0.text(), QString("Com1 9600"));
  // panel1 was never connected, so it stays empty.
  QCOMPARE(panel1.text(), QString());

  MessageRecord message;
  message.Text = "HELLO";
  // An outcome for display Hall, slot 4, acknowledged, with the remaining field left empty.
  reporter.DisplayResult({"Hall", 4, SendOutcome::Acknowledged, {}});
  reporter.CurrentMessageChanged(message);
  reporter.SlotSelected(4);
  reporter.RecordReceived("Hall", 4, message);
  reporter.SlotsChanged("Hall");
  // Each report reaches only its own callback, and in the order the reports were made.
  QCOMPARE(calls, QStringList({"result:Hall", "changed:HELLO", "select:4", "received:Hall:4:HELLO",
                               "slots:Hall"}));
}

void TestUiBusyReporter::WriteConfig(int repeat) {
  // Each call builds a fresh folder and ddata.ini holding one display, Lobby, at 127.0.0.1. The
  // port is written by the caller once its simulator is listening.
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  store_ = std::make_unique<ConfigStore>(dir_->filePath("ddata.ini"));
  store_->WriteInteger("Global", "Repeat", repeat);
  store_->WriteInteger("Global", "NofDisplays", 1);
  store_->WriteText("Displays", "Display1", "Lobby");
  store_->WriteText("Lobby", "Serial", "00000101");
  store_->WriteText("Lobby", "IP", "127.0.0.1");
  // Only the keys these tests need: "sending" makes the busy text "Sending message 1 -> Lobby",
  // and "netbusy" becomes the warning text expected when the link fails.
  language_ = LanguageTable::FromBytes(
      "[Main]\nsending=Sending message\nretry= retry \n"
      "[Dialogs]\nnotresponding=NOT RESPONDING\nnetopen=Connecting\nnetbusy=NET BUSY\n");
}

void TestUiBusyReporter::sendShowsBusyDialogAndStatus() {
  WriteConfig(3);
  DisplaySimulator display("00000101");
  // Port 0 lets the system pick a free port, which TcpPort() then reports for the configuration.
  QVERIFY(display.ListenTcp(QHostAddress(QHostAddress::LocalHost), 0));
  store_->WriteInteger("Global", "Port", display.TcpPort());

  GuiReporter reporter(main_.get());
  BoxAnswerer answerer(main_.get(), &reporter);
  QLabel panel0, panel1, panel2;
  reporter.OnLinkStatus = GuiReporter::ShowIn(&panel0);
  reporter.OnRetryStatus = GuiReporter::ShowIn(&panel2);
  QStringList seen;
  reporter.OnSlotsChanged = [&](const QByteArray& d) { seen << "slots:" + d; };
  reporter.OnDisplayResult = [&](const DisplayOutcome&) {
    // Reported from inside the display's turn: the dialog is up and the window locked.
    TBusyDlg* dialog = reporter.Busy().Current();
    // The bools are formatted as 1 or 0, giving entries such as "busy=1 main=0".
    seen << QString("result busy=%1 main=%2 text=%3")
                .arg(reporter.Busy().IsBusy())
                .arg(main_->isEnabled())
                .arg(dialog ? dialog->Text() : QString());
  };

  TransactionContext context;
  context.Config = store_.get();
  context.Language = &language_;
  context.CheckedDisplays = {"Lobby"};
  context.Link = ReadDisplayLinkSettings(*store_);
  DisplayTransactions transactions(reporter, context);
  // Where the window pauses its mail poll.
  connect(&transactions, &DisplayTransactions::RunningChanged, this,
          [&](bool running) { seen << (running ? "suspend" : "resume"); });
  MessageRecord message;
  // Two lines split by CRLF, each with a line time of 3 and mode First.
  message.Text = "HELLO\r\nWORLD";
  message.LineTimes = {3, 3};
  message.LineModes = {LineMode::First, LineMode::First};

  // The outcomes are whatever the send passes to `done` once it has finished with every checked
  // display.
  const QList<DisplayOutcome> outcomes = AwaitResult<QList<DisplayOutcome>>([&](auto done) {
    transactions.SendToCheckedDisplays(message, 1, SendMode::Store, true, done);
  });
  QCOMPARE(outcomes.size(), 1);
  QVERIFY(outcomes[0].Succeeded());
  QVERIFY(answerer.seen.isEmpty());
  QCOMPARE(panel0.text(), QString("IP: 127.0.0.1"));
  QCOMPARE(seen.first(), QString("suspend"));
  QCOMPARE(seen.last(), QString("resume"));
  QVERIFY(seen.contains("slots:Lobby"));
  QVERIFY2(seen.contains("result busy=1 main=0 text=Sending message 1 -> Lobby"),
           qPrintable(seen.join(" | ")));
  QVERIFY(main_->isEnabled());
  QVERIFY(!reporter.Busy().IsBusy());
  // The simulator now holds a message in slot 1, the slot passed to the send.
  QVERIFY(display.SlotMessage(1).has_value());
}

void TestUiBusyReporter::unansweredSendAsksWhileBusy() {
  // Repeat 1, so a failing display is given up on quickly.
  WriteConfig(1);
  DisplaySimulator display("00000101");
  Behaviour behaviour;
  behaviour.CloseConnection = true;  // hangs up on the header: a link failure, at once
  display.SetBehaviour(behaviour);
  QVERIFY(display.ListenTcp(QHostAddress(QHostAddress::LocalHost), 0));
  store_->WriteInteger("Global", "Port", display.TcpPort());

  GuiReporter reporter(main_.get());
  BoxAnswerer answerer(main_.get(), &reporter);
  TransactionContext context;
  context.Config = store_.get();
  context.Language = &language_;
  context.CheckedDisplays = {"Lobby"};
  context.Link = ReadDisplayLinkSettings(*store_);
  DisplayTransactions transactions(reporter, context);
  MessageRecord message;
  message.Text = "HELLO";
  message.LineTimes = {3};
  message.LineModes = {LineMode::First};

  const QList<DisplayOutcome> outcomes = AwaitResult<QList<DisplayOutcome>>([&](auto done) {
    transactions.SendToCheckedDisplays(message, 1, SendMode::Store, true, done);
  });
  QCOMPARE(outcomes.size(), 1);
  QVERIFY(!outcomes[0].Succeeded());
  // The link failure produces a single warning box. It is shown while the busy dialog is up and
  // the main window is locked, yet it is still answerable.
  QCOMPARE(answerer.seen.size(), 1);
  QCOMPARE(answerer.seen[0].text, QString("NET BUSY"));
  QCOMPARE(answerer.seen[0].icon, QMessageBox::Warning);
  QVERIFY(answerer.seen[0].busyUp);
  QVERIFY(!answerer.seen[0].mainEnabled);
  QVERIFY(answerer.seen[0].answerable);
  // After the failed send the busy state ends and the window is unlocked again.
  QVERIFY(main_->isEnabled());
  QVERIFY(!reporter.Busy().IsBusy());
}

QTEST_MAIN(TestUiBusyReporter)
#include "test_ui_busy_reporter.moc"
