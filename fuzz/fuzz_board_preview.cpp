// What a board plays for a record a display received (the simulator's --show takes it from the
// line). Input: the record (the first 255 bytes), then the bytes of a moment in the play (little
// endian); a shorter input is a message's text, shown as the editor would send it.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "model/board_preview.h"
#include "model/record_codec.h"

using namespace pannotar;

namespace {

// The longest pass a record can make: eleven lines of 59 s, or a text area full of text.
constexpr qint64 LongestPassMs = qint64(EditorMaxRows) * MaxLineTime * 1000;

void CheckFrame(const BoardFrame& frame) {
  FUZZ_CHECK(frame.Cells.size() == BoardCells + 1);
  FUZZ_CHECK(frame.ScrollColumns >= 0 && frame.ScrollColumns < CellColumns);
}

void CheckProgram(const BoardProgram& program, qint64 moment) {
  const qint64 pass = program.PassMs();
  FUZZ_CHECK(pass >= 0 && pass <= LongestPassMs);
  FUZZ_CHECK(program.Repetition >= MinRepetition && program.Repetition <= MaxRepetition);
  FUZZ_CHECK(program.PlayMs() == pass * program.Repetition);
  FUZZ_CHECK(program.Lines.size() <= EditorMaxRows);
  for (const BoardLine& line : program.Lines) {
    FUZZ_CHECK(line.Cells.size() == BoardCells);
    FUZZ_CHECK(line.TimeMs >= MinLineTime * 1000 && line.TimeMs <= MaxLineTime * 1000);
  }
  CheckFrame(FrameAt(program, moment));
  CheckFrame(FrameAt(program, -moment));
  if (pass > 0) CheckFrame(FrameAt(program, moment % program.PlayMs()));

  const QList<qint64> starts = FrameStarts(program);
  FUZZ_CHECK(starts.isEmpty() == (pass == 0));
  for (qsizetype i = 0; i < starts.size(); ++i) {
    FUZZ_CHECK(starts[i] >= 0 && starts[i] < pass);
    if (i > 0) FUZZ_CHECK(starts[i] > starts[i - 1]);
  }
  if (!starts.isEmpty()) FUZZ_CHECK(starts.first() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
  qint64 moment = 0;
  for (qsizetype i = MessageRecordSize; i < input.size() && i < MessageRecordSize + 8; ++i)
    moment |= qint64(quint8(input[i])) << (8 * (i - MessageRecordSize));
  moment &= (qint64(1) << 62) - 1;  // so that its negative is one too

  const std::optional<BoardProgram> program = BoardProgramFromRecord(input.left(MessageRecordSize));
  FUZZ_CHECK(program.has_value() == (input.size() >= MessageRecordSize));
  if (program) {
    CheckProgram(*program, moment);
    return 0;
  }
  MessageRecord message;
  message.Text = input;
  CheckProgram(BoardProgramFor(message), qint64(size) * 997);
  message.LongText = true;
  message.SoftEnd = size % 2 == 0;
  CheckProgram(BoardProgramFor(message), qint64(size) * 113);
  return 0;
}
