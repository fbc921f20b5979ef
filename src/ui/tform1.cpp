#include "tform1.h"

#include <optional>
#include <stdexcept>

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>

#include "about_box.h"
#include "check_combo_box.h"
#include "config/display_registry.h"
#include "config/language_setting.h"
#include "config/mail_relay_settings.h"
#include "config/message_store.h"
#include "config/program_settings.h"
#include "config/selector_text.h"
#include "grid_editor_delegate.h"
#include "gui_reporter.h"
#include "history/history_store.h"
#include "mail/mail_log.h"
#include "mail/mail_relay.h"
#include "mail/relay_lock.h"
#include "memo_edit.h"
#include "menu_icon.h"
#include "model/codepage.h"
#include "model/editor_rows.h"
#include "model/editor_rules.h"
#include "model/message_rules.h"
#include "model/record_codec.h"
#include "model/scheduling_rules.h"
#include "preview_strip.h"
#include "service/display_arbiter.h"
#include "service/health_monitor.h"
#include "settings_dialog.h"
#include "tform1_mail.h"
#include "tform2.h"
#include "transactions/display_transactions.h"

namespace pannotar {

QString ApplicationTitle() {
  return QStringLiteral("Pannotar ") + QLatin1String(VersionText);
}

TForm1::TForm1(const QString& configPath, const QString& executableDir, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      config_(configPath),
      executableDir_(executableDir.isEmpty() ? QCoreApplication::applicationDirPath()
                                             : executableDir),
      gui_(std::make_unique<GuiReporter>(this)),
      history_(HistoryStore::Beside(config_)),
      transactions_(std::make_unique<DisplayTransactions>(*gui_)),
      dayNames_(BuiltInDayNames()) {
  setObjectName("Form1");
  setWindowTitle(ApplicationTitle());
  modeNames_ = language_.LineModeNames();
  BuildControls();
  BuildMenu();
  ConnectReporter();
  transactions_->SetHistory(history_.get(), QLatin1String(actors::Window));

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(15000);
  connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
  Timer1->start();
  Timer2 = new QTimer(this);
  Timer2->setObjectName("Timer2");
  Timer2->setInterval(1000);
  connect(Timer2, &QTimer::timeout, this, [this] {
    Guarded([this] {
      try {
        Timer2Timer();
      } catch (...) {
        // One report, not one a second: the clock stays off until the editor is unlocked again.
        Timer2->stop();
        throw;
      }
    });
  });
  Timer2->start();
  mailTimer_ = new QTimer(this);
  mailTimer_->setObjectName("MailTimer");
  mailTimer_->setInterval(0);
  CreateMailRelay();
  CreateArbiter();

  // Creation: the window's place from the last run.
  const WindowPlace place = LoadWindowPlace(config_);
  move(place.Left, place.Top);
  const bool showPreview = LoadShowPreview(config_);
  ShowPreview1->setChecked(showPreview);
  PreviewStrip1->setVisible(showPreview);
  ApplyLanguage();
  Memo1Change();

  copyDialog_ = [this] {
    TForm2 dialog(config_, this);
    dialog.exec();
  };
  // Each opening builds the dialog anew from the file and the current language texts.
  settingsDialog_ = [this](int startPage) {
    SettingsDialogContext context;
    context.Config = &config_;
    context.Language = &language_;
    context.Display = transactions_.get();
    context.Reporter = gui_.get();
    context.Busy = &gui_->Busy();
    context.History = history_.get();
    context.MessageBox = [this](IconKind icon, const QString& text) { ShowMessageBox(icon, text); };
    TSettingsDlg dialog(std::move(context), this);
    dialog.SetStartMode(startPage);
    dialog.exec();
  };
}

TForm1::~TForm1() {
  // The controls go first, while everything their last signals could reach still exists; the
  // handlers ignore those signals.
  destroying_ = true;
  // The probes under way end before the controls their results would be shown in.
  health_.reset();
  delete centralWidget();
}

// What the transactions report beyond the busy dialog and the message boxes belongs to this
// window: its status bar, the mail timer, the editor and the slot list.
void TForm1::ConnectReporter() {
  gui_->OnLinkStatus = GuiReporter::ShowIn(statusPanels_[LinkStatusPanel]);
  gui_->OnRetryStatus = GuiReporter::ShowIn(statusPanels_[RetryStatusPanel]);
  // The relay pauses its poll timer while a display operation runs, and serves what came
  // meanwhile when it has ended.
  connect(transactions_.get(), &DisplayTransactions::RunningChanged, this, [this](bool running) {
    relay_->SetDisplaysBusy(running);
    if (!running) CloseIfPending();
  });
  // The busy dialog's Cancel: displays not yet served are left out, the one under way finishes
  // its command. Harmless when the dialog stands for another kind of exchange.
  connect(&gui_->Busy(), &BusyDialogController::CancelRequested, transactions_.get(),
          &DisplayTransactions::Cancel);
  gui_->OnCurrentMessageChanged = [this](const MessageRecord& message) {
    Guarded([&] { ShowMessage(message); });
  };
  gui_->OnSlotSelected = [this](int slot) {
    Guarded([&] {
      if (slot < 1 || slot > ComboBox2->count()) return;
      ComboBox2->setCurrentIndex(slot - 1);
      ComboBox2Change();
    });
  };
  gui_->OnRecordReceived = [this](const QByteArray&, int, const MessageRecord& message) {
    Guarded([&] { ShowMessage(message); });
  };
  gui_->OnSlotsChanged = [this](const QByteArray& display) {
    Guarded([&] {
      const QByteArray first = SelectedDisplayName(ComboBox1->SelectorText(), 0);
      if (first.isEmpty() || !SameSectionName(first, display)) return;
      ListSlotsOfFirstDisplay(CurrentSlot(), true);
    });
  };
}

QTime TForm1::Now() const {
  return clock_ ? clock_() : QTime::currentTime();
}

void TForm1::Guarded(const std::function<void()>& handler) {
  if (destroying_) return;
  try {
    handler();
  } catch (const std::exception& error) {
    ShowErrorBox(QString::fromUtf8(error.what()));
  } catch (...) {
    ShowErrorBox(QStringLiteral("Unexpected error"));
  }
}

void TForm1::ShowErrorBox(const QString& text) {
  ShowMessageBox(IconKind::Error, text);
}

void TForm1::ShowMessageBox(IconKind icon, const QString& text) {
  if (messageBox_) {
    messageBox_(icon, text);
    return;
  }
  gui_->MessageBox(icon, text);
}

void TForm1::SetMessageBoxHandler(MessageBoxHandler handler) {
  messageBox_ = handler;
  gui_->OnMessageBox = std::move(handler);
}

QString TForm1::StatusText(int panel) const {
  return panel >= 0 && panel < 3 ? statusPanels_[panel]->text() : QString();
}

bool TForm1::EditingEnabled() const {
  return editingEnabled_;
}

int TForm1::CurrentSlot() const {
  return ComboBox2->currentIndex() + 1;
}

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (firstActivationPending_ && !activationQueued_) {
    activationQueued_ = true;
    QMetaObject::invokeMethod(this, &TForm1::FormActivate, Qt::QueuedConnection);
  }
}

void TForm1::FormActivate() {
  if (!firstActivationPending_) return;
  {
    const auto done = qScopeGuard([this] { firstActivationPending_ = false; });
    Guarded([this] { LoadConfiguration(); });
  }
  // Layouts follow the toolkit's scaling; only a logical resolution that neither layout of the
  // program was drawn for is worth a word. It comes after the loader, so that the warning is in
  // the operator's language rather than the fallback text of a table not yet loaded.
  if (const QScreen* screen = this->screen()) {
    const int dpi = qRound(screen->logicalDotsPerInchX());
    if (dpi != 96 && dpi != 120)
      ShowMessageBox(IconKind::Warning, language_.Str("Messages", "msg13"));
  }
}

void TForm1::LoadConfiguration() {
  // Everything the window takes from the file is one look at it, not one per key or per step; the
  // batch ends before any message box, so that no event loop runs inside it.
  std::optional<ConfigStore::ReadBatch> batch(std::in_place, config_);
  const QString languageFile = ResolveLanguageFile(config_, executableDir_);
  LanguageTable table;
  table.LoadFile(languageFile);
  language_ = std::move(table);
  ApplyLanguage();
  // A ddata.ini that is there but is not read (too large, or unreadable) is said once: the
  // window then works on defaults and never writes over the file.
  const QString problem = config_.ReadProblem();

  ArmMailRelay();
  mailInterval_ = mailTimer_->interval();

  link_ = ReadDisplayLinkSettings(config_, serialDeviceOverride_, link_);
  statusPanels_[1]->setText(
      language_.Str("Main", link_.WaitForAcknowledge() ? "verify1" : "verify0"));

  QList<QByteArray> names;
  const DisplayRegistry registry = DisplayRegistry::Load(config_);
  for (const DisplayEntry& entry : registry.Entries()) names.append(entry.Name);
  const QByteArray saved = LoadSelectedDisplays(config_);
  const bool requestOnStartup = LoadRequestOnStartup(config_);
  ComboBox1->SetEntries(names);
  if (names.isEmpty()) SetEditingEnabled(false);

  for (int i = 0; i < ComboBox1->EntryCount(); ++i) {
    ComboBox1->SetChecked(i, SelectorTextChecks(saved, ComboBox1->EntryName(i)));
  }
  UpdateTransactionContext();
  if (ComboBox1->SelectorText().size() > 2) {
    ListSlotsOfFirstDisplay(1, true);
  } else {
    // Nothing to send to: the editor stays locked until a display is checked.
    SetEditingEnabled(false);
  }
  batch.reset();
  ApplyHealthSettings();
  if (!problem.isEmpty() && problem != reportedReadProblem_) ShowErrorBox(problem);
  reportedReadProblem_ = problem;
  if (registry.BeyondLimit() && !displayLimitShown_) {
    displayLimitShown_ = true;  // once a run: the loader runs again after every settings dialog
    ShowMessageBox(IconKind::Warning, language_.Str("Messages", "manydisplays"));
  }

  if (firstActivationPending_ && requestOnStartup && ComboBox1->SelectorText().size() > 2) {
    N312Click();
  }
  if (ComboBox2->count() == 0) Button5->setEnabled(false);
  AdvStringGrid1->setCurrentCell(0, 0);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // While a transaction talks to a display the window stays: closing it would end the waits of
  // the transaction half-way (the application leaves every event loop when its last window goes)
  // and save a selection the transaction is still working through. It closes as soon as that has
  // ended, and says so meanwhile.
  if (transactions_->IsRunning() || relay_->Busy()) {
    event->ignore();
    Guarded([this] { CloseWhenIdle(); });
    return;
  }
  closePending_ = false;
  Guarded([this] { FormClose(); });
  event->accept();
}

void TForm1::FormClose() {
  const QPoint place = pos();
  const QByteArray selector = ComboBox1->SelectorText();
  SaveWindowState(config_, {place.x(), place.y()}, selector);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // Enter anywhere outside the text area belongs to the default button.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && Button4->isEnabled() &&
      Button4->isVisible()) {
    Button4->click();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit3 && event->type() == QEvent::FocusOut) {
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    // Leaving the window for a moment (a menu, another window) is no leaving of the field.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      Guarded([this] { Edit3Exit(); });
    }
  }
  if (watched == SpEdit1 && event->type() == QEvent::FocusIn) SpEdit1Enter();
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Commands

