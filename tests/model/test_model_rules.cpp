// The editor's, the scheduling fields' and the message's rules, asked directly: the window and the
// command-line tool both lean on them, so a fault here shows in both.

#include <QtTest>

#include "model/editor_rows.h"
#include "model/editor_rules.h"
#include "model/message_record.h"
#include "model/message_rules.h"
#include "model/scheduling_rules.h"

using namespace pannotar;

// These declarations let QTest columns and QFETCH carry the record and the alignment enum.
Q_DECLARE_METATYPE(pannotar::MessageRecord)
Q_DECLARE_METATYPE(pannotar::RowAlignment)

namespace {

// One full display row.
const QByteArray A20(20, 'A');

QByteArray Spaces(int n) {
  return QByteArray(n, ' ');
}

// `count` short rows, each ended by a typed CR LF except the last.
QByteArray TypedRows(int count, const QByteArray& row = "R") {
  // For example, TypedRows(10) is ten single-letter rows and nine breaks, 28 bytes, so
  // TypedRows(10) + "\r\n" is 30 bytes.
  QList<QByteArray> rows(count, row);
  return rows.join("\r\n");
}

// Ten full rows, each ended by a typed CR LF (220 characters), then `last` as row eleven.
QByteArray TenFullRowsThen(const QByteArray& last) {
  // The result is 220 bytes before `last`, so TenFullRowsThen("12345678") is 228 bytes long.
  return QByteArray(A20 + "\r\n").repeated(10) + last;
}

// Rows are compared as the display shows them, where trailing blanks cannot be seen.
QByteArray WithoutTrailingBlanks(QByteArray row) {
  while (row.endsWith(' ')) row.chop(1);
  return row;
}

// "0:5/2 7:5": each row's start and length, and its typed line break's length if it has one.
QString Describe(const QList<RowSpan>& spans) {
  QStringList parts;
  for (const RowSpan& s : spans) {
    // BreakLength is shown only for rows ended by a typed break, so "0:5/2" is a five-byte row
    // ended by CR LF.
    QString part = QStringLiteral("%1:%2").arg(s.Start).arg(s.Length);
    if (s.TypedBreak()) part += QStringLiteral("/%1").arg(s.BreakLength);
    parts << part;
  }
  return parts.join(' ');
}

QStringList Describe(const QList<MessageProblem>& problems) {
  QStringList lines;
  for (const MessageProblem& p : problems) {
    // Problems are compared as text so that a failing case prints every field and the message
    // Text() gives.
    lines << QStringLiteral("kind %1, limit %2, actual %3: %4")
                 .arg(static_cast<int>(p.Kind))
                 .arg(p.Limit)
                 .arg(p.Actual)
                 .arg(p.Text());
  }
  return lines;
}

MessageRecord LineMessage(const QByteArray& text) {
  MessageRecord m;
  m.Text = text;
  // One line time and one mode per row counted by EditorRows keeps the per-row check satisfied; an
  // empty text has no rows, so both lists are empty.
  const qsizetype rows = EditorRows(text).size();
  m.LineTimes = QList<int>(rows, DefaultLineTime);
  m.LineModes = QList<LineMode>(rows, LineMode::First);
  return m;
}

MessageRecord SlidingMessage(const QByteArray& text, bool softEnd = false) {
  MessageRecord m;
  // A sliding message carries no per-row lists, so its length and break problems are checked
  // alone.
  m.LongText = true;
  m.SoftEnd = softEnd;
  m.Text = text;
  return m;
}

}  // namespace

class TestModelRules : public QObject {
  Q_OBJECT

