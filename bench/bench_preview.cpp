// The cost of one editor update with the board preview on, at the longest text (a sliding text of
// 241 characters): the keystroke itself (the text area's handling and Memo1Change, which only marks
// the preview), the preview's refresh at the next turn of the event loop (the message read from the
// controls, the record built, the board's program and frame), and the repaint of its LEDs. A
// keystroke starts the sliding text over, on a dark board, so the LEDs are drawn anew while it
// plays: each such frame's cost is the last figure. Run as it is and under QT_SCALE_FACTOR=2 for a
// high-density screen.
#include <algorithm>
#include <cstdio>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTemporaryDir>

#include "config/config_store.h"
#include "render/board_image.h"
#include "render/dot_font.h"
#include "ui/memo_edit.h"
#include "ui/preview_strip.h"
#include "ui/tform1.h"

using namespace pannotar;

namespace {

constexpr int Rounds = 400;

void Key(QWidget* widget, int key, const QString& text) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QApplication::sendEvent(widget, &press);
  QApplication::sendEvent(widget, &release);
}

struct Figures {
  std::vector<double> Ms;
  void Add(qint64 ns) { Ms.push_back(ns / 1e6); }
  void Print(const char* name) {
    std::sort(Ms.begin(), Ms.end());
    std::printf("  %-34s median %6.3f ms   95%% %6.3f ms   max %6.3f ms\n", name, Ms[Ms.size() / 2],
                Ms[Ms.size() * 95 / 100], Ms.back());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("ddata.ini"));
  {
    ConfigStore store(ini);
    store.WriteText("Displays", "Display1", "Lobby");
    store.WriteInteger("Global", "NofDisplays", 1);
    store.WriteText("Lobby", "serial", "00001234");
    store.WriteText("Global", "SelectedDisplays", "[Lobby]");
  }
  TForm1 form(ini, QCoreApplication::applicationDirPath());
  form.show();
  form.FormActivate();
  QApplication::processEvents();

  auto* memo = form.findChild<MemoEdit*>(QStringLiteral("Memo1"));
  auto* sliding = form.findChild<QCheckBox*>(QStringLiteral("CheckBox1"));
  PreviewStrip* strip = form.Preview();
  auto* board = form.findChild<QWidget*>(QStringLiteral("PreviewBoard"));
  if (!memo || !sliding || !strip || !board || !strip->Problem().isEmpty()) {
    std::fprintf(stderr, "bench_preview: no preview to measure %s\n", qPrintable(strip->Problem()));
    return 1;
  }
  sliding->setChecked(true);
  QByteArray text;
  for (int i = 0; text.size() < 240; ++i) text += "Sliding text " + QByteArray::number(i) + ' ';
  memo->SetMessageText(text.left(240), 240);
  memo->setFocus();
  QApplication::processEvents();

  Figures keystroke, refresh, repaint, total;
  QElapsedTimer clock;
  for (int round = 0; round < Rounds; ++round) {
    // The 241st character, then Backspace: two updates a round, both measured.
    for (const bool add : {true, false}) {
      clock.start();
      if (add) {
        Key(memo, Qt::Key_X, QStringLiteral("x"));
      } else {
        Key(memo, Qt::Key_Backspace, QString());
      }
      const qint64 typed = clock.nsecsElapsed();
      strip->Refresh();  // what the zero-time timer runs at the next turn
      const qint64 refreshed = clock.nsecsElapsed();
      board->repaint();
      const qint64 painted = clock.nsecsElapsed();
      keystroke.Add(typed);
      refresh.Add(refreshed - typed);
      repaint.Add(painted - refreshed);
      total.Add(painted);
    }
  }
  if (memo->MessageText().size() != 240 || strip->Program().SlidingText.size() != 240) {
    std::fprintf(stderr, "bench_preview: the text did not follow the keys\n");
    return 1;
  }
  // The frames of the play, as the strip draws them when the text moves a column.
  Figures frames;
  const std::optional<DotFont> font = LoadDotFont();
  const QList<qint64> starts = FrameStarts(strip->Program());
  const int pitch = qRound(4 * board->devicePixelRatioF());
  for (qint64 start : starts) {
    clock.start();
    const BoardDots dots = DotsOf(FrameAt(strip->Program(), start), *font);
    const QImage image = RenderBoard(dots, pitch).convertToFormat(QImage::Format_RGB32);
    frames.Add(clock.nsecsElapsed());
    if (image.isNull()) return 1;
  }

  std::printf(
      "Editor update with the preview on, sliding text at 241 characters, device pixel "
      "ratio %.1f, %d updates:\n",
      board->devicePixelRatioF(), 2 * Rounds);
  keystroke.Print("keystroke (text area, Memo1Change)");
  refresh.Print("preview refresh (message, model)");
  repaint.Print("repaint of the 960 LEDs");
  total.Print("one update in all");
  std::printf("While it plays (%lld frames of one pass):\n", static_cast<long long>(starts.size()));
  frames.Print("a frame's LEDs drawn anew");
  return 0;
}
