// Start-up, the display selector and shutdown of the main window, and its language.

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include "lang/language_table.h"
#include "model/codepage.h"
#include "support_ui.h"
#include "ui/check_combo_box.h"

using namespace pannotar;
using namespace pannotar::testing;

namespace {

// Collects the names of the displays checked in the selector ComboBox1 as Latin-1 strings, in the
// order CheckedNames returns them; the rows below expect that to be the order of the display list.
QStringList Checked(TForm1& form) {
  QStringList names;
  for (const QByteArray& name : Find<CheckComboBox>(form, "ComboBox1")->CheckedNames()) {
    names << QString::fromLatin1(name);
  }
  return names;
}

// Directory of the shipped language files; default.lng and deutsch.lng are loaded from here by
// absolute path.
const QString BinDir = QStringLiteral(PANNOTAR_BIN_DIR);

// The window's captions and the language entries they show; "HeaderControl1:n" is section n of
// the header.
struct CaptionRow {
  // Object name of the control, or "HeaderControl1:n" for section n of the header view.
  const char* control;
  // Section and key are looked up together in the language file, e.g. Menu/Item13 for History1.
  const char* section;
  const char* key;
};
// One table serves two purposes: it generates the tagged language files and it checks every
// caption against them. A new row therefore needs a control that Caption can find and a key that
// the window actually reads from that section.
constexpr CaptionRow CaptionRows[] = {
    {"RadioButton1", "Main", "sound1"},
    {"RadioButton2", "Main", "sound2"},
    {"RadioButton3", "Main", "sound3"},
    {"Label1", "Main", "display"},
    {"Label2", "Main", "message"},
    {"Label3", "Main", "days"},
    {"Label4", "Main", "hours"},
    {"Label5", "Main", "priority"},
    {"Label8", "Main", "day"},
    {"AdvSpinEdit1Label", "Main", "repeat"},
    {"CheckBox4", "Main", "immediate"},
    {"GroupBox1", "Main", "tona"},
    {"GroupBox3", "Main", "Period"},
    {"Button4", "Main", "send"},
    {"HeaderControl1:0", "Main", "header1"},
    {"HeaderControl1:4", "Main", "header2"},
    {"HeaderControl1:5", "Main", "header3"},
    {"ConfirmButton", "Main", "ConfirmButton"},
    {"Button5", "Main", "remove"},
    {"CheckBox3", "Main", "soft"},
    {"CheckBox1", "Main", "sliding"},
    {"Options1", "Menu", "Menu1"},
    {"N11", "Menu", "Item1"},
    {"N111", "Menu", "Item2"},
    {"N21", "Menu", "Item3"},
    {"N31", "Menu", "Item4"},
    {"N311", "Menu", "Item5"},
    {"N312", "Menu", "Item6"},
    {"N41", "Menu", "Item7"},
    {"History1", "Menu", "Item13"},
    {"N61", "Menu", "Item9"},
    {"N71", "Menu", "Item10"},
    {"N01", "Menu", "Menu2"},
    {"N12", "Menu", "Item11"},
};

// A header entry is split at the colon, so "HeaderControl1:4" reads horizontal section 4 of the
// header model. For any other name, the button, label, group box, menu and action casts are tried
// in turn; QAbstractButton also covers radio buttons and check boxes. An unknown name returns a
// marker text, so the comparison fails and names the control instead of dereferencing null.
QString Caption(TForm1& form, const QString& control) {
  if (control.startsWith("HeaderControl1:")) {
    const int section = control.section(':', 1).toInt();
    return Find<QHeaderView>(form, "HeaderControl1")
        ->model()
        ->headerData(section, Qt::Horizontal)
        .toString();
  }
  QObject* object = form.findChild<QObject*>(control);
  if (auto* button = qobject_cast<QAbstractButton*>(object)) return button->text();
  if (auto* label = qobject_cast<QLabel*>(object)) return label->text();
  if (auto* group = qobject_cast<QGroupBox*>(object)) return group->title();
  if (auto* menu = qobject_cast<QMenu*>(object)) return menu->title();
  if (auto* action = qobject_cast<QAction*>(object)) return action->text();
  return QStringLiteral("<no control %1>").arg(control);
}

// Returns every item text of the combo box in index order; an empty combo gives an empty list.
QStringList Items(QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// A language file in which every entry names itself, followed by `tag`.
QByteArray TaggedLanguage(const QByteArray& tag) {
  // Lines end in CRLF, and each entry's value is "<section>.<key><tag>", so key send with tag "2"
  // becomes "send=Main.send2".
  QByteArray main = "[Main]\r\n";
  QByteArray menu = "[Menu]\r\n";
  for (const CaptionRow& row : CaptionRows) {
    // The reference picks which section buffer receives the row, so rows may appear in any order
    // in the table.
    QByteArray& out = QByteArray(row.section) == "Main" ? main : menu;
    out += QByteArray(row.key) + "=" + row.section + "." + row.key + tag + "\r\n";
  }
  // These keys have no CaptionRow. The window reads them for the time label, the grid's mode
  // column, the status bar and the empty slot text.
  for (const char* key : {"hour", "minute", "second", "mode1", "mode2", "verify1", "Nomessage"}) {
    main += QByteArray(key) + "=Main." + key + tag + "\r\n";
  }
  // In the list sections the key itself is the text and the value is empty. With tag "1", the
  // Priority section holds "Priority11=" through "Priority31=".
  QByteArray lists;
  for (const char* section : {"Priority", "Period", "DaysOfWeek"}) {
    // Item counts are 3 priorities, 6 periods and 7 days; the test expects ComboBox4 and ComboBox3
    // to show exactly these.
    const int count = QByteArray(section) == "Priority" ? 3
                      : QByteArray(section) == "Period" ? 6
                                                        : 7;
    lists += "[" + QByteArray(section) + "]\r\n";
    // Day names fit the three characters of the day field.
    const QByteArray name = count == 7 ? QByteArray("D") : QByteArray(section);
    // Days become D1 to D7 plus the tag, e.g. "D31=" for tag "1", which is what Edit3 shows after
    // a 3 is entered.
    for (int i = 1; i <= count; ++i) lists += name + QByteArray::number(i) + tag + "=\r\n";
  }
  return main + menu + lists;
}

}  // namespace

// QtTest calls init before and cleanup after each test function and each data row, so every case
// starts from a fresh, empty UiWorkspace.
class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { ws_ = std::make_unique<UiWorkspace>(); }
  void cleanup() { ws_.reset(); }

