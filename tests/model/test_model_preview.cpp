/*
 * Checks how a message becomes a board program and what the board shows over time. BoardProgramFor
 * turns a MessageRecord into a program whose PassMs is one run through the message and whose
 * PlayMs covers all repetitions. FrameAt gives the cells, scroll column and lit state at a
 * millisecond offset, and FrameStarts lists the offsets in one pass where a new frame begins.
 * Line-mode messages step through rows by their times and flashing rows alternate lit and dark,
 * while sliding text moves across the cells column by column. BoardProgramFromRecord reads a
 * program from a record made by BuildMessageRecord, holding its fields to the display's ranges.
 */
#include <QtTest>

#include "model/board_preview.h"
#include "model/record_codec.h"

using namespace pannotar;

namespace {

// Builds a line-mode message; empty times or modes leave the program to its defaults, which the
// rows below show as 3 s per row and a steady line.
MessageRecord Lines(const QByteArray& text, QList<int> times = {}, QList<LineMode> modes = {},
                    int repetition = 1) {
  MessageRecord m;
  m.Text = text;
  m.LineTimes = times;
  m.LineModes = modes;
  m.Repetition = repetition;
  return m;
}

// Builds a sliding message; softEnd asks for the 20 extra blank cells that the length rows add to
// the pass.
MessageRecord Sliding(const QByteArray& text, bool softEnd = false, int repetition = 1) {
  MessageRecord m;
  m.Text = text;
  m.LongText = true;
  m.SoftEnd = softEnd;
  m.Repetition = repetition;
  return m;
}

// 21 cells: the text left-justified, blanks after it.
QByteArray Cells(const QByteArray& text) {
  return text.leftJustified(BoardCells + 1, ' ', true);
}

// 21 cells with `text` starting at cell `first` (negative: cut on the left).
QByteArray CellsAt(int first, const QByteArray& text) {
  QByteArray cells(BoardCells + 1, ' ');
  for (int j = 0; j < text.size(); ++j) {
    // Positions before 0 or past BoardCells are skipped, so CellsAt(-2, "abc") leaves only c in
    // cell 0 and CellsAt(20, "abc") shows only a, in the extra 21st cell.
    if (first + j >= 0 && first + j <= BoardCells) cells[first + j] = text[j];
  }
  return cells;
}

// Twenty characters, one full board row.
const QByteArray kTwenty = "ABCDEFGHIJKLMNOPQRST";

}  // namespace

// Lets MessageRecord be a column type in the data-driven tests of this class.
Q_DECLARE_METATYPE(MessageRecord)

class TestModelPreview : public QObject {
  Q_OBJECT

