/*
 * Tests for the display's drawing path: a text frame is turned into dots through the dot font, and
 * those dots are drawn as an image, as ANSI terminal text, or as timed GIF frames. The font is
 * loaded once in initTestCase and shared by every test through font_. Glyph bitmaps are checked
 * bit by bit against expected rows of '#' and '.'. Flashing and sliding programs are sampled at
 * chosen offsets, and their GIF frame timings are compared.
 */
#include <QtTest>

#include "model/board_preview.h"
#include "render/board_gif.h"
#include "render/board_image.h"
#include "render/dot_font.h"

using namespace pannotar;

namespace {

BoardFrame Showing(const QByteArray& text, int scroll = 0) {
  BoardFrame frame;
  // The text is padded with spaces, or cut, to exactly BoardCells + 1 bytes.
  frame.Cells = text.leftJustified(BoardCells + 1, ' ', true);
  frame.ScrollColumns = scroll;
  return frame;
}

// The glyph of `byte` as rows of '#' and '.', six columns wide.
QStringList GlyphRows(const DotFont& font, quint8 byte) {
  QStringList rows;
  for (int y = 0; y < CellRows; ++y) {
    QString row;
    // Bit x of a row is column x, with the low bit on the left. The first row of 'A', ".##...", is
    // bits 1 and 2, which is 0x06.
    for (int x = 0; x < CellColumns; ++x) row += (font.Row(byte, y) & (1u << x)) ? '#' : '.';
    rows << row;
  }
  return rows;
}

BoardProgram Program(const QByteArray& text, bool flashing, bool sliding = false) {
  MessageRecord m;
  m.Text = text;
  m.LongText = sliding;
  if (!sliding) {
    m.LineTimes = {3, 1};
    m.LineModes = {LineMode::First, flashing ? LineMode::Second : LineMode::First};
  }
  return BoardProgramFor(m);
}

}  // namespace

Q_DECLARE_METATYPE(BoardProgram)
Q_DECLARE_METATYPE(GifFrameTiming)