 private slots:
  // Where each row lies, and what ends it: the window lays the text out from these spans and
  // moves the caret through them, so a break miscounted here puts every later row one off.
  void rowSpans_data() {
    // Length never includes the break, and the next row starts after BreakLength bytes. In
    // "A\r\r\nB", the lone CR ends row one at 1, an empty row at 2 is ended by CR LF, and B starts
    // at 4.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("spans");
    QTest::newRow("empty text") << QByteArray() << "";
    QTest::newRow("one row") << QByteArray("HELLO") << "0:5";
    QTest::newRow("typed CR LF") << QByteArray("HELLO\r\nWORLD") << "0:5/2 7:5";
    QTest::newRow("trailing CR LF belongs to the last row") << QByteArray("HELLO\r\n") << "0:5/2";
    QTest::newRow("lone LF and lone CR") << QByteArray("A\nB\rC") << "0:1/1 2:1/1 4:1";
    QTest::newRow("lone CR before CR LF") << QByteArray("A\r\r\nB") << "0:1/1 2:0/2 4:1";
    QTest::newRow("empty rows from breaks alone") << QByteArray("\r\n\r\nA") << "0:0/2 2:0/2 4:1";
    QTest::newRow("wrap after a blank") << QByteArray("ONE TWO THREE FOURFIVESIX") << "0:14 14:11";
    QTest::newRow("hard cut") << QByteArray(45, 'B') << "0:20 20:20 40:5";
    // The hanging blank is part of row one's length, 21, so the next row starts at 21.
    QTest::newRow("hanging blank") << A20 + " UVW"
                                   << "0:21 21:3";
    // Row one ends by a wrap, with no break length. "BC" at 20 takes the CR LF, so D starts at 20
    // + 2 + 2 = 24.
    QTest::newRow("wrap, then a typed break") << A20 + "BC\r\nD"
                                              << "0:20 20:2/2 24:1";
    // A break straight after a full row ends that row instead of adding an empty one.
    QTest::newRow("full row, then a typed break") << A20 + "\r\nX"
                                                  << "0:20/2 22:1";
    QTest::newRow("hanging blank, then a typed break") << A20 + " \r\nX"
                                                       << "0:21/2 23:1";
  }
  void rowSpans() {
    QFETCH(QByteArray, text);
    QFETCH(QString, spans);
    const QList<RowSpan> actual = EditorRowSpans(text);
    QCOMPARE(Describe(actual), spans);
    // The spans are the rows, where they lie.
    const QList<QByteArray> rows = EditorRows(text);
    QCOMPARE(actual.size(), rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
      // Each span must cut out exactly the row EditorRows gives, so the two functions cannot drift
      // apart.
      QCOMPARE(text.mid(actual[i].Start, actual[i].Length), rows[i]);
    }
  }

  void maxLength_data() {
    QTest::addColumn<bool>("longText");
    QTest::addColumn<bool>("softEnd");
    QTest::addColumn<int>("maxLength");
    // Line mode allows 230 bytes whether or not a soft end is set. Sliding text allows 241, or 221
    // with a soft end.
    QTest::newRow("lines") << false << false << 230;
    QTest::newRow("lines ignore a soft end") << false << true << 230;
    QTest::newRow("sliding") << true << false << 241;
    QTest::newRow("sliding with soft end") << true << true << 221;
  }
  void maxLength() {
    QFETCH(bool, longText);
    QFETCH(bool, softEnd);
    QFETCH(int, maxLength);
    QCOMPARE(EditorMaxLength(longText, softEnd), maxLength);
  }

