// The main window's commands against simulated displays over loopback TCP: send, remove, send
// multiple, clear all and request messages, each with the store checked afterwards.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include "history/history_store.h"
#include "model/record_codec.h"
#include "sim/display_simulator.h"
#include "support_ui.h"
#include "ui/memo_edit.h"

using namespace pannotar;
using namespace pannotar::testing;

namespace {

MessageRecord Message(const QByteArray& text) {
  // A one-line record based at 09:00 with a line time of 3 and mode First, ready to be built into
  // a display record.
  MessageRecord m = NewMessageRecord(QTime(9, 0));
  m.Text = text;
  m.LineTimes = {3};
  m.LineModes = {LineMode::First};
  return m;
}

// A line of a record as the display keeps it: 20 characters, filled with blanks.
QByteArray Padded(const QByteArray& line) {
  // For example, "HELLO" becomes "HELLO" followed by 15 blanks; leftJustified does not cut lines
  // longer than 20.
  return line.leftJustified(20, ' ');
}

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  // An unreadable or missing file gives an empty array.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class CommandsTest : public QObject {
  Q_OBJECT

 private slots:
  // First and Second, both checked (StartTwoTcpDisplays).
  void init() {
    // Every test starts with a new folder and window and two listening simulators.
    ws_ = std::make_unique<UiWorkspace>();
    QVERIFY(StartTwoTcpDisplays(*ws_, first_, second_));
  }
  void cleanup() {
    // The window goes before the simulators it talks to.
    ws_.reset();
    first_.reset();
    second_.reset();
  }

  void sendStoresOnlyWhereAcknowledged() {
    Behaviour silent;
    silent.NoAcknowledge = true;
    first_->SetBehaviour(silent);
    TForm1& form = ws_->Open();
    auto* slotList = Find<QComboBox>(form, "ComboBox2");
    // Index 1 is slot 2. setCurrentIndex does not emit activated, which only user input does, so
    // the signal is emitted by hand to make the window switch slots.
    slotList->setCurrentIndex(1);
    emit slotList->activated(1);
    auto* memo = Find<MemoEdit>(form, "Memo1");
    // keyClicks goes to the widget given, but focus is set first so the editor treats the keys as
    // user typing.
    memo->setFocus();
    QTest::keyClicks(memo, "HELLO");
    QTest::mouseClick(Find<QPushButton>(form, "Button4"), Qt::LeftButton);
    QVERIFY(ws_->WaitIdle());

    QVERIFY(!ws_->Has("First", "Message2"));
    QCOMPARE(ws_->Read("Second", "Message2"), QByteArray("HELLO"));
    // The simulator keeps the line padded to the display's 20 characters, while the store keeps
    // the text as typed.
    QCOMPARE(second_->SlotMessage(2)->Text, Padded("HELLO"));
    // Both displays are networked, so they are served side by side: one box names the failure.
    QCOMPARE(ws_->boxes, QStringList{form.Language().Str("Main", "failed") + "First"});
    // The first display did not take it: the editor keeps the message for another try.
    QCOMPARE(form.CurrentMessage().Text, QByteArray("HELLO"));
    QCOMPARE(form.CurrentSlot(), 2);
    QVERIFY(form.EditingEnabled());
    QCOMPARE(form.StatusText(2), QString());
  }

  void immediateMessageTakesTheDisplayTime() {
    ws_->Set("Global", "SelectedDisplays", "[Second]");
    // Second's clock is fixed, so the time the window reads back from the display is known in
    // advance.
    second_->SetClock([] { return QDateTime(QDate(2024, 5, 15), QTime(14, 5, 9)); });  // Wed
    TForm1& form = ws_->Open();
    Find<QCheckBox>(form, "CheckBox4")->click();
    auto* memo = Find<MemoEdit>(form, "Memo1");
    memo->setFocus();
    QTest::keyClicks(memo, "NOW");
    QTest::mouseClick(Find<QPushButton>(form, "Button4"), Qt::LeftButton);
    QVERIFY(ws_->WaitIdle());

    // The store keeps the day name and the time joined, as "Wed14:05:09".
    QCOMPARE(ws_->Read("Second", "Time1"), QByteArray("Wed14:05:09"));
    QCOMPARE(Find<QLineEdit>(form, "Edit3")->text(), QString("Wed"));
    QCOMPARE(Find<QTimeEdit>(form, "TimeInput")->time(), QTime(14, 5, 9));
    QVERIFY(ws_->boxes.isEmpty());
  }