  void firstStartWithoutConfiguration() {
    // No ini file exists, so every value below is a built-in default.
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
    // Start-up writes the default language back to Global/Language as an absolute path under
    // BinDir.
    QCOMPARE(ws_->Read("Global", "Language"), (BinDir + "/default.lng").toUtf8());
    // Nothing was added to ws_->boxes, so a first start reports nothing.
    QVERIFY(ws_->boxes.isEmpty());
  }

  void savedSelectionChecksDisplays_data() {
    // The saved selection is a bracketed, comma-separated list of display names, as stored in
    // Global/SelectedDisplays.
    QTest::addColumn<QStringList>("displays");
    QTest::addColumn<QByteArray>("saved");
    QTest::addColumn<QStringList>("checked");
    QTest::newRow("one of two") << QStringList{"Hall", "Lobby"} << QByteArray("[Hall]")
                                << QStringList{"Hall"};
    QTest::newRow("name inside another name")
        << QStringList{"Hall", "MainHall"} << QByteArray("[MainHall]")
        << QStringList{"Hall", "MainHall"};
    // The saved order is Lobby, Gate, but the checked names come out in display-list order: Gate,
    // Lobby.
    QTest::newRow("two, in list order")
        << QStringList{"Gate", "Hall", "Lobby"} << QByteArray("[Lobby,Gate]")
        << QStringList{"Gate", "Lobby"};
    // An empty value means the key is never written, so the window starts with no display checked.
    QTest::newRow("default: nothing") << QStringList{"Hall"} << QByteArray() << QStringList{};
  }
  void savedSelectionChecksDisplays() {
    QFETCH(QStringList, displays);
    QFETCH(QByteArray, saved);
    QFETCH(QStringList, checked);
    // All displays share the same id and loopback address; only their names differ.
    for (const QString& name : displays) ws_->AddDisplay(name.toLatin1(), "00001234", "127.0.0.1");
    if (!saved.isEmpty()) ws_->Set("Global", "SelectedDisplays", saved);
    TForm1& form = ws_->Open();
    QCOMPARE(Checked(form), checked);
    // Editing is unlocked exactly when at least one display is checked, and only then does the
    // slot list hold its 31 entries.
    QCOMPARE(form.EditingEnabled(), !checked.isEmpty());
    QCOMPARE(Find<QComboBox>(form, "ComboBox2")->count(), checked.isEmpty() ? 0 : 31);
  }

