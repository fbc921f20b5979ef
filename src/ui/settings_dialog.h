#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QDialog>
#include <QList>

#include "config/display_registry.h"
#include "config/program_settings.h"
#include "transactions/transaction_reporter.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace pannotar {

class BusyDialogController;
class HistoryStore;
class ConfigStore;
class DaylightPage;
class DisplayTransactions;
class LanguageTable;
class NetworkPage;
class NetworkTransactions;
struct ReportedDisplay;

// What the settings dialog works with besides its own widgets.
struct SettingsDialogContext {
  ConfigStore* Config = nullptr;
  const LanguageTable* Language = nullptr;
  // The display settings exchange ("Send Settings"/"Refresh Settings" of the daylight page) and
  // the reporter of the network exchanges; both belong to the main window.
  DisplayTransactions* Display = nullptr;
  TransactionReporter* Reporter = nullptr;
  // The busy dialog the reporter shows: its Cancel stops the network exchange under way.
  BusyDialogController* Busy = nullptr;
  // Where the network exchanges are recorded (the main window's history); none: not recorded.
  HistoryStore* History = nullptr;
  std::function<void(IconKind, const QString&)> MessageBox;
};

// The settings dialog: a tree on the left chooses the page on the right. Pages 0-3 edit the
// program-wide settings, page 4 organises the display registry, pages 5 and 6 hold the clock and
// network settings of one display, and every display has a page of its own with its name, serial
// and address. The display list and a display's settings are written while the dialog is open
// (whenever the operator moves on in the tree), so the whole file is backed up when the dialog is
// first shown and restored from the backup unless it is closed with OK.
class TSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  // Start modes: 0 program settings, -1 add a display, k >= 2 the display at position k - 2.
  explicit TSettingsDlg(SettingsDialogContext context, QWidget* parent = nullptr);
  ~TSettingsDlg() override;

  void SetStartMode(int mode) { startMode_ = mode; }
  // The first activation: the backup, the hidden display list, the start page. Later calls do
  // nothing. showEvent runs it.
  void FormActivate();

  void done(int result) override;

  // --- Events ---
  void TreeView1Change();
  void OKBtnClick();
  void CancelBtnClick();
  void ComboBox7Change();
  // Registry
  void Button2Click();  // Add new display
  void Button1Click();  // Remove display
  void Button4Click();  // Network search
  // Program pages
  void SpeedButton1Click();
  void Edit2Change();
  void CheckBox1Click();
  void RadioButton6Click();
  void RadioButton8Click();
  void RadioButton9Click();
  // Display pages
  void Button3Click();  // Send Settings (clock)
  void Button6Click();  // Refresh Settings (clock)
  void Button5Click();  // Send Settings (network)
  void Button7Click();  // Refresh Settings (network)

  int DisplayPageCount() const { return static_cast<int>(displays_.size()); }

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One display of the registry as the dialog shows it.
  struct DisplayUi {
    QTreeWidgetItem* Node = nullptr;
    QTreeWidgetItem* NetworkNode = nullptr;  // "Display settings"; networked displays only
    QTreeWidgetItem* DaylightNode = nullptr;
    QWidget* Page = nullptr;
    QLabel* Title = nullptr;
    QLabel* NameLabel = nullptr;
    QLabel* SerialLabel = nullptr;
    QLabel* IpLabel = nullptr;
    QLineEdit* Name = nullptr;
    QLineEdit* Serial = nullptr;
    QLineEdit* Ip = nullptr;
    // The display as the file listed it when the dialog opened; none for a display added since.
    std::optional<DisplayEntry> AtOpening;
  };

  // Construction (settings_dialog.cpp)
  void BuildControls();
  QWidget* NewPage(const char* name, const char* titleName, QLabel** title);
  QWidget* BuildProgramPage();
  QWidget* BuildAdvancedPage();
  QWidget* BuildMailServerPage();
  QWidget* BuildMailModePage();
  QWidget* BuildOrganizePage();
  QWidget* BuildDaylightPage();
  QWidget* BuildNetworkPage();
  void ApplyLanguage();
  void FormCreate();

  // Pages 0-3 (settings_dialog_program.cpp)
  void LoadProgramSettings();
  void SaveProgramSettings();
  void ApplyMailRules();

  // Registry and display pages (settings_dialog_displays.cpp)
  // `operatorAdded`: the operator added the display (its page is shown and takes the focus);
  // otherwise a network exchange reported it, and the pages stay as they are.
  int AddOrUpdateDisplay(const QByteArray& name, const QByteArray& serial, const QByteArray& ip,
                         bool operatorAdded);
  void BuildDisplayUi(int index);
  void ShowDisplayName(int index);
  void FillHiddenList(const QList<QByteArray>& names);
  void LoadDisplaySettings(const QByteArray& section);
  void SaveDisplaySettings(const QByteArray& section);
  void EnableDisplayPages(bool on);
  // Whether the pages of the current display can be stored; when a date field holds no date, the
  // operator is put back on it (its node, its page, the wrong part selected) and told why.
  bool DisplayPagesAcceptable();
  QString BadDateText() const;
  bool CheckSerialField(QLineEdit* field);
  // The broadcast address and ports of the UDP exchanges, from the file; false (with the message
  // shown) when they are not usable.
  bool PrepareUdp();
  int DisplayIndexOfNode(const QTreeWidgetItem* node) const;
  int DisplayIndexOfField(const QObject* field) const;
  void DisplayNameChange(int index);
  void DispNameExit(int index);
  bool DisplayEventFilter(QObject* watched, QEvent* event);
  void OnDisplayReported(const ReportedDisplay& display);
  QList<QByteArray> OtherNodeTexts() const;
  QByteArray HiddenListDisplay() const;
  // One history row per display the dialog added, renamed, removed or gave another serial or
  // address, from the registry as it opened to the one OK keeps.
  void RecordRegistryChanges();

  // The navigation step; false when a write was refused and the step stopped.
  bool NavigationStep();
  // A step that writes the file: a refused write shows its message and ends the step.
  bool Writing(const std::function<void()>& step);
  void ShowBox(IconKind icon, const QString& text);
  QString Str(const char* section, const char* key) const;

  SettingsDialogContext context_;
  ConfigStore& config_;
  const LanguageTable& language_;
  std::unique_ptr<NetworkTransactions> network_;

  // Dialog state
  bool registryChanged_ = false;
  QByteArray currentDisplay_;  // the display pages 5 and 6 belong to; empty when none
  bool firstActivation_ = true;
  bool backupTaken_ = false;
  int startMode_ = 0;
  int comShown_ = 1;    // the serial port the page showed when loaded
  int probeShown_ = 0;  // Global/ProbeSeconds as the page showed it when loaded
  MailSecurity shownSecurity_ = MailSecurity::None;  // the security choice the port follows
  bool altPressed_ = false;                          // the key pressed just before in Edit1 was Alt
  bool navigating_ = false;  // the navigation step runs; tree selection changes are its own
  ProgramSettings loaded_;   // as read from the file; what the hidden fields keep
  DisplayRegistry registry_;
  QList<DisplayUi> displays_;
  QList<QByteArray> removedSinceOpening_;  // names at opening of the displays removed since

  // Frame
  QTreeWidget* TreeView1 = nullptr;
  QStackedWidget* PageControl1 = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  QPushButton* Button1 = nullptr;
  QComboBox* ComboBox7 = nullptr;
  QLabel* Label24 = nullptr;
  QList<QTreeWidgetItem*> topNodes_;
  QList<QLabel*> pageTitles_;  // titles of pages 0-6

  // Page 0
  QLabel* Label1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QToolButton* SpeedButton1 = nullptr;
  QLabel* Label5 = nullptr;
  QSpinBox* AdvSpinEdit1 = nullptr;
  QLabel* ProbeLabel = nullptr;
  QSpinBox* ProbeSpin = nullptr;
  // Page 1
  QCheckBox* CheckBox3 = nullptr;
  QLabel* Label23 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QLabel* Label4 = nullptr;
  QSpinBox* AdvSpinEdit2 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QLabel* Label3 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QLabel* Label7 = nullptr;
  QSpinBox* AdvSpinEdit3 = nullptr;
  // Page 2
  QLabel* Label34 = nullptr;
  QLineEdit* PopEdit = nullptr;
  QLabel* Label35 = nullptr;
  QLineEdit* UsernameEdit = nullptr;
  QLabel* Label36 = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QLabel* Label38 = nullptr;
  QSpinBox* IntervalSpin = nullptr;
  QLabel* Label39 = nullptr;
  QLabel* SecurityLabel = nullptr;
  QComboBox* SecurityCombo = nullptr;  // none, tls, starttls in the order of MailSecurity
  QLabel* MailPortLabel = nullptr;
  QSpinBox* MailPortSpin = nullptr;
  QLabel* CAFileLabel = nullptr;
  QLineEdit* CAFileEdit = nullptr;
  QCheckBox* CheckBox4 = nullptr;
  QGroupBox* GroupBox4 = nullptr;
  QRadioButton* RadioButton9 = nullptr;
  QLineEdit* MatchEdit = nullptr;
  QLabel* Label41 = nullptr;
  QRadioButton* RadioButton3 = nullptr;
  // Page 3
  QGroupBox* GroupBox3 = nullptr;
  QRadioButton* RadioButton6 = nullptr;
  QRadioButton* RadioButton5 = nullptr;
  QLabel* Label44 = nullptr;
  QLineEdit* SlideEdit = nullptr;
  QCheckBox* CheckBox6 = nullptr;
  QLabel* Label42 = nullptr;
  QLineEdit* BeepEdit = nullptr;
  QCheckBox* CheckBox5 = nullptr;
  QLabel* Label37 = nullptr;
  QLineEdit* RepeatEdit = nullptr;
  QSpinBox* AdvSpinEdit6 = nullptr;
  QLabel* Label43 = nullptr;
  QLineEdit* SoundEdit = nullptr;
  QCheckBox* CheckBox7 = nullptr;
  QGroupBox* RadioGroup2 = nullptr;
  QRadioButton* RadioButton7 = nullptr;
  QRadioButton* RadioButton8 = nullptr;
  // Page 4
  QLabel* StaticText1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button4 = nullptr;
  // Pages 5 and 6
  DaylightPage* daylight_ = nullptr;
  NetworkPage* networkPage_ = nullptr;
};

}  // namespace pannotar
