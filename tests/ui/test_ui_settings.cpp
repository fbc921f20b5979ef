// The settings dialog: start modes, the backup and Cancel, the navigation step's write-backs, the
// program pages' rules and the registry pages, opened on its own and from the main window's menu.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include "config/config_store.h"
#include "history/history_store.h"
#include "lang/language_table.h"
#include "support_ui.h"
#include "ui/check_combo_box.h"
#include "ui/settings_dialog.h"

using namespace pannotar;
using namespace pannotar::testing;

namespace {

// A file that cannot be opened yields an empty array, so it compares equal to an empty file.
QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Matches exact text anywhere in the tree. The occurrence index picks among duplicate captions and
// yields nullptr when there are not that many matches.
QTreeWidgetItem* Node(TSettingsDlg& dialog, const QString& text, int occurrence = 0) {
  const QList<QTreeWidgetItem*> found =
      Find<QTreeWidget>(dialog, "TreeView1")
          ->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
  return occurrence < found.size() ? found[occurrence] : nullptr;
}

// The daylight node of display `name`.
QTreeWidgetItem* DaylightNode(TSettingsDlg& dialog, const QString& name) {
  // The daylight page is taken to be the last child of each display node. A missing display name
  // yields nullptr here.
  QTreeWidgetItem* display = Node(dialog, name);
  return display ? display->child(display->childCount() - 1) : nullptr;
}

// Changing the tree's current item is what drives the dialog's page switch and its write-back of
// the page being left.
void Select(TSettingsDlg& dialog, QTreeWidgetItem* node) {
  QVERIFY(node);
  Find<QTreeWidget>(dialog, "TreeView1")->setCurrentItem(node);
}

// When nothing is selected, this returns an empty string. The one-display start-mode row expects
// exactly that.
QString CurrentNodeText(TSettingsDlg& dialog) {
  const QList<QTreeWidgetItem*> selected = Find<QTreeWidget>(dialog, "TreeView1")->selectedItems();
  return selected.isEmpty() ? QString() : selected.first()->text(0);
}

// Page indices used below are 1 for the advanced page and 5 for a display's daylight page.
int CurrentPage(TSettingsDlg& dialog) {
  return Find<QStackedWidget>(dialog, "PageControl1")->currentIndex();
}

// The current year's last two digits, zero-padded, so a year ending in 7 gives "07". A date stored
// with a fixed year is shown with this year instead.
const QString Yy =
    QStringLiteral("%1").arg(QDate::currentDate().year() % 100, 2, 10, QLatin1Char('0'));

// Types into a date field as an operator does who stops half-way: the day cleared, one digit of
// it typed.
void HalfTypeDay(QLineEdit* date) {
  // Positions 0 to 2 hold the day of a date such as "25.03.xx". Deleting them leaves the mask's
  // blanks. Typing one digit then leaves "5_" in the day, a date that is not whole.
  date->setFocus();
  date->setSelection(0, 2);
  QTest::keyClick(date, Qt::Key_Delete);
  QTest::keyClicks(date, "5");
  QCOMPARE(date->displayText().left(5), QString("5_.03"));
}

}  // namespace

class SettingsDialogTest : public QObject {
  Q_OBJECT

 private slots:
  // Two displays, Hall and Lobby, are registered. The store works on the same ini file the
  // workspace writes, and the English language file is loaded. The collected message-box texts are
  // cleared so each test sees only its own.
  void init() {
    ws_ = std::make_unique<UiWorkspace>();
    ws_->AddDisplay("Hall", "0000AAAA", "127.0.0.1");
    ws_->AddDisplay("Lobby", "0000BBBB", "127.0.0.2");
    store_ = std::make_unique<ConfigStore>(ws_->IniPath());
    QVERIFY(language_.LoadFile(QStringLiteral(PANNOTAR_BIN_DIR) + "/default.lng"));
    boxes_.clear();
  }
  // The dialog is destroyed first because its context points at store_ and language_.
  void cleanup() {
    dialog_.reset();
    store_.reset();
    ws_.reset();
  }

  // --- Layout ---

  // Every page, in English and in German, gives its captions the room their text needs: labels,
  // buttons, check boxes and radio buttons are never narrower than their text.
  void captionsFitOnEveryPage_data() {
    QTest::addColumn<QString>("language");
    QTest::newRow("English") << "default.lng";
    QTest::newRow("German") << "deutsch.lng";
  }
  // Each page is made current and its layout is let settle before widths are measured.
  // Word-wrapped labels are skipped, since their width need not match a one-line size hint.
  void captionsFitOnEveryPage() {
    QFETCH(QString, language);
    QVERIFY(language_.LoadFile(QStringLiteral(PANNOTAR_BIN_DIR) + '/' + language));
    TSettingsDlg& dialog = Open(0);
    auto* pages = Find<QStackedWidget>(dialog, "PageControl1");
    for (int i = 0; i < pages->count(); ++i) {
      pages->setCurrentIndex(i);
      QCoreApplication::processEvents();
      QWidget* page = pages->widget(i);
      for (QWidget* w : page->findChildren<QWidget*>()) {
        // Widgets that the page hides in its present mode are not measured.
        if (!w->isVisibleTo(page)) continue;
        const auto* label = qobject_cast<QLabel*>(w);
        const auto* button = qobject_cast<QAbstractButton*>(w);
        if ((!label && !button) || (label && label->wordWrap())) continue;
        QVERIFY2(w->width() >= w->minimumSizeHint().width(),
                 qPrintable(QStringLiteral("page %1, %2 \"%3\": %4 wide, needs %5")
                                .arg(page->objectName(), w->objectName(),
                                     label ? label->text() : button->text())
                                .arg(w->width())
                                .arg(w->minimumSizeHint().width())));
      }
    }
  }