  void closingSavesPositionAndSelection() {
    ws_->AddDisplay("Hall", "00001234", "127.0.0.1");
    ws_->AddDisplay("Lobby", "00001235", "127.0.0.1");
    ws_->Set("Global", "SelectedDisplays", "[Hall]");
    TForm1& form = ws_->Open();
    form.move(200, 120);
    auto* selector = Find<CheckComboBox>(form, "ComboBox1");
    // Toggle(0) unchecks Hall and Toggle(1) checks Lobby, so the selection written on close must
    // be [Lobby].
    selector->Toggle(0);
    selector->Toggle(1);
    ws_->Close();
    QCOMPARE(ws_->Read("Global", "Left"), QByteArray("200"));
    QCOMPARE(ws_->Read("Global", "Top"), QByteArray("120"));
    QCOMPARE(ws_->Read("Global", "SelectedDisplays"), QByteArray("[Lobby]"));
    // Reopening must restore both the stored position and the stored selection.
    TForm1& again = ws_->Open();
    QCOMPARE(again.pos(), QPoint(200, 120));
    QCOMPARE(Checked(again), QStringList{"Lobby"});
  }

  void selectorLocksAndListsTheFirstCheckedDisplay() {
    ws_->AddDisplay("Hall", "00001234", "010.000.000.005");
    ws_->AddDisplay("Lobby", "00001235", "");
    ws_->Set("Global", "SelectedDisplays", "[Lobby]");
    ws_->Set("Hall", "Message3", "THIRD");
    TForm1& form = ws_->Open();
    auto* selector = Find<CheckComboBox>(form, "ComboBox1");
    auto* slotList = Find<QComboBox>(form, "ComboBox2");
    QVERIFY(form.EditingEnabled());
    QVERIFY(form.StatusText(0).startsWith("Com"));
    // Unchecking the only checked display locks editing and empties the selector text to "[]".
    selector->Toggle(1);
    QVERIFY(!form.EditingEnabled());
    QCOMPARE(selector->SelectorText(), QByteArray("[]"));
    selector->Toggle(0);
    QVERIFY(form.EditingEnabled());
    QCOMPARE(slotList->count(), 31);
    // Slot entries read "<number> <text>": stored Message3 appears at index 2. An empty slot shows
    // its number with the Nomessage text.
    QCOMPARE(slotList->itemText(2), QString("3 THIRD"));
    QCOMPARE(slotList->itemText(0), "1 " + form.Language().Str("Main", "Nomessage"));
    QCOMPARE(slotList->currentIndex(), 0);
    QCOMPARE(form.StatusText(0), QString("IP: 10.0.0.5"));
    // Picking slot 3 loads it.
    slotList->setCurrentIndex(2);
    // setCurrentIndex emits only currentIndexChanged, while QComboBox::activated normally comes
    // from user interaction. It is emitted here so the window loads the slot as it would for a
    // user's pick.
    emit slotList->activated(2);
    QCOMPARE(form.CurrentMessage().Text, QByteArray("THIRD"));
    QVERIFY(Find<QPushButton>(form, "Button4")->isEnabled());
  }