bool TForm1::DisplayOperationRunning() const {
  return transactions_->IsRunning();
}

void TForm1::RunLocked(std::function<void(std::function<void()> unlock)> start) {
  SetEditingEnabled(false);
  UpdateTransactionContext();
  commandRunning_ = true;
  // The operation calls back when it has ended; a window that is gone by then has nothing to
  // unlock.
  const QPointer<TForm1> self = this;
  const auto begin = [self, start = std::move(start)](bool turnTaken) {
    self->UpdateTransactionContext();
    start([self, turnTaken] {
      if (!self || self->destroying_) return;
      if (turnTaken) self->arbiter_->OperationEnded();
      self->commandRunning_ = false;
      self->SetEditingEnabled(true);
      self->Memo1Change();
    });
  };
  // Without probes the window's operations and the relay share the transactions as they always
  // did; with them, the display is the probes' or the operation's, never both at once.
  if (!health_) return begin(false);
  if (arbiter_->TakeForOperation()) return begin(true);
  waitingOperation_ = [begin] { begin(true); };
  ShowProbeWait(true);
}

void TForm1::Button4Click() {
  Timer1->stop();
  const MessageRecord message = CurrentMessage();
  // The fields keep to the rules while the operator types; this is the same question the command
  // line asks, so that no face sends what the other would refuse.
  if (const QList<MessageProblem> problems = CheckMessage(message); !problems.isEmpty()) {
    ShowErrorBox(problems.first().Text());
    return;
  }
  const quint8 slot = static_cast<quint8>(CurrentSlot());
  // Each display that acknowledges stores the message; when the first checked one does, its
  // slot list and the editor are reloaded from the store (SlotsChanged). A first display that
  // did not acknowledge leaves the editor as it is, so that the message can be sent again.
  RunLocked([this, message, slot](std::function<void()> unlock) {
    transactions_->SendToCheckedDisplays(message, slot, SendMode::Store, true,
                                         [unlock](const QList<DisplayOutcome>&) { unlock(); });
  });
}

