/*
 * Checks the rule that splits the editor's bytes into display rows of at most 20 columns. It does
 * this through a table of cases fed to rows, a seeded random sweep over letters, blanks and break
 * bytes, and two direct checks of CutForLineMode and JoinRows. QFETCH reads each _data slot's
 * columns by name and type in its matching slot, so the two must change together.
 */
#include <QtTest>

#include "model/editor_rows.h"

using namespace pannotar;

class TestModelRows : public QObject {
  Q_OBJECT

 private slots:
  // The cases set the row rule. CR LF, a lone CR or a lone LF ends a row and is dropped. A
  // trailing break adds no row. A wrap falls after the last blank that fits in 20 columns, or is a
  // hard cut at 20 when there is none. One blank may hang as column 21.
  void rows_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("rows");
    const QByteArray a20(20, 'A');
    QTest::newRow("empty text") << QByteArray() << QList<QByteArray>{};
    QTest::newRow("one short row") << QByteArray("HELLO") << QList<QByteArray>{"HELLO"};
    QTest::newRow("typed break") << QByteArray("HELLO\r\nWORLD")
                                 << QList<QByteArray>{"HELLO", "WORLD"};
    QTest::newRow("trailing break adds no row")
        << QByteArray("HELLO\r\n") << QList<QByteArray>{"HELLO"};
    QTest::newRow("empty row between breaks")
        << QByteArray("HELLO\r\n\r\n") << QList<QByteArray>{"HELLO", ""};
    QTest::newRow("leading break") << QByteArray("\r\nA") << QList<QByteArray>{"", "A"};
    QTest::newRow("lone LF and lone CR break")
        << QByteArray("A\nB\rC") << QList<QByteArray>{"A", "B", "C"};
    QTest::newRow("lone CR before CR LF")
        << QByteArray("A\r\r\nB") << QList<QByteArray>{"A", "", "B"};
    QTest::newRow("exactly 20") << a20 << QList<QByteArray>{a20};
    QTest::newRow("no space: hard cut")
        << QByteArray(45, 'B')
        << QList<QByteArray>{QByteArray(20, 'B'), QByteArray(20, 'B'), QByteArray(5, 'B')};
    // Within the first 20 bytes the last blank is at index 13, so row one keeps 14 bytes, "ONE TWO
    // THREE ", and FOURFIVESIX moves whole.
    QTest::newRow("break after last space") << QByteArray("ONE TWO THREE FOURFIVESIX")
                                            << QList<QByteArray>{"ONE TWO THREE ", "FOURFIVESIX"};
    // The blank after "IS" is at index 19, column 20, so row one is exactly 20 bytes with the
    // blank inside it.
    QTest::newRow("space at column 20") << QByteArray("HELLO WORLD THIS IS A TEST")
                                        << QList<QByteArray>{"HELLO WORLD THIS IS ", "A TEST"};
    QTest::newRow("space hangs after a full row")
        << a20 + " UVW" << QList<QByteArray>{a20 + ' ', "UVW"};
    QTest::newRow("only one space hangs") << a20 + "  UVW" << QList<QByteArray>{a20 + ' ', " UVW"};
    QTest::newRow("hanging space before a break")
        << a20 + " \r\nX" << QList<QByteArray>{a20 + ' ', "X"};
    QTest::newRow("padded row keeps the next row's indent")
        << "AB" + QByteArray(18, ' ') + "   CD"
        << QList<QByteArray>{"AB" + QByteArray(18, ' '), "   CD"};
    QTest::newRow("right aligned row") << QByteArray(18, ' ') + "AB NEXT"
                                       << QList<QByteArray>{QByteArray(18, ' ') + "AB ", "NEXT"};
    // Each byte above 0x7F counts as one column, so of the 21 bytes the 20th stays on row one and
    // only the 21st starts row two.
    QTest::newRow("code page letters count as one column")
        << QByteArray(19, '\xE8') + "\x9A\x8A"
        << QList<QByteArray>{QByteArray(19, '\xE8') + '\x9A', "\x8A"};
  }
  void rows() {
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, rows);
    QCOMPARE(EditorRows(text), rows);
  }

  void rowsNeverHoldBreaksOrExceedTwentyVisibleColumns() {
    // Every mix of letters, spaces and breaks up to a length: no row holds a break byte, no row is
    // longer than 20 characters except by one hanging space, and nothing but breaks is lost.
    const char alphabet[] = {'a', ' ', '\r', '\n'};
    // A fixed seed makes every run test the same 5000 texts.
    QRandomGenerator random(1250);
    for (int round = 0; round < 5000; ++round) {
      QByteArray text;
      const int length = random.bounded(80);
      for (int i = 0; i < length; ++i) text += alphabet[random.bounded(4)];
      const auto rows = EditorRows(text);
      QByteArray joined;
      for (const QByteArray& row : rows) {
        QVERIFY(!row.contains('\r') && !row.contains('\n'));
        // A 21-byte row is allowed only when its last byte is a hanging blank after a non-blank
        // 20th byte, so at most one blank hangs.
        QVERIFY(row.size() <= 20 || (row.size() == 21 && row.endsWith(' ') && row[19] != ' '));
        joined += row;
      }
      QByteArray expected = text;
      // The rows joined must equal the text minus its break bytes, so wrapping never drops a
      // letter or blank.
      expected.removeIf([](char c) { return c == '\r' || c == '\n'; });
      QCOMPARE(joined, expected);
    }
  }

  // Switching long text off: the editor and the command-line tool share this rule, so a text of
  // exactly 220 characters must survive in both.
  void cutForLineMode_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("kept");
    // Up to 220 bytes are kept whole; 221 or more are cut to 219.
    QTest::newRow("219 kept") << 219 << 219;
    QTest::newRow("220 kept") << 220 << 220;
    QTest::newRow("221 cut to 219") << 221 << 219;
    QTest::newRow("241 cut to 219") << 241 << 219;
  }
  void cutForLineMode() {
    QFETCH(int, length);
    QFETCH(int, kept);
    QCOMPARE(CutForLineMode(QByteArray(length, 'X')), QByteArray(kept, 'X'));
  }

  void joinRowsDropsOnlyTheBreaks() {
    // The 25 W's, too long for one row, come back in one stretch, so JoinRows adds nothing where a
    // wrap would fall.
    QCOMPARE(JoinRows("HELLO\r\n" + QByteArray(25, 'W')), "HELLO" + QByteArray(25, 'W'));
  }
};

QTEST_APPLESS_MAIN(TestModelRows)
#include "test_model_rows.moc"
