// Start-up, the display selector and shutdown of the main window, and its language.

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "lang/language_table.h"
#include "support_ui.h"
#include "ui/check_combo_box.h"

using namespace pannotar;
using namespace pannotar::testing;

namespace {

QStringList Checked(TForm1& form) {
  QStringList names;
  for (const QByteArray& name : Find<CheckComboBox>(form, "ComboBox1")->CheckedNames()) {
    names << QString::fromLatin1(name);
  }
  return names;
}

const QString BinDir = QStringLiteral(PANNOTAR_BIN_DIR);

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { ws_ = std::make_unique<UiWorkspace>(); }
  void cleanup() { ws_.reset(); }

  void first_start_without_configuration() {
    QVERIFY(!QFile::exists(ws_->IniPath()));
    TForm1& form = ws_->Open();
    QCOMPARE(form.windowTitle(), QString("Pannotar 4.3.4"));
    QCOMPARE(form.pos(), QPoint(50, 50));
    QVERIFY(!form.EditingEnabled());
    QVERIFY(!Find<QGroupBox>(form, "GroupBox2")->isEnabled());
    QVERIFY(!Find<QPushButton>(form, "Button4")->isEnabled());
    QVERIFY(!Find<QPushButton>(form, "Button5")->isEnabled());
    QVERIFY(!Find<QPushButton>(form, "ConfirmButton")->isVisible());
    QCOMPARE(Find<CheckComboBox>(form, "ComboBox1")->EntryCount(), 0);
    QCOMPARE(form.StatusText(1), form.Language().Str("Main", "verify1"));
    QCOMPARE(form.StatusText(1), QString("Verify on"));
    QCOMPARE(ws_->Read("Global", "Language"), (BinDir + "/default.lng").toUtf8());
    QVERIFY(ws_->boxes.isEmpty());
  }

  void saved_selection_checks_displays_data() {
    QTest::addColumn<QStringList>("displays");
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<QStringList>("checked");
    QTest::newRow("one of two") << QStringList{"Hall", "Lobby"} << QByteArray("[Hall]")
                                << QStringList{"Hall"};
    QTest::newRow("name inside another name")
        << QStringList{"Hall", "MainHall"} << QByteArray("[MainHall]")
        << QStringList{"Hall", "MainHall"};
    QTest::newRow("two, in list order")
        << QStringList{"Gate", "Hall", "Lobby"} << QByteArray("[Lobby,Gate]")
        << QStringList{"Gate", "Lobby"};
    QTest::newRow("default: nothing") << QStringList{"Hall"} << QByteArray() << QStringList{};
  }
  void saved_selection_checks_displays() {
    QFETCH(QStringList, displays);
    QFETCH(QByteArray, saved);
    QFETCH(QStringList, checked);
    for (const QString& name : displays) ws_->AddDisplay(name.toLatin1(), "00001234", "127.0.0.1");
    if (!saved.isEmpty()) ws_->Set("Global", "SelectedDisplays", saved);
    TForm1& form = ws_->Open();
    QCOMPARE(Checked(form), checked);
    QCOMPARE(form.EditingEnabled(), !checked.isEmpty());
    QCOMPARE(Find<QComboBox>(form, "ComboBox2")->count(), checked.isEmpty() ? 0 : 31);
  }

  void closing_saves_position_and_selection() {
    ws_->AddDisplay("Hall", "00001234", "127.0.0.1");
    ws_->AddDisplay("Lobby", "00001235", "127.0.0.1");
    ws_->Set("Global", "SelectedDisplays", "[Hall]");
    TForm1& form = ws_->Open();
    form.move(200, 120);
    auto* selector = Find<CheckComboBox>(form, "ComboBox1");
    selector->Toggle(0);
    selector->Toggle(1);
    ws_->Close();
    QCOMPARE(ws_->Read("Global", "Left"), QByteArray("200"));
    QCOMPARE(ws_->Read("Global", "Top"), QByteArray("120"));
    QCOMPARE(ws_->Read("Global", "SelectedDisplays"), QByteArray("[Lobby]"));
    TForm1& again = ws_->Open();
    QCOMPARE(again.pos(), QPoint(200, 120));
    QCOMPARE(Checked(again), QStringList{"Lobby"});
  }

