#include "busy_dialog.h"

#include <cmath>

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace pannotar {

namespace {

constexpr int BoardColumns = 10;
constexpr int BoardRows = 5;
constexpr int BytesInFlight = 5;
// The dialog's height with a one-line text; a longer text adds its lines.
constexpr int BaseHeight = 170;

// A point on the arc from the computer to the board, t in [0, 1).
QPointF ArcPoint(qreal t) {
  const QPointF from(58, 26), to(196, 26);
  const qreal x = from.x() + (to.x() - from.x()) * t;
  const qreal lift = 4 * t * (1 - t);  // 0 at both ends, 1 in the middle
  return {x, from.y() - 18 * lift};
}

}  // namespace

BusyAnimation::BusyAnimation(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  timer_->setInterval(FrameIntervalMs);
  connect(timer_, &QTimer::timeout, this, [this] {
    frame_ = (frame_ + 1) % FrameCount;
    update();
  });
}

void BusyAnimation::Start() {
  timer_->start();
}

void BusyAnimation::Stop() {
  timer_->stop();
  frame_ = StopFrame;
  update();
}

bool BusyAnimation::Active() const {
  return timer_->isActive();
}

void BusyAnimation::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();

  // The computer: a monitor with a stand.
  p.setPen(QPen(pal.color(QPalette::WindowText), 1.2));
  p.setBrush(pal.color(QPalette::Button));
  p.drawRoundedRect(QRectF(8, 8, 46, 32), 3, 3);
  p.setBrush(QColor(0x3a, 0x6e, 0xa5));
  p.drawRect(QRectF(12, 12, 38, 24));
  p.setBrush(pal.color(QPalette::Button));
  p.drawRect(QRectF(26, 40, 10, 6));
  p.drawRoundedRect(QRectF(18, 46, 26, 5), 2, 2);
  // Text lines on its screen, scrolling with the frames.
  p.setPen(QPen(QColor(0xe8, 0xf0, 0xff), 1.5));
  for (int line = 0; line < 3; ++line) {
    const int width = 10 + ((line * 7 + frame_) % 4) * 6;
    p.drawLine(QPointF(15, 17 + line * 7), QPointF(15 + width, 17 + line * 7));
  }

  // The board: a dark frame with amber dots that light up row by row as the bytes arrive.
  const QRectF board(198, 6, 68, 44);
  p.setPen(QPen(pal.color(QPalette::WindowText), 1.2));
  p.setBrush(QColor(0x20, 0x20, 0x20));
  p.drawRoundedRect(board, 3, 3);
  p.setPen(Qt::NoPen);
  const int lit = (frame_ + 1) * BoardColumns * BoardRows / FrameCount;
  for (int row = 0; row < BoardRows; ++row) {
    for (int column = 0; column < BoardColumns; ++column) {
      const bool on = row * BoardColumns + column < lit;
      p.setBrush(on ? QColor(0xff, 0xb0, 0x20) : QColor(0x55, 0x38, 0x10));
      p.drawEllipse(QPointF(board.left() + 7 + column * 6, board.top() + 10 + row * 6), 2.2, 2.2);
    }
  }
  p.setBrush(pal.color(QPalette::Button));
  p.setPen(QPen(pal.color(QPalette::WindowText), 1.2));
  p.drawRect(QRectF(228, 50, 8, 6));

  // The path and the bytes travelling along it.
  QPainterPath path(ArcPoint(0));
  for (int i = 1; i <= 20; ++i) path.lineTo(ArcPoint(i / 20.0));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(pal.color(QPalette::Mid), 1, Qt::DotLine));
  p.drawPath(path);
  p.setPen(QPen(QColor(0x20, 0x50, 0x90), 1));
  p.setBrush(QColor(0x9c, 0xc8, 0xf5));
  for (int i = 0; i < BytesInFlight; ++i) {
    const qreal t = std::fmod(qreal(frame_) / FrameCount + qreal(i) / BytesInFlight, 1.0);
    const QPointF at = ArcPoint(t);
    p.drawRect(QRectF(at.x() - 4, at.y() - 5, 8, 10));
  }
}

