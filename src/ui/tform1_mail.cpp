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
#include "memo_edit.h"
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
  connect(ConfirmButton, &QPushButton::clicked, this,
          [this] { Guarded([this] { ConfirmButtonClick(); }); });
}

void TForm1::MailTimerTimer() {
  relay_->MailTimerTimer();
}

void TForm1::RepeatMailTimerTimer() {
  relay_->RepeatMailTimerTimer();
}

void TForm1::ConfirmButtonClick() {
  relay_->ConfirmButtonClick();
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
  ConfirmButton->setEnabled(on);
  if (!on) Memo1Change();
}

}  // namespace pannotar
