// The e-mail relay as the main window shows it: the poll and repeat timers, ConfirmButton, the
// editor lock while a mail waits for confirmation, and the status panel while checking mail.
#include <QAction>
#include <QFileInfo>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "check_combo_box.h"
#include "config/mail_relay_settings.h"
#include "mail/mail_log.h"
#include "mail/mail_relay.h"
#include "mail/relay_lock.h"
#include "memo_edit.h"
#include "service/display_arbiter.h"
#include "service/health_monitor.h"
#include "tform1.h"
#include "tform1_mail.h"
#include "transactions/display_transactions.h"

namespace pannotar {

void TForm1::CreateMailRelay() {
  repeatMailTimer_ = new QTimer(this);
  repeatMailTimer_->setObjectName("RepeatMailTimer");
  relayFace_ = std::make_unique<RelayFace>(*this);
  relayMailTimer_ =
      std::make_unique<QtRelayTimer>(mailTimer_, [this] { Guarded([this] { MailTimerTimer(); }); });
  relayRepeatTimer_ = std::make_unique<QtRelayTimer>(
      repeatMailTimer_, [this] { Guarded([this] { RepeatMailTimerTimer(); }); });
  // Beside ddata.ini, so that this window and a headless relay of the same configuration keep
  // one log.
  mailLog_ = std::make_unique<MailLog>(MailLogPath(QFileInfo(config_.Path()).absolutePath()));
  relay_ =
      std::make_unique<MailRelay>(*transactions_, *relayFace_, *relayMailTimer_, *relayRepeatTimer_,
                                  [this](const QString& text) { mailLog_->Append(text); });
  relayLock_ = std::make_unique<RelayLock>(QFileInfo(config_.Path()).absolutePath(),
                                           QStringLiteral("pannotar (the desktop program)"));
  connect(ConfirmButton, &QPushButton::clicked, this,
          [this] { Guarded([this] { ConfirmButtonClick(); }); });
}

// One relay per configuration folder, whichever program runs it: a window that finds another
// program (a second window, `pannotarctl relay`) relaying does not poll, and says which one.
void TForm1::ArmMailRelay() {
  MailRelaySettings settings = LoadMailRelaySettings(config_);
  const bool polls = settings.Account.Complete() && settings.Account.CheckIntervalSeconds > 0;
  if (polls && !relayLock_->Acquire()) {
    settings.Account.CheckIntervalSeconds = 0;
    const QString holder =
        relayLock_->OtherHolder().isEmpty() ? relayLock_->Error() : relayLock_->OtherHolder();
    const QString text = language_.Str("Main", "relayheld") + QLatin1Char(' ') + holder;
    statusPanels_[RetryStatusPanel]->setText(text);
    // Once for each holder: the loader runs again after every settings dialog. The box comes
    // after the loader, which reads the file in one batch that no event loop may interrupt.
    if (holder != relayHolderShown_) {
      relayHolderShown_ = holder;
      QMetaObject::invokeMethod(
          this, [this, text] { ShowMessageBox(IconKind::Warning, text); }, Qt::QueuedConnection);
    }
  } else if (!polls && relay_->MailDepth() == 0) {
    relayLock_->Release();
  }
  if (relayLock_->Held()) relayHolderShown_.clear();
  relay_->Arm(settings);
}

void TForm1::MailTimerTimer() {
  // A window about to close starts no new poll.
  if (closePending_) return;
  relay_->MailTimerTimer();
}

void TForm1::RepeatMailTimerTimer() {
  relay_->RepeatMailTimerTimer();
}

void TForm1::ConfirmButtonClick() {
  // The button is disabled while a poll or a send runs; should a confirmation come all the same,
  // it is held back, and the operator sees so.
  if (relay_->ConfirmButtonClick() == ConfirmResult::Deferred)
    statusPanels_[RetryStatusPanel]->setText(language_.Str("Main", "confirmqueued"));
}

// While the relay polls or sends, a confirmation would be held back and given later to whatever
// mail is on top then: the button waits until the mail on view is the one it confirms.
void TForm1::RelayBusyChanged(bool on) {
  relayBusy_ = on;
  ConfirmButton->setEnabled(!on && relay_ && relay_->AwaitingConfirmation());
  if (!on) CloseIfPending();
  // Probes and commands that waited for the relay's chain to end may have the displays now.
  if (!on && arbiter_) arbiter_->RelayIdle();
}

void TForm1::CloseWhenIdle() {
  closePending_ = true;
  relay_->AbortPoll();
  // No new probes either; the window closes once those under way have let go of the displays.
  if (health_) health_->Stop();
  statusPanels_[RetryStatusPanel]->setText(language_.Str("Main", "closepending"));
}

void TForm1::CloseIfPending() {
  if (!closePending_) return;
  // After the handler that ended the poll or the send has returned.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (closePending_ && !transactions_->IsRunning() && !relay_->Busy()) close();
      },
      Qt::QueuedConnection);
}

// While a mail waits for confirmation the editor shows it and only ConfirmButton acts: the
// commands, the settings and the display selection are locked, and the text cannot be edited, as
// the operator's own work comes back when the last mail is confirmed.
void TForm1::SetAwaitingConfirmation(bool on) {
  SetEditingEnabled(!on);
  Options1->setEnabled(!on);
  ComboBox1->setEnabled(!on);
  GroupBox2->setEnabled(true);
  Memo1->setReadOnly(on);
  Button4->setVisible(!on);
  ConfirmButton->setVisible(on);
  ConfirmButton->setEnabled(on && !relayBusy_);
  if (!on) Memo1Change();
}

}  // namespace pannotar