  void textFull_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("full");
    QTest::newRow("empty") << QByteArray() << false;
    // Full means an eleventh row holding 20 columns: ten typed rows, a break and A20. With 10 rows
    // or 12 rows the text is not full.
    QTest::newRow("11 typed rows, the last full") << TypedRows(10) + "\r\n" + A20 << true;
    QTest::newRow("11 typed rows, the last 19") << TypedRows(10) + "\r\n" + A20.left(19) << false;
    // Here 220 W's wrap into eleven rows of 20 with no typed break.
    QTest::newRow("11 wrapped rows") << QByteArray(220, 'W') << true;
    QTest::newRow("the last row with a hanging blank")
        << TypedRows(10) + "\r\n" + A20 + " " << true;
    QTest::newRow("10 rows, the last full") << TypedRows(9) + "\r\n" + A20 << false;
    QTest::newRow("12 rows") << TypedRows(11) + "\r\n" + A20 << false;
  }
  void textFull() {
    QFETCH(QByteArray, text);
    QFETCH(bool, full);
    QCOMPARE(IsTextFull(text), full);
  }

  // What part of a typed key or a paste goes in: the window inserts exactly this.
  void fitInsertion_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("selStart");
    QTest::addColumn<int>("selEnd");
    QTest::addColumn<QByteArray>("inserted");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<int>("maxRows");
    QTest::addColumn<QByteArray>("fitting");

    const QByteArray x228 = TenFullRowsThen("12345678");
    // Columns are text, selection start and end, inserted bytes, byte limit, and row limit; a row
    // limit of 0 means rows are not counted.
    QTest::newRow("all fits") << QByteArray("AB") << 1 << 1 << QByteArray("xy") << 230 << 11
                              << QByteArray("xy");
    // The text is 228 bytes with the caret at its end, so only two of the four bytes reach the
    // 230-byte limit; breaks count toward it.
    QTest::newRow("lines: up to 230 with the breaks")
        << x228 << 228 << 228 << QByteArray("9012") << 230 << 11 << QByteArray("90");
    QTest::newRow("sliding: up to 241")
        << QByteArray(239, 'S') << 0 << 0 << QByteArray("abc") << 241 << 0 << QByteArray("ab");
    QTest::newRow("soft end: up to 221")
        << QByteArray(220, 'S') << 220 << 220 << QByteArray("abc") << 221 << 0 << QByteArray("a");
    QTest::newRow("at the length limit nothing fits")
        << QByteArray(241, 'S') << 241 << 241 << QByteArray("a") << 241 << 0 << QByteArray();
    QTest::newRow("over the length limit nothing fits")
        << QByteArray(250, 'S') << 0 << 0 << QByteArray("a") << 241 << 0 << QByteArray();
    // Replacing three selected bytes frees three, so "abc" of "abcde" fits in 241.
    QTest::newRow("selection replaced gives its room")
        << QByteArray(241, 'S') << 10 << 13 << QByteArray("abcde") << 241 << 0 << QByteArray("abc");
    // Three bytes plus "x" reach the limit of four, so this selection frees none of "ABC".
    QTest::newRow("reversed and outlying selection is clamped")
        << QByteArray("ABC") << 9 << 1 << QByteArray("xyz") << 4 << 0 << QByteArray("x");
    // Two bytes of room would take "x\r", but half a CR LF is refused, so only "x" goes in.
    QTest::newRow("CR LF not split by the length")
        << QByteArray("ABCDEFGH") << 8 << 8 << QByteArray("x\r\ny") << 10 << 0 << QByteArray("x");
    QTest::newRow("rows not counted without a row limit")
        << QByteArray() << 0 << 0 << QByteArray("A\r\n").repeated(30) << 241 << 0
        << QByteArray("A\r\n").repeated(30);

    // Eleven rows.
    const QByteArray tenRows = TypedRows(10) + "\r\n";
    // Row 11 holds 18 letters from byte 30 to 48, so two of "XYZ" fill it to 20.
    QTest::newRow("row 11 fills to 20") << tenRows + "ABCDEFGHIJKLMNOPQR" << 48 << 48
                                        << QByteArray("XYZ") << 230 << 11 << QByteArray("XY");
    // After the row fills, one blank may still hang as column 21, but Z would start a twelfth row.
    QTest::newRow("a blank may hang after row 11")
        << tenRows + "ABCDEFGHIJKLMNOPQR" << 48 << 48 << QByteArray("XY Z") << 230 << 11
        << QByteArray("XY ");
    QTest::newRow("full row 11 takes nothing")
        << tenRows + A20 << 50 << 50 << QByteArray("X") << 230 << 11 << QByteArray();
    // Each row is 10 bytes, so ten bytes fill row one to 20 columns and "XYZ" would wrap into a
    // twelfth row. The 241-byte limit is far away.
    QTest::newRow("an early row may not wrap into a twelfth")
        << TypedRows(11, "ABCDEFGHIJ") << 10 << 10 << QByteArray("0123456789XYZ") << 241 << 11
        << QByteArray("0123456789");
    // Selecting bytes 1 to 3 removes the first CR LF and leaves ten rows, so one typed break, with
    // X, fits back in.
    QTest::newRow("a removed break makes room for one")
        << TypedRows(11) << 1 << 3 << QByteArray("\r\nX\r\nY") << 230 << 11 << QByteArray("\r\nX");
    // The break that would open row 12 is dropped with everything after it.
    QTest::newRow("a paste of 15 lines keeps 11")
        << QByteArray() << 0 << 0 << TypedRows(15, "LINE") << 230 << 11 << TypedRows(11, "LINE");
    // EditorRows would add no row for a trailing break, yet a break after row 11 is still refused.
    QTest::newRow("no break opens a twelfth row at the end")
        << TypedRows(11) << 31 << 31 << QByteArray("\r\n") << 230 << 11 << QByteArray();
    QTest::newRow("row 11 takes a line but not its break")
        << tenRows << 30 << 30 << QByteArray("Q\r\nZ") << 230 << 11 << QByteArray("Q");
    // "Q\r" before the LF would be two rows, as the row limit asks, but half a break.
    QTest::newRow("CR LF not split by the rows")
        << QByteArray("A\nB") << 1 << 1 << QByteArray("Q\r\nZ") << 230 << 2 << QByteArray("Q");
    // B would be the second row, and a lone CR alone is refused as in the case above.
    QTest::newRow("a lone CR opens a row too")
        << QByteArray("A") << 1 << 1 << QByteArray("\rB") << 230 << 1 << QByteArray();
  }
  void fitInsertion() {
    QFETCH(QByteArray, text);
    QFETCH(int, selStart);
    QFETCH(int, selEnd);
    QFETCH(QByteArray, inserted);
    QFETCH(int, maxLength);
    QFETCH(int, maxRows);
    QFETCH(QByteArray, fitting);
    QCOMPARE(FitInsertion(text, selStart, selEnd, inserted, maxLength, maxRows), fitting);
  }

  void cutToRows_data() {
    // Unlike FitInsertion, a row limit of 0 here keeps nothing.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("maxRows");
    QTest::addColumn<QByteArray>("cut");
    QTest::newRow("within the rows") << QByteArray("A\r\nB") << 11 << QByteArray("A\r\nB");
    // The trailing break on the last kept row stays.
    QTest::newRow("trailing break of the last row stays")
        << QByteArray("A\r\nB\r\n") << 2 << QByteArray("A\r\nB\r\n");
    QTest::newRow("typed rows: the break before row 12 goes")
        << TypedRows(15, "LINE") << 11 << TypedRows(11, "LINE");
    // The 250 W's wrap into rows of 20, so 11 rows keep 220.
    QTest::newRow("wrapped rows") << QByteArray(250, 'W') << 11 << QByteArray(220, 'W');
    QTest::newRow("lone breaks") << QByteArray("A\rB\nC") << 2 << QByteArray("A\rB");
    // Rows made by breaks alone count, so three rows keep two empty ones and X.
    QTest::newRow("empty rows count")
        << QByteArray("\r\n\r\nX\r\nY") << 3 << QByteArray("\r\n\r\nX");
    QTest::newRow("no rows") << QByteArray("A\r\nB") << 0 << QByteArray();
  }
  void cutToRows() {
    QFETCH(QByteArray, text);
    QFETCH(int, maxRows);
    QFETCH(QByteArray, cut);
    QCOMPARE(CutToRows(text, maxRows), cut);
  }

  // The window's test aligns "AB" and "   AB" in each way; these are the rows around them.
  void alignRow_data() {
    // The caret's row is aligned within 20 columns. Blanks moved out of a row go behind its last
    // letter, and the next row must still start at the same word.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("row");
    QTest::addColumn<RowAlignment>("alignment");
    QTest::addColumn<QByteArray>("aligned");
    using enum RowAlignment;

    QTest::newRow("left moves leading blanks to the end")
        << QByteArray("  AB CD\r\nX") << 0 << Left << QByteArray("AB CD  \r\nX");
    QTest::newRow("left: lone LF break")
        << QByteArray("A\n  B") << 1 << Left << QByteArray("A\nB  ");
    // 17 free columns halved, rounded down, give 8 leading blanks.
    QTest::newRow("centre: odd blanks rounded down")
        << QByteArray("ABC") << 0 << Centre << Spaces(8) + "ABC";
    // Left alignment gives "ABC" and five blanks. Centring then puts the 8 blanks in front and
    // keeps the five behind.
    QTest::newRow("centre aligns left first")
        << QByteArray("   ABC  ") << 0 << Centre << Spaces(8) + "ABC" + Spaces(5);
    QTest::newRow("centre of a full row") << A20 << 0 << Centre << A20;
    // Right alignment adds one blank after AB as column 21.
    QTest::newRow("right drops trailing blanks")
        << QByteArray("AB   \r\nCD") << 0 << Right << Spaces(18) + "AB \r\nCD";
    QTest::newRow("right of a full row adds column 21") << A20 << 0 << Right << A20 + " ";
    QTest::newRow("right keeps a trailing break")
        << QByteArray("AB\r\n") << 0 << Right << Spaces(18) + "AB \r\n";

    // Rows that go on by a wrap: the next row must start where it did, its first word whole.
    QTest::newRow("right of a wrapped row") << QByteArray("ONE TWO THREE FOUR FIVE") << 0 << Right
                                            << QByteArray("  ONE TWO THREE FOUR FIVE");
    // Row one is "  ONE TWO THREE " (16 bytes). The two blanks move behind THREE, so the row stays
    // 16 bytes and FOURFIVE stays whole.
    QTest::newRow("left of a wrapped row") << QByteArray("  ONE TWO THREE FOURFIVE") << 0 << Left
                                           << QByteArray("ONE TWO THREE   FOURFIVE");
    QTest::newRow("left keeps a full row's hanging blank")
        << A20 + " UVW" << 0 << Left << A20 + " UVW";
    QTest::newRow("centre keeps a full row's hanging blank")
        << A20 + " UVW" << 0 << Centre << A20 + " UVW";
    // The leading blanks move behind the 18 letters, and NEXT still opens row two.
    QTest::newRow("left of a hanging row with leading blanks")
        << "  " + A20.left(18) + " NEXT" << 0 << Left << A20.left(18) + "  NEXT";
    // The row above would take the aligned row's leading blanks; it is closed with its own.
    QTest::newRow("right after a wrap at a blank")
        << QByteArray("ONE TWO THREE FOUR FIVE SIX") << 1 << Right
        << "ONE TWO THREE FOUR " + Spaces(1) + Spaces(12) + "FIVE SIX ";
    // 16 free columns give 8 leading blanks.
    QTest::newRow("centre after a wrap at a blank")
        << QByteArray("ONE TWO THREE FOUR FIVE") << 1 << Centre
        << "ONE TWO THREE FOUR " + Spaces(1) + Spaces(8) + "FIVE";
    // After a hard cut, a blank hanging as column 21 closes row one, so the 17 leading blanks stay
    // on row two.
    QTest::newRow("right after a hard cut")
        << A20 + "BCD" << 1 << Right << A20 + " " + Spaces(17) + "BCD ";
    QTest::newRow("right after a hanging blank")
        << A20 + " BCD" << 1 << Right << A20 + " " + Spaces(17) + "BCD ";
    // A typed break already closes row one, so it needs no blank.
    QTest::newRow("right after a typed break")
        << QByteArray("ONE\r\nBCD") << 1 << Right << "ONE\r\n" + Spaces(17) + "BCD ";

    // Nothing to align.
    QTest::newRow("empty row between breaks")
        << QByteArray("A\r\n\r\nB") << 1 << Centre << QByteArray("A\r\n\r\nB");
    QTest::newRow("blank row, left")
        << QByteArray("A\r\n   \r\nB") << 1 << Left << QByteArray("A\r\n   \r\nB");
    QTest::newRow("no such row") << QByteArray("  AB") << 1 << Left << QByteArray("  AB");
    QTest::newRow("negative row") << QByteArray("  AB") << -1 << Left << QByteArray("  AB");
    QTest::newRow("empty text") << QByteArray() << 0 << Right << QByteArray();
  }
  void alignRow() {
    QFETCH(QByteArray, text);
    QFETCH(int, row);
    QFETCH(RowAlignment, alignment);
    QFETCH(QByteArray, aligned);
    const QByteArray result = AlignRow(text, row, alignment);
    QCOMPARE(result, aligned);
    // Alignment moves blanks within one row; the others keep what the display shows of them,
    // which is all but their trailing blanks.
    const QList<QByteArray> before = EditorRows(text);
    const QList<QByteArray> after = EditorRows(result);
    QCOMPARE(after.size(), before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
      if (i != row) QCOMPARE(WithoutTrailingBlanks(after[i]), WithoutTrailingBlanks(before[i]));
    }
  }

  void presetHours_data() {
    // Presets 0 to 4 give fixed hour texts. CustomPreset, PeriodPresetCount and negative numbers
    // give an empty text, so the field is not set.
    QTest::addColumn<int>("preset");
    QTest::addColumn<QString>("hours");
    QTest::newRow("none") << 0 << "00:00";
    QTest::newRow("rarely") << 1 << "02:00";
    QTest::newRow("normally") << 2 << "01:00";
    QTest::newRow("frequently") << 3 << "00:30";
    QTest::newRow("very frequently") << 4 << "00:05";
    QTest::newRow("custom sets nothing") << CustomPreset << "";
    QTest::newRow("no such preset") << PeriodPresetCount << "";
    QTest::newRow("negative") << -1 << "";
  }
  void presetHours() {
    QFETCH(int, preset);
    QFETCH(QString, hours);
    QCOMPARE(PresetHours(preset), hours);
  }

  void matchingPreset_data() {
    // With zero days, hours that equal a preset's text select it, and any other text, empty
    // included, selects CustomPreset. Any nonzero days keep the current preset.
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("hours");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("preset");
    QTest::newRow("none") << 0 << "00:00" << CustomPreset << 0;
    QTest::newRow("normally") << 0 << "01:00" << 3 << 2;
    QTest::newRow("very frequently") << 0 << "00:05" << 0 << 4;
    QTest::newRow("other hours: custom") << 0 << "01:15" << 2 << CustomPreset;
    QTest::newRow("empty field: custom") << 0 << "" << 1 << CustomPreset;
    QTest::newRow("days keep the current preset") << 3 << "00:30" << 1 << 1;
    QTest::newRow("days keep custom") << 1 << "00:30" << CustomPreset << CustomPreset;
    QTest::newRow("seven days keep the current") << 7 << "00:00" << 2 << 2;
  }
  void matchingPreset() {
    QFETCH(int, days);
    QFETCH(QString, hours);
    QFETCH(int, current);
    QFETCH(int, preset);
    QCOMPARE(MatchingPreset(days, hours, current), preset);
  }

  void periodHours_data() {
    QTest::addColumn<QString>("text");
    // Hours and minutes are clamped one by one, so 24:00 gives 23:00 and 99:99 gives 23:59. Text
    // that does not parse, or a number too large to read, gives nothing.
    QTest::addColumn<QTime>("time");  // invalid: not a time
    QTest::newRow("two-digit hour") << "01:30" << QTime(1, 30);
    QTest::newRow("one-digit hour") << "1:30" << QTime(1, 30);
    QTest::newRow("blank first digit") << " 1:30" << QTime(1, 30);
    QTest::newRow("midnight") << "00:00" << QTime(0, 0);
    QTest::newRow("last minute") << "23:59" << QTime(23, 59);
    QTest::newRow("24:00 is 23:00") << "24:00" << QTime(23, 0);
    QTest::newRow("12:60 is 12:59") << "12:60" << QTime(12, 59);
    QTest::newRow("99:99 is 23:59") << "99:99" << QTime(23, 59);
    QTest::newRow("empty") << "" << QTime();
    QTest::newRow("blank mask") << " : " << QTime();
    QTest::newRow("no colon") << "1230" << QTime();
    QTest::newRow("letters") << "ab:cd" << QTime();
    QTest::newRow("seconds") << "12:30:00" << QTime();
    QTest::newRow("no minutes") << "12:" << QTime();
    QTest::newRow("negative") << "-1:30" << QTime();
    QTest::newRow("too large a number") << "99999999999:00" << QTime();
  }
  void periodHours() {
    QFETCH(QString, text);
    QFETCH(QTime, time);
    const std::optional<QTime> parsed = ParsePeriodHours(text);
    // An invalid QTime in the table stands for no result.
    QCOMPARE(parsed.has_value(), time.isValid());
    if (parsed) QCOMPARE(*parsed, time);
  }

  void checkMessage_data() {
    // Each case expects the problems in a fixed order, with each problem's limit and actual value.
    QTest::addColumn<MessageRecord>("message");
    QTest::addColumn<QList<MessageProblem>>("problems");
    using enum MessageProblemKind;
    const QList<MessageProblem> none;

    QTest::newRow("line message") << LineMessage("HELLO\r\nWORLD") << none;
    QTest::newRow("new message") << MessageRecord() << none;
    // EditorRows gives no rows for an empty text, yet a record with one row's time and mode is
    // accepted too.
    MessageRecord emptyWithRow = LineMessage("");
    emptyWithRow.LineTimes = {DefaultLineTime};
    emptyWithRow.LineModes = {LineMode::First};
    QTest::newRow("empty text with one row's attributes") << emptyWithRow << none;
    // TenFullRowsThen with ten letters is 230 bytes; eleven letters give 231 and a problem with
    // limit 230.
    QTest::newRow("lines: 230 characters") << LineMessage(TenFullRowsThen(A20.left(10))) << none;
    QTest::newRow("lines: 231 characters") << LineMessage(TenFullRowsThen(A20.left(11)))
                                           << QList<MessageProblem>{{TextTooLong, 230, 231}};
    QTest::newRow("lines: 12 rows")
        << LineMessage(TypedRows(12)) << QList<MessageProblem>{{TooManyRows, 11, 12}};
    // The sliding limits match EditorMaxLength: 241, or 221 with a soft end.
    QTest::newRow("sliding: 241") << SlidingMessage(QByteArray(241, 'S')) << none;
    QTest::newRow("sliding: 242") << SlidingMessage(QByteArray(242, 'S'))
                                  << QList<MessageProblem>{{TextTooLong, 241, 242}};
    QTest::newRow("soft end: 221") << SlidingMessage(QByteArray(221, 'S'), true) << none;
    QTest::newRow("soft end: 222") << SlidingMessage(QByteArray(222, 'S'), true)
                                   << QList<MessageProblem>{{TextTooLong, 221, 222}};
    // Any break byte, CR LF or a lone LF, is reported once, with no limit.
    QTest::newRow("sliding with CR LF")
        << SlidingMessage("A\r\nB") << QList<MessageProblem>{{LineBreakInSlidingText}};
    QTest::newRow("sliding with a lone LF")
        << SlidingMessage("A\nB") << QList<MessageProblem>{{LineBreakInSlidingText}};
    MessageRecord softLines = LineMessage("A");
    softLines.SoftEnd = true;
    QTest::newRow("soft end in line mode")
        << softLines << QList<MessageProblem>{{SoftEndInLineMode}};

    MessageRecord fewTimes = LineMessage("A\r\nB\r\nC");
    // With three rows and two times, the limit is the row count, 3, and the actual is the list's
    // size, 2.
    fewTimes.LineTimes.removeLast();
    QTest::newRow("a line time short")
        << fewTimes << QList<MessageProblem>{{RowAttributesNotPerRow, 3, 2}};
    MessageRecord fewModes = LineMessage("A\r\nB\r\nC");
    fewModes.LineModes.removeLast();
    QTest::newRow("a line mode short")
        << fewModes << QList<MessageProblem>{{RowAttributesNotPerRow, 3, 2}};
    // Both lists hold three entries for two rows, and a single problem is reported.
    MessageRecord extra = LineMessage("A\r\nB");
    extra.LineTimes << 3;
    extra.LineModes << LineMode::Second;
    QTest::newRow("one attribute row too many")
        << extra << QList<MessageProblem>{{RowAttributesNotPerRow, 2, 3}};

    auto withTimes = [](QList<int> times) {
      MessageRecord m = LineMessage(TypedRows(static_cast<int>(times.size())));
      m.LineTimes = times;
      return m;
    };
    QTest::newRow("line times 1 and 59") << withTimes({1, 59}) << none;
    // Times must be 1 to 59. Only the first bad time, 0, is reported, not the 60 after it.
    QTest::newRow("line time 0") << withTimes({3, 0, 60})
                                 << QList<MessageProblem>{{LineTimeOutOfRange, 59, 0}};
    QTest::newRow("line time 60") << withTimes({60})
                                  << QList<MessageProblem>{{LineTimeOutOfRange, 59, 60}};

    auto withPeriod = [](int days, QTime time) {
      MessageRecord m = LineMessage("A");
      m.PeriodDays = days;
      m.PeriodTime = time;
      return m;
    };
    // A period of seven days must start at 00:00; six days may start at any time.
    QTest::newRow("seven days at 00:00") << withPeriod(7, QTime(0, 0)) << none;
    QTest::newRow("seven days at 01:00")
        << withPeriod(7, QTime(1, 0)) << QList<MessageProblem>{{WeekPeriodNotMidnight}};
    QTest::newRow("six days at 01:00") << withPeriod(6, QTime(1, 0)) << none;
    QTest::newRow("eight days") << withPeriod(8, QTime(0, 0))
                                << QList<MessageProblem>{{PeriodDaysOutOfRange, 7, 8}};
    QTest::newRow("negative days")
        << withPeriod(-1, QTime(1, 0)) << QList<MessageProblem>{{PeriodDaysOutOfRange, 7, -1}};

    // The member pointer lets one helper set any int field on an otherwise valid line message.
    auto with = [](auto field, int value) {
      MessageRecord m = LineMessage("A");
      m.*field = value;
      return m;
    };
    QTest::newRow("repetition 9") << with(&MessageRecord::Repetition, 9) << none;
    QTest::newRow("repetition 0") << with(&MessageRecord::Repetition, 0)
                                  << QList<MessageProblem>{{RepetitionOutOfRange, 9, 0}};
    QTest::newRow("repetition 10") << with(&MessageRecord::Repetition, 10)
                                   << QList<MessageProblem>{{RepetitionOutOfRange, 9, 10}};
    QTest::newRow("sound 2") << with(&MessageRecord::Beep, 2) << none;
    QTest::newRow("sound 3") << with(&MessageRecord::Beep, 3)
                             << QList<MessageProblem>{{SoundOutOfRange, 2, 3}};
    QTest::newRow("sound -1") << with(&MessageRecord::Beep, -1)
                              << QList<MessageProblem>{{SoundOutOfRange, 2, -1}};
    QTest::newRow("priority 0") << with(&MessageRecord::Priority, 0) << none;
    QTest::newRow("priority 3") << with(&MessageRecord::Priority, 3)
                                << QList<MessageProblem>{{PriorityOutOfRange, 2, 3}};
    QTest::newRow("priority -1") << with(&MessageRecord::Priority, -1)
                                 << QList<MessageProblem>{{PriorityOutOfRange, 2, -1}};

    // 241 bytes plus CR LF is 243 bytes, over the 221 allowed with a soft end. The case fixes the
    // report order: length, break, repetition, sound.
    MessageRecord many = SlidingMessage(QByteArray(241, 'S') + "\r\n", true);
    many.Beep = 5;
    many.Repetition = 0;
    QTest::newRow("every problem, in order") << many
                                             << QList<MessageProblem>{{TextTooLong, 221, 243},
                                                                      {LineBreakInSlidingText},
                                                                      {RepetitionOutOfRange, 9, 0},
                                                                      {SoundOutOfRange, 2, 5}};
  }
  void checkMessage() {
    QFETCH(MessageRecord, message);
    QFETCH(QList<MessageProblem>, problems);
    QCOMPARE(Describe(CheckMessage(message)), Describe(problems));
  }
};

QTEST_APPLESS_MAIN(TestModelRules)
#include "test_model_rules.moc"