  void languageFileLabelsTheWindowAndSwitches() {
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
    // Besides the caption, the priority list is refilled from the German file and keeps its 3
    // entries.
    QCOMPARE(priority->itemText(0), QString("Niedrig"));
    QCOMPARE(priority->count(), 3);
    QCOMPARE(form.StatusText(1), german.Str("Main", "verify1"));

    // A bare file name also resolves; after LoadConfiguration the open window shows English
    // without being reopened.
    ws_->Set("Global", "Language", "default.lng");
    form.LoadConfiguration();
    QCOMPARE(send->text(), QString("Send"));
    QCOMPARE(priority->itemText(0), QString("Low"));
    QCOMPARE(form.StatusText(1), QString("Verify on"));
    QCOMPARE(Find<QTableWidget>(form, "AdvStringGrid1")->item(0, 1)->text(),
             form.Language().Str("Main", "mode1"));
  }

  // Every caption of the window comes from the language file, and a language chosen in the
  // settings dialog relabels every one of them when the dialog closes.
  void everyCaptionFollowsTheLanguageFile() {
    ws_->AddDisplay("Hall", "00001234", "127.0.0.1");
    ws_->Set("Global", "SelectedDisplays", "[Hall]");
    for (const char* tag : {"1", "2"}) {
      // The QFile is destroyed at the end of each pass, which closes and flushes it before the
      // window reads the file.
      QFile file(ws_->Dir() + "/tagged" + tag + ".lng");
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(TaggedLanguage(tag));
    }
    ws_->Set("Global", "Language", (ws_->Dir() + "/tagged1.lng").toUtf8());
    TForm1& form = ws_->Open();
    // The settings dialog is replaced by a hook that ignores its page and only switches
    // Global/Language to the second tagged file.
    form.SetSettingsDialog(
        [this](int) { ws_->Set("Global", "Language", (ws_->Dir() + "/tagged2.lng").toUtf8()); });
    for (const QString tag : {"1", "2"}) {
      // On the second pass, N61 runs the hook, and the window must relabel everything when the
      // dialog returns.
      if (tag == "2") Find<QAction>(form, "N61")->trigger();
      for (const CaptionRow& row : CaptionRows) {
        QCOMPARE(Caption(form, row.control),
                 QString::fromLatin1(row.section) + "." + row.key + tag);
      }
      QCOMPARE(Find<QLabel>(form, "Label9")->text(),
               QString("Main.hour%1:Main.minute%1:Main.second%1").arg(tag));
      QCOMPARE(Items(Find<QComboBox>(form, "ComboBox4")),
               (QStringList{"Priority1" + tag, "Priority2" + tag, "Priority3" + tag}));
      QCOMPARE(Items(Find<QComboBox>(form, "ComboBox3")).size(), 6);
      QCOMPARE(Items(Find<QComboBox>(form, "ComboBox3")).last(), "Period6" + tag);
      QCOMPARE(Find<QTableWidget>(form, "AdvStringGrid1")->item(0, 1)->text(), "Main.mode1" + tag);
      QCOMPARE(form.StatusText(1), "Main.verify1" + tag);
      QCOMPARE(Find<QComboBox>(form, "ComboBox2")->itemText(0), "1 Main.Nomessage" + tag);
      auto* day = Find<QLineEdit>(form, "Edit3");
      day->setText("3");
      // Edit3Exit turns the digit 3 into the third day name, "D3" plus the tag.
      form.Edit3Exit();
      QCOMPARE(day->text(), "D3" + tag);
      // The window is as wide as its captions need, not as wide as the texts before them.
      QCoreApplication::processEvents();
      QCOMPARE(form.centralWidget()->width(), form.centralWidget()->sizeHint().width());
    }
  }

