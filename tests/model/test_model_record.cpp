/*
 * Tests the 255-byte message record the display receives: BuildMessageRecord encodes a
 * MessageRecord against a day-name list and DecodeMessageRecord reads it back, with the day-code,
 * editor-row, code-page and packet-buffer helpers checked alongside. The record is an 11-byte
 * header, then from offset 11 either eleven 22-byte line slots (mode byte, time byte, 20 text
 * bytes) or a 242-byte sliding text area padded with 0x10. Byte 253 is the XOR of bytes 0 to 252
 * and byte 254 is 0x04. Worked examples pin exact bytes, data rows hold out-of-range fields inside
 * their domains, and round trips check that re-encoding a decoded record gives the same bytes.
 */
#include <QtTest>

#include "model/codepage.h"
#include "model/editor_rows.h"
#include "model/message_record.h"
#include "model/packet_buffer.h"
#include "model/record_codec.h"

using namespace pannotar;

// Lets MessageRecord be a column type in the data-driven tests.
Q_DECLARE_METATYPE(pannotar::MessageRecord)

namespace {

QByteArray Spaces(int n) {
  return QByteArray(n, ' ');
}

// One unused line slot: first mode, time 3 and 20 spaces, 22 bytes in all.
QByteArray EmptyLineSlot() {
  return QByteArray::fromHex("0003") + Spaces(20);
}

// The attributes shared by the worked examples: 08:15:00 on any day, Normal, repetition 1, first
// sound, period 0 days 00:30.
MessageRecord ExampleMessage() {
  MessageRecord m;
  m.NextTime = QTime(8, 15, 0);
  m.DayCode = "xxx";
  m.Priority = 1;
  m.Repetition = 1;
  m.Beep = 0;
  m.PeriodDays = 0;
  m.PeriodTime = QTime(0, 30);
  return m;
}

// Gives each row EditorRows finds a 3 s time and the first mode, so the grid matches the rows.
MessageRecord Lines(const QByteArray& text) {
  MessageRecord m = ExampleMessage();
  m.Text = text;
  const int rows = static_cast<int>(EditorRows(text).size());
  m.LineTimes = QList<int>(rows, 3);
  m.LineModes = QList<LineMode>(rows, LineMode::First);
  return m;
}

MessageRecord Sliding(const QByteArray& text, bool softEnd = false) {
  MessageRecord m = ExampleMessage();
  m.LongText = true;
  m.SoftEnd = softEnd;
  m.Text = text;
  return m;
}

quint8 At(const QByteArray& bytes, int i) {
  return static_cast<quint8>(bytes.at(i));
}

// Cuts or pads a row to the 20 cells of a slot, so rows that differ only in trailing blanks or
// past cell 20 compare equal.
QByteArray PaddedRow(const QByteArray& row) {
  const QByteArray cut = row.left(20);
  return cut + Spaces(20 - static_cast<int>(cut.size()));
}

}  // namespace

class TestModelRecord : public QObject {
  Q_OBJECT

