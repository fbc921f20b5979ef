// The copy dialog: the section copy through the dialog's lists and the main window's command.

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include "config/config_store.h"
#include "history/history_store.h"
#include "support_ui.h"
#include "ui/tform2.h"

using namespace pannotar;
using namespace pannotar::testing;

namespace {

// Lobby holds two slots, its settings and what it reported about itself, Hall its own older
// ones; Gate has no IP key at all and never reported anything.
const QByteArray Fixture =
    "[Global]\nNofDisplays=3\n[Displays]\nDisplay1=Lobby\nDisplay2=Hall\nDisplay3=Gate\n"
    "[Lobby]\nserial=0000AAAA\nIP=10.0.0.1\nDIP=10.0.0.9\nNofMessages=2\nMessage1=Welcome\n"
    "Lines1=1\nMessage2=Set IP=1.2.3.4\nPeriod2=3\nBright=7\nMAC=00-50-C2-00-00-0A\n"
    "Type=LED-A\nSW=1.0\nNETSW=2.0\nNTP1=10.0.0.123\n"
    "[Hall]\nSerial=0000BBBB\nIP=127.0.0.2\nMessage5=Old\nNofMessages=1\nDIP=127.0.0.2\n"
    "MAC=00-50-C2-00-00-0B\nType=LED-B\nSW=1.1\nNETSW=2.1\n"
    "[Gate]\nserial=0000CCCC\nMessage3=Gate\n";

// Selects the source in ListBox1 and the target in ListBox2 by row. The rows follow the Displays
// order of the fixture: 0 is Lobby, 1 is Hall and 2 is Gate.
void Pick(TForm2& dialog, int from, int to) {
  Find<QListWidget>(dialog, "ListBox1")->setCurrentRow(from);
  Find<QListWidget>(dialog, "ListBox2")->setCurrentRow(to);
}

}  // namespace

