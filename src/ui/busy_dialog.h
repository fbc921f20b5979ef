#pragma once

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace pannotar {

// The picture inside the busy dialog's frame: a computer on the left sends a stream of bytes along
// an arc to an LED board on the right, whose dots light up as they arrive. Drawn here, frame by
// frame, so that it looks the same on every desktop.
class BusyAnimation : public QWidget {
  Q_OBJECT
 public:
  static constexpr int FrameCount = 24;
  static constexpr int StopFrame = 20;  // shown while the animation is not running
  static constexpr int FrameIntervalMs = 70;

  explicit BusyAnimation(QWidget* parent = nullptr);

  void Start();
  void Stop();
  bool Active() const;
  int Frame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer* timer_ = nullptr;
  int frame_ = StopFrame;
};

// The busy dialog: a small window with the animation, a text line, a progress bar and a Cancel
// button, up while the program talks to a display. It cannot be closed while busy (no title-bar
// buttons, Alt+F4 and Escape are refused): Cancel asks whoever runs the exchange to stop it, and
// the exchange closes the dialog when it has stopped. Once finished, its timer closes and frees it
// within one period.
class TBusyDlg : public QDialog {
  Q_OBJECT
 public:
  static constexpr int TimerIntervalMs = 250;

  explicit TBusyDlg(QWidget* parent = nullptr);

  bool Busy() const { return busy_; }
  QString Text() const;
  void SetText(const QString& text);
  void SetProgress(int position, int maximum);
  void SetCancelText(const QString& text);

  // The owner's exchange is over: busy is cleared for good and the dialog disappears; the next
  // Timer1 tick closes and frees it. A later activation does not make it busy again.
  void Finish();

 signals:
  // The operator pressed Cancel (once: the button is off from then on).
  void CancelRequested();

 public slots:
  void Timer1Timer();
  // Refused while busy, like every other way of closing it.
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QFrame* Bevel1 = nullptr;
  BusyAnimation* Animate1 = nullptr;
  QLabel* VrLabel1 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* CancelButton = nullptr;
  QTimer* Timer1 = nullptr;
  bool busy_ = true;
};

// Show, Set text, progress and Hide as the transactions use them: one busy dialog at a time, and
// while it is up every other window of the program ignores input (but keeps repainting).
//
// Show disables the main window and every other visible top-level window, and remembers which of
// them it disabled; Hide enables exactly those again. The busy dialog itself has no parent widget,
// so that disabling the main window does not disable it as well; it only stays above the main
// window (or above the modal dialog the operator works in, so that its Cancel can be pressed).
//
// CancelRequested relays the current dialog's Cancel: whoever may run an exchange under the busy
// dialog connects its Cancel to it (one that is idle ignores it).
class BusyDialogController : public QObject {
  Q_OBJECT
 public:
  explicit BusyDialogController(QWidget* mainWindow);
  ~BusyDialogController() override;

  // Nothing happens while a busy dialog is up, or while the main window or another visible window
  // is disabled by someone else (a dialog cannot be busy on top of a window that is already
  // locked): the first dialog goes on showing the texts.
  void Show();
  void SetText(const QString& text);
  void SetProgress(int position, int maximum);
  void Hide();
  // The Cancel button's caption (language text) for this and every later dialog.
  void SetCancelText(const QString& text);

  // The newest busy dialog while it exists (also the moment between Hide and its closing).
  TBusyDlg* Current() const { return current_; }
  bool IsBusy() const { return current_ && current_->Busy(); }

 signals:
  void CancelRequested();

 private:
  QList<QWidget*> WindowsToLock() const;

  QPointer<QWidget> main_;
  QPointer<TBusyDlg> current_;
  QList<QPointer<QWidget>> locked_;
  QString cancelText_;
};

}  // namespace pannotar