 private slots:
  // NextTime rounds up to the next whole minute, 10:20:35 becoming 10:21:00.
  void newMessageHasTheEditorDefaults() {
    const MessageRecord m = NewMessageRecord(QTime(10, 20, 35));
    QCOMPARE(m.NextTime, QTime(10, 21, 0));
    QVERIFY(m.Text.isEmpty());
    QVERIFY(!m.LongText && !m.SoftEnd && !m.Immediate);
    QVERIFY(m.LineTimes.isEmpty() && m.LineModes.isEmpty());
    QCOMPARE(m.DayCode, QByteArray("xxx"));
    QCOMPARE(m.PeriodDays, 0);
    QCOMPARE(m.PeriodTime, QTime(0, 30));
    QCOMPARE(m.Priority, 1);
    QCOMPARE(m.Beep, 0);
    QCOMPARE(m.Repetition, 1);
    // The minute after 23:59 is the next day's 00:00.
    QCOMPARE(NewMessageRecord(QTime(23, 59, 59)).NextTime, QTime(0, 0, 0));
    QCOMPARE(BuiltInDayNames(), DayNames({"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}));
  }

  void lineModeWorkedExample() {
    const QByteArray record = BuildMessageRecord(Lines("HELLO\r\nWORLD"), BuiltInDayNames());
    // Seconds, minutes, hours (00 0F 08 is 08:15:00), 0x58 for any day, 0x22 for normal priority,
    // 01 for line mode, 0x12 for repetition 1 and two lines, sound 0, period days 0, then 00 1E
    // for 00:30.
    QByteArray expected = QByteArray::fromHex("000F085822011200 00001E");
    expected += QByteArray::fromHex("0003") + "HELLO" + Spaces(15);
    expected += QByteArray::fromHex("0003") + "WORLD" + Spaces(15);
    for (int s = 2; s < 11; ++s) expected += EmptyLineSlot();
    // 73 is the XOR of the 253 bytes before it, and 04 closes the record.
    expected += QByteArray::fromHex("7304");
    QCOMPARE(record.toHex(' '), expected.toHex(' '));
  }

  void slidingWorkedExample() {
    const QByteArray record = BuildMessageRecord(Sliding("abc"), BuiltInDayNames());
    // Byte 5 is 00 for sliding and byte 6 is 0x11; the 242-byte area holds abc and 239 fill bytes
    // before check 02 and end 04.
    const QByteArray expected = QByteArray::fromHex("000F085822001100 00001E") + "abc" +
                                QByteArray(239, '\x10') + QByteArray::fromHex("0204");
    QCOMPARE(record.toHex(' '), expected.toHex(' '));
  }

  void elevenLinesLeaveNoEmptySlot() {
    QByteArray text;
    for (int i = 0; i < 11; ++i) text += (i ? "\r\nL" : "L") + QByteArray::number(i);
    MessageRecord m = Lines(text);
    m.Repetition = 9;
    m.LineTimes[10] = 59;
    m.LineModes[10] = LineMode::Second;
    const QByteArray record = BuildMessageRecord(m, BuiltInDayNames());
    QCOMPARE(record.size(), 255);
    // 0x9B is repetition 9 in the high nibble and 11 lines in the low one.
    QCOMPARE(At(record, 6), quint8(0x9B));
    // The last slot begins at 11 + 22 × 10 = 231: second mode 01, time 0x3B = 59, then L10 padded
    // to 20, which leaves the check byte straight after it.
    QCOMPARE(record.mid(11 + 22 * 10, 22), QByteArray::fromHex("013B") + "L10" + Spaces(17));
    QCOMPARE(At(record, 254), quint8(0x04));
  }

  void rowsBeyondElevenAreNotSent() {
    QByteArray text;
    for (int i = 0; i < 14; ++i) text += "ROW\r\n";
    const QByteArray record = BuildMessageRecord(Lines(text), BuiltInDayNames());
    QCOMPARE(record.size(), 255);
    // Fourteen rows are sent as 11, so byte 6 is 0x1B.
    QCOMPARE(At(record, 6), quint8(0x1B));
  }

  void longRowIsCutToTwentyWithoutFill() {
    // A hanging space makes a 21-character row; the record keeps its first 20.
    const QByteArray row = "ABCDEFGHIJKLMNOPQRST ";
    QCOMPARE(EditorRows(row + "UV").first(), row);
    const QByteArray record = BuildMessageRecord(Lines(row + "UV"), BuiltInDayNames());
    // Slot 0's text runs from 13 to 32 and holds only the first 20 characters; the hanging space
    // is not sent.
    QCOMPARE(record.mid(13, 20), QByteArray("ABCDEFGHIJKLMNOPQRST"));
    // The second slot starts at 33: first mode, time 3, then UV.
    QCOMPARE(record.mid(33, 4), QByteArray::fromHex("0003") + "UV");
    QCOMPARE(At(record, 6) & 0x0F, 2);
  }

  void missingGridEntriesGetNewRowDefaults() {
    MessageRecord m = Lines("A\r\nB");
    // Only the first row has a time and no row has a mode; slot 0 gets time 7, slot 1 the new-row
    // default 3, both in the first mode.
    m.LineTimes = {7};
    m.LineModes.clear();
    const QByteArray record = BuildMessageRecord(m, BuiltInDayNames());
    QCOMPARE(record.mid(11, 2), QByteArray::fromHex("0007"));
    QCOMPARE(record.mid(33, 2), QByteArray::fromHex("0003"));
  }

  void dayByte_data() {
    QTest::addColumn<QByteArray>("dayCode");
    QTest::addColumn<int>("expected");
    // The any-day code matches in any case and is sent as 0x58; names match whatever their case, a
    // digit such as 3 gives that day's number, and 8, unknown names or nothing fall back to 0x58.
    QTest::newRow("xxx") << QByteArray("xxx") << 0x58;
    QTest::newRow("xXx") << QByteArray("xXx") << 0x58;
    QTest::newRow("XXX") << QByteArray("XXX") << 0x58;
    QTest::newRow("first name") << QByteArray("Mon") << 1;
    QTest::newRow("name in other case") << QByteArray("sUN") << 7;
    QTest::newRow("digit") << QByteArray("3") << 3;
    QTest::newRow("no day") << QByteArray("abc") << 0x58;
    QTest::newRow("digit 8") << QByteArray("8") << 0x58;
    QTest::newRow("empty") << QByteArray() << 0x58;
  }
  void dayByte() {
    QFETCH(QByteArray, dayCode);
    QFETCH(int, expected);
    MessageRecord m = Lines("A");
    m.DayCode = dayCode;
    QCOMPARE(int(At(BuildMessageRecord(m, BuiltInDayNames()), 3)), expected);
  }

  void dayNamesComeFromTheGivenList() {
    const DayNames czech = {"Po", "Ut", "St", "Ct", "Pa", "So", "Ne"};
    MessageRecord m = Lines("A");
    m.DayCode = "st";
    // "st" matches the third name "St" despite the case.
    QCOMPARE(At(BuildMessageRecord(m, czech), 3), quint8(3));
    QCOMPARE(DayCodeFromByte(6, czech), QByteArray("So"));
    // A language file with too few names must not be read past its end.
    QCOMPARE(DayCodeFromByte(7, DayNames{"A", "B"}), QByteArray("xxx"));
    // The language table fills the names a file leaves out with empty ones: an empty code must
    // not be sent as the first of those days, nor may such a day come back as an empty code.
    const DayNames partial = {"Po", "Ut", "", "", "", "", ""};
    QCOMPARE(DayByteFromCode("", partial), AnyDayCode);
    QCOMPARE(DayCodeFromByte(3, partial), QByteArray("xxx"));
    QCOMPARE(DayByteFromCode(DayCodeFromByte(2, partial), partial), quint8(2));
  }

  // The day field's check, used by the editor and the command-line tool; what it accepts must be
  // what the encoder then matches.
  void checkDayText_data() {
    // Accepted text is returned as the code to store: digits become the day's name from the list,
    // while names and the any-day code keep their typed case.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("result");
    QTest::newRow("any day, any case") << QByteArray("xXx") << true << QByteArray("xXx");
    QTest::newRow("number becomes the name") << QByteArray("3") << true << QByteArray("Wed");
    QTest::newRow("name kept as typed") << QByteArray("fRI") << true << QByteArray("fRI");
    QTest::newRow("number 8") << QByteArray("8") << false << QByteArray();
    QTest::newRow("two digits") << QByteArray("15") << false << QByteArray();
    QTest::newRow("digit and letter") << QByteArray("1a") << false << QByteArray();
    QTest::newRow("unknown name") << QByteArray("Fun") << false << QByteArray();
    QTest::newRow("empty") << QByteArray() << false << QByteArray();
  }
  void checkDayText() {
    QFETCH(QByteArray, text);
    QFETCH(bool, accepted);
    const auto day = CheckDayText(text, BuiltInDayNames());
    QCOMPARE(day.has_value(), accepted);
    if (accepted) {
      QTEST(*day, "result");
      // An accepted code must encode to a real day byte, never 0.
      QVERIFY(DayByteFromCode(*day, BuiltInDayNames()) != 0);
    }
  }

  void checkDayTextRefusesUnnamedDays() {
    const DayNames partial = {"Po", "Ut", "", "", "", "", ""};
    // Digit 2 names Ut; digit 3 points at an empty name and is refused, as is empty text.
    QCOMPARE(CheckDayText("2", partial), std::optional<QByteArray>("Ut"));
    QCOMPARE(CheckDayText("3", partial), std::nullopt);
    QCOMPARE(CheckDayText("", partial), std::nullopt);
  }

  void lineAttributesStayInTheirDomain_data() {
    QTest::addColumn<int>("time");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("slotStart");
    // A slot starts with its mode byte and its time byte, and times are held to 1..59 s.
    QTest::newRow("first mode, time 1") << 1 << 0 << QByteArray::fromHex("0001");
    QTest::newRow("second mode, time 59") << 59 << 1 << QByteArray::fromHex("013B");
    // Times the grid cannot hold must not wrap round a byte into another time.
    QTest::newRow("time 0") << 0 << 0 << QByteArray::fromHex("0001");
    QTest::newRow("time 60") << 60 << 0 << QByteArray::fromHex("003B");
    QTest::newRow("time 259 (0x103)") << 259 << 0 << QByteArray::fromHex("003B");
    QTest::newRow("negative time") << -4 << 0 << QByteArray::fromHex("0001");
    // Mode 7 is sent as 01, the second mode's byte.
    QTest::newRow("mode that is no mode") << 3 << 7 << QByteArray::fromHex("0103");
  }
  void lineAttributesStayInTheirDomain() {
    QFETCH(int, time);
    QFETCH(int, mode);
    MessageRecord m = Lines("A");
    m.LineTimes = {time};
    m.LineModes = {static_cast<LineMode>(mode)};
    QFETCH(QByteArray, slotStart);
    // Slot 0 starts at offset 11: mode, time, then the first text byte A.
    QCOMPARE(BuildMessageRecord(m, BuiltInDayNames()).mid(11, 3).toHex(' '),
             (slotStart + 'A').toHex(' '));
  }

  void priorityAndImmediate_data() {
    QTest::addColumn<int>("priority");
    QTest::addColumn<bool>("immediate");
    QTest::addColumn<int>("expected");
    // Byte 4 is 0x20 plus priority + 1, with 0x10 added for immediate: high immediate is 0x20 + 3
    // + 0x10 = 0x33.
    QTest::newRow("low") << 0 << false << 0x21;
    QTest::newRow("normal") << 1 << false << 0x22;
    QTest::newRow("high") << 2 << false << 0x23;
    QTest::newRow("low immediate") << 0 << true << 0x31;
    QTest::newRow("high immediate") << 2 << true << 0x33;
    // Out of range must not reach the immediate bit.
    QTest::newRow("out of range") << 15 << false << 0x22;
  }
  void priorityAndImmediate() {
    QFETCH(int, priority);
    QFETCH(bool, immediate);
    QFETCH(int, expected);
    MessageRecord m = Lines("A");
    m.Priority = priority;
    m.Immediate = immediate;
    QCOMPARE(int(At(BuildMessageRecord(m, BuiltInDayNames()), 4)), expected);
  }

  // Without a soft end at most 241 characters are sent; with one at most 221, followed by 20
  // spaces.
  void slidingLengths_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("softEnd");
    QTest::addColumn<int>("sentLength");
    QTest::newRow("241 without tail") << 241 << false << 241;
    QTest::newRow("221 with tail") << 221 << true << 221;
    QTest::newRow("too long without tail") << 260 << false << 241;
    QTest::newRow("too long with tail") << 241 << true << 221;
  }
  void slidingLengths() {
    QFETCH(int, length);
    QFETCH(bool, softEnd);
    QFETCH(int, sentLength);
    const QByteArray record =
        BuildMessageRecord(Sliding(QByteArray(length, 'q'), softEnd), BuiltInDayNames());
    QCOMPARE(record.size(), 255);
    QCOMPARE(record.mid(11, sentLength), QByteArray(sentLength, 'q'));
    const int tail = softEnd ? 20 : 0;
    QCOMPARE(record.mid(11 + sentLength, tail), Spaces(tail));
    // Each row fills 241 bytes, so 242 − sent − tail is 1 and only byte 252 of the area is fill,
    // which the next line also checks.
    QCOMPARE(record.mid(11 + sentLength + tail, 242 - sentLength - tail), QByteArray(1, '\x10'));
    QCOMPARE(At(record, 252), quint8(0x10));
    QCOMPARE(At(record, 254), quint8(0x04));
  }

  void slidingTextDropsLineBreaks() {
    const QByteArray record = BuildMessageRecord(Sliding("ab\r\ncd"), BuiltInDayNames());
    // CR and LF are dropped, not turned into spaces, and fill follows the four letters.
    QCOMPARE(record.mid(11, 5), QByteArray("abcd\x10"));
    // The low nibble is 1 when there is sliding text and 0 when there is none.
    QCOMPARE(At(record, 6), quint8(0x11));
    QCOMPARE(At(BuildMessageRecord(Sliding(""), BuiltInDayNames()), 6), quint8(0x10));
  }

  void checkByteCoversContent() {
    MessageRecord m = Lines("Zluty kun\r\nSLOVO");
    m.Beep = 2;
    m.PeriodDays = 7;
    m.PeriodTime = QTime(0, 0);
    m.NextTime = QTime(23, 59, 58);
    const QByteArray record = BuildMessageRecord(m, BuiltInDayNames());
    quint8 x = 0;
    // The check byte at 253 is the XOR of bytes 0 to 252.
    for (int i = 0; i < 253; ++i) x ^= At(record, i);
    QCOMPARE(At(record, 253), x);
    // 3A 3B 17 are 58 s, 59 min, 23 h; then any day, normal, line mode, repetition 1 with two
    // lines, sound 2, period 7 days and 00:00.
    QCOMPARE(record.left(11), QByteArray::fromHex("3A3B17582201 12 02 07 00 00"));
  }

  void replaceWeirdCharacters() {
    // Š Ž š ž Ć Č ć č become plain letters; Đ đ and everything else stay.
    const QByteArray in = QByteArray::fromHex("8A8E9A9EC6C8E6E8 D0F0 41 E1");
    // The literal is split so the hex escape \xF0 does not take the following A as another hex
    // digit.
    QCOMPARE(ReplaceWeirdCharacters(in), QByteArray("SZszCCcc\xD0\xF0"
                                                    "A\xE1"));
    // ToCodePage turns typed Unicode into code-page bytes first, so the replacement also applies
    // to text from the editor.
    QCOMPARE(ReplaceWeirdCharacters(ToCodePage(QStringLiteral("Čaj, žena"))),
             QByteArray("Caj, zena"));
  }

  void codePageBothWays() {
    const QByteArray bytes = QByteArray::fromHex("8A9AC8E8");
    // The code page maps these four letters to single bytes and back; ASCII passes through
    // unchanged.
    QCOMPARE(FromCodePage(bytes), QStringLiteral("ŠšČč"));
    QCOMPARE(ToCodePage(QStringLiteral("ŠšČč")), bytes);
    QCOMPARE(ToCodePage(FromCodePage("plain ASCII")), QByteArray("plain ASCII"));
  }

  void decodeFieldRules() {
    // Repetition 9 with 3 lines, day 5, high priority immediate, third sound, period 2 days 01:15,
    // lines of exactly 20 characters, a line whose 20th character is a space, and the second mode.
    QByteArray record = QByteArray::fromHex("1E2D0C05 33 01 93 02 02 01 0F");
    record += QByteArray::fromHex("0005") + "ABCDEFGHIJKLMNOPQRST";
    record += QByteArray::fromHex("010A") + "CENTRED             ";
    record += QByteArray::fromHex("0001") + "ZYXWVUTSRQPONMLKJIHG";
    for (int s = 3; s < 11; ++s) record += EmptyLineSlot();
    record += QByteArray::fromHex("0004");
    const auto m = DecodeMessageRecord(record, BuiltInDayNames());
    QVERIFY(m);
    QCOMPARE(m->NextTime, QTime(12, 45, 30));
    QCOMPARE(m->DayCode, QByteArray("Fri"));
    QCOMPARE(m->Priority, 2);
    QVERIFY(!m->Immediate);
    QVERIFY(!m->LongText);
    QCOMPARE(m->Repetition, 9);
    QCOMPARE(m->Beep, 2);
    QCOMPARE(m->PeriodDays, 2);
    QCOMPARE(m->PeriodTime, QTime(1, 15));
    QCOMPARE(m->LineTimes, QList<int>({5, 10, 1}));
    QCOMPARE(m->LineModes, QList<LineMode>({LineMode::First, LineMode::Second, LineMode::First}));
    // Decoded rows are joined with single spaces and keep CENTRED's space padding, so each row
    // still starts where the display's does.
    QCOMPARE(m->Text, QByteArray("ABCDEFGHIJKLMNOPQRST CENTRED             ZYXWVUTSRQPONMLKJIHG "));
    QCOMPARE(EditorRows(m->Text).size(), 3);
  }

  void decodeText_data() {
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("sentAlike");  // encoding the decoded message gives the record again
    // Builds an 11-byte header for 08:15:00 with byte 5 as the sliding flag, 00 sliding and 01
    // lines, and the line count in byte 6's low nibble.
    const auto header = [](bool sliding, int lines) {
      return QByteArray::fromHex("000F085822") + char(sliding ? 0x00 : 0x01) + char(0x10 | lines) +
             QByteArray::fromHex("0000001E");
    };
    // Pads the content to 253 bytes with 0x10, then appends the XOR check and 0x04 for a 255-byte
    // record.
    const auto finish = [](QByteArray content) {
      content = content.leftJustified(253, '\x10');
      quint8 check = 0;
      for (char c : content) check ^= static_cast<quint8>(c);
      return content + char(check) + '\x04';
    };
    // Sliding text ends at the first 0x10, so cd is lost and re-encoding cannot give the same
    // record.
    QTest::newRow("sliding: cut at the first fill byte") << finish(header(true, 1) +
                                                                   "ab\x10"
                                                                   "cd")
                                                         << QByteArray("ab") << false;
    // The soft end's spaces come back as part of the text and encode to the same bytes.
    QTest::newRow("sliding: soft end comes back as its spaces")
        << finish(header(true, 1) + "abc" + Spaces(20)) << "abc" + Spaces(20) << true;
    QTest::newRow("sliding: nothing but fill") << finish(header(true, 0)) << QByteArray() << true;
    QByteArray full = header(false, 11);
    QByteArray fullText;
    for (int r = 0; r < 11; ++r) {
      // 19 capitals and a lowercase letter: a full 20-character row whose last cell is not blank.
      const QByteArray line = QByteArray(19, char('A' + r)) + char('a' + r);
      full += QByteArray::fromHex("0003") + line;
      fullText += line + (r < 10 ? " " : "");
    }
    // Eleven full lines and the ten spaces between them are exactly the 230 characters the
    // line-mode editor holds.
    QTest::newRow("eleven full lines") << finish(full) << fullText << true;
    QByteArray padded = header(false, 2);
    padded += QByteArray::fromHex("0003") + "AB" + Spaces(18);
    padded += QByteArray::fromHex("0003") + "   CD" + Spaces(15);
    for (int s = 2; s < 11; ++s) padded += EmptyLineSlot();
    // AB's trailing padding and CD's three-space indent are both kept, so each row lands in its
    // own slot.
    QTest::newRow("padding and indents are kept")
        << finish(padded) << "AB" + Spaces(18) + "   CD" + Spaces(15) << true;
    QByteArray none = header(false, 0);
    for (int s = 0; s < 11; ++s) none += EmptyLineSlot();
    QTest::newRow("no lines") << finish(none) << QByteArray() << true;
  }
  void decodeText() {
    QFETCH(QByteArray, record);
    QFETCH(QByteArray, text);
    QCOMPARE(record.size(), 255);
    const auto m = DecodeMessageRecord(record, BuiltInDayNames());
    QVERIFY(m);
    QCOMPARE(m->Text, text);
    // Decoded text never exceeds what the matching editor holds.
    QVERIFY(m->Text.size() <= (m->LongText ? LongTextMaxChars : LineModeMaxChars));
    if (!m->LongText) {
      // The editor shows the display's lines, each starting where the display's does.
      const int lines = At(record, 6) & 0x0F;
      const auto rows = EditorRows(m->Text);
      QCOMPARE(rows.size(), lines);
      // Row r's first 20 characters equal slot r's text at 13 + 22r.
      for (int r = 0; r < lines; ++r) QCOMPARE(rows[r].left(20), record.mid(13 + 22 * r, 20));
      QCOMPARE(m->LineTimes.size(), lines);
    }
    QFETCH(bool, sentAlike);
    if (sentAlike)
      QCOMPARE(BuildMessageRecord(*m, BuiltInDayNames()).toHex(' '), record.toHex(' '));
  }

  // Each row overwrites one header byte; values outside a field decode to a default, such as
  // repetition 15 to 9 and sound 3 to 0.
  void decodeOddBytes_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("dayCode");
    QTest::addColumn<int>("priority");
    QTest::addColumn<int>("repetition");
    QTest::addColumn<int>("beep");
    QTest::newRow("any day") << 3 << 0x58 << QByteArray("xxx") << 1 << 1 << 0;
    QTest::newRow("day 0") << 3 << 0 << QByteArray("xxx") << 1 << 1 << 0;
    QTest::newRow("day 15") << 3 << 15 << QByteArray("xxx") << 1 << 1 << 0;
    QTest::newRow("priority nibble 0") << 4 << 0x20 << QByteArray("Mon") << 1 << 1 << 0;
    QTest::newRow("low immediate") << 4 << 0x31 << QByteArray("Mon") << 0 << 1 << 0;
    QTest::newRow("repetition 0") << 6 << 0x01 << QByteArray("Mon") << 1 << 1 << 0;
    QTest::newRow("repetition 15") << 6 << 0xF1 << QByteArray("Mon") << 1 << 9 << 0;
    QTest::newRow("sound 3") << 7 << 3 << QByteArray("Mon") << 1 << 1 << 0;
    QTest::newRow("sound 1") << 7 << 1 << QByteArray("Mon") << 1 << 1 << 1;
  }
  void decodeOddBytes() {
    QFETCH(int, offset);
    QFETCH(int, value);
    QByteArray record = BuildMessageRecord(Lines("A"), BuiltInDayNames());
    // Day 1 is set first, so rows patching another byte expect Mon rather than any day.
    record[3] = 1;
    record[offset] = static_cast<char>(value);
    const auto m = DecodeMessageRecord(record, BuiltInDayNames());
    QVERIFY(m);
    QTEST(m->DayCode, "dayCode");
    QTEST(m->Priority, "priority");
    QTEST(m->Repetition, "repetition");
    QTEST(m->Beep, "beep");
  }

  void decodeNeverReadsPastTheTextArea() {
    // A line count nibble of 15 names more slots than the record holds.
    QByteArray record = BuildMessageRecord(Lines("A"), BuiltInDayNames());
    // 0x1F asks for 15 lines; only the 11 slots present are read.
    record[6] = 0x1F;
    auto m = DecodeMessageRecord(record, BuiltInDayNames());
    QVERIFY(m);
    QCOMPARE(m->LineTimes.size(), 11);
    // A sliding area without any 0x10 ends before the check byte.
    record = QByteArray(11, '\0') + QByteArray(242, 'w') + QByteArray::fromHex("EE04");
    m = DecodeMessageRecord(record, BuiltInDayNames());
    QVERIFY(m && m->LongText);
    QCOMPARE(m->Text, QByteArray(242, 'w'));
    QCOMPARE(BuildMessageRecord(*m, BuiltInDayNames()).size(), 255);
    // Times out of range stay times of day; line breaks inside a line become spaces.
    record = BuildMessageRecord(Lines("A\rB"), BuiltInDayNames());
    // Seconds 99 comes back as 59, hours 200 and period hours 30 as 23, and offset 14 lies in the
    // first slot's text, putting a line feed inside a line.
    record[0] = char(99);
    record[2] = char(200);
    record[9] = char(30);
    record[14] = '\n';
    m = DecodeMessageRecord(record, BuiltInDayNames());
    QVERIFY(m);
    QCOMPARE(m->NextTime, QTime(23, 15, 59));
    QCOMPARE(m->PeriodTime.hour(), 23);
    QCOMPARE(EditorRows(m->Text).size(), 2);
  }

  void decodeRejectsOtherSizes_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("empty") << 0;
    QTest::newRow("254") << 254;
    QTest::newRow("256") << 256;
  }
  void decodeRejectsOtherSizes() {
    QFETCH(int, size);
    // Sizes around 255 and the empty record decode to nothing.
    QVERIFY(!DecodeMessageRecord(QByteArray(size, '\x01'), BuiltInDayNames()));
  }