TBusyDlg::TBusyDlg(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("BusyDlg");
  setWindowTitle(QStringLiteral("Communicating with display"));
  setFixedSize(305, BaseHeight);

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName("Bevel1");
  Bevel1->setFrameShape(QFrame::StyledPanel);
  Bevel1->setFrameShadow(QFrame::Sunken);
  Bevel1->setGeometry(8, 8, 289, 73);

  Animate1 = new BusyAnimation(this);
  Animate1->setObjectName("Animate1");
  Animate1->setGeometry(16, 16, 272, 60);

  VrLabel1 = new QLabel(QStringLiteral("Please Wait..."), this);
  VrLabel1->setObjectName("VrLabel1");
  VrLabel1->setGeometry(8, 86, 289, 21);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setGeometry(8, 112, 289, 17);

  CancelButton = new QPushButton(QStringLiteral("Cancel"), this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setGeometry(222, 137, 75, 25);
  // Enter and Space must not cancel by accident: only a deliberate press does.
  CancelButton->setAutoDefault(false);
  CancelButton->setFocusPolicy(Qt::NoFocus);
  connect(CancelButton, &QPushButton::clicked, this, [this] {
    if (!busy_) return;
    CancelButton->setEnabled(false);
    emit CancelRequested();
  });

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(TimerIntervalMs);
  connect(Timer1, &QTimer::timeout, this, &TBusyDlg::Timer1Timer);
  Timer1->start();
}

QString TBusyDlg::Text() const {
  return VrLabel1->text();
}

void TBusyDlg::SetText(const QString& text) {
  VrLabel1->setText(text);
  // Serving many displays at once, a second line names those that failed: the dialog grows by a
  // line for it instead of cutting it off, and shrinks back when it goes.
  const int extra = static_cast<int>(text.count(QLatin1Char('\n'))) * fontMetrics().lineSpacing();
  if (height() == BaseHeight + extra) return;
  setFixedSize(305, BaseHeight + extra);
  VrLabel1->setGeometry(8, 86, 289, 21 + extra);
  ProgressBar1->setGeometry(8, 112 + extra, 289, 17);
  CancelButton->setGeometry(222, 137 + extra, 75, 25);
}

void TBusyDlg::SetCancelText(const QString& text) {
  CancelButton->setText(text);
}

void TBusyDlg::SetProgress(int position, int maximum) {
  // A maximum below 1 would turn the bar into a "busy" indicator; the callers mean an empty bar.
  ProgressBar1->setRange(0, qMax(1, maximum));
  ProgressBar1->setValue(qBound(0, position, ProgressBar1->maximum()));
}

void TBusyDlg::Finish() {
  busy_ = false;
  CancelButton->setEnabled(false);
  Animate1->Stop();
  hide();
}

void TBusyDlg::Timer1Timer() {
  // While busy there is nothing to do here: the transactions wait in the event loop, which keeps
  // serving the other windows' events. Finished: close and free the dialog.
  if (!busy_) close();
}

void TBusyDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Busy is set at creation and cleared only by Finish, so a late activation cannot revive a
  // finished dialog; here the animation merely starts.
  if (busy_) Animate1->Start();
}

void TBusyDlg::closeEvent(QCloseEvent* event) {
  if (busy_) {
    event->ignore();
    return;
  }
  event->accept();
  deleteLater();
}

void TBusyDlg::keyPressEvent(QKeyEvent* event) {
  if (busy_) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TBusyDlg::reject() {
  if (!busy_) QDialog::reject();
}

BusyDialogController::BusyDialogController(QWidget* mainWindow) : main_(mainWindow) {}

BusyDialogController::~BusyDialogController() {
  Hide();
  delete current_;
}

QList<QWidget*> BusyDialogController::WindowsToLock() const {
  QList<QWidget*> windows;
  if (main_) windows.append(main_);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w == main_ || !w->isVisible() || qobject_cast<TBusyDlg*>(w)) continue;
    const Qt::WindowType type = w->windowType();
    if (type != Qt::Window && type != Qt::Dialog && type != Qt::Tool && type != Qt::Sheet) continue;
    windows.append(w);
  }
  return windows;
}

void BusyDialogController::Show() {
  if (IsBusy()) return;
  const QList<QWidget*> windows = WindowsToLock();
  for (QWidget* w : windows) {
    if (!w->isEnabled()) return;
  }

  auto* dialog = new TBusyDlg();
  current_ = dialog;
  if (!cancelText_.isEmpty()) dialog->SetCancelText(cancelText_);
  connect(dialog, &TBusyDlg::CancelRequested, this, &BusyDialogController::CancelRequested);
  locked_.clear();
  for (QWidget* w : windows) {
    w->setEnabled(false);
    locked_.append(w);
  }
  // Stacked above the main window without being its child (a child would be disabled with it).
  // Above a modal dialog instead when one is open: a window below it would take no input, and
  // Cancel could not be pressed.
  dialog->winId();
  QWidget* below = QApplication::activeModalWidget();
  if (!below || below == dialog) below = main_;
  if (below && below->window()->windowHandle() && dialog->windowHandle()) {
    dialog->windowHandle()->setTransientParent(below->window()->windowHandle());
  }
  dialog->show();
  dialog->raise();
  dialog->activateWindow();
}

void BusyDialogController::SetText(const QString& text) {
  if (current_) current_->SetText(text);
}

void BusyDialogController::SetProgress(int position, int maximum) {
  if (current_) current_->SetProgress(position, maximum);
}

void BusyDialogController::SetCancelText(const QString& text) {
  cancelText_ = text;
  if (current_) current_->SetCancelText(text);
}

void BusyDialogController::Hide() {
  for (const QPointer<QWidget>& w : std::as_const(locked_)) {
    if (w) w->setEnabled(true);
  }
  locked_.clear();
  if (current_) current_->Finish();
}

}  // namespace pannotar