class TestRenderBoard : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QString error;
    font_ = LoadDotFont(QString::fromLatin1(DefaultDotFontPath), &error);
    // If initTestCase fails, no test function runs, so the later dereferences of font_ are never
    // reached.
    QVERIFY2(font_, qPrintable(error));
  }

  void knownGlyphs_data() {
    QTest::addColumn<int>("byte");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("A") << int('A') << QStringList{".##...", "#..#..", "#..#..", "####..",
                                                  "#..#..", "#..#..", "......", "......"};
    QTest::newRow("g reaches into the descent")
        << int('g') << QStringList{"......", "......", ".###..", "#..#..",
                                   ".##...", "#.....", ".###..", "......"};
    QTest::newRow("space is dark") << int(' ') << QStringList(8, QStringLiteral("......"));
    QTest::newRow("DEL has no glyph") << 0x7F << QStringList(8, QStringLiteral("......"));
    QTest::newRow("undefined 0x81 has none") << 0x81 << QStringList(8, QStringLiteral("......"));
  }
  void knownGlyphs() {
    QFETCH(int, byte);
    QFETCH(QStringList, rows);
    QCOMPARE(GlyphRows(*font_, quint8(byte)), rows);
  }

  void everyPrintableCodePageLetterHasAGlyph() {
    // Every byte from 0x21 that code page 1250 defines as a visible character (not the blanks
    // 0xA0 and 0xAD) lights something: the letters the boards keep (Đ, ő, ů, ...) included.
    QStringList dark;
    for (int b = 0x21; b <= 0xFF; ++b) {
      // The skipped values are DEL, the positions code page 1250 leaves undefined, and the two
      // blank characters.
      if (b == 0x7F || b == 0x81 || b == 0x83 || b == 0x88 || b == 0x90 || b == 0x98 || b == 0xA0 ||
          b == 0xAD)
        continue;
      if (GlyphRows(*font_, quint8(b)) == QStringList(8, QStringLiteral("......")))
        dark << QString::number(b, 16);
    }
    // The dark bytes are collected and printed in hex, so one run names all of them.
    QVERIFY2(dark.isEmpty(), qPrintable(dark.join(' ')));
  }

  void missingOrWrongFontSaysWhy_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QStringLiteral("/nonexistent/5x7.pcf.gz")
                             << QStringLiteral("cannot be read");
    // The file can be read but is not a font. The message must give the path, the reason and the
    // package that provides the font.
    QTest::newRow("no font") << QStringLiteral(PANNOTAR_FIXTURES "/config/odd.ini")
                             << QStringLiteral("is not a font");
  }
  void missingOrWrongFontSaysWhy() {
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!LoadDotFont(path, &error));
    QVERIFY2(error.contains(path) && error.contains(reason) && error.contains("xfonts-base"),
             qPrintable(error));
  }

  void litLedsOfALine() {
    // The dots are the glyphs side by side, and the picture lights exactly those LEDs.
    const BoardDots dots = DotsOf(Showing("HELLO"), *font_);
    int expected = 0;
    for (char c : QByteArray("HELLO")) {
      for (int y = 0; y < CellRows; ++y) expected += qPopulationCount(font_->Row(quint8(c), y));
    }
    // This guards against an empty font, which would make the two counts match trivially.
    QVERIFY(expected > 40);
    QCOMPARE(dots.LitCount(), expected);

    const LedStyle style;
    const int pitch = 5;
    const QImage image = RenderBoard(dots, pitch, style);
    // The image has 120 × 8 LEDs of `pitch` pixels each. With a pitch of 5 that is 600 × 40
    // pixels.
    QCOMPARE(image.size(), QSize(120 * pitch, 8 * pitch));
    int litCentres = 0;
    for (int y = 0; y < BoardLedRows; ++y) {
      for (int x = 0; x < BoardLedColumns; ++x) {
        const QRgb centre = image.pixel(x * pitch + pitch / 2, y * pitch + pitch / 2);
        QCOMPARE(centre, dots.Lit(x, y) ? style.Lit : style.Dark);
        if (centre == style.Lit) ++litCentres;
        // The corner pixel of each cell lies in the gap between LEDs.
        QCOMPARE(image.pixel(x * pitch, y * pitch), style.Background);  // between the LEDs
      }
    }
    QCOMPARE(litCentres, expected);
  }

  void scrollMovesTheDotsLeft() {
    const BoardDots still = DotsOf(Showing(" W"), *font_);
    // The leading space keeps W's dots at column 6 or later, so a shift of 2 columns loses none
    // and the lit counts stay equal.
    const BoardDots moved = DotsOf(Showing(" W", 2), *font_);
    for (int y = 0; y < BoardLedRows; ++y) {
      for (int x = 0; x + 2 < BoardLedColumns; ++x) QCOMPARE(moved.Lit(x, y), still.Lit(x + 2, y));
    }
    QCOMPARE(moved.LitCount(), still.LitCount());
  }

  void flashingLineIsDarkAtItsDarkPhases_data() {
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<bool>("lit");
    QTest::newRow("steady first line") << qint64(2900) << true;
    QTest::newRow("flashing line starts lit") << qint64(3000) << true;
    // The flashing line is lit from 3000 ms and dark from 3500 to 4000 ms.
    QTest::newRow("dark from 500 ms") << qint64(3500) << false;
    QTest::newRow("dark to its end") << qint64(3999) << false;
  }
  void flashingLineIsDarkAtItsDarkPhases() {
    QFETCH(qint64, offset);
    QFETCH(bool, lit);
    const BoardDots dots = DotsOf(FrameAt(Program("ONE\r\nTWO", true), offset), *font_);
    QCOMPARE(dots.LitCount() > 0, lit);
  }

  void terminalBoard() {
    const QByteArray ansi = AnsiBoard(DotsOf(Showing("I"), *font_));
    const QList<QByteArray> lines = ansi.split('\n');
    // Splitting on the trailing newline adds one empty element at the end.
    QCOMPARE(lines.size(), qsizetype(AnsiBoardLines + 1));  // the last newline ends the board
    for (int i = 0; i < AnsiBoardLines; ++i) {
      QCOMPARE(lines[i].count("\xE2\x96\x80"), qsizetype(BoardLedColumns));
      QVERIFY(lines[i].endsWith("\x1b[0m"));
    }
    // This is a 24-bit foreground colour escape.
    QVERIFY(ansi.contains("38;2;255;176;0m"));  // a lit upper LED
  }

  void gifFrameTimes_data() {
    QTest::addColumn<BoardProgram>("program");
    QTest::addColumn<QList<GifFrameTiming>>("frames");
    QTest::newRow("nothing to show: one blank frame")
        << Program("", false) << QList<GifFrameTiming>{{0, 0}};
    QTest::newRow("steady lines") << Program("ONE\r\nTWO", false)
                                  << QList<GifFrameTiming>{{0, 300}, {3000, 100}};
    QTest::newRow("flashing phases")
        << Program("ONE\r\nTWO", true) << QList<GifFrameTiming>{{0, 300}, {3000, 50}, {3500, 50}};
  }
  void gifFrameTimes() {
    QFETCH(BoardProgram, program);
    QFETCH(QList<GifFrameTiming>, frames);
    QCOMPARE(GifFrameTimes(program), frames);
  }

  void slidingGifFramesAddUpToThePass() {
    const BoardProgram program = Program("Sliding by", false, true);
    const QList<GifFrameTiming> frames = GifFrameTimes(program);
    int total = 0;
    for (const GifFrameTiming& frame : frames) {
      QVERIFY(frame.DelayCs >= MinGifDelayCs);
      total += frame.DelayCs;
    }
    // The delays, each at least MinGifDelayCs, must add up to the whole pass in centiseconds.
    QCOMPARE(total, int(program.PassMs() / 10));
    // More than one frame per character step: the text moves by columns.
    QVERIFY(frames.size() > program.PassMs() / SlideStepMs * 3);
  }

 private:
  std::optional<DotFont> font_;
};

QTEST_MAIN(TestRenderBoard)
#include "test_render_board.moc"