 private slots:
  // Pass is one run through the message in ms and play is the pass times the repetition. Sliding
  // passes take (characters + 20) × 110 ms, so "abc" gives 23 × 110 = 2530, and a soft end adds 20
  // more characters, 43 × 110.
  void lengths_data() {
    QTest::addColumn<MessageRecord>("message");
    QTest::addColumn<qint64>("pass");
    QTest::addColumn<qint64>("play");
    QTest::newRow("empty line text") << Lines("") << qint64(0) << qint64(0);
    QTest::newRow("empty sliding text") << Sliding("") << qint64(0) << qint64(0);
    QTest::newRow("two rows, their times")
        << Lines("A\r\nB", {3, 2}) << qint64(5000) << qint64(5000);
    QTest::newRow("a new row's time is 3 s")
        << Lines("A\r\nB\r\nC") << qint64(9000) << qint64(9000);
    QTest::newRow("repetitions multiply the pass")
        << Lines("A\r\nB", {3, 2}, {}, 3) << qint64(5000) << qint64(15000);
    // The 26 characters wrap at a word into HELLO WORLD THIS IS and A TEST, so the two times 4 + 5
    // give 9 s.
    QTest::newRow("wrapped rows are lines")
        << Lines("HELLO WORLD THIS IS A TEST", {4, 5}) << qint64(9000) << qint64(9000);
    QByteArray eleven;
    // Eleven rows of 20 joined by CRLF with none after the last; at the default 3 s each the pass
    // is 33 s.
    for (int r = 0; r < 11; ++r) eleven += kTwenty + (r < 10 ? "\r\n" : "");
    QTest::newRow("11 rows of 20") << Lines(eleven) << qint64(33000) << qint64(33000);
    // A twelfth row is dropped and leaves the pass unchanged.
    QTest::newRow("twelve rows: the first 11 are sent")
        << Lines(eleven + "\r\nX") << qint64(33000) << qint64(33000);
    QTest::newRow("sliding: text and 20 cells at 110 ms")
        << Sliding("abc") << qint64(23 * 110) << qint64(23 * 110);
    QTest::newRow("soft end: 20 more spaces")
        << Sliding("abc", true) << qint64(43 * 110) << qint64(43 * 110);
    // 241 characters are the most sent without a soft end: (241 + 20) × 110 per pass, then times 9
    // repetitions for play.
    QTest::newRow("241 sliding characters, 9 times")
        << Sliding(QByteArray(241, 'x'), false, 9) << qint64(261 * 110) << qint64(9 * 261 * 110);
    QTest::newRow("longer sliding text is cut as sent")
        << Sliding(QByteArray(300, 'x')) << qint64(261 * 110) << qint64(261 * 110);
    // With a soft end only 221 characters are sent, and 221 + 20 + 20 again gives 261 steps.
    QTest::newRow("soft end room is 221")
        << Sliding(QByteArray(241, 'x'), true) << qint64(261 * 110) << qint64(261 * 110);
  }
  void lengths() {
    QFETCH(MessageRecord, message);
    QFETCH(qint64, pass);
    QFETCH(qint64, play);
    const BoardProgram program = BoardProgramFor(message);
    QCOMPARE(program.PassMs(), pass);
    QCOMPARE(program.PlayMs(), play);
  }