void TForm1::Button5Click() {
  const quint8 slot = static_cast<quint8>(CurrentSlot());
  RunLocked([this, message = CurrentMessage(), slot](std::function<void()> unlock) {
    transactions_->SendToCheckedDisplays(message, slot, SendMode::RemoveAndDelete, true,
                                         [unlock](const QList<DisplayOutcome>&) { unlock(); });
  });
}

void TForm1::Button7Click() {
  const int remembered = CurrentSlot();
  RunLocked([this, remembered](std::function<void()> unlock) {
    transactions_->SendAllMessages([this, remembered, unlock](const QList<DisplayOutcome>&) {
      Guarded([&] {
        if (remembered >= 1 && remembered <= ComboBox2->count()) {
          ComboBox2->setCurrentIndex(remembered - 1);
          ComboBox2Change();
        }
      });
      unlock();
    });
  });
}

void TForm1::N31Click() {
  RunLocked([this](std::function<void()> unlock) {
    transactions_->DeleteAllMessages([this, unlock](const QList<DisplayOutcome>&) {
      Guarded([this] { ComboBox1Change(); });
      unlock();
    });
  });
}

void TForm1::N312Click() {
  RunLocked([this](std::function<void()> unlock) {
    transactions_->RequestMessages(0, [unlock](const ReadbackResult&) { unlock(); });
  });
}