  // A close request that arrives while a send is under way does not end the send half-way: the
  // window stays until the send is over, and closes then.
  void windowStaysWhileASendRuns() {
    ws_->Set("Global", "SelectedDisplays", "[Second]");
    TForm1& form = ws_->Open();
    auto* memo = Find<MemoEdit>(form, "Memo1");
    memo->setFocus();
    QTest::keyClicks(memo, "STAY");
    // The queued close runs on the next turn of the event loop. mouseClick is delivered
    // synchronously, so the send has already started when the close request arrives.
    QMetaObject::invokeMethod(&form, &QWidget::close, Qt::QueuedConnection);
    QTest::mouseClick(Find<QPushButton>(form, "Button4"), Qt::LeftButton);
    const QString pending = form.Language().Str("Main", "closepending");
    QVERIFY(
        QTest::qWaitFor([&] { return form.StatusText(2) == pending || !form.CommandRunning(); }));
    QVERIFY(form.CommandRunning());
    QVERIFY(form.isVisible());
    // Global/Left is written only when the window really closes, so its absence shows the close
    // has not happened yet.
    QVERIFY(!ws_->Has("Global", "Left"));
    QVERIFY(ws_->WaitIdle());
    QCOMPARE(ws_->Read("Second", "Message1"), QByteArray("STAY"));
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(ws_->Has("Global", "Left"));
  }

  void removeDeletesTheSlot() {
    ws_->Set("Global", "SelectedDisplays", "[Second]");
    ws_->Set("Second", "Message2", "GONE SOON");
    // The record is planted both in the store and on the simulator, so the removal has something
    // to delete on both sides.
    QVERIFY(second_->SetSlotRecord(2, BuildMessageRecord(Message("GONE SOON"), BuiltInDayNames())));
    TForm1& form = ws_->Open();
    auto* slotList = Find<QComboBox>(form, "ComboBox2");
    slotList->setCurrentIndex(1);
    emit slotList->activated(1);
    QCOMPARE(form.CurrentMessage().Text, QByteArray("GONE SOON"));
    QTest::mouseClick(Find<QPushButton>(form, "Button5"), Qt::LeftButton);
    QVERIFY(ws_->WaitIdle());
    QVERIFY(!ws_->Has("Second", "Message2"));
    QVERIFY(second_->SlotRecord(2).isEmpty());
    // The slot list shows slot 2 as empty, using the language's "Nomessage" text.
    QCOMPARE(slotList->itemText(1), "2 " + form.Language().Str("Main", "Nomessage"));
    QCOMPARE(form.CurrentSlot(), 2);
    // The window's operations are recorded in its name.
    const HistoryRows rows = HistoryStore(ws_->Dir()).Query();
    QVERIFY(rows.Ok());
    QCOMPARE(rows.Entries.size(), 1);
    QCOMPARE(rows.Entries[0].Actor, QStringLiteral("window"));
    QCOMPARE(rows.Entries[0].Operation, QStringLiteral("remove"));
    QCOMPARE(TargetsText(rows.Entries[0]), QStringLiteral("Second: acknowledged"));
  }

  void sendMultipleSendsTheStoredSlotsAndChangesNothing() {
    ws_->Set("First", "Message2", "TWO");
    ws_->Set("First", "Message5", "FIVE");
    TForm1& form = ws_->Open();
    auto* slotList = Find<QComboBox>(form, "ComboBox2");
    // Index 3 is slot 4; the check on CurrentSlot below shows that sending multiple does not move
    // the editor away from it.
    slotList->setCurrentIndex(3);
    emit slotList->activated(3);
    // A snapshot of the ini file's bytes, used to prove that the command writes nothing to it.
    const QByteArray before = FileBytes(ws_->IniPath());
    Find<QAction>(form, "N311")->trigger();
    QVERIFY(ws_->WaitIdle());

    for (DisplaySimulator* sim : {first_.get(), second_.get()}) {
      // Both simulators end up with exactly the two stored slots, although only First's section
      // was given them.
      QCOMPARE(sim->StoredSlotCount(), 2);
      QCOMPARE(sim->SlotMessage(2)->Text, Padded("TWO"));
      QCOMPARE(sim->SlotMessage(5)->Text, Padded("FIVE"));
    }
    QCOMPARE(FileBytes(ws_->IniPath()), before);
    QCOMPARE(form.CurrentSlot(), 4);
    QVERIFY(form.EditingEnabled());
    QVERIFY(ws_->boxes.isEmpty());
  }