  void frames_data() {
    QTest::addColumn<MessageRecord>("message");
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QByteArray>("cells");
    QTest::addColumn<int>("scroll");
    QTest::addColumn<bool>("lit");
    // Rows of 3 s and 2 s played twice: each pass is 5 s and play ends at 10 s.
    const MessageRecord two = Lines("HELLO\r\nWORLD", {3, 2}, {}, 2);
    QTest::newRow("first line at 0") << two << qint64(0) << Cells("HELLO") << 0 << true;
    QTest::newRow("first line to its end") << two << qint64(2999) << Cells("HELLO") << 0 << true;
    QTest::newRow("second line at 3 s") << two << qint64(3000) << Cells("WORLD") << 0 << true;
    QTest::newRow("second line to the pass end")
        << two << qint64(4999) << Cells("WORLD") << 0 << true;
    QTest::newRow("second pass starts over") << two << qint64(5000) << Cells("HELLO") << 0 << true;
    QTest::newRow("blank after the last pass") << two << qint64(10000) << Cells("") << 0 << true;
    // Negative offsets are held at the first frame.
    QTest::newRow("before the start: the first frame")
        << two << qint64(-40) << Cells("HELLO") << 0 << true;

    // STEADY shows for 1 s in the first mode; FLASH runs from 1 s to 4 s in the second mode, lit
    // for the first 500 ms of each second and dark for the rest, as the rows below trace.
    const MessageRecord flash =
        Lines("STEADY\r\nFLASH", {1, 3}, {LineMode::First, LineMode::Second});
    QTest::newRow("steady line stays lit") << flash << qint64(700) << Cells("STEADY") << 0 << true;
    QTest::newRow("flashing: lit first") << flash << qint64(1000) << Cells("FLASH") << 0 << true;
    QTest::newRow("flashing: lit to 499") << flash << qint64(1499) << Cells("FLASH") << 0 << true;
    QTest::newRow("flashing: dark at 500") << flash << qint64(1500) << Cells("FLASH") << 0 << false;
    QTest::newRow("flashing: lit again at 1000")
        << flash << qint64(2000) << Cells("FLASH") << 0 << true;
    QTest::newRow("flashing: dark in its last phase")
        << flash << qint64(3999) << Cells("FLASH") << 0 << false;

    // The space after a full row does not start the next row's text.
    QTest::newRow("row cut at 20, hanging space dropped")
        << Lines(kTwenty + " UVW") << qint64(0) << Cells(kTwenty) << 0 << true;
    QTest::newRow("wrapped second row")
        << Lines("HELLO WORLD THIS IS A TEST") << qint64(3000) << Cells("A TEST") << 0 << true;
    // Letters the board lacks become plain letters, while 0xD0 passes through unchanged.
    QTest::newRow("letters the board lacks are replaced")
        << Lines("\x8A\x8E\x9A\x9E\xC6\xC8\xE6\xE8\xD0") << qint64(0) << Cells("SZszCCcc\xD0") << 0
        << true;

    // Sliding text enters from the right; each 110 ms character step is split into CellColumns
    // column steps, and ScrollColumns counts the columns already moved into the next cell.
    const MessageRecord abc = Sliding("abc");
    QTest::newRow("sliding: blank at the start") << abc << qint64(0) << Cells("") << 0 << true;
    // 19 ms is past the first column step and 18 ms is not, so the text appears in the extra 21st
    // cell shifted by one column.
    QTest::newRow("sliding: first column enters at 19 ms")
        << abc << qint64(19) << CellsAt(20, "abc") << 1 << true;
    QTest::newRow("sliding: still whole cell at 18 ms")
        << abc << qint64(18) << Cells("") << 0 << true;
    QTest::newRow("sliding: one character in at 110 ms")
        << abc << qint64(110) << CellsAt(19, "a") << 0 << true;
    QTest::newRow("sliding: half a character further")
        << abc << qint64(165) << CellsAt(19, "abc") << 3 << true;
    // After 20 × 110 ms the first character has reached cell 0.
    QTest::newRow("sliding: at the left edge after 20 steps")
        << abc << qint64(2200) << Cells("abc") << 0 << true;
    // 1 ms before the pass end of 2530 only c is left, in cell 0, five columns along.
    QTest::newRow("sliding: last character leaving")
        << abc << qint64(2529) << CellsAt(-2, "abc") << 5 << true;
    QTest::newRow("sliding: gone at the pass end") << abc << qint64(2530) << Cells("") << 0 << true;
    // The soft end makes the pass longer, so at 2530 the board is still blank with trailing spaces
    // passing.
    QTest::newRow("sliding: soft end runs out blank")
        << Sliding("abc", true) << qint64(2530) << Cells("") << 0 << true;
    QTest::newRow("sliding: second repetition")
        << Sliding("abc", false, 2) << qint64(2530 + 110) << CellsAt(19, "a") << 0 << true;
    // At 241 × 110 ms the text has moved 241 cells and starts at 20 − 241 = −221, putting the
    // final Z in cell 19, the last on the board.
    const QByteArray long241 = QByteArray(240, '-') + 'Z';
    QTest::newRow("241 characters: the last one in the last cell")
        << Sliding(long241) << qint64(241 * 110) << CellsAt(-221, long241) << 0 << true;

    QTest::newRow("empty message is blank") << Lines("") << qint64(0) << Cells("") << 0 << true;
  }
  void frames() {
    QFETCH(MessageRecord, message);
    QFETCH(qint64, offset);
    QFETCH(QByteArray, cells);
    QFETCH(int, scroll);
    QFETCH(bool, lit);
    const BoardFrame frame = FrameAt(BoardProgramFor(message), offset);
    QCOMPARE(frame.Cells, cells);
    QCOMPARE(frame.ScrollColumns, scroll);
    QCOMPARE(frame.Lit, lit);
  }

  void frameStarts_data() {
    QTest::addColumn<MessageRecord>("message");
    QTest::addColumn<QList<qint64>>("starts");
    // Starts are offsets in one pass where the frame changes. B flashes for 2 s from 1000, giving
    // a start every 500 ms, while C, which has no mode, stays steady from 3000.
    QTest::newRow("empty") << Lines("") << QList<qint64>{};
    QTest::newRow("steady lines") << Lines("A\r\nB", {3, 2}) << QList<qint64>{0, 3000};
    QTest::newRow("flashing line in phases")
        << Lines("A\r\nB\r\nC", {1, 2, 1}, {LineMode::First, LineMode::Second})
        << QList<qint64>{0, 1000, 1500, 2000, 2500, 3000};
  }
  void frameStarts() {
    QFETCH(MessageRecord, message);
    QFETCH(QList<qint64>, starts);
    QCOMPARE(FrameStarts(BoardProgramFor(message)), starts);
  }

