/*
 * Implements the desktop reporter. Busy reports are forwarded to the BusyDialogController. Message
 * boxes are built by NewTransactionMessageBox and run modally, parented to the busy dialog while
 * it is visible and to the main window otherwise. Every report that belongs to the window goes to
 * its std::function callback and does nothing while that callback is unset.
 */
#include "gui_reporter.h"

#include <QLabel>
#include <QMessageBox>

#include "tform1.h"

namespace pannotar {

QMessageBox* NewTransactionMessageBox(QWidget* parent, IconKind icon, const QString& text) {
  auto* box = new QMessageBox(parent);
  box->setObjectName("TransactionMessageBox");
  switch (icon) {
    case IconKind::Plain:
      box->setWindowTitle(ApplicationTitle());
      break;
    case IconKind::Information:
      box->setIcon(QMessageBox::Information);
      break;
    case IconKind::Warning:
      box->setIcon(QMessageBox::Warning);
      break;
    case IconKind::Error:
      box->setIcon(QMessageBox::Critical);
      break;
  }
  // The title is cleared after the switch, so only Plain keeps the application title set in its
  // case.
  if (icon != IconKind::Plain) box->setWindowTitle(QString());
  box->setText(text);
  box->setStandardButtons(QMessageBox::Ok);
  return box;
}

GuiReporter::GuiReporter(QWidget* mainWindow) : main_(mainWindow), busy_(mainWindow) {}

GuiReporter::~GuiReporter() = default;

std::function<void(const QString&)> GuiReporter::ShowIn(QLabel* label) {
  // The QPointer turns null once the label is destroyed, so the returned function then does
  // nothing instead of touching a freed widget.
  return [guarded = QPointer<QLabel>(label)](const QString& text) {
    if (guarded) guarded->setText(text);
  };
}

void GuiReporter::ShowBusy() {
  busy_.Show();
}

void GuiReporter::HideBusy() {
  busy_.Hide();
}

void GuiReporter::SetBusyText(const QString& text) {
  busy_.SetText(text);
}

void GuiReporter::SetProgress(int position, int maximum) {
  busy_.SetProgress(position, maximum);
}

void GuiReporter::MessageBox(IconKind icon, const QString& text) {
  if (OnMessageBox) {
    OnMessageBox(icon, text);
    return;
  }
  TBusyDlg* dialog = busy_.Current();
  // If the main window has already been destroyed, main_.data() is null and the box opens without
  // a parent.
  QWidget* parent = dialog && dialog->isVisible() ? static_cast<QWidget*>(dialog) : main_.data();
  // The parent may go while the box is up (it is freed with it then).
  QPointer<QMessageBox> box = NewTransactionMessageBox(parent, icon, text);
  box->exec();
  // The pointer is null when the parent freed the box during exec(); deleting null does nothing,
  // so the box is freed exactly once either way.
  delete box.data();
}

void GuiReporter::SetLinkStatus(const QString& text) {
  if (OnLinkStatus) OnLinkStatus(text);
}

void GuiReporter::SetRetryStatus(const QString& text) {
  if (OnRetryStatus) OnRetryStatus(text);
}

void GuiReporter::DisplayResult(const DisplayOutcome& outcome) {
  if (OnDisplayResult) OnDisplayResult(outcome);
}

void GuiReporter::CurrentMessageChanged(const MessageRecord& message) {
  if (OnCurrentMessageChanged) OnCurrentMessageChanged(message);
}

void GuiReporter::SlotSelected(int slot) {
  if (OnSlotSelected) OnSlotSelected(slot);
}

void GuiReporter::RecordReceived(const QByteArray& display, int slot,
                                 const MessageRecord& message) {
  if (OnRecordReceived) OnRecordReceived(display, slot, message);
}

void GuiReporter::SlotsChanged(const QByteArray& display) {
  if (OnSlotsChanged) OnSlotsChanged(display);
}

}  // namespace pannotar
