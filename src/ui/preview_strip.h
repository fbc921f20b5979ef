#pragma once

#include <functional>
#include <optional>

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include "model/board_preview.h"
#include "model/message_record.h"
#include "render/board_image.h"

class QLabel;
class QToolButton;

namespace pannotar {

class LanguageTable;
class BoardView;

// The board preview under the editor: the current message played in real time as round LEDs,
// with play/pause and the length of one pass. It is a model of the board (see model/board_preview),
// not a picture of one.
//
// A change of the message only marks the preview stale; the message is read from its source and
// drawn at the next turn of the event loop, once for any number of changes in between, so that a
// keystroke never waits on the drawing.
class PreviewStrip : public QWidget {
  Q_OBJECT
 public:
  explicit PreviewStrip(QWidget* parent = nullptr);
  ~PreviewStrip() override;

  // Where the current message comes from (the main window's controls).
  void SetMessageSource(std::function<MessageRecord()> source) { source_ = std::move(source); }
  // The message may have changed.
  void MessageChanged();
  void ApplyLanguage(const LanguageTable& language);

  bool Playing() const { return playing_; }
  void SetPlaying(bool on);
  // The program shown, its position and its frame, as last brought up to date.
  const BoardProgram& Program() const { return program_; }
  qint64 Position() const;
  const BoardDots& Dots() const { return dots_; }
  // Brings the program up to date now, rather than at the next turn of the event loop.
  void Refresh();
  // The board as drawn on the screen: device pixels, with the device pixel ratio.
  QImage Picture() const;
  // Why there is no board to see (the dot-matrix font is missing); empty when there is one.
  QString Problem() const { return problem_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void ShowFrame();
  void UpdateLength();

  std::function<MessageRecord()> source_;
  BoardView* board_ = nullptr;
  QToolButton* play_ = nullptr;
  QLabel* length_ = nullptr;
  QTimer refresh_;  // zero-time, single shot: the message is read once per turn
  QTimer frame_;    // the next frame's start
  QElapsedTimer clock_;
  qint64 base_ = 0;  // where the clock started from in the program
  BoardProgram program_;
  QList<qint64> starts_;
  BoardDots dots_;
  bool playing_ = false;
  QString problem_;
  QString lengthFormat_ = QStringLiteral("one pass %1 s");
  QString playText_ = QStringLiteral("Play");
  QString pauseText_ = QStringLiteral("Pause");
  QString noFontFormat_ = QStringLiteral("No preview: %1");
};

}  // namespace pannotar