  void roundTrip_data() {
    QTest::addColumn<MessageRecord>("message");
    QTest::newRow("worked example") << Lines("HELLO\r\nWORLD");
    QTest::newRow("new message") << NewMessageRecord(QTime(9, 0));
    QTest::newRow("full rows and wraps")
        << Lines("ABCDEFGHIJKLMNOPQRST UVWXYZ and then some words to wrap\r\n\r\nend");
    // Space-aligned rows and an indented row check that alignment survives the round trip.
    QTest::newRow("aligned rows") << Lines(Spaces(18) + "AB " + Spaces(9) + "AB" + Spaces(9) +
                                           "AB\r\n   indented");
    QByteArray eleven;
    for (int i = 0; i < 11; ++i) {
      // ROW, a two-digit number and 15 x's make exactly 20 characters, so each piece fills one row
      // and the eleven with spaces make 230.
      eleven += (i ? " ROW" : "ROW") + QByteArray::number(i + 10) + QByteArray(15, 'x');
    }
    QVERIFY(eleven.size() <= LineModeMaxChars);
    QCOMPARE(EditorRows(eleven).size(), 11);
    QTest::newRow("eleven full rows") << Lines(eleven);
    MessageRecord mixed = Lines("first\r\nsecond\r\nthird");
    mixed.LineTimes = {1, 59, 17};
    mixed.LineModes = {LineMode::Second, LineMode::First, LineMode::Second};
    mixed.DayCode = "Sat";
    mixed.Priority = 2;
    mixed.Beep = 1;
    mixed.Repetition = 9;
    mixed.PeriodDays = 7;
    mixed.PeriodTime = QTime(0, 0);
    mixed.NextTime = QTime(23, 59, 59);
    QTest::newRow("every attribute") << mixed;
    QTest::newRow("sliding 241") << Sliding(QByteArray(241, 'x'));
    QTest::newRow("sliding soft end") << Sliding("soft end text", true);
    QTest::newRow("code page text") << Lines(QByteArray::fromHex("D0F0E1 41"));
  }
  void roundTrip() {
    QFETCH(MessageRecord, message);
    const DayNames days = BuiltInDayNames();
    const QByteArray record = BuildMessageRecord(message, days);
    const auto decoded = DecodeMessageRecord(record, days);
    QVERIFY(decoded);
    // Encoding what was decoded must give the same bytes.
    QCOMPARE(BuildMessageRecord(*decoded, days), record);

    MessageRecord expected = message;
    expected.Text = decoded->Text;
    // Decoding turns a soft end into 20 trailing spaces with SoftEnd false and may repad line-mode
    // text, so Text is compared by the rules below instead.
    expected.SoftEnd = false;
    if (message.LongText && message.SoftEnd) {
      QCOMPARE(decoded->Text, message.Text + Spaces(20));
    } else if (message.LongText) {
      QCOMPARE(decoded->Text, message.Text);
    } else {
      const auto before = EditorRows(message.Text);
      const auto after = EditorRows(decoded->Text);
      QCOMPARE(after.size(), before.size());
      // Rows must keep their first 20 cells even where padding changed.
      for (int i = 0; i < before.size(); ++i) QCOMPARE(PaddedRow(after[i]), PaddedRow(before[i]));
    }
    QCOMPARE(*decoded, expected);
  }

