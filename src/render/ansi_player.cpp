/*
 * Plays a program in real time with no waiting loop. Play copies the program and its frame starts
 * and restarts the clock. Each Step draws the frame of the current moment and arms a single-shot
 * timer for the next frame start. Draw skips a board equal to the one shown, and otherwise writes
 * over the previous one.
 */
#include "render/ansi_player.h"

#include <algorithm>

namespace pannotar {

AnsiPlayer::AnsiPlayer(const DotFont& font, Output output, QObject* parent)
    : QObject(parent), font_(font), output_(std::move(output)) {
  timer_.setSingleShot(true);
  // A sliding text moves a column every 18 ms; a coarse timer would make it stutter.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &AnsiPlayer::Step);
}

void AnsiPlayer::Play(const BoardProgram& program, bool loop) {
  program_ = program;
  starts_ = FrameStarts(program);
  loop_ = loop;
  clock_.start();
  Step();
}

void AnsiPlayer::Step() {
  const qint64 pass = program_.PassMs();
  const qint64 elapsed = clock_.elapsed();
  // No pass time shows a dark board; in a loop no timer is armed, so nothing follows.
  if (pass <= 0) {
    Draw(BoardDots{});
    if (!loop_) emit Finished();
    return;
  }
  if (!loop_ && elapsed >= program_.PlayMs()) {
    Draw(DotsOf(FrameAt(program_, elapsed), font_));
    emit Finished();
    return;
  }
  // With a pass of 1000 ms, 2350 ms elapsed draws the frame at 350 ms.
  const qint64 inPass = elapsed % pass;
  Draw(DotsOf(FrameAt(program_, inPass), font_));
  const auto next = std::upper_bound(starts_.begin(), starts_.end(), inPass);
  const qint64 nextStart = next == starts_.end() ? pass : *next;
  // upper_bound finds the first start after the moment; after the last one, the wait runs to the
  // end of the pass.
  timer_.start(int(std::max<qint64>(nextStart - inPass, 1)));
}

void AnsiPlayer::Draw(const BoardDots& dots) {
  if (shown_ && *shown_ == dots) return;
  QByteArray out;
  // Back to the board's first line, to draw over it.
  if (shown_) out += "\x1b[" + QByteArray::number(AnsiBoardLines) + 'F';
  out += AnsiBoard(dots, style_);
  shown_ = dots;
  output_(out);
}

}  // namespace pannotar
