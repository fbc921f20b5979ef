#pragma once

#include <optional>

#include <QByteArray>
#include <QList>

#include "model/message_record.h"

namespace pannotar {

// A model of what a board shows while it plays a message, for the previews of the window, the
// command line and the simulator. It is a model, not a capture: it follows the record the board
// receives and the figures the e-mail relay times its repetitions by, not any one board's firmware.

inline constexpr int BoardCells = 20;     // characters a board shows at once
inline constexpr int CellColumns = 6;     // LED columns of one character cell: 5 and a gap
inline constexpr int CellRows = 8;        // LED rows: 7 and a gap
inline constexpr int SlideStepMs = 110;   // a sliding text moves one character this often
inline constexpr int FlashPhaseMs = 500;  // a flashing line is lit, then dark, this long each

// One line of a line-mode message as the board holds it.
struct BoardLine {
  QByteArray Cells;  // exactly BoardCells bytes of code page 1250
  bool Flashing = false;
  int TimeMs = 0;

  bool operator==(const BoardLine&) const = default;
};

// What a board plays for one message record.
struct BoardProgram {
  bool Sliding = false;
  QList<BoardLine> Lines;  // line mode
  QByteArray SlidingText;  // sliding mode, with the soft end's spaces when it has them
  int Repetition = 1;      // passes of the whole message

  // One pass: every line for its time, or the sliding text from entering on the right until its
  // last character has left on the left. 0 when there is nothing to show.
  qint64 PassMs() const;
  qint64 PlayMs() const { return PassMs() * Repetition; }

  bool operator==(const BoardProgram&) const = default;
};

// The program of a 255-byte record as a display receives it; nothing for a record of another
// size. Fields a display could not show are held within what the editor can send (line times
// 1-59, repetitions 1-9, at most 11 lines), so that no record makes a pass of zero or of days.
std::optional<BoardProgram> BoardProgramFromRecord(const QByteArray& record);

// The program of a message the way a send puts it on the line: the same letters replaced, the same
// rows cut at 20 columns, the same record.
BoardProgram BoardProgramFor(const MessageRecord& message);

// The board at one moment.
struct BoardFrame {
  // BoardCells + 1 bytes: cell i starts at LED column i * CellColumns - ScrollColumns; the last
  // cell shows only while the row is scrolled part of the way.
  QByteArray Cells = QByteArray(BoardCells + 1, ' ');
  int ScrollColumns = 0;  // 0 .. CellColumns - 1
  bool Lit = true;        // false in the dark half of a flashing line

  bool operator==(const BoardFrame&) const = default;
};

// The frame `offsetMs` after the play started. Before the start it is the first frame; after the
// last pass, and for a program with nothing to show, the board is blank.
BoardFrame FrameAt(const BoardProgram& program, qint64 offsetMs);

// The moments within one pass (from 0, ascending, each below PassMs) at which a new frame
// starts: line starts, flashing phases, and every LED column a sliding text moves. The frame at
// each lasts until the next, the last one until the pass ends.
QList<qint64> FrameStarts(const BoardProgram& program);

}  // namespace pannotar