// Every test function starts from the same ini file, because init writes Fixture into a fresh
// workspace and cleanup discards it.
class CopyDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest calls this before each test function, so no copy made by one test is seen by the next.
  void init() {
    ws_ = std::make_unique<UiWorkspace>();
    ws_->WriteIni(Fixture);
  }
  void cleanup() { ws_.reset(); }

  // Both lists hold all three displays in the order of the Displays section, with Gate last, and
  // each list starts on row 0.
  void listsEveryDisplayAndStartsOnTheFirst() {
    ConfigStore store(ws_->IniPath());
    TForm2 dialog(store);
    for (const char* name : {"ListBox1", "ListBox2"}) {
      auto* list = Find<QListWidget>(dialog, name);
      QCOMPARE(list->count(), 3);
      QCOMPARE(list->item(2)->text(), QString("Gate"));
      QCOMPARE(list->currentRow(), 0);
    }
  }

  // Both lists start on row 0, so the source and the target are the same display. The copy is
  // refused: the dialog stays open, its result stays Rejected, and the file is byte for byte what
  // it was.
  void copyAtOnceDoesNothingAndStaysOpen() {
    const QByteArray before = ReadFile();
    ConfigStore store(ws_->IniPath());
    TForm2 dialog(store);
    dialog.show();
    QTest::mouseClick(Find<QToolButton>(dialog, "SpeedButton1"), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(ReadFile(), before);
  }

  // Each row gives the source and target list rows, the target's section name, and every
  // "key=value" the target must hold afterwards, in any order.
  void copyRewritesTheTargetSection_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QList<QByteArray>>("expected");  // "key=value" in the target afterwards
    // The target keeps what identifies it (serial, addresses, what it reported about itself);
    // everything else is the source's.
    QTest::newRow("Lobby to Hall") << 0 << 1 << QByteArray("Hall")
                                   << QList<QByteArray>{"NofMessages=2",
                                                        "Message1=Welcome",
                                                        "Lines1=1",
                                                        "Message2=Set IP=1.2.3.4",
                                                        "Period2=3",
                                                        "Bright=7",
                                                        "NTP1=10.0.0.123",
                                                        "Serial=0000BBBB",
                                                        "IP=127.0.0.2",
                                                        "DIP=127.0.0.2",
                                                        "MAC=00-50-C2-00-00-0B",
                                                        "Type=LED-B",
                                                        "SW=1.1",
                                                        "NETSW=2.1"};
    // Gate had no IP key and reported nothing: it gets none of Lobby's.
    QTest::newRow("Lobby to Gate without IP")
        << 0 << 2 << QByteArray("Gate")
        << QList<QByteArray>{"NofMessages=2",           "Message1=Welcome", "Lines1=1",
                             "Message2=Set IP=1.2.3.4", "Period2=3",        "Bright=7",
                             "NTP1=10.0.0.123",         "Serial=0000CCCC"};
    // Lobby's Bright, NTP1 and Message1/Message2 are gone, because they are taken from Hall, which
    // has none of them. Lobby keeps its serial, IP, DIP, MAC, Type, SW and NETSW.
    QTest::newRow("Hall to Lobby")
        << 1 << 0 << QByteArray("Lobby")
        << QList<QByteArray>{"Message5=Old", "NofMessages=1", "Serial=0000AAAA",
                             "IP=10.0.0.1",  "DIP=10.0.0.9",  "MAC=00-50-C2-00-00-0A",
                             "Type=LED-A",   "SW=1.0",        "NETSW=2.0"};
  }
  void copyRewritesTheTargetSection() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QByteArray, target);
    QFETCH(QList<QByteArray>, expected);
    ConfigStore store(ws_->IniPath());
    // The data only uses rows 0 and 1 as source, so the name is either Lobby or Hall.
    const QByteArray source = from == 0 ? "Lobby" : "Hall";
    // Taken before the dialog exists, so the final comparison shows that the copy did not touch
    // the source.
    const QList<KeyValue> sourceBefore = store.SectionValues(source);
    TForm2 dialog(store);
    dialog.show();
    Pick(dialog, from, to);
    QTest::mouseClick(Find<QToolButton>(dialog, "SpeedButton1"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.isVisible());

    // A new store reads the file afresh, so the checks see what the copy wrote to disk.
    ConfigStore after(ws_->IniPath());
    QList<QByteArray> lines;
    for (const QByteArray& key : after.SectionKeys(target)) {
      lines << key + "=" + after.ReadText(target, key);
    }
    // The serial key may be stored in either letter case; compare without regard to it.
    for (QByteArray& line : lines) {
      // mid(7) drops the seven characters of "serial=". For example, "serial=0000CCCC" from Gate
      // becomes "Serial=0000CCCC", as in the expected list.
      if (line.toLower().startsWith("serial=")) line = "Serial=" + line.mid(7);
    }
    // Both lists are sorted because the store's key order is not what is being tested.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(lines, expected);
    // The source is left alone.
    QCOMPARE(after.SectionValues(source), sourceBefore);
    // One row in the history, the one `pannotarctl copy` leaves, by the window.
    HistoryStore history(ws_->Dir());
    const HistoryRows rows = history.Query();
    // On failure, the store's error text is printed; if there is none, an empty string is printed.
    QVERIFY2(rows.Ok(), qPrintable(rows.Error.value_or(QString())));
    QCOMPARE(rows.Entries.size(), 1);
    QCOMPARE(rows.Entries[0].Actor, QString("window"));
    QCOMPARE(rows.Entries[0].Operation, QString("registry-change"));
    // For the first row this reads "Hall: copied from Lobby".
    QCOMPARE(TargetsText(rows.Entries[0]), QString::fromLatin1(target + ": copied from " + source));
  }

  // With only Hall selected, ComboBox2 lists Hall's slots. Slot 1 is empty in the fixture, so its
  // text is kept to see it change.
  void menuCommandCopiesAndListsTheSlotsAgain() {
    ws_->Set("Global", "SelectedDisplays", "[Hall]");
    TForm1& form = ws_->Open();
    auto* slotList = Find<QComboBox>(form, "ComboBox2");
    const QString emptySlot1 = slotList->itemText(0);
    bool ran = false;
    // trigger() does not return while the modal dialog runs. This timer fires from within that
    // dialog's event loop, which is how it finds the dialog. A failing QVERIFY only leaves the
    // lambda, so `ran` is checked afterwards.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<TForm2*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      ran = true;
      Pick(*dialog, 0, 1);
      QTest::mouseClick(Find<QToolButton>(*dialog, "SpeedButton1"), Qt::LeftButton);
    });
    Find<QAction>(form, "N41")->trigger();
    QVERIFY(ran);
    // Row 0 to row 1 copies Lobby into Hall, so Hall's first message is now Lobby's.
    QCOMPARE(ws_->Read("Hall", "Message1"), QByteArray("Welcome"));
    // Hall's slot list shows the copied message now.
    QVERIFY(slotList->itemText(0) != emptySlot1);
    QVERIFY(slotList->itemText(0).contains("Welcome"));
  }

 private:
  // Returns an empty array when the file cannot be opened, so a file that vanished still differs
  // from one that had bytes.
  QByteArray ReadFile() const {
    QFile file(ws_->IniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  std::unique_ptr<UiWorkspace> ws_;
};

QTEST_MAIN(CopyDialogTest)
#include "test_ui_copy.moc"