  // The first display falls silent at slot 10: its section stays as it was; the second one,
  // cleared completely, keeps only its address.
  void clearAllResetsOnlyFullyClearedDisplays() {
    for (const QByteArray& name : {QByteArray("First"), QByteArray("Second")}) {
      ws_->Set(name, "Message3", "KEEP?");
      ws_->Set(name, "Brightness", "2");
    }
    connect(first_.get(), &DisplaySimulator::FrameReceived, this,
            [this](const ReceivedFrame& frame) {
              // Byte 4 is read as unsigned so that values above 127 compare correctly; from the
              // matching header on, First stops acknowledging.
              if (frame.Kind == FrameKind::CommandHeader && quint8(frame.Bytes[4]) == 10) {
                Behaviour silent;
                silent.NoAcknowledge = true;
                first_->SetBehaviour(silent);
              }
            });
    TForm1& form = ws_->Open();
    Find<QAction>(form, "N31")->trigger();
    QVERIFY(ws_->WaitIdle());

    QCOMPARE(ws_->Read("First", "Message3"), QByteArray("KEEP?"));
    QCOMPARE(ws_->Read("First", "Brightness"), QByteArray("2"));
    QVERIFY(!ws_->Has("Second", "Message3"));
    QCOMPARE(ws_->Read("Second", "serial"), QByteArray("00002222"));
    QCOMPARE(ws_->Read("Second", "IP"), QByteArray("127.0.0.2"));
    // Second's section keeps its serial and IP and records zero messages.
    QCOMPARE(ws_->Read("Second", "NofMessages"), QByteArray("0"));
    // Both displays are networked, so they are served side by side: one box names the failure.
    QCOMPARE(ws_->boxes, QStringList{form.Language().Str("Main", "failed") + "First"});
    QVERIFY(form.EditingEnabled());
  }

  void requestMessagesFillsTheStoreAndTheEditor_data() {
    QTest::addColumn<bool>("atStartup");
    QTest::newRow("menu") << false;
    QTest::newRow("start-up") << true;
  }
  void requestMessagesFillsTheStoreAndTheEditor() {
    QFETCH(bool, atStartup);
    ws_->Set("First", "Message1", "OLD");
    MessageRecord three = Message("THREE");
    MessageRecord seven = Message("SEVEN\r\nLINES");
    seven.LineTimes = {10, 22};
    seven.LineModes = {LineMode::First, LineMode::Second};
    seven.Repetition = 9;
    QVERIFY(first_->SetSlotRecord(3, BuildMessageRecord(three, BuiltInDayNames())));
    QVERIFY(first_->SetSlotRecord(7, BuildMessageRecord(seven, BuiltInDayNames())));
    // With RequestOnStartup set, the request runs during Open(), so no menu action is needed.
    if (atStartup) ws_->Set("Global", "RequestOnStartup", "1");
    TForm1& form = ws_->Open();
    if (!atStartup) Find<QAction>(form, "N312")->trigger();
    QVERIFY(ws_->WaitIdle());

    // Slot 1 held nothing on the display, so the stale Message1 is removed rather than kept.
    QVERIFY(!ws_->Has("First", "Message1"));
    // Lines come back as the display's 20-character rows; a full row needs no break.
    QCOMPARE(ws_->Read("First", "Message3"), Padded("THREE"));
    // Each line is padded to 20 characters and the lines are joined without a break, 40 characters
    // in all.
    QCOMPARE(ws_->Read("First", "Message7"), Padded("SEVEN") + Padded("LINES"));
    QCOMPARE(ws_->Read("First", "Lines7"), QByteArray("FNRF"));
    QVERIFY(!ws_->Has("Second", "Message3"));
    auto* slotList = Find<QComboBox>(form, "ComboBox2");
    // Slot 3 is at index 2, and its item shows the padded text.
    QCOMPARE(slotList->itemText(2), QString::fromLatin1("3 " + Padded("THREE")));
    // The editor ends on slot 7, the higher of the two slots the display held.
    QCOMPARE(form.CurrentSlot(), 7);
    const MessageRecord shown = form.CurrentMessage();
    QCOMPARE(shown.Text, Padded("SEVEN") + Padded("LINES"));
    QCOMPARE(shown.LineTimes, (QList<int>{10, 22}));
    QCOMPARE(shown.Repetition, 9);
    QVERIFY(ws_->boxes.isEmpty());
  }

 private:
  std::unique_ptr<UiWorkspace> ws_;
  std::unique_ptr<DisplaySimulator> first_;
  std::unique_ptr<DisplaySimulator> second_;
};

// The test binary runs every CommandsTest slot through QTEST_MAIN.
QTEST_MAIN(CommandsTest)
#include "test_ui_commands.moc"
