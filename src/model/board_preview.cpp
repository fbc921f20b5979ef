#include "board_preview.h"

#include <algorithm>

#include "record_codec.h"

namespace pannotar {

namespace {

constexpr int MsPerSecond = 1000;

quint8 ByteAt(const QByteArray& bytes, qsizetype i) {
  return static_cast<quint8>(bytes[i]);
}

// LED columns a sliding text has moved `offsetMs` into its pass. Integer arithmetic, so that the
// frame at each of FrameStarts' moments is exactly the one that starts there.
qint64 SlideColumnsAt(qint64 offsetMs) {
  return offsetMs * CellColumns / SlideStepMs;
}

BoardFrame SlidingFrame(const QByteArray& text, qint64 offsetMs) {
  const qint64 shift = SlideColumnsAt(offsetMs);
  const qint64 whole = shift / CellColumns;
  BoardFrame frame;
  frame.ScrollColumns = static_cast<int>(shift % CellColumns);
  // The text enters from beyond the right edge: its first character stands in cell BoardCells
  // at the start, and in cell BoardCells - k after k steps.
  // The cell beyond the right edge shows only while the row is scrolled part of the way; kept
  // blank otherwise, so that frames that look the same compare equal.
  const int cells = frame.ScrollColumns > 0 ? BoardCells + 1 : BoardCells;
  for (int i = 0; i < cells; ++i) {
    const qint64 j = i - BoardCells + whole;
    if (j >= 0 && j < text.size()) frame.Cells[i] = text[j];
  }
  return frame;
}

}  // namespace

qint64 BoardProgram::PassMs() const {
  if (Sliding) {
    // From entering on the right until the last character has left on the left.
    return SlidingText.isEmpty() ? 0 : (SlidingText.size() + BoardCells) * qint64(SlideStepMs);
  }
  qint64 total = 0;
  for (const BoardLine& line : Lines) total += line.TimeMs;
  return total;
}

std::optional<BoardProgram> BoardProgramFromRecord(const QByteArray& record) {
  if (record.size() != MessageRecordSize) return std::nullopt;
  BoardProgram program;
  program.Sliding = ByteAt(record, 5) == 0x00;
  program.Repetition = std::clamp(ByteAt(record, 6) >> 4, MinRepetition, MaxRepetition);
  if (program.Sliding) {
    const QByteArray area =
        record.mid(RecordTextAreaStart, RecordTextAreaEnd - RecordTextAreaStart + 1);
    const qsizetype end = area.indexOf(static_cast<char>(RecordSlidingFill));
    program.SlidingText = end < 0 ? area : area.left(end);
    return program;
  }
  const int lines = std::min(ByteAt(record, 6) & 0x0F, EditorMaxRows);
  for (int s = 0; s < lines; ++s) {
    const int slot = RecordTextAreaStart + RecordLineSlotSize * s;
    BoardLine line;
    line.Flashing = ByteAt(record, slot) != 0x00;
    line.TimeMs = std::clamp<int>(ByteAt(record, slot + 1), MinLineTime, MaxLineTime) * MsPerSecond;
    line.Cells = record.mid(slot + 2, BoardCells);
    program.Lines.append(line);
  }
  return program;
}

BoardProgram BoardProgramFor(const MessageRecord& message) {
  MessageRecord sent = message;
  sent.Text = ReplaceWeirdCharacters(sent.Text);
  // The day names play no part in what the board shows.
  return *BoardProgramFromRecord(BuildMessageRecord(sent, BuiltInDayNames()));
}

BoardFrame FrameAt(const BoardProgram& program, qint64 offsetMs) {
  const qint64 pass = program.PassMs();
  if (pass <= 0 || offsetMs >= program.PlayMs()) return BoardFrame{};
  const qint64 t = std::max<qint64>(offsetMs, 0) % pass;
  if (program.Sliding) return SlidingFrame(program.SlidingText, t);

  qint64 start = 0;
  for (const BoardLine& line : program.Lines) {
    if (t < start + line.TimeMs) {
      BoardFrame frame;
      frame.Cells = line.Cells.leftJustified(BoardCells, ' ', true) + ' ';
      frame.Lit = !line.Flashing || ((t - start) / FlashPhaseMs) % 2 == 0;
      return frame;
    }
    start += line.TimeMs;
  }
  return BoardFrame{};
}

QList<qint64> FrameStarts(const BoardProgram& program) {
  QList<qint64> starts;
  const qint64 pass = program.PassMs();
  if (pass <= 0) return starts;
  if (program.Sliding) {
    // The first moment at which the text has moved k columns.
    const qint64 steps = pass / SlideStepMs * CellColumns;
    starts.reserve(steps);
    for (qint64 k = 0; k < steps; ++k)
      starts.append((k * SlideStepMs + CellColumns - 1) / CellColumns);
    return starts;
  }
  qint64 start = 0;
  for (const BoardLine& line : program.Lines) {
    const int phases = line.Flashing ? (line.TimeMs + FlashPhaseMs - 1) / FlashPhaseMs : 1;
    for (int p = 0; p < phases; ++p) starts.append(start + qint64(p) * FlashPhaseMs);
    start += line.TimeMs;
  }
  return starts;
}

}  // namespace pannotar
