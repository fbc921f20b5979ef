#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QMainWindow>
#include <QString>
#include <QTime>

#include "config/config_store.h"
#include "lang/language_table.h"
#include "model/message_record.h"
#include "transactions/display_link_settings.h"
#include "transactions/transaction_reporter.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QVBoxLayout;
class QHeaderView;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStandardItemModel;
class QTableWidget;
class QTimeEdit;
class QTimer;
class QFrame;

namespace pannotar {

class HistoryStore;

class CheckComboBox;
class DisplayArbiter;
class GuiReporter;
class HealthMonitor;
struct DisplayHealth;
class DisplayTransactions;
class MailLog;
class MailRelay;
class MemoEdit;
class PreviewStrip;
class QtRelayTimer;
class RelayLock;

inline constexpr char VersionText[] = "4.3.4";

// Panels of the status bar: the display's link ("IP: 10.0.0.5", "Com2 9600"), and the retry
// countdown of a send, which the mail relay's texts share.
inline constexpr int LinkStatusPanel = 0;
inline constexpr int RetryStatusPanel = 2;
// "Pannotar " and the version: the application's title and the main window's caption.
QString ApplicationTitle();

// The main window: the display selector, the slot selector, the message editor with its
// scheduling fields, the commands that send to the displays, and start-up and shutdown. It turns
// its controls into a MessageRecord and back (CurrentMessage / ShowMessage) and leaves every
// conversation with a display to DisplayTransactions and every byte of ddata.ini to the store.
class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  // `configPath` is ddata.ini; `executableDir` holds default.lng (the application's folder when
  // empty).
  explicit TForm1(const QString& configPath, const QString& executableDir = {},
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // --- The current message ---
  MessageRecord CurrentMessage() const;
  // Puts a message into the controls, their change handlers running as for the operator.
  void ShowMessage(const MessageRecord& message);
  int CurrentSlot() const;  // 1..31, 0 when the slot list is empty

  // --- Seams for the windows and dialogs around this one ---
  // Message boxes of this window and of the transactions. By default modal boxes; tests record
  // them instead.
  using MessageBoxHandler = std::function<void(IconKind, const QString&)>;
  void SetMessageBoxHandler(MessageBoxHandler handler);
  // The settings dialog on start page p (-1 add a display, 0 program settings, k + 2 display k)
  // and the copy dialog, shown modally. The menu items do nothing until they are set.
  void SetSettingsDialog(std::function<void(int startPage)> run) {
    settingsDialog_ = std::move(run);
  }
  void SetCopyDialog(std::function<void()> run) { copyDialog_ = std::move(run); }
  // The serial device every serial display is reached on (the simulator's pty, a demo).
  void SetSerialDeviceOverride(const QString& device) { serialDeviceOverride_ = device; }
  // The clock of the scheduling fields; the system's by default.
  void SetClock(std::function<QTime()> clock) { clock_ = std::move(clock); }

  ConfigStore& Config() { return config_; }
  PreviewStrip* Preview() const { return PreviewStrip1; }
  const LanguageTable& Language() const { return language_; }
  const DisplayLinkSettings& LinkSettings() const { return link_; }
  QString StatusText(int panel) const;
  bool TextFull() const { return textFull_; }
  bool EditingEnabled() const;
  // A command of the window (send, remove, send multiple, clear all, request) is under way: it
  // started and has not called back yet.
  bool CommandRunning() const { return commandRunning_; }
  // An operation with a display runs (the window's, the settings dialog's or the mail relay's).
  bool DisplayOperationRunning() const;
  QTimer* MailTimer() const { return mailTimer_; }
  QTimer* RepeatMailTimer() const { return repeatMailTimer_; }
  // The e-mail relay this window drives (its timers, its editor, ConfirmButton).
  MailRelay& Relay() { return *relay_; }
  // The displays' health probes while Global/ProbeSeconds asks for them; null when it is 0.
  HealthMonitor* Health() const { return health_.get(); }
  // A command or the settings dialog waits for the probes to let go of the displays.
  bool WaitingForDisplays() const {
    return static_cast<bool>(waitingOperation_) || static_cast<bool>(waitingSettings_);
  }

  // Shows an error that escaped a handler; the program goes on.
  void ShowErrorBox(const QString& text);
  void ShowMessageBox(IconKind icon, const QString& text);

 public slots:
  // --- Start-up and shutdown ---
  void FormActivate();  // the first call runs the configuration loader; later ones do nothing
  void LoadConfiguration();

  // --- Editor ---
  void ComboBox1Change();
  void ComboBox2Change();
  void Memo1Change();
  void Memo1KeyUp();
  void AdvStringGrid1CellChanging();
  void HeaderControl1SectionClick(int section);
  void SpeedButton1Click();
  void SpeedButton2Click();
  void SpeedButton3Click();
  void CheckBox1Click();
  void CheckBox3Click();
  void CheckBox4Click();
  void ComboBox4Change();
  void SetEditingEnabled(bool on);

  // --- Scheduling ---
  void Edit3Change();
  void Edit3Exit();
  void TimeInputChange();
  void ComboBox3Change();
  void SpEdit1Change();
  void SpEdit1Enter();
  void MaskEdit1Change();
  void AdvSpinEdit1Change();
  void SyncPeriodPreset();
  void Timer1Timer();
  void Timer2Timer();

  // --- Commands ---
  void Button4Click();
  void Button5Click();
  void Button7Click();
  void N31Click();
  void N312Click();
  void N11Click();
  void N111Click();
  void N21Click();
  void N61Click();
  void N41Click();
  void N71Click();
  void N12Click();
  void History1Click();
  void ShowPreview1Click();

  // --- E-mail relay (tform1_mail.cpp) ---
  void MailTimerTimer();
  void RepeatMailTimerTimer();
  void ConfirmButtonClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void BuildMenu();
  void ApplyLanguage();
  void ConnectReporter();
  void FitEditorLayout();
  void FitGridRows();
  void ListSlotsOfFirstDisplay(int selectSlot, bool load);
  void SelectDisplayLink(const QByteArray& ip);
  void UpdateTransactionContext();
  bool Memo1KeyDown(const QKeyEvent& event);
  void SetGridRow(int row, int time, LineMode mode);
  void Align(int alignment);
  void SetLongTextLayout(bool on);
  void RunSettingsDialog(int startPage);
  void FormClose();
  QTime Now() const;
  // Runs a handler; an exception that escapes it is shown and the handler's rest is skipped.
  void Guarded(const std::function<void()>& handler);
  // Runs a command that talks to displays with the editor locked.
  // Locks the editor and starts an operation, which calls `unlock` once it has ended.
  // With probes running the operation takes its turn on the displays through the arbiter, and
  // waits for the probes' turn to end when they hold them.
  void RunLocked(std::function<void(std::function<void()> unlock)> start);
  // The relay's face, its timers and its log (tform1_mail.cpp).
  class RelayFace;
  void CreateMailRelay();
  void SetAwaitingConfirmation(bool on);
  // At every configuration load: the relay's settings, and the configuration's relay lock.
  void ArmMailRelay();
  void RelayBusyChanged(bool on);
  // A close request that came while a poll or a send runs: the poll is cut short, and the window
  // closes once nothing runs any more.
  void CloseWhenIdle();
  void CloseIfPending();
  // Display health (tform1_health.cpp).
  void CreateArbiter();
  // At every configuration load: starts, stops or re-times the probes as Global/ProbeSeconds says.
  void ApplyHealthSettings();
  // The settings dialog exchanges with the displays and may change the probes' settings: no probe
  // begins while it is open, and it opens once the probes under way have ended.
  void RunWithProbesHeld(const std::function<void()>& run);
  // The arbiter let go of the displays: what waited for them goes now.
  void DisplaysFree();
  void ShowHealthMarks();
  void ShowHealthMark(const QByteArray& name);
  QString HealthToolTip(const DisplayHealth& health) const;
  QString HealthReasonText(const QString& reason) const;
  void ShowProbeWait(bool on);

  ConfigStore config_;
  QString executableDir_;
  LanguageTable language_;
  DisplayLinkSettings link_;
  QString serialDeviceOverride_;
  std::unique_ptr<GuiReporter> gui_;       // the transactions' reporter, wired to this window
  std::unique_ptr<HistoryStore> history_;  // what the transactions record in
  std::unique_ptr<DisplayTransactions> transactions_;
  MessageBoxHandler messageBox_;
  std::function<void(int)> settingsDialog_;
  std::function<void()> copyDialog_;
  std::function<QTime()> clock_;

  bool firstActivationPending_ = true;
  bool activationQueued_ = false;
  bool textFull_ = false;
  bool editingEnabled_ = true;
  bool destroying_ = false;
  bool commandRunning_ = false;
  int previousRowCount_ = 0;
  bool inMemoChange_ = false;
  bool displayLimitShown_ = false;
  int mailInterval_ = 0;
  QList<QByteArray> modeNames_;
  DayNames dayNames_;

  // Controls, named as the window's design names them.
  QLabel* Label1 = nullptr;
  CheckComboBox* ComboBox1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QLabel* Label2 = nullptr;
  QComboBox* ComboBox2 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  QLabel* Label8 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QLabel* Label9 = nullptr;
  QTimeEdit* TimeInput = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  QComboBox* ComboBox3 = nullptr;
  QLabel* Label3 = nullptr;
  QSpinBox* SpEdit1 = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* MaskEdit1 = nullptr;
  QFrame* Panel2 = nullptr;
  QHBoxLayout* rowsLayout_ = nullptr;  // the text area beside the grid
  QString reportedReadProblem_;        // what was said about an unread ddata.ini
  QVBoxLayout* gridColumn_ = nullptr;  // the grid, set down to the text area's first row
  QHeaderView* HeaderControl1 = nullptr;
  QStandardItemModel* headerModel_ = nullptr;
  MemoEdit* Memo1 = nullptr;
  QTableWidget* AdvStringGrid1 = nullptr;
  QCheckBox* CheckBox4 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QCheckBox* CheckBox3 = nullptr;
  QLabel* AdvSpinEdit1Label = nullptr;
  QSpinBox* AdvSpinEdit1 = nullptr;
  QLabel* Label5 = nullptr;
  QComboBox* ComboBox4 = nullptr;
  QRadioButton* RadioButton1 = nullptr;
  QRadioButton* RadioButton2 = nullptr;
  QRadioButton* RadioButton3 = nullptr;
  QPushButton* ConfirmButton = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* Button5 = nullptr;
  QLabel* statusPanels_[3] = {};
  QMenu* Options1 = nullptr;
  QMenu* N01 = nullptr;
  QAction* N11 = nullptr;
  QAction* N111 = nullptr;
  QAction* N21 = nullptr;
  QAction* N31 = nullptr;
  QAction* N311 = nullptr;
  QAction* N312 = nullptr;
  QAction* N41 = nullptr;
  QAction* N61 = nullptr;
  QAction* N71 = nullptr;
  QAction* N12 = nullptr;
  QAction* History1 = nullptr;
  // The board preview under the editor and its Options menu item.
  PreviewStrip* PreviewStrip1 = nullptr;
  QAction* ShowPreview1 = nullptr;
  QTimer* Timer1 = nullptr;
  QTimer* Timer2 = nullptr;
  QTimer* mailTimer_ = nullptr;
  QTimer* repeatMailTimer_ = nullptr;

  // Declared last: the relay goes first, while the transactions and timers it uses still exist.
  std::unique_ptr<RelayFace> relayFace_;
  std::unique_ptr<QtRelayTimer> relayMailTimer_;
  std::unique_ptr<QtRelayTimer> relayRepeatTimer_;
  std::unique_ptr<MailLog> mailLog_;
  std::unique_ptr<MailRelay> relay_;
  std::unique_ptr<RelayLock> relayLock_;
  QString relayHolderShown_;  // the other program last named in a message box
  bool relayBusy_ = false;
  bool closePending_ = false;
  // After the relay, which the arbiter holds off, and before it in destruction; the monitor goes
  // first, handing its turn back to the arbiter.
  std::unique_ptr<DisplayArbiter> arbiter_;
  std::unique_ptr<HealthMonitor> health_;
  std::function<void()> waitingOperation_;  // a command that waits for its turn
  std::function<void()> waitingSettings_;   // the settings dialog, waiting for the probes to end
  int settingsOpen_ = 0;
};

}  // namespace pannotar