void TForm1::RunSettingsDialog(int startPage) {
  relay_->PausePolling(true);
  const auto resume = qScopeGuard([this] { relay_->PausePolling(false); });
  UpdateTransactionContext();  // closes a link left open
  settingsDialog_(startPage);
  // Whatever the dialog's result, the program takes its settings from the file again.
  ComboBox1->ClearEntries();
  LoadConfiguration();
  if (ComboBox1->EntryCount() > 0) {
    SetEditingEnabled(true);
    ComboBox1Change();
  }
}

void TForm1::N11Click() {
  if (!settingsDialog_) return;
  RunWithProbesHeld([this] { RunSettingsDialog(-1); });
}

void TForm1::N111Click() {
  if (!settingsDialog_) return;
  RunWithProbesHeld([this] {
    SaveSelectedDisplays(config_, ComboBox1->SelectorText());
    for (int i = 0; i < ComboBox1->EntryCount(); ++i) {
      if (ComboBox1->IsChecked(i)) RunSettingsDialog(i + 2);
    }
    ComboBox1Change();
  });
}

void TForm1::N21Click() {
  N111Click();
}

void TForm1::N61Click() {
  if (!settingsDialog_) return;
  RunWithProbesHeld([this] {
    SaveSelectedDisplays(config_, ComboBox1->SelectorText());
    RunSettingsDialog(0);
    ComboBox1Change();
  });
}

void TForm1::N41Click() {
  if (!copyDialog_) return;
  const int remembered = CurrentSlot();
  copyDialog_();
  ListSlotsOfFirstDisplay(remembered, true);
}

void TForm1::N71Click() {
  close();
}

void TForm1::ShowPreview1Click() {
  const bool show = ShowPreview1->isChecked();
  PreviewStrip1->setVisible(show);
  SaveShowPreview(config_, show);
}

void TForm1::N12Click() {
  TAboutBox1 box(this);
  box.exec();
}

}  // namespace pannotar