  // Under the machine's own fonts and with either shipped language, every caption of the window
  // has the room it needs: labels, buttons and check boxes are never narrower than their text,
  // the header's sections hold their titles and the grid's mode column its mode names.
  void captionsFitUnderTheMachinesFont_data() {
    QTest::addColumn<QString>("language");
    // Only the file name is given; the test prefixes BinDir.
    QTest::newRow("English") << "default.lng";
    QTest::newRow("German") << "deutsch.lng";
  }
  void captionsFitUnderTheMachinesFont() {
    QFETCH(QString, language);
    ws_->AddDisplay("Hall", "00001234", "127.0.0.1");
    ws_->Set("Global", "SelectedDisplays", "[Hall]");
    ws_->Set("Global", "Language", (BinDir + '/' + language).toUtf8());
    TForm1& form = ws_->Open();
    QCoreApplication::processEvents();
    // Checks that the requested file actually loaded, so the checks below really test that
    // language.
    QCOMPARE(form.Language().FilePath(), BinDir + '/' + language);
    for (QWidget* w : form.centralWidget()->findChildren<QWidget*>()) {
      // Hidden widgets and widgets without an object name are skipped; only named labels and
      // buttons count as captions.
      if (!w->isVisibleTo(&form)) continue;
      const bool caption = qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w);
      if (!caption || w->objectName().isEmpty()) continue;
      QVERIFY2(w->width() >= w->minimumSizeHint().width(),
               qPrintable(QStringLiteral("%1 is %2 wide, its text needs %3")
                              .arg(w->objectName())
                              .arg(w->width())
                              .arg(w->minimumSizeHint().width())));
    }
    auto* header = Find<QHeaderView>(form, "HeaderControl1");
    for (int s = 0; s < header->count(); ++s) {
      const QString title = header->model()->headerData(s, Qt::Horizontal).toString();
      // Each header section must be at least as wide as its title's advance in the header's own
      // font.
      QVERIFY2(header->sectionSize(s) >= header->fontMetrics().horizontalAdvance(title),
               qPrintable(QStringLiteral("header section %1: \"%2\"").arg(s).arg(title)));
    }
    auto* grid = Find<QTableWidget>(form, "AdvStringGrid1");
    for (const QByteArray& mode : form.Language().LineModeNames()) {
      const QString name = FromCodePage(mode);
      // The mode column must leave 8 pixels beyond each mode name after conversion from the code
      // page.
      QVERIFY2(grid->columnWidth(1) >= grid->fontMetrics().horizontalAdvance(name) + 8,
               qPrintable("mode column too narrow for " + name));
    }
  }

  // Locking takes the editor and every command that talks to displays; the program's own commands
  // stay. The clock of stored times runs while unlocked, unless the mail relay is configured.
  void lockCoversTheEditorAndTheDisplayCommands_data() {
    QTest::addColumn<bool>("mailConfigured");
    QTest::newRow("no mail relay") << false;
    QTest::newRow("mail relay") << true;
  }
  void lockCoversTheEditorAndTheDisplayCommands() {
    QFETCH(bool, mailConfigured);
    ws_->AddDisplay("Hall", "00001234", "127.0.0.1");
    // These four settings together configure the mail relay for this row.
    if (mailConfigured) {
      ws_->Set("Email", "Username", "u");
      ws_->Set("Global", "ProgramCode", "cd");
      ws_->Set("Email", "PopServer", "127.0.0.1");
      ws_->Set("Email", "MailCheckInterval", "600");
    }
    TForm1& form = ws_->Open();
    // Checks the whole lock state at once. The argument tells whether editing should be unlocked.
    auto expect = [&](bool on) {
      // N21 is hidden, and a hidden action never counts as enabled.
      for (const char* name : {"N31", "N111", "N311", "N312", "N41"}) {
        // Display commands follow the lock.
        QVERIFY2(Find<QAction>(form, name)->isEnabled() == on, name);
      }
      // The program's own commands stay enabled whether or not editing is locked.
      for (const char* name : {"N11", "N61", "N71", "N12"}) {
        QVERIFY2(Find<QAction>(form, name)->isEnabled(), name);
      }
      for (const char* name : {"GroupBox2", "ComboBox2", "Button5"}) {
        QVERIFY2(Find<QWidget>(form, name)->isEnabled() == on, name);
      }
      QVERIFY(!Find<QPushButton>(form, "Button4")->isEnabled());  // no text yet
      // Timer2 runs only while unlocked and only when no mail relay is configured.
      QCOMPARE(Find<QTimer>(form, "Timer2")->isActive(), on && !mailConfigured);
      // The selector itself is never locked; otherwise no display could be checked to unlock the
      // window.
      QVERIFY(Find<QWidget>(form, "ComboBox1")->isEnabled());
    };
    expect(false);
    Find<CheckComboBox>(form, "ComboBox1")->Toggle(0);
    expect(true);
    Find<CheckComboBox>(form, "ComboBox1")->Toggle(0);
    expect(false);
  }

  // The settings commands open their pages, and whatever the dialog did (or left undone) the
  // display selector is built again from ddata.ini.
  void settings_commands_open_their_pages_and_reload_data() {
    // Each row gives the command, the pages the dialog hook must receive in order (-1 for adding a
    // display), and the saved selection at the first call.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<QByteArray>("savedBefore");  // Global/SelectedDisplays as the dialog sees it
    // Adding a display does not save the unsaved Lobby check first, and afterwards the selector
    // falls back to [Gate].
    QTest::newRow("add a display") << "N11" << QList<int>{-1} << QByteArray("[Gate]");
    QTest::newRow("checked displays") << "N111" << QList<int>{2, 4} << QByteArray("[Gate,Lobby]");
    QTest::newRow("hidden twin") << "N21" << QList<int>{2, 4} << QByteArray("[Gate,Lobby]");
    QTest::newRow("program settings") << "N61" << QList<int>{0} << QByteArray("[Gate,Lobby]");
  }
  void settings_commands_open_their_pages_and_reload() {
    QFETCH(QString, command);
    QFETCH(QList<int>, pages);
    QFETCH(QByteArray, savedBefore);
    // Three displays are given with no address; only Gate is saved as checked.
    for (const char* name : {"Gate", "Hall", "Lobby"}) ws_->AddDisplay(name, "00001234", "");
    ws_->Set("Global", "SelectedDisplays", "[Gate]");
    TForm1& form = ws_->Open();
    auto* selector = Find<CheckComboBox>(form, "ComboBox1");
    selector->Toggle(2);  // Lobby, not yet saved
    QList<int> opened;
    QList<QByteArray> seen;
    // The hook records every page opened and the selection stored at that moment. Only on its
    // first call does it add Yard, as if the dialog had created a display.
    form.SetSettingsDialog([&](int page) {
      opened << page;
      seen << ws_->Read("Global", "SelectedDisplays");
      if (opened.size() == 1) ws_->AddDisplay("Yard", "00005678", "127.0.0.1");
    });
    Find<QAction>(form, command.toLatin1().constData())->trigger();
    QCOMPARE(opened, pages);
    QCOMPARE(seen.first(), savedBefore);
    // The selector is rebuilt from the file after the dialog: Yard is appended as entry 3, and the
    // selection matches what was saved.
    QCOMPARE(selector->EntryCount(), 4);
    QCOMPARE(selector->EntryName(3), QByteArray("Yard"));
    QCOMPARE(selector->SelectorText(), savedBefore);
    QVERIFY(form.EditingEnabled());
    QCOMPARE(Find<QComboBox>(form, "ComboBox2")->count(), 31);
  }

  void broken_stored_slot_is_reported_and_the_window_goes_on() {
    ws_->AddDisplay("Hall", "00001234", "127.0.0.1");
    ws_->Set("Global", "SelectedDisplays", "[Hall]");
    ws_->Set("Hall", "Message1", "BROKEN");
    // Slot 1 has a malformed period, which must be reported once at start-up without stopping the
    // window.
    ws_->Set("Hall", "Period1", "x::00:30");
    ws_->Set("Hall", "Message2", "FINE");
    TForm1& form = ws_->Open();
    QCOMPARE(ws_->boxes.size(), 1);
    auto* slotList = Find<QComboBox>(form, "ComboBox2");
    slotList->setCurrentIndex(1);
    // Loading the intact slot 2 works and adds no further report.
    emit slotList->activated(1);
    QCOMPARE(form.CurrentMessage().Text, QByteArray("FINE"));
    QCOMPARE(ws_->boxes.size(), 1);
  }

 private:
  // Owned per test case; it is created in init and released in cleanup.
  std::unique_ptr<UiWorkspace> ws_;
};

// QTEST_MAIN supplies main, creating the application object and running every private slot. The
// moc include is needed because Q_OBJECT is declared in this .cpp file.
QTEST_MAIN(StartupTest)
#include "test_ui_startup.moc"
