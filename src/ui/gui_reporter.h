#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>

#include "busy_dialog.h"
#include "transactions/transaction_reporter.h"

class QLabel;
class QMessageBox;
class QWidget;

namespace pannotar {

// A message box as the program shows them: Plain has no icon and the application's title; the
// others carry their icon and an empty title. Built but not shown, for the caller to exec().
QMessageBox* NewTransactionMessageBox(QWidget* parent, IconKind icon, const QString& text);

// The transactions as the desktop program shows them: the busy dialog for ShowBusy, SetBusyText,
// SetProgress and HideBusy; a modal message box for MessageBox. Everything that belongs to the main
// window (its status bar panels, the mail timer, the editor and the slot list) goes to the
// callbacks the window sets; a callback left unset makes that report a no-op.
//
// While the busy dialog is up the main window is disabled, so message boxes are then raised above
// the busy dialog instead of the main window: a box parented to a disabled window could not be
// answered.
class GuiReporter : public TransactionReporter {
 public:
  using MessageBoxHandler = std::function<void(IconKind icon, const QString& text)>;

  // `mainWindow` is disabled while the busy dialog is up and parents the message boxes; not owned.
  explicit GuiReporter(QWidget* mainWindow);
  ~GuiReporter() override;

  BusyDialogController& Busy() { return busy_; }

  // Shows a status text in `label`, which may go before the reporter does.
  static std::function<void(const QString&)> ShowIn(QLabel* label);

  std::function<void(const QString&)> OnLinkStatus;
  std::function<void(const QString&)> OnRetryStatus;
  std::function<void(const DisplayOutcome&)> OnDisplayResult;
  std::function<void(const MessageRecord&)> OnCurrentMessageChanged;
  std::function<void(int slot)> OnSlotSelected;
  std::function<void(const QByteArray& display, int slot, const MessageRecord&)> OnRecordReceived;
  std::function<void(const QByteArray& display)> OnSlotsChanged;
  // Replaces the modal message box (tests, or a window that shows its boxes itself).
  MessageBoxHandler OnMessageBox;

  void ShowBusy() override;
  void HideBusy() override;
  void SetBusyText(const QString& text) override;
  void SetProgress(int position, int maximum) override;
  void MessageBox(IconKind icon, const QString& text) override;
  void SetLinkStatus(const QString& text) override;
  void SetRetryStatus(const QString& text) override;
  void DisplayResult(const DisplayOutcome& outcome) override;
  void CurrentMessageChanged(const MessageRecord& message) override;
  void SlotSelected(int slot) override;
  void RecordReceived(const QByteArray& display, int slot, const MessageRecord& message) override;
  void SlotsChanged(const QByteArray& display) override;

 private:
  QPointer<QWidget> main_;
  BusyDialogController busy_;
};

}  // namespace pannotar