  // Tab goes from the tree through the page's fields in their order to OK and Cancel, and round
  // to the tree again.
  void tabReachesEveryFieldInOrder() {
    // Tab is pressed up to 20 times, stopping when the focus comes back round to the tree. Only
    // the expected names are kept from the visited ones. Other focusable widgets may therefore sit
    // between them, but these six must come in this order.
    TSettingsDlg& dialog = Open(0);
    Find<QTreeWidget>(dialog, "TreeView1")->setFocus();
    QCoreApplication::processEvents();
    QStringList visited;
    for (int i = 0; i < 20; ++i) {
      QWidget* focus = QApplication::focusWidget();
      QVERIFY(focus);
      QString name = focus->objectName();
      // A spin box's focus sits in its line edit.
      if (name.isEmpty() && focus->parentWidget()) name = focus->parentWidget()->objectName();
      // Reaching the tree again after the first step means the round is complete.
      if (i > 0 && name == "TreeView1") break;
      visited << name;
      QTest::keyClick(focus, Qt::Key_Tab);
    }
    const QStringList expected = {"TreeView1",    "Edit1", "SpeedButton1",
                                  "AdvSpinEdit1", "OKBtn", "CancelBtn"};
    QStringList seen;
    for (const QString& name : visited) {
      if (expected.contains(name)) seen << name;
    }
    QCOMPARE(seen, expected);
  }

  // --- Start modes ---

  void startModes_data() {
    // The start mode is 0 for the program settings, 2 for the first display and 3 for the second.
    // With only one display, mode 3 selects no node at all, so the expected node text is empty and
    // the page is not checked.
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("oneDisplay");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("page");
    QTest::newRow("program settings") << 0 << false << "Program settings"
                                      << "TabSheet1";
    QTest::newRow("second display") << 3 << false << "Lobby"
                                    << "DisplayPage2";
    QTest::newRow("second of one display") << 3 << true << ""
                                           << "";
    QTest::newRow("first display") << 2 << false << "Hall"
                                   << "DisplayPage1";
  }
  void startModes() {
    QFETCH(int, mode);
    QFETCH(bool, oneDisplay);
    QFETCH(QString, node);
    QFETCH(QString, page);
    // The workspace's ini file is replaced with one that lists Hall alone.
    if (oneDisplay) {
      ws_->WriteIni(
          "[Global]\nNofDisplays=1\n[Displays]\nDisplay1=Hall\n[Hall]\nserial=0000AAAA\n");
    }
    // The list is read before opening, to show that opening saves it unchanged.
    const QByteArray displaysBefore = ws_->Read("Displays", "Display2");
    TSettingsDlg& dialog = Open(mode);
    QCOMPARE(CurrentNodeText(dialog), node);
    if (!page.isEmpty()) {
      QCOMPARE(Find<QStackedWidget>(dialog, "PageControl1")->currentWidget()->objectName(), page);
    }
    // The list was saved as it was, and the backup holds the file as it was opened.
    QCOMPARE(ws_->Read("Displays", "Display2"), displaysBefore);
    QVERIFY(QFile::exists(store_->BackupPath()));
  }

  // Mode -1 adds a display on opening and saves it straight away. It becomes Display3, NofDisplays
  // rises to 3, and its serial is 00000000 with an IP key present. The dialog shows it on the
  // third display page.
  void addDisplayStartModeSavesTheNewDisplay() {
    TSettingsDlg& dialog = Open(-1);
    QCOMPARE(CurrentNodeText(dialog), QString("New display 1"));
    QCOMPARE(ws_->Read("Displays", "Display3"), QByteArray("New display 1"));
    QCOMPARE(ws_->Read("Global", "NofDisplays"), QByteArray("3"));
    QCOMPARE(ws_->Read("New display 1", "serial"), QByteArray("00000000"));
    QVERIFY(ws_->Has("New display 1", "IP"));
    QCOMPARE(Find<QStackedWidget>(dialog, "PageControl1")->currentWidget()->objectName(),
             QString("DisplayPage3"));
    // Adding again while the new display keeps serial 00000000 renames it instead.
    QTest::mouseClick(Find<QPushButton>(dialog, "Button2"), Qt::LeftButton);
    // The page count stays at 3; only the name of Display3 changes, to "New display 2".
    QCOMPARE(dialog.DisplayPageCount(), 3);
    QCOMPARE(ws_->Read("Displays", "Display3"), QByteArray("New display 2"));
  }

  // --- Backup and Cancel ---

  void cancelRestoresTheFile_data() {
    // The ways out are 0 for the Cancel button, 1 for Escape and 2 for closing the window.
    QTest::addColumn<int>("how");
    QTest::newRow("Cancel button") << 0;
    QTest::newRow("Escape") << 1;
    QTest::newRow("close box") << 2;
  }
  // The file's bytes are taken before the dialog opens. A brightness change on Lobby's daylight
  // page is written as soon as the node is left. Each way out must then reject the dialog and put
  // the file back byte for byte.
  void cancelRestoresTheFile() {
    QFETCH(int, how);
    const QByteArray before = FileBytes(ws_->IniPath());
    TSettingsDlg& dialog = Open(3);
    Select(dialog, DaylightNode(dialog, "Lobby"));
    QCOMPARE(CurrentPage(dialog), 5);
    Find<QSpinBox>(dialog, "AdvSpinEdit4")->setValue(1);
    Select(dialog, Node(dialog, "Program settings"));
    // Leaving the daylight node writes the display's settings at once.
    QCOMPARE(ws_->Read("Lobby", "Bright"), QByteArray("1"));
    QVERIFY(FileBytes(ws_->IniPath()) != before);
    if (how == 0) QTest::mouseClick(Find<QPushButton>(dialog, "CancelBtn"), Qt::LeftButton);
    if (how == 1) QTest::keyClick(&dialog, Qt::Key_Escape);
    if (how == 2) dialog.close();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(FileBytes(ws_->IniPath()), before);
  }

