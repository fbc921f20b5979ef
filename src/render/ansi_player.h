#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include "model/board_preview.h"
#include "render/board_image.h"
#include "render/dot_font.h"

namespace pannotar {

// Plays a program in a terminal in real time: the board as AnsiBoard's four lines, drawn over
// itself at every frame that changes. Timers of the event loop; nothing waits in between.
class AnsiPlayer : public QObject {
  Q_OBJECT
 public:
  using Output = std::function<void(const QByteArray&)>;
  AnsiPlayer(const DotFont& font, Output output, QObject* parent = nullptr);

  // Starts `program` from its beginning: its whole play once (then Finished), or its pass over and
  // over when `loop` is set. A program with nothing to show is a dark board.
  void Play(const BoardProgram& program, bool loop);

 signals:
  void Finished();

 private:
  void Step();
  void Draw(const BoardDots& dots);

  DotFont font_;
  Output output_;
  LedStyle style_;
  BoardProgram program_;
  QList<qint64> starts_;
  bool loop_ = false;
  QElapsedTimer clock_;
  QTimer timer_;
  std::optional<BoardDots> shown_;
};

}  // namespace pannotar