  void selector_locks_and_lists_the_first_checked_display() {
    ws_->AddDisplay("Hall", "00001234", "010.000.000.005");
    ws_->AddDisplay("Lobby", "00001235", "");
    ws_->Set("Global", "SelectedDisplays", "[Lobby]");
    ws_->Set("Hall", "Message3", "THIRD");
    TForm1& form = ws_->Open();
    auto* selector = Find<CheckComboBox>(form, "ComboBox1");
    auto* slotList = Find<QComboBox>(form, "ComboBox2");
    QVERIFY(form.EditingEnabled());
    QVERIFY(form.StatusText(0).startsWith("Com"));
    selector->Toggle(1);
    QVERIFY(!form.EditingEnabled());
    QCOMPARE(selector->SelectorText(), QByteArray("[]"));
    selector->Toggle(0);
    QVERIFY(form.EditingEnabled());
    QCOMPARE(slotList->count(), 31);
    QCOMPARE(slotList->itemText(2), QString("3 THIRD"));
    QCOMPARE(slotList->itemText(0), "1 " + form.Language().Str("Main", "Nomessage"));
    QCOMPARE(slotList->currentIndex(), 0);
    QCOMPARE(form.StatusText(0), QString("IP: 10.0.0.5"));
    // Picking slot 3 loads it.
    slotList->setCurrentIndex(2);
    emit slotList->activated(2);
    QCOMPARE(form.CurrentMessage().Text, QByteArray("THIRD"));
    QVERIFY(Find<QPushButton>(form, "Button4")->isEnabled());
  }

  void language_file_labels_the_window_and_switches() {
    ws_->AddDisplay("Hall", "00001234", "127.0.0.1");
    ws_->Set("Global", "SelectedDisplays", "[Hall]");
    ws_->Set("Global", "Language", (BinDir + "/deutsch.lng").toUtf8());
    TForm1& form = ws_->Open();
    LanguageTable german;
    QVERIFY(german.LoadFile(BinDir + "/deutsch.lng"));
    auto* send = Find<QPushButton>(form, "Button4");
    auto* priority = Find<QComboBox>(form, "ComboBox4");
    QCOMPARE(send->text(), german.Str("Main", "send"));
    QCOMPARE(Find<QLabel>(form, "Label9")->text(), QString::fromLatin1(german.TimeCaption()));
    QCOMPARE(priority->itemText(0), QString("Niedrig"));
    QCOMPARE(priority->count(), 3);
    QCOMPARE(form.StatusText(1), german.Str("Main", "verify1"));

    ws_->Set("Global", "Language", "default.lng");
    form.LoadConfiguration();
    QCOMPARE(send->text(), QString("Send"));
    QCOMPARE(priority->itemText(0), QString("Low"));
    QCOMPARE(form.StatusText(1), QString("Verify on"));
    QCOMPARE(Find<QTableWidget>(form, "AdvStringGrid1")->item(0, 1)->text(),
             form.Language().Str("Main", "mode1"));
  }

  void broken_stored_slot_is_reported_and_the_window_goes_on() {
    ws_->AddDisplay("Hall", "00001234", "127.0.0.1");
    ws_->Set("Global", "SelectedDisplays", "[Hall]");
    ws_->Set("Hall", "Message1", "BROKEN");
    ws_->Set("Hall", "Period1", "x::00:30");
    ws_->Set("Hall", "Message2", "FINE");
    TForm1& form = ws_->Open();
    QCOMPARE(ws_->boxes.size(), 1);
    auto* slotList = Find<QComboBox>(form, "ComboBox2");
    slotList->setCurrentIndex(1);
    emit slotList->activated(1);
    QCOMPARE(form.CurrentMessage().Text, QByteArray("FINE"));
    QCOMPARE(ws_->boxes.size(), 1);
  }

 private:
  std::unique_ptr<UiWorkspace> ws_;
};

QTEST_MAIN(StartupTest)
#include "test_ui_startup.moc"