  // The brightness is changed, and OK is pressed while Hall's daylight node is still selected.
  void okKeepsWhatWasWritten() {
    TSettingsDlg& dialog = Open(2);
    Select(dialog, DaylightNode(dialog, "Hall"));
    Find<QSpinBox>(dialog, "AdvSpinEdit4")->setValue(2);
    QTest::mouseClick(Find<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // OK runs the navigation step for the daylight node that is still selected.
    QCOMPARE(ws_->Read("Hall", "Bright"), QByteArray("2"));
  }

  // Selecting a display node itself, not its daylight child, loads the stored brightness of 2.
  // Leaving that node writes nothing back: Bright keeps 2 although the field now shows 1, and no
  // Date1 key appears.
  void selectingADisplayNodeLoadsWithoutWritingBack() {
    ws_->Set("Hall", "Bright", "2");
    TSettingsDlg& dialog = Open(0);
    Select(dialog, Node(dialog, "Hall"));
    QCOMPARE(Find<QSpinBox>(dialog, "AdvSpinEdit4")->value(), 2);
    Find<QSpinBox>(dialog, "AdvSpinEdit4")->setValue(1);
    Select(dialog, Node(dialog, "Program settings"));
    QCOMPARE(ws_->Read("Hall", "Bright"), QByteArray("2"));
    QVERIFY(!ws_->Has("Hall", "Date1"));
  }

  // --- Display settings pages ---

  void displayWithoutSettingsShowsTheDefaults() {
    // Lobby has no display keys, so every field shows its default. Leaving the daylight node then
    // writes the whole page, defaults included.
    TSettingsDlg& dialog = Open(0);
    Select(dialog, DaylightNode(dialog, "Lobby"));
    QCOMPARE(Find<QSpinBox>(dialog, "AdvSpinEdit4")->value(), 3);
    QCOMPARE(Find<QComboBox>(dialog, "ComboBox2")->currentIndex(), 0);
    QCOMPARE(Find<QSpinBox>(dialog, "AdvSpinEdit9")->value(), 1);
    QCOMPARE(Find<QSpinBox>(dialog, "AdvSpinEdit10")->value(), 0);
    QCOMPARE(Find<QSpinBox>(dialog, "AdvSpinEdit5")->value(), 2);
    QVERIFY(Find<QRadioButton>(dialog, "RadioButton1")->isChecked());
    QVERIFY(Find<QRadioButton>(dialog, "RadioButton11")->isChecked());
    QCOMPARE(Find<QComboBox>(dialog, "ComboBox4")->currentIndex(), 6);
    QCOMPARE(Find<QLineEdit>(dialog, "MaskEdit1")->text(), QString("25.03.xx"));
    QCOMPARE(Find<QLineEdit>(dialog, "MaskEdit3")->text(), QString("25.10.xx"));
    QCOMPARE(Find<QTimeEdit>(dialog, "Time1")->time(), QTime(2, 0));
    QCOMPARE(Find<QTimeEdit>(dialog, "Time2")->time(), QTime(3, 0));
    QVERIFY(Find<QRadioButton>(dialog, "RadioButton10")->isChecked());
    QCOMPARE(Find<QSpinBox>(dialog, "SpinEdit7")->value(), 15);
    QCOMPARE(Find<QSpinBox>(dialog, "SpinEdit11")->value(), 0);
    QCOMPARE(Find<QLineEdit>(dialog, "Edit6")->text(), QString());
    QCOMPARE(Find<QLabel>(dialog, "Label62")->text(), QString());
    // Leaving the node writes every key even though nothing changed.
    Select(dialog, Node(dialog, "Displays"));
    QCOMPARE(ws_->Read("Lobby", "Date1"), QByteArray("25.03.xx"));
    QCOMPARE(ws_->Read("Lobby", "SWTime2"), QByteArray("03:00:00"));
    QCOMPARE(ws_->Read("Lobby", "Stratum"), QByteArray("15"));
    QCOMPARE(ws_->Read("Lobby", "DHCP"), QByteArray("0"));
  }

  // A Date1 with a real year selects the second radio button and hides ComboBox4. The date is
  // shown with this year's digits in place of the stored 24, and leaving writes it back that way.
  void nextYearModeTakesThisYear() {
    ws_->Set("Hall", "Date1", "30.03.24");
    TSettingsDlg& dialog = Open(0);
    Select(dialog, DaylightNode(dialog, "Hall"));
    QVERIFY(Find<QRadioButton>(dialog, "RadioButton2")->isChecked());
    QVERIFY(Find<QComboBox>(dialog, "ComboBox4")->isHidden());
    QCOMPARE(Find<QLineEdit>(dialog, "MaskEdit1")->text(), "30.03." + Yy);
    Select(dialog, Node(dialog, "Displays"));
    QCOMPARE(ws_->Read("Hall", "Date1"), ("30.03." + Yy).toLatin1());
    // Back to every year: "xx" in the year positions, and so in the file.
    Select(dialog, DaylightNode(dialog, "Hall"));
    Find<QRadioButton>(dialog, "RadioButton1")->click();
    QCOMPARE(Find<QLineEdit>(dialog, "MaskEdit1")->text(), QString("30.03.xx"));
    QVERIFY(!Find<QComboBox>(dialog, "ComboBox4")->isHidden());
    Select(dialog, Node(dialog, "Displays"));
    QCOMPARE(ws_->Read("Hall", "Date1"), QByteArray("30.03.xx"));
  }

  // An incomplete or impossible date is never written, whichever way the page would be saved:
  // the operator stays on the field, with what was typed, and is told why.
  void unfinishedDateIsNeverStored_data() {
    // This builds eight rows: two kinds of bad date, each with four ways of leaving the page,
    // namely a tree click, OK, Enter and Send Settings.
    QTest::addColumn<bool>("halfTyped");  // else 31.04, a date that does not exist
    QTest::addColumn<int>("how");
    const char* ways[] = {"tree", "OK", "Enter", "Send Settings"};
    for (int how = 0; how < 4; ++how) {
      QTest::addRow("half-typed, %s", ways[how]) << true << how;
      QTest::addRow("31 April, %s", ways[how]) << false << how;
    }
  }
  // Brightness is changed first so that the test can show the whole page is refused, not the date
  // alone. Bright stays absent until the date is whole, and then one navigation stores both keys.
  void unfinishedDateIsNeverStored() {
    QFETCH(bool, halfTyped);
    QFETCH(int, how);
    ws_->Set("Hall", "Date1", "25.03.xx");
    TSettingsDlg& dialog = Open(0);
    QTreeWidgetItem* daylight = DaylightNode(dialog, "Hall");
    Select(dialog, daylight);
    Find<QSpinBox>(dialog, "AdvSpinEdit4")->setValue(1);
    auto* date = Find<QLineEdit>(dialog, "MaskEdit1");
    if (halfTyped) {
      HalfTypeDay(date);
    } else {
      date->setFocus();
      // With the cursor at 0, the typed digits overwrite the day and month in the mask, so "3104"
      // gives 31.04.xx.
      date->setCursorPosition(0);
      QTest::keyClicks(date, "3104");
    }
    // The displayed text is kept, so that the field can be shown to hold what was typed after the
    // refusal.
    const QString typed = date->displayText();
    auto* tree = Find<QTreeWidget>(dialog, "TreeView1");
    if (how == 0) {
      // A real mouse click at the node's rectangle is sent, not setCurrentItem, so the tree goes
      // through its own click handling.
      QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                        tree->visualItemRect(Node(dialog, "Program settings")).center());
    }
    if (how == 1) QTest::mouseClick(Find<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    if (how == 2) QTest::keyClick(date, Qt::Key_Return);
    if (how == 3) QTest::mouseClick(Find<QPushButton>(dialog, "Button3"), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QCOMPARE(ws_->Read("Hall", "Date1"), QByteArray("25.03.xx"));
    QVERIFY(!ws_->Has("Hall", "Bright"));
    // The focus is handed back through the event loop, so it is polled rather than checked once.
    QTRY_VERIFY(date->hasFocus());
    QCOMPARE(tree->currentItem(), daylight);
    QTRY_COMPARE(tree->selectedItems(), QList<QTreeWidgetItem*>{daylight});
    QCOMPARE(CurrentPage(dialog), 5);
    QCOMPARE(date->displayText(), typed);
    QCOMPARE(date->selectionStart(), 0);
    QCOMPARE(boxes_, QStringList{language_.Str("Messages", "baddate")});
    // Once the date is whole, the same way out stores it.
    date->setCursorPosition(0);
    QTest::keyClicks(date, "3003");
    Select(dialog, Node(dialog, "Displays"));
    QCOMPARE(ws_->Read("Hall", "Date1"), QByteArray("30.03.xx"));
    QCOMPARE(ws_->Read("Hall", "Bright"), QByteArray("1"));
  }

  // The error box's advice is Escape: it takes back the refused field alone, to what the page
  // showed, and every other change stays. Only a second Escape closes the dialog as Cancel.
  void escapeRevertsTheRefusedFieldOnly() {
    TSettingsDlg& dialog = Open(0);
    Select(dialog, DaylightNode(dialog, "Hall"));
    Find<QSpinBox>(dialog, "AdvSpinEdit4")->setValue(1);
    auto* date = Find<QLineEdit>(dialog, "MaskEdit1");
    HalfTypeDay(date);
    // Moving the focus to Time1 runs the date check. The focus comes back to the date, and one
    // message box is raised.
    Find<QTimeEdit>(dialog, "Time1")->setFocus();
    QTRY_VERIFY(date->hasFocus());
    QCOMPARE(boxes_.size(), 1);
    // Escape in the refused field restores its text as the page showed it. The brightness change
    // stays, and no second box appears.
    QTest::keyClick(date, Qt::Key_Escape);
    QVERIFY(dialog.isVisible());
    QCOMPARE(date->displayText(), QString("25.03.xx"));
    QCOMPARE(Find<QSpinBox>(dialog, "AdvSpinEdit4")->value(), 1);
    QCOMPARE(boxes_, QStringList{language_.Str("Messages", "baddate")});
    Select(dialog, Node(dialog, "Displays"));
    QCOMPARE(ws_->Read("Hall", "Bright"), QByteArray("1"));
    QCOMPARE(ws_->Read("Hall", "Date1"), QByteArray("25.03.xx"));

    // With the date whole again, Escape in the field is no longer taken by the refusal. It cancels
    // the dialog, and the file is put back, so the Bright key written a moment ago is gone.
    Select(dialog, DaylightNode(dialog, "Hall"));
    date->setFocus();
    QTest::keyClick(date, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!ws_->Has("Hall", "Bright"));
  }

  // Turning DHCP on disables Edit6 to Edit8 but leaves Edit9 enabled. The stored DIP survives the
  // write-back next to DHCP=1.
  void dhcpDisablesTheAddressesButKeepsThem() {
    ws_->Set("Hall", "DIP", "10.0.0.7");
    TSettingsDlg& dialog = Open(0);
    Select(dialog, DaylightNode(dialog, "Hall"));
    Find<QRadioButton>(dialog, "RadioButton4")->click();
    for (const char* name : {"Edit6", "Edit7", "Edit8"}) {
      QVERIFY(!Find<QLineEdit>(dialog, name)->isEnabled());
    }
    QVERIFY(Find<QLineEdit>(dialog, "Edit9")->isEnabled());
    Select(dialog, Node(dialog, "Displays"));
    QCOMPARE(ws_->Read("Hall", "DHCP"), QByteArray("1"));
    QCOMPARE(ws_->Read("Hall", "DIP"), QByteArray("10.0.0.7"));
  }

  // --- Program pages ---

  void accessCodeShowsTheCommunicationGroup() {
    // The communication group stays hidden while the code is incomplete and appears only with its
    // final letter.
    TSettingsDlg& dialog = Open(0);
    auto* group = Find<QGroupBox>(dialog, "GroupBox2");
    auto* code = Find<QLineEdit>(dialog, "Edit2");
    QTest::keyClicks(code, "Morvan");
    QVERIFY(group->isHidden());
    QTest::keyClicks(code, "e");
    QVERIFY(!group->isHidden());
    // A display's daylight node leaves it; a page of the first five hides it and forgets the code.
    Select(dialog, DaylightNode(dialog, "Hall"));
    QVERIFY(!group->isHidden());
    Select(dialog, Node(dialog, "Program settings"));
    QVERIFY(group->isHidden());
    QCOMPARE(code->text(), QString());
  }

  // Unticking the wait box zeroes and disables the retry count. OK then stores Repeat=0.
  void untickingWaitStoresNoRetries() {
    TSettingsDlg& dialog = Open(0);
    auto* wait = Find<QCheckBox>(dialog, "CheckBox1");
    QVERIFY(wait->isChecked());
    wait->click();
    QCOMPARE(Find<QSpinBox>(dialog, "AdvSpinEdit2")->value(), 0);
    QVERIFY(!Find<QSpinBox>(dialog, "AdvSpinEdit2")->isEnabled());
    QTest::mouseClick(Find<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    QCOMPARE(ws_->Read("Global", "Repeat"), QByteArray("0"));
  }

  // A stored Repeat of 0 loads the wait box unticked, with the retry count at 0.
  void storedNoWaitLoadsUnticked() {
    ws_->Set("Global", "Repeat", "0");
    TSettingsDlg& dialog = Open(0);
    QVERIFY(!Find<QCheckBox>(dialog, "CheckBox1")->isChecked());
    QCOMPARE(Find<QSpinBox>(dialog, "AdvSpinEdit2")->value(), 0);
  }

  void okWritesTheMailPages() {
    ws_->Set("Email", "Username", "bob");
    TSettingsDlg& dialog = Open(0);
    // DisplayAllMessages is absent: "all messages", and the match field is off.
    QVERIFY(Find<QRadioButton>(dialog, "RadioButton3")->isChecked());
    QVERIFY(!Find<QLineEdit>(dialog, "MatchEdit")->isEnabled());
    QCOMPARE(Find<QLineEdit>(dialog, "MatchEdit")->text(), QString("+d"));
    // DisplayMode absent: the fixed display mode, its choices shown instead of the markers.
    QVERIFY(Find<QLineEdit>(dialog, "BeepEdit")->isHidden());
    QVERIFY(!Find<QCheckBox>(dialog, "CheckBox5")->isHidden());
    Find<QRadioButton>(dialog, "RadioButton6")->click();
    QVERIFY(!Find<QLineEdit>(dialog, "BeepEdit")->isHidden());
    QVERIFY(Find<QCheckBox>(dialog, "CheckBox5")->isHidden());
    // Counted repeats: the marker or the count, enabled.
    QVERIFY(!Find<QLineEdit>(dialog, "RepeatEdit")->isEnabled());
    Find<QRadioButton>(dialog, "RadioButton8")->click();
    QVERIFY(Find<QLineEdit>(dialog, "RepeatEdit")->isEnabled());
    QVERIFY(!Find<QLineEdit>(dialog, "RepeatEdit")->isHidden());
    QVERIFY(Find<QSpinBox>(dialog, "AdvSpinEdit6")->isHidden());
    // The password is not written as typed. The checks below expect ProgramCode to hold it
    // scrambled with the user name, and LoadProgramSettings to read it back in plain text.
    Find<QLineEdit>(dialog, "PasswordEdit")->setText("secret");
    // The security choice: an absent key is plain POP3 on 110; TLS brings its own port along,
    // and a port the operator typed stays when the choice changes again.
    auto* security = Find<QComboBox>(dialog, "SecurityCombo");
    auto* port = Find<QSpinBox>(dialog, "MailPortSpin");
    QCOMPARE(security->currentIndex(), 0);
    QCOMPARE(port->value(), 110);
    security->setCurrentIndex(1);
    QCOMPARE(port->value(), 995);
    port->setValue(1995);
    security->setCurrentIndex(2);
    QCOMPARE(port->value(), 1995);
    // The surrounding spaces are trimmed before the path is written.
    Find<QLineEdit>(dialog, "CAFileEdit")->setText(" /etc/company-ca.pem ");
    QTest::mouseClick(Find<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    QCOMPARE(ws_->Read("Email", "Security"), QByteArray("starttls"));
    QCOMPARE(ws_->Read("Email", "Port"), QByteArray("1995"));
    QCOMPARE(ws_->Read("Email", "CAFile"), QByteArray("/etc/company-ca.pem"));
    QCOMPARE(ws_->Read("Email", "DisplayAllMessages"), QByteArray("1"));
    QCOMPARE(ws_->Read("Email", "DisplayMode"), QByteArray("1"));
    QCOMPARE(ws_->Read("Email", "RepeatMode"), QByteArray("0"));
    QCOMPARE(ws_->Read("Email", "SubjectMatch"), QByteArray("+d"));
    QCOMPARE(ws_->Read("Global", "ProgramCode"), ScramblePassword("secret", "bob"));
    QCOMPARE(LoadProgramSettings(*store_).Password, QByteArray("secret"));
  }

  // An empty password still writes the ProgramCode key, with an empty value, so the old code does
  // not survive.
  void okWithAnEmptyPasswordWritesAnEmptyCode() {
    ws_->Set("Email", "Username", "bob");
    ws_->Set("Global", "ProgramCode", ScramblePassword("old", "bob"));
    TSettingsDlg& dialog = Open(0);
    QCOMPARE(Find<QLineEdit>(dialog, "PasswordEdit")->text(), QString("old"));
    Find<QLineEdit>(dialog, "PasswordEdit")->clear();
    QTest::mouseClick(Find<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    QVERIFY(ws_->Has("Global", "ProgramCode"));
    QCOMPARE(ws_->Read("Global", "ProgramCode"), QByteArray());
  }

  // The tree lists the advanced page from the start; Alt+A in the language field types nothing.
  void advancedNodeIsAlwaysShown() {
    TSettingsDlg& dialog = Open(0);
    QTreeWidgetItem* advanced = Node(dialog, "Advanced Settings");
    QVERIFY(advanced);
    QVERIFY(!advanced->isHidden());
    Select(dialog, advanced);
    // The advanced node leads to page index 1.
    QCOMPARE(CurrentPage(dialog), 1);
    QTest::keyClick(Find<QLineEdit>(dialog, "Edit1"), Qt::Key_A, Qt::AltModifier);
    QVERIFY(!advanced->isHidden());
    QCOMPARE(Find<QLineEdit>(dialog, "Edit1")->text(), QString());
  }

  // --- Registry pages ---

  void renameAndRemoveReachTheFile() {
    // The first display, Hall, is renamed to a name already in use. The dialog appends "_1", and
    // the tree's current node follows the new name. Navigating away writes the rename. Display1
    // holds the new name, Hall's keys such as Message1 move to the Lobby_1 section, and the Hall
    // section is gone.
    ws_->AddDisplay("Gate", "0000CCCC");
    ws_->Set("Hall", "Message1", "Hello");
    TSettingsDlg& dialog = Open(2);
    auto* name = Find<QLineEdit>(dialog, "DisplayName1");
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, "Lobby");
    // Leaving the field: Lobby is taken, so "_1" is appended.
    Find<QLineEdit>(dialog, "DisplaySerial1")->setFocus();
    QCOMPARE(name->text(), QString("Lobby_1"));
    QCOMPARE(Node(dialog, "Lobby_1"), Find<QTreeWidget>(dialog, "TreeView1")->currentItem());
    Select(dialog, Node(dialog, "Lobby"));
    QCOMPARE(ws_->Read("Displays", "Display1"), QByteArray("Lobby_1"));
    QCOMPARE(ws_->Read("Lobby_1", "Message1"), QByteArray("Hello"));
    QVERIFY(!store_->SectionExists("Hall"));

    // Remove the selected second display: Gate moves up.
    QVERIFY(!Find<QPushButton>(dialog, "Button1")->isHidden());
    // Removing the second entry shifts Gate from Display3 to Display2 and deletes the Display3 key
    // and the Lobby section. The selection falls back to Lobby_1.
    QTest::mouseClick(Find<QPushButton>(dialog, "Button1"), Qt::LeftButton);
    QCOMPARE(ws_->Read("Global", "NofDisplays"), QByteArray("2"));
    QCOMPARE(ws_->Read("Displays", "Display2"), QByteArray("Gate"));
    QVERIFY(!ws_->Has("Displays", "Display3"));
    QVERIFY(!store_->SectionExists("Lobby"));
    QCOMPARE(CurrentNodeText(dialog), QString("Lobby_1"));
  }

  // Every change the registry pages made is one history row of the window's once OK keeps it,
  // in the words the command line records; Cancel puts the file back and records nothing.
  void registryChangesAreRecordedOnOk_data() {
    // The same registry edits are finished with OK in one row and with Cancel in the other.
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
  }
  // The edits are: Hall renamed to Gate, Gate's serial changed, Lobby removed, and a display
  // added. Each history row must come from the window, be a registry change and name no slot. Both
  // lists are sorted, so the order of the rows does not matter.
  void registryChangesAreRecordedOnOk() {
    QFETCH(bool, ok);
    TSettingsDlg& dialog = Open(2);
    auto* name = Find<QLineEdit>(dialog, "DisplayName1");
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, "Gate");
    auto* serial = Find<QLineEdit>(dialog, "DisplaySerial1");
    serial->setFocus();
    serial->selectAll();
    QTest::keyClicks(serial, "0000ABCD");
    Select(dialog, Node(dialog, "Lobby"));
    QTest::mouseClick(Find<QPushButton>(dialog, "Button1"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>(dialog, "Button2"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>(dialog, ok ? "OKBtn" : "CancelBtn"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());

    HistoryStore history(ws_->Dir());
    const HistoryRows rows = history.Query();
    QVERIFY2(rows.Ok(), qPrintable(rows.Error.value_or(QString())));
    QStringList changes;
    for (const HistoryEntry& entry : rows.Entries) {
      QCOMPARE(entry.Actor, QString("window"));
      QCOMPARE(entry.Operation, QString("registry-change"));
      QCOMPARE(entry.Slot, std::nullopt);
      changes << TargetsText(entry);
    }
    changes.sort();
    QStringList expected;
    if (ok) {
      QCOMPARE(ws_->Read("Displays", "Display1"), QByteArray("Gate"));
      // The added display's name is read back from the file, where it has moved up to Display2
      // after Lobby's removal.
      const QString added = QString::fromLatin1(ws_->Read("Displays", "Display2"));
      QVERIFY(!added.isEmpty());
      expected = QStringList{"Gate: updated", "Hall: renamed to Gate", "Lobby: removed",
                             added + ": added"};
      expected.sort();
    }
    QCOMPARE(changes, expected);
  }

  // Enter in a name field accepts the whole dialog, and the rename is written with Hall's section
  // removed.
  void enterInANameFieldRenamesAndConfirms() {
    TSettingsDlg& dialog = Open(2);
    auto* name = Find<QLineEdit>(dialog, "DisplayName1");
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, "Gate");
    QTest::keyClick(name, Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(ws_->Read("Displays", "Display1"), QByteArray("Gate"));
    QVERIFY(!store_->SectionExists("Hall"));
  }

  // Typed keys other than hexadecimal digits are dropped, case kept, so "12g-zAb" leaves "12Ab".
  void serialFieldTakesOnlyHexadecimalDigits() {
    TSettingsDlg& dialog = Open(2);
    auto* serial = Find<QLineEdit>(dialog, "DisplaySerial1");
    serial->setFocus();
    serial->clear();
    QTest::keyClicks(serial, "12g-zAb");
    QCOMPARE(serial->text(), QString("12Ab"));
    // Leaving it with fewer than eight digits takes the focus back, the last wrong place marked.
    Find<QLineEdit>(dialog, "DisplayIP1")->setFocus();
    QTRY_VERIFY(serial->hasFocus());
    // Only four digits were given, so the cursor is placed after them at position 4.
    QCOMPARE(serial->cursorPosition(), 4);
    // A pasted text passes the keys but not the check on leaving; the text stays as it is.
    serial->setText("1234567G");
    Find<QLineEdit>(dialog, "DisplayIP1")->setFocus();
    QTRY_VERIFY(serial->hasFocus());
    QCOMPARE(serial->selectionStart(), 7);
    QCOMPARE(serial->selectedText(), QString("G"));
  }

  void addressFieldIsRewrittenOnLeaving_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("three parts") << "192.168.1"
                                 << "192.168.1.0";
    QTest::newRow("not a number") << "abc"
                                  << "0.0.0.0";
    QTest::newRow("high octets") << "192.168.200.10"
                                 << "192.168.200.10";
  }
  void addressFieldIsRewrittenOnLeaving() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    TSettingsDlg& dialog = Open(0);
    Select(dialog, DaylightNode(dialog, "Hall"));
    auto* ip = Find<QLineEdit>(dialog, "Edit9");
    ip->setFocus();
    QTest::keyClicks(ip, typed);
    Find<QLineEdit>(dialog, "Edit10")->setFocus();
    QCOMPARE(ip->text(), shown);
  }

  // The selection start marks the refused part: 0 for the day and 3 for the month after "dd.".
  // Each refused part is two characters long. A value of -1 means the date passes.
  void dateFieldRefusesDayAndMonth_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("selectionStart");
    QTest::newRow("day 32") << "3203" << 0;
    QTest::newRow("month 13") << "3113" << 3;
    QTest::newRow("31 April") << "3104" << 0;
    QTest::newRow("day 0") << "0003" << 0;
    QTest::newRow("30 April passes") << "3004" << -1;
  }
  void dateFieldRefusesDayAndMonth() {
    QFETCH(QString, typed);
    QFETCH(int, selectionStart);
    TSettingsDlg& dialog = Open(0);
    Select(dialog, DaylightNode(dialog, "Hall"));
    auto* date = Find<QLineEdit>(dialog, "MaskEdit1");
    date->setFocus();
    date->setCursorPosition(0);
    QTest::keyClicks(date, typed);
    auto* time = Find<QTimeEdit>(dialog, "Time1");
    time->setFocus();
    // A passing date leaves the focus on Time1. A short wait gives a wrong focus return the chance
    // to show.
    if (selectionStart < 0) {
      QTest::qWait(20);
      QVERIFY(time->hasFocus());
      return;
    }
    QTRY_VERIFY(date->hasFocus());
    QCOMPARE(date->selectionStart(), selectionStart);
    QCOMPARE(date->selectedText().size(), 2);
  }

  // A write the file refuses (here: another program holds the file's lock) stops OK with the
  // message; the dialog stays open and OK works once the file can be written again.
  void refusedWriteKeepsTheDialogOpen() {
    // Another open descriptor holds an exclusive flock on the store's lock file. With a lock
    // timeout of 100 ms, OK's write gives up quickly and raises one box, and Com stays unwritten.
    // After the lock is released, the same OK writes Com=4 and closes the dialog.
    TSettingsDlg& dialog = Open(0);
    const int fd =
        ::open(QFile::encodeName(store_->LockPath()).constData(), O_RDWR | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::flock(fd, LOCK_EX), 0);
    store_->SetLockTimeout(100);
    Find<QSpinBox>(dialog, "AdvSpinEdit1")->setValue(4);
    QTest::mouseClick(Find<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QCOMPARE(boxes_.size(), 1);
    QVERIFY2(boxes_.first().startsWith("Unable to write to "), qPrintable(boxes_.first()));
    QCOMPARE(ws_->Read("Global", "Com"), QByteArray());
    ::flock(fd, LOCK_UN);
    ::close(fd);
    QTest::mouseClick(Find<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
    QCOMPARE(ws_->Read("Global", "Com"), QByteArray("4"));
  }

  // Every caption comes from the language file: a file whose SettingsDialog texts name their own
  // keys shows each key on its control.
  void captionsFollowTheLanguageFile_data() {
    // Each row pairs a control's object name with the SettingsDialog key expected to give its
    // caption.
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("key");
    const std::pair<const char*, const char*> rows[] = {{"Label2", "progset"},
                                                        {"Label6", "advset"},
                                                        {"Label22", "EmailSet"},
                                                        {"Label40", "EmailMode"},
                                                        {"Label21", "displays"},
                                                        {"Label8", "netset"},
                                                        {"Label12", "disset"},
                                                        {"Label1", "Language"},
                                                        {"Label5", "port"},
                                                        {"CheckBox3", "request"},
                                                        {"Label23", "other"},
                                                        {"Label4", "RetryNo"},
                                                        {"CheckBox1", "wait"},
                                                        {"Label3", "ComSet"},
                                                        {"Label7", "tcpip"},
                                                        {"Label34", "Popsrv"},
                                                        {"Label35", "Username"},
                                                        {"Label36", "Password"},
                                                        {"Label38", "Interval"},
                                                        {"SecurityLabel", "Security"},
                                                        {"MailPortLabel", "MailPort"},
                                                        {"CAFileLabel", "CAFile"},
                                                        {"CheckBox4", "Sender"},
                                                        {"RadioButton9", "only"},
                                                        {"Label41", "insub"},
                                                        {"RadioButton3", "allmsg"},
                                                        {"RadioButton6", "rfs"},
                                                        {"RadioButton5", "aum"},
                                                        {"Label44", "scrolling"},
                                                        {"Label42", "beep"},
                                                        {"Label37", "repeat"},
                                                        {"Label43", "sound"},
                                                        {"RadioButton7", "ruc"},
                                                        {"RadioButton8", "rcs"},
                                                        {"StaticText1", "addlabel"},
                                                        {"Button2", "adddisp"},
                                                        {"Button4", "netsearch"},
                                                        {"Button1", "remdisp"},
                                                        {"OKBtn", "bok"},
                                                        {"CancelBtn", "bcancel"},
                                                        {"Label9", "bright"},
                                                        {"Label10", "Lang"},
                                                        {"Label26", "winoff"},
                                                        {"Label33", "sumoff"},
                                                        {"Label13", "swt2"},
                                                        {"Label14", "after"},
                                                        {"Label16", "at"},
                                                        {"RadioButton1", "opt1"},
                                                        {"RadioButton12", "opt2"},
                                                        {"Button3", "sendset"},
                                                        {"Button6", "brefresh"},
                                                        {"Label45", "ldhcp"},
                                                        {"Label49", "lip"},
                                                        {"Label_63", "lstratum"},
                                                        {"RadioButton4", "lenable"},
                                                        {"RadioButton10", "ldisable"},
                                                        {"Label55", "devicetype"},
                                                        {"Label61", "MAC"}};
    for (const auto& [control, key] : rows) {
      QTest::newRow(control) << QString(control) << QString(key);
    }
  }
  void captionsFollowTheLanguageFile() {
    QFETCH(QString, control);
    QFETCH(QString, key);
    // The shipped English file is copied with each SettingsDialog value replaced by "SD." and its
    // key, for example a line "bok=..." becomes "bok=SD.bok". Other sections are kept as they are,
    // and lines are rejoined with CRLF.
    QFile file(QStringLiteral(PANNOTAR_BIN_DIR) + "/default.lng");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray tagged;
    bool inSection = false;
    for (QByteArray line : file.readAll().split('\n')) {
      line = line.trimmed();
      // Every section header resets the flag, so only lines inside [SettingsDialog] are rewritten.
      // A line without '=' after its first character is kept unchanged.
      if (line.startsWith('[')) inSection = line == "[SettingsDialog]";
      const int equals = line.indexOf('=');
      if (inSection && equals > 0) line = line.left(equals) + "=SD." + line.left(equals);
      tagged += line + "\r\n";
    }
    language_ = LanguageTable::FromBytes(tagged);
    TSettingsDlg& dialog = Open(0);
    // The text property is read generically because the control may be a label or a button of any
    // kind. The comparison ignores case.
    QObject* widget = dialog.findChild<QObject*>(control);
    QVERIFY(widget);
    QCOMPARE(widget->property("text").toString().toLower(), ("SD." + key).toLower());
  }

  // --- Display health ---

  // The probe interval: the stored value shown (0 when the key is missing: the window does not
  // probe unless asked), written by OK only when changed, so that a service on the same folder
  // keeps its own default; Cancel writes nothing.
  void probeSecondsField_data() {
    // A typed value of -1 leaves the field untouched. An empty after-value means the key must be
    // absent. A missing key is shown as 0, and OK without a change leaves it missing. Cancel keeps
    // the stored 120 even after 5 was set.
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("shown");
    QTest::addColumn<int>("typed");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("missing, OK unchanged") << QByteArray() << 0 << -1 << true << QByteArray();
    QTest::newRow("missing, set") << QByteArray() << 0 << 30 << true << QByteArray("30");
    QTest::newRow("stored, changed") << QByteArray("120") << 120 << 5 << true << QByteArray("5");
    QTest::newRow("stored, turned off") << QByteArray("120") << 120 << 0 << true << QByteArray("0");
    QTest::newRow("stored, Cancel") << QByteArray("120") << 120 << 5 << false << QByteArray("120");
  }
  void probeSecondsField() {
    QFETCH(QByteArray, stored);
    QFETCH(int, shown);
    QFETCH(int, typed);
    QFETCH(bool, ok);
    QFETCH(QByteArray, after);
    if (!stored.isEmpty()) ws_->Set("Global", "ProbeSeconds", stored);
    TSettingsDlg& dialog = Open(0);
    auto* spin = Find<QSpinBox>(dialog, "ProbeSpin");
    QVERIFY(spin->isVisibleTo(Find<QWidget>(dialog, "TabSheet1")));
    QCOMPARE(spin->value(), shown);
    if (typed >= 0) spin->setValue(typed);
    QTest::mouseClick(Find<QPushButton>(dialog, ok ? "OKBtn" : "CancelBtn"), Qt::LeftButton);
    QCOMPARE(ws_->Has("Global", "ProbeSeconds"), !after.isEmpty());
    if (!after.isEmpty()) QCOMPARE(ws_->Read("Global", "ProbeSeconds"), after);
  }

  // --- From the main window ---

  void mainWindowCommandsOpenTheDialogAndReload() {
    // Both displays are selected in the main window first. N11 opens the dialog on a newly added
    // display, and after OK the selector lists three entries. N61 opens on the program settings:
    // the removal writes NofDisplays=2 at once, Cancel puts 3 back, and the selector still lists
    // three.
    ws_->Set("Global", "SelectedDisplays", "[Hall,Lobby]");
    TForm1& form = ws_->Open();
    int opened = 0;
    // Add a display through N11 and confirm; the selector lists it afterwards.
    RunModal(form, "N11", [&](TSettingsDlg& dialog) {
      ++opened;
      QCOMPARE(CurrentNodeText(dialog), QString("New display 1"));
      QTest::mouseClick(Find<QPushButton>(dialog, "OKBtn"), Qt::LeftButton);
    });
    QCOMPARE(opened, 1);
    auto* selector = Find<CheckComboBox>(form, "ComboBox1");
    QCOMPARE(selector->EntryCount(), 3);
    // N61 starts on the program settings; Cancel restores the file and the selector follows it.
    RunModal(form, "N61", [&](TSettingsDlg& dialog) {
      ++opened;
      QCOMPARE(CurrentNodeText(dialog), QString("Program settings"));
      Select(dialog, Node(dialog, "Hall"));
      QTest::mouseClick(Find<QPushButton>(dialog, "Button1"), Qt::LeftButton);
      QCOMPARE(ws_->Read("Global", "NofDisplays"), QByteArray("2"));
      QTest::mouseClick(Find<QPushButton>(dialog, "CancelBtn"), Qt::LeftButton);
    });
    QCOMPARE(opened, 2);
    QCOMPARE(ws_->Read("Global", "NofDisplays"), QByteArray("3"));
    QCOMPARE(selector->EntryCount(), 3);
  }

 private:
  // The dialog reaches the store, the language table and the reporter through its context. Message
  // boxes only append their text to boxes_. The dialog is kept in dialog_ so it outlives this call
  // until cleanup. The start mode is set before the dialog is shown, and the window is made active
  // so that focus events reach its fields.
  TSettingsDlg& Open(int mode) {
    SettingsDialogContext context;
    context.Config = store_.get();
    context.Language = &language_;
    context.Reporter = &reporter_;
    context.MessageBox = [this](IconKind, const QString& text) { boxes_ << text; };
    dialog_ = std::make_unique<TSettingsDlg>(std::move(context));
    dialog_->SetStartMode(mode);
    dialog_->show();
    QApplication::setActiveWindow(dialog_.get());
    return *dialog_;
  }

  // Triggers `action` of the main window and runs `steps` on the modal settings dialog it opens;
  // a dialog the steps leave open is cancelled so that the test goes on.
  void RunModal(TForm1& form, const char* action, const std::function<void(TSettingsDlg&)>& steps) {
    // The single shot is queued before the trigger. It runs inside the event loop of the modal
    // dialog that the action opens, and gives up if no modal dialog is active by then.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<TSettingsDlg*>(QApplication::activeModalWidget());
      if (!dialog) return;
      steps(*dialog);
      if (dialog->isVisible()) dialog->reject();
    });
    Find<QAction>(form, action)->trigger();
  }

  // The workspace owns the ini folder that store_ and the history read.
  std::unique_ptr<UiWorkspace> ws_;
  std::unique_ptr<ConfigStore> store_;
  LanguageTable language_;
  TransactionReporter reporter_;
  std::unique_ptr<TSettingsDlg> dialog_;
  // These are the texts the dialog would have shown in message boxes, in order.
  QStringList boxes_;
};

QTEST_MAIN(SettingsDialogTest)
#include "test_ui_settings.moc"
