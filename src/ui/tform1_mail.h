#pragma once

// The main window's face of the e-mail relay; tform1.cpp needs it whole to own it.
#include <optional>

#include <QLabel>

#include "gui_reporter.h"
#include "mail/mail_relay.h"
#include "tform1.h"

namespace pannotar {

class TForm1::RelayFace : public MailRelayFace {
 public:
  explicit RelayFace(TForm1& form) : form_(form) {}
  std::optional<EditorSnapshot> CaptureEditor() override {
    return EditorSnapshot{form_.CurrentMessage()};
  }
  void RestoreEditor(const EditorSnapshot& snapshot) override {
    form_.Guarded([&] { form_.ShowMessage(snapshot.Message); });
  }
  void SetAwaitingConfirmation(bool on) override { form_.SetAwaitingConfirmation(on); }
  void SetMailStatus(const QString& text) override {
    form_.statusPanels_[RetryStatusPanel]->setText(text);
  }
  void BeforeSend() override { form_.UpdateTransactionContext(); }
  void LogLine(const QString& text) override {
    // The confirmation that was held back has now been given: its note goes.
    if (text == QLatin1String("Mail Confirmed") && !form_.relay_->ConfirmationHeldBack() &&
        form_.statusPanels_[RetryStatusPanel]->text() ==
            form_.language_.Str("Main", "confirmqueued"))
      form_.statusPanels_[RetryStatusPanel]->clear();
  }
  void SetRelayBusy(bool on) override { form_.RelayBusyChanged(on); }

 private:
  TForm1& form_;
};

}  // namespace pannotar
