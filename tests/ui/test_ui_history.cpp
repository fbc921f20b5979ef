// Options → History on the offscreen platform: the table, newest first, filtered by display, and a
// damaged history shown as such while the window goes on.

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QTableWidget>
#include <QtTest>

#include "history/history_store.h"
#include "support_ui.h"
#include "ui/history_dialog.h"

using namespace pannotar;
using namespace pannotar::testing;

namespace {

// Fixed UTC time for the first entry; the second entry is one minute later, so the display order
// is known.
const QDateTime Base(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

// Records two entries: a cli "send" to Gate and Lobby with slot 4 and two lines of text, then a
// window "clear" to Lobby alone with no slot or text.
void Fill(const QString& folder) {
  HistoryStore store(folder, {0, 3000});
  const HistoryTarget gate{QStringLiteral("Gate"), QStringLiteral("acknowledged")};
  const HistoryTarget lobby{QStringLiteral("Lobby"), QStringLiteral("not responding")};
  HistoryEntry sent;
  sent.Time = Base;
  sent.Actor = QStringLiteral("cli");
  sent.Operation = QStringLiteral("send");
  sent.Slot = 4;
  sent.Text = QStringLiteral("OPEN\nDAY");
  sent.Displays = {gate, lobby};
  HistoryEntry cleared = sent;
  cleared.Time = Base.addSecs(60);
  cleared.Actor = QStringLiteral("window");
  cleared.Operation = QStringLiteral("clear");
  cleared.Slot.reset();
  cleared.Text.clear();
  cleared.Displays = {lobby};
  // Record is expected to return an empty or false result for each entry; a QVERIFY failure here
  // leaves only Fill, so the test then fails on the table's contents.
  QVERIFY(!store.Record(sent));
  QVERIFY(!store.Record(cleared));
}

// Texts of one column over all rows, top to bottom; every cell in that column must have an item.
QStringList Column(QTableWidget* table, int column) {
  QStringList cells;
  for (int r = 0; r < table->rowCount(); ++r) cells << table->item(r, column)->text();
  return cells;
}

}  // namespace

class UiHistoryTest : public QObject {
  Q_OBJECT

 private slots:
  void opensFromTheMenuAndFilters() {
    UiWorkspace space;
    space.AddDisplay("Gate", "1", "127.0.0.1");
    space.AddDisplay("Lobby", "2", "127.0.0.1");
    Fill(space.Dir());
    TForm1& form = space.Open();
    QAction* action = Find<QAction>(form, "History1");
    QCOMPARE(action->text(), form.Language().Str("Menu", "Item13"));

    bool seen = false;
    // trigger() blocks in the modal dialog's loop, so the checks run from a zero timer inside that
    // loop and close it with reject().
    QTimer::singleShot(0, &form, [&] {
      auto* dialog = qobject_cast<HistoryDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      seen = true;
      auto* table = Find<QTableWidget>(*dialog, "HistoryTable");
      auto* display = Find<QComboBox>(*dialog, "HistoryDisplay");
      QCOMPARE(display->count(), 3);  // every display, Gate, Lobby
      QCOMPARE(display->itemText(2), QStringLiteral("Lobby"));
      // Newest first: the clear (Base + 60 s) is row 0 and the send is row 1.
      QCOMPARE(Column(table, 2), (QStringList{"clear", "send"}));
      // The time is shown in local time, not UTC.
      QCOMPARE(table->item(1, 0)->text(),
               Base.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
      QCOMPARE(table->item(1, 1)->text(), QStringLiteral("cli"));
      QCOMPARE(table->item(1, 3)->text(),
               QStringLiteral("Gate: acknowledged, Lobby: not responding"));
      QCOMPARE(table->item(1, 4)->text(), QStringLiteral("4"));
      // The stored newline in "OPEN\nDAY" is shown as " / ".
      QCOMPARE(table->item(1, 5)->text(), QStringLiteral("OPEN / DAY"));
      // The clear entry has no slot, so its slot cell is empty.
      QCOMPARE(table->item(0, 4)->text(), QString());

      // Only the send entry names Gate, so one row remains.
      display->setCurrentIndex(1);  // Gate
      QCOMPARE(Column(table, 2), QStringList{"send"});
      display->setCurrentIndex(0);
      QCOMPARE(table->rowCount(), 2);
      QVERIFY(Find<QLabel>(*dialog, "HistoryProblem")->isHidden());
      dialog->reject();
    });
    action->trigger();
    QVERIFY(seen);
  }

  void showsADamagedHistory() {
    UiWorkspace space;
    space.AddDisplay("Gate", "1", "127.0.0.1");
    QFile file(space.Dir() + QLatin1String("/history.sqlite"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // 8192 zero bytes are not a valid SQLite database.
    file.write(QByteArray(8192, '\0'));
    file.close();
    TForm1& form = space.Open();
    // Snapshot of the ini file, so the test can check that opening the dialog leaves it byte for
    // byte unchanged.
    const QByteArray ini = [&] {
      QFile f(space.IniPath());
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    HistoryDialog dialog(form.Config(), form.Language(), &form);
    auto* problem = Find<QLabel>(dialog, "HistoryProblem");
    QVERIFY(!problem->isHidden());
    QVERIFY2(problem->text().contains(file.fileName()), qPrintable(problem->text()));
    QCOMPARE(Find<QTableWidget>(dialog, "HistoryTable")->rowCount(), 0);
    QFile after(space.IniPath());
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), ini);
  }
};

QTEST_MAIN(UiHistoryTest)
#include "test_ui_history.moc"
