#include "preview_strip.h"

#include <algorithm>

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QToolButton>

#include "lang/language_table.h"
#include "render/dot_font.h"

namespace pannotar {

namespace {

constexpr int LedPitch = 4;  // logical pixels from one LED to the next

// The glyphs are read once a run; the font file does not change under a running program.
const std::optional<DotFont>& SharedFont(QString* problem) {
  static QString error;
  static const std::optional<DotFont> font =
      LoadDotFont(QString::fromLatin1(DefaultDotFontPath), &error);
  if (problem) *problem = error;
  return font;
}

// A language text with its one placeholder; a file that lacks the entry (or its %1) still shows
// the figure.
QString Filled(const QString& format, const QString& value) {
  return format.contains(QLatin1String("%1")) ? format.arg(value)
                                              : format + QLatin1Char(' ') + value;
}

}  // namespace

// The LEDs, drawn from the render library's picture at the screen's own pixel density.
class BoardView : public QWidget {
 public:
  explicit BoardView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("PreviewBoard"));
    setFixedSize(BoardLedColumns * LedPitch, BoardLedRows * LedPitch);
    setAttribute(Qt::WA_OpaquePaintEvent);
  }
  void Show(const BoardDots& dots) {
    dots_ = dots;
    image_ = QImage();
    update();
  }
  void ShowProblem(const QString& text) {
    problem_ = text;
    setToolTip(text);
    update();
  }
  // The picture as last painted (device pixels, with its device pixel ratio).
  QImage Picture() {
    Prepare();
    return image_;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (!problem_.isEmpty()) {
      const LedStyle style;
      painter.fillRect(rect(), QColor(style.Background));
      painter.setPen(QColor(style.Lit));
      const QRect area = rect().adjusted(4, 0, -4, 0);
      painter.drawText(area, Qt::AlignVCenter | Qt::TextSingleLine,
                       fontMetrics().elidedText(problem_, Qt::ElideRight, area.width()));
      return;
    }
    Prepare();
    painter.drawImage(QPoint(0, 0), image_);
  }

 private:
  void Prepare() {
    const qreal ratio = devicePixelRatioF();
    // Whole device pixels per LED, so that every LED is drawn alike.
    const int pitch = std::max(2, qRound(LedPitch * ratio));
    if (!image_.isNull() && image_.width() == BoardLedColumns * pitch) return;
    image_ = RenderBoard(dots_, pitch).convertToFormat(QImage::Format_RGB32);
    image_.setDevicePixelRatio(qreal(pitch) / LedPitch);
  }

  BoardDots dots_;
  QImage image_;
  QString problem_;
};

PreviewStrip::PreviewStrip(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PreviewStrip"));
  // The board, and under it the commands and the length: a caption in another language may be
  // longer without widening the window.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  board_ = new BoardView(this);
  play_ = new QToolButton(this);
  play_->setObjectName(QStringLiteral("PreviewPlay"));
  play_->setCheckable(true);
  play_->setChecked(true);
  play_->setAutoRaise(true);
  length_ = new QLabel(this);
  length_->setObjectName(QStringLiteral("PreviewLength"));
  auto* controls = new QHBoxLayout;
  controls->addWidget(play_);
  controls->addWidget(length_);
  controls->addStretch();
  column->addWidget(board_, 0, Qt::AlignLeft);
  column->addLayout(controls);
  connect(play_, &QToolButton::toggled, this, &PreviewStrip::SetPlaying);

  refresh_.setSingleShot(true);
  refresh_.setInterval(0);
  connect(&refresh_, &QTimer::timeout, this, &PreviewStrip::Refresh);
  frame_.setSingleShot(true);
  // A sliding text moves a column every 18 ms; a coarse timer would make it stutter.
  frame_.setTimerType(Qt::PreciseTimer);
  connect(&frame_, &QTimer::timeout, this, &PreviewStrip::ShowFrame);

  SharedFont(&problem_);
  if (!problem_.isEmpty()) {
    play_->setEnabled(false);
    length_->setWordWrap(true);
  }
  clock_.start();
  SetPlaying(true);
  UpdateLength();
}

PreviewStrip::~PreviewStrip() = default;

void PreviewStrip::ApplyLanguage(const LanguageTable& language) {
  lengthFormat_ = language.Str("Main", "onepass");
  playText_ = language.Str("Main", "play");
  pauseText_ = language.Str("Main", "pause");
  noFontFormat_ = language.Str("Main", "nofont");
  SetPlaying(playing_);
  UpdateLength();
}

void PreviewStrip::MessageChanged() {
  // A hidden preview reads nothing; it catches up when it is shown again.
  if (!isHidden()) refresh_.start();
}

void PreviewStrip::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh_.start();
}

qint64 PreviewStrip::Position() const {
  return base_ + (playing_ ? clock_.elapsed() : 0);
}

void PreviewStrip::SetPlaying(bool on) {
  if (on != playing_) {
    if (on) {
      clock_.restart();  // goes on from where it was paused
    } else {
      base_ += clock_.elapsed();
    }
    playing_ = on;
  }
  {
    const QSignalBlocker quiet(play_);
    play_->setChecked(on);
  }
  play_->setIcon(style()->standardIcon(on ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
  play_->setToolTip(on ? pauseText_ : playText_);
  if (on) {
    ShowFrame();
  } else {
    frame_.stop();
  }
}

void PreviewStrip::Refresh() {
  refresh_.stop();
  if (!source_) return;
  const BoardProgram program = BoardProgramFor(source_());
  if (program != program_) {
    // Another message starts from its beginning, as the board would start it.
    program_ = program;
    starts_ = FrameStarts(program_);
    base_ = 0;
    clock_.restart();
    UpdateLength();
  }
  ShowFrame();
}

void PreviewStrip::ShowFrame() {
  const std::optional<DotFont>& font = SharedFont(nullptr);
  if (!font) return;
  const qint64 play = program_.PlayMs();
  const qint64 position = Position();
  // The preview plays the message over and over, every repetition included.
  const qint64 t = play > 0 ? position % play : 0;
  const BoardDots dots = DotsOf(FrameAt(program_, t), *font);
  if (!(dots == dots_)) {
    dots_ = dots;
    board_->Show(dots_);
  }
  if (!playing_ || play <= 0) return;
  const qint64 pass = program_.PassMs();
  const qint64 inPass = t % pass;
  const auto next = std::upper_bound(starts_.begin(), starts_.end(), inPass);
  const qint64 nextStart = next == starts_.end() ? pass : *next;
  frame_.start(int(std::max<qint64>(nextStart - inPass, 1)));
}

void PreviewStrip::UpdateLength() {
  // Without the font the board cannot be drawn; the whole reason stands where the length would.
  if (!problem_.isEmpty()) {
    board_->ShowProblem(Filled(noFontFormat_, problem_));
    length_->setText(Filled(noFontFormat_, problem_));
    return;
  }
  const qint64 pass = program_.PassMs();
  // One decimal, whatever the locale: the figure is the board's, in seconds.
  length_->setText(Filled(lengthFormat_, QString::number(pass / 1000.0, 'f', 1)));
}

QImage PreviewStrip::Picture() const {
  return board_->Picture();
}

}  // namespace pannotar