  void slidingFrameStartsAreEveryColumnStep() {
    // Each start shows a frame the moment before it did not, and nothing changes in between.
    const BoardProgram program = BoardProgramFor(Sliding("Hi there", true));
    const QList<qint64> starts = FrameStarts(program);
    // Eight characters, 20 cells to cross the board and 20 soft-end spaces, each split into
    // CellColumns steps.
    QCOMPARE(starts.size(), qsizetype((8 + 20 + 20) * CellColumns));
    QCOMPARE(starts.first(), 0);
    for (qsizetype k = 1; k < starts.size(); ++k) {
      QVERIFY(starts[k] > starts[k - 1]);
      QVERIFY2(FrameAt(program, starts[k]) != FrameAt(program, starts[k] - 1),
               qPrintable(QString::number(starts[k])));
      QCOMPARE(FrameAt(program, starts[k] - 1), FrameAt(program, starts[k - 1]));
    }
    // All starts fall within one pass; repetitions add none.
    QVERIFY(starts.last() < program.PassMs());
  }

  // Each patch overwrites bytes of a freshly built two-line record, checking that
  // BoardProgramFromRecord holds each value to the range the display accepts.
  void recordAsTheDisplayReceivesIt_data() {
    QTest::addColumn<QByteArray>("patch");  // offset, value pairs over a two-line record
    QTest::addColumn<int>("lines");
    QTest::addColumn<qint64>("pass");
    QTest::addColumn<int>("repetition");
    QTest::newRow("as built") << QByteArray() << 2 << qint64(6000) << 1;
    // Offset 12 is the first slot's time byte; 0 counts as 1 s, so 1 + 3 = 4 s. The explicit
    // length keeps the zero byte, where the literal alone would end.
    QTest::newRow("line time 0 held at 1 s") << QByteArray("\x0C\x00", 2) << 2 << qint64(4000) << 1;
    // 200 is held at 59 s, and 59 + 3 gives 62 s.
    QTest::newRow("line time 200 held at 59 s")
        << QByteArray("\x0C\xC8") << 2 << qint64(62000) << 1;
    // Offset 6 holds the repetition in its high nibble and the line count in its low one; 0x1F
    // asks for 15 lines and gets 11 at 3 s each, 33 s.
    QTest::newRow("15 lines held at 11") << QByteArray("\x06\x1F") << 11 << qint64(33000) << 1;
    QTest::newRow("repetition 0 held at 1") << QByteArray("\x06\x02", 2) << 2 << qint64(6000) << 1;
    // 0xF2 keeps two lines but names repetition 15, played as 9.
    QTest::newRow("repetition 15 held at 9") << QByteArray("\x06\xF2") << 2 << qint64(6000) << 9;
  }
  void recordAsTheDisplayReceivesIt() {
    QFETCH(QByteArray, patch);
    QFETCH(int, lines);
    QFETCH(qint64, pass);
    QFETCH(int, repetition);
    QByteArray record = BuildMessageRecord(Lines("A\r\nB"), BuiltInDayNames());
    // Bytes are read as offset then value; the quint8 cast keeps an offset above 0x7F from turning
    // negative.
    for (qsizetype i = 0; i + 1 < patch.size(); i += 2) record[quint8(patch[i])] = patch[i + 1];
    const std::optional<BoardProgram> program = BoardProgramFromRecord(record);
    QVERIFY(program);
    QCOMPARE(program->Lines.size(), qsizetype(lines));
    QCOMPARE(program->PassMs(), pass);
    QCOMPARE(program->Repetition, repetition);
  }

  void recordOfAnotherSizeIsNoProgram() {
    // Records one byte short, one byte long or empty give no program.
    QVERIFY(!BoardProgramFromRecord(QByteArray(254, ' ')));
    QVERIFY(!BoardProgramFromRecord(QByteArray(256, ' ')));
    QVERIFY(!BoardProgramFromRecord({}));
  }
};

QTEST_APPLESS_MAIN(TestModelPreview)
#include "test_model_preview.moc"