  void packetBufferRefusesOverflow() {
    PacketBuffer buffer;
    // 269 + 1 bytes fill the buffer to its Capacity of 270.
    QVERIFY(buffer.Append(QByteArray(269, 'a')));
    QVERIFY(buffer.Append(quint8('b')));
    QCOMPARE(buffer.Size(), PacketBuffer::Capacity);
    QVERIFY(!buffer.Append(quint8('c')));
    QVERIFY(!buffer.Append(QByteArray("d")));
    // An empty append fits even when the buffer is full.
    QVERIFY(buffer.Append(QByteArray()));
    QCOMPARE(buffer.Size(), 270);
    QCOMPARE(buffer.Bytes(), QByteArray(269, 'a') + 'b');
    // Reads outside 0..Size − 1 give 0.
    QCOMPARE(buffer.At(270), quint8(0));
    QCOMPARE(buffer.At(-1), quint8(0));

    // An append that does not fit as a whole leaves nothing of itself behind.
    PacketBuffer partly;
    QVERIFY(partly.Append(QByteArray(260, 'x')));
    QVERIFY(!partly.Append(QByteArray(11, 'y')));
    QCOMPARE(partly.Bytes(), QByteArray(260, 'x'));
    QVERIFY(partly.Append(QByteArray(10, 'y')));
    QCOMPARE(partly.Size(), 270);
  }
};

QTEST_APPLESS_MAIN(TestModelRecord)
#include "test_model_record.moc"
