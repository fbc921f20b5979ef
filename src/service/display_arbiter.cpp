#include "service/display_arbiter.h"

#include "mail/mail_relay.h"

namespace pannotar {

DisplayArbiter::DisplayArbiter(MailRelay* relay, QObject* parent)
    : QObject(parent), relay_(relay) {}

bool DisplayArbiter::TakeForOperation() {
  if (operation_ || (relay_ && relay_->Busy())) return false;
  operation_ = true;
  if (relay_) relay_->SetDisplaysBusy(true);
  return true;
}

void DisplayArbiter::OperationEnded() {
  if (!operation_) return;
  operation_ = false;
  // The relay hears of it through a queued call; the next operation's turn is queued behind that,
  // so that what the relay held back goes first and operations never starve it.
  if (relay_) relay_->SetDisplaysBusy(false);
  TellFree();
}

void DisplayArbiter::RelayIdle() {
  if (!operation_) TellFree();
}

void DisplayArbiter::TellFree() {
  QMetaObject::invokeMethod(this, &DisplayArbiter::Free, Qt::QueuedConnection);
}

}  // namespace pannotar
