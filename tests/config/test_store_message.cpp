/*
 * Checks how message slots of a display section are written to and read from the INI file.
 * SaveSlot spreads a MessageRecord over numbered keys such as Message<n>, Lines<n>, Sliding<n> and
 * Time<n>, and LoadSlot rebuilds it, pulling some values into range and failing on times and
 * periods it cannot parse. Records are compared through Describe, which flattens every checked
 * field into one byte string so a mismatch shows which field differs. Further tests cover
 * ListSlots, DeleteSlot, ClearSlots and ClearMessageKeys, each on a fresh Workspace file or a copy
 * of the slots.ini fixture.
 */
#include <QFile>
#include <QtTest>

#include "config/config_store.h"
#include "config/message_store.h"

#include "test_store_support.h"

using namespace pannotar;
using namespace pannotar::store_test;

// Registers MessageRecord with the meta-type system so it can be a QTest data column.
Q_DECLARE_METATYPE(pannotar::MessageRecord)

namespace {

// Fixed clock time given to NewMessageRecord and LoadSlot, so defaults derived from the time are
// the same on every run.
const QTime Now(10, 0, 0);

// The text is shown in hex so separator bytes such as 0xFF stay visible, and each mode is written
// N for First and F for anything else.
QByteArray Describe(const MessageRecord& m) {
  QByteArray d = "text=" + m.Text.toHex(' ') + (m.LongText ? " long" : " lines") +
                 (m.SoftEnd ? " soft" : "") + " times=";
  for (int t : m.LineTimes) d += QByteArray::number(t) + ',';
  d += " modes=";
  for (LineMode mode : m.LineModes) d += mode == LineMode::First ? 'N' : 'F';
  d += " day=" + m.DayCode + " next=" + m.NextTime.toString("hh:mm:ss").toLatin1() +
       " period=" + QByteArray::number(m.PeriodDays) + '/' +
       m.PeriodTime.toString("hh:mm").toLatin1() + " beep=" + QByteArray::number(m.Beep) +
       (m.Immediate ? " immediate" : "") + " priority=" + QByteArray::number(m.Priority) +
       " repeat=" + QByteArray::number(m.Repetition);
  return d;
}

// Starts from the defaults NewMessageRecord gives at Now and sets only the line-mode text,
// per-line times and modes.
MessageRecord LineMessage(const QByteArray& text, QList<int> times, QList<LineMode> modes) {
  MessageRecord m = NewMessageRecord(Now);
  m.Text = text;
  m.LineTimes = times;
  m.LineModes = modes;
  return m;
}

// Same defaults, but in long-text mode, where the text is one piece and SoftEnd applies.
MessageRecord LongMessage(const QByteArray& text, bool softEnd) {
  MessageRecord m = NewMessageRecord(Now);
  m.Text = text;
  m.LongText = true;
  m.SoftEnd = softEnd;
  return m;
}

}  // namespace

// Slots are declared here and defined below; each _data function feeds the test of the same name.
class TestStoreMessage : public QObject {
  Q_OBJECT

 private slots:
  void loadsWhatItSaves_data();
  void loadsWhatItSaves();
  void writesTheKeysInTheirOrder();
  void keepsNofMessagesAsFound();
  void leavesKeysOfTheOtherMode();
  void turnsLoneLineBreaksIntoSeparators();
  void refusesSlotsItCannotStore();
  void readsHandWrittenSlots();
  void loadsANeverStoredSlotAsNew();
  void bringsStoredValuesIntoRange_data();
  void bringsStoredValuesIntoRange();
  void stopsOnUnconvertibleValues_data();
  void stopsOnUnconvertibleValues();
  void listsEverySlot();
  void deletesOneSlot_data();
  void deletesOneSlot();
  void clearsAllSlotsButNotTheDisplay_data();
  void clearsAllSlotsButNotTheDisplay();
};

// Each row gives a record and the raw Message7 and Lines7 values it must be saved as. Lines holds
// one pair per line: a character whose code is the line time plus 60, then N or F for the mode, so
// time 3 is '?', 10 is 'F' and 59 is 'w'.
void TestStoreMessage::loadsWhatItSaves_data() {
  QTest::addColumn<MessageRecord>("message");
  QTest::addColumn<QByteArray>("storedMessage");
  QTest::addColumn<QByteArray>("storedLines");  // null: no Lines<n> key

  const LineMode N = LineMode::First;
  const LineMode F = LineMode::Second;
  QTest::newRow("one line, second mode, longest time")
      << LineMessage("HELLO", {59}, {F}) << QByteArray("HELLO") << QByteArray("wF");
  // Line breaks become 0xFF in the stored text, and "?NFF" is time 3 in mode N followed by time 10
  // in mode F.
  QTest::newRow("two lines") << LineMessage("HELLO\r\nWORLD", {3, 10}, {N, F})
                             << QByteArray("HELLO\xffWORLD") << QByteArray("?NFF");
  // A leading space in line mode is stored as 0xFE; time 1 gives '=' and 22 gives 'R'.
  QTest::newRow("first space") << LineMessage(" HI\r\nTHERE", {1, 22}, {N, N})
                               << QByteArray("\xfeHI\xffTHERE") << QByteArray("=NRN");
  // The text has no line break yet holds two rows, and both pairs survive the round trip.
  QTest::newRow("row wrapped by the editor")
      << LineMessage("ABCDEFGHIJ KLMNOPQRS TUVWX", {3, 4}, {N, N})
      << QByteArray("ABCDEFGHIJ KLMNOPQRS TUVWX") << QByteArray("?N@N");
  // An empty line is kept as two adjacent 0xFF bytes and still gets its own pair.
  QTest::newRow("empty line in the middle") << LineMessage("A\r\n\r\nB", {3, 5, 7}, {N, F, N})
                                            << QByteArray(
                                                   "A\xff\xff"
                                                   "B")
                                            << QByteArray("?NAFCN");
  QTest::newRow("empty message") << LineMessage("", {}, {}) << QByteArray("") << QByteArray("");
  // Long texts are saved with no Lines key at all, which the null column records.
  QTest::newRow("sliding") << LongMessage("A LONG SCROLLING TEXT", false)
                           << QByteArray("A LONG SCROLLING TEXT") << QByteArray();
  QTest::newRow("soft end") << LongMessage("SOFT", true) << QByteArray("SOFT") << QByteArray();
  // No 0xFE in long-text mode; the configuration layer quotes the value so the space survives.
  QTest::newRow("long text starting with a space")
      << LongMessage(" HELLO", false) << QByteArray(" HELLO") << QByteArray();

  // Values at the top of the ranges enforced on load (repeat 9, period 7 days, priority 2) must
  // come back unchanged.
  MessageRecord schedule = LineMessage("X", {3}, {N});
  schedule.DayCode = "Sun";
  schedule.NextTime = QTime(23, 59, 59);
  schedule.PeriodDays = 7;
  schedule.PeriodTime = QTime(0, 0);
  schedule.Beep = 2;
  schedule.Immediate = true;
  schedule.Priority = 2;
  schedule.Repetition = 9;
  QTest::newRow("every schedule field at its end")
      << schedule << QByteArray("X") << QByteArray("?N");
  MessageRecord low = LongMessage("LOW", false);
  low.PeriodTime = QTime(23, 59);
  low.Priority = 0;
  low.Beep = 1;
  QTest::newRow("low priority, long period") << low << QByteArray("LOW") << QByteArray();
}

// After the raw keys are checked, the slot is loaded with a different clock time; since TimeStored
// is set, NextTime comes from the file and the whole record must match what was saved.
void TestStoreMessage::loadsWhatItSaves() {
  QFETCH(MessageRecord, message);
  QFETCH(QByteArray, storedMessage);
  QFETCH(QByteArray, storedLines);
  Workspace ws;
  ConfigStore store(ws.Path());

  QVERIFY(SaveSlot(store, "Lobby", 7, message));
  QCOMPARE(store.ReadText("Lobby", "Message7"), storedMessage);
  QCOMPARE(store.HasKey("Lobby", "Lines7"), !storedLines.isNull());
  QCOMPARE(store.ReadText("Lobby", "Lines7"), storedLines);

  const SlotLoad loaded = LoadSlot(store, "Lobby", 7, QTime(3, 3, 3));
  QVERIFY2(loaded.Ok(), qPrintable(loaded.Error));
  QVERIFY(loaded.TimeStored);
  QCOMPARE(Describe(loaded.Record), Describe(message));
}

// Keys already in the section stay first, and the slot keys follow in a fixed order with the
// NewMessageRecord defaults, such as day code xxx, period 0 days 00:30, priority 1 and repeat 1.
void TestStoreMessage::writesTheKeysInTheirOrder() {
  Workspace ws;
  ws.Write("[Lobby]\r\nserial=0000ABCD\r\nIP=\r\nNofMessages=0\r\n");
  ConfigStore store(ws.Path());
  MessageRecord m = LineMessage("HELLO\r\nWORLD", {3, 3}, {LineMode::First, LineMode::First});
  m.NextTime = QTime(14, 30, 0);

  QVERIFY(SaveSlot(store, "Lobby", 1, m));
  const QList<QByteArray> expected = {"serial=0000ABCD",   "IP=",
                                      "NofMessages=0",     "Sliding1=0",
                                      "Time1=xxx14:30:00", "Period1=0::00:30",
                                      "Beep1=0",           "Immidiate1=0",
                                      "Priority1=1",       "Repeat1=1",
                                      "Lines1=?N?N",       "Message1=HELLO\xffWORLD"};
  QCOMPARE(SectionLines(ws.Path(), "Lobby"), expected);

  // Saving the slot again in long-text mode rewrites its keys in place, keeps Lines1 from the
  // earlier save and adds Soft1 after Message1; mid(3, 10) skips the three keys that were there
  // before.
  m.LongText = true;
  m.SoftEnd = true;
  m.Text = "SLIDING";
  QVERIFY(SaveSlot(store, "Lobby", 1, m));
  QCOMPARE(SectionLines(ws.Path(), "Lobby").mid(3, 10),
           (QList<QByteArray>{"Sliding1=1", "Time1=xxx14:30:00", "Period1=0::00:30", "Beep1=0",
                              "Immidiate1=0", "Priority1=1", "Repeat1=1", "Lines1=?N?N",
                              "Message1=SLIDING", "Soft1=1"}));
}

// On a section without a count, saving writes NofMessages=0 after the slot keys; a count already
// present is left alone rather than raised.
void TestStoreMessage::keepsNofMessagesAsFound() {
  Workspace ws;
  ConfigStore store(ws.Path());
  QVERIFY(SaveSlot(store, "Lobby", 2, LineMessage("A", {3}, {LineMode::First})));
  QCOMPARE(SectionLines(ws.Path(), "Lobby").back(), QByteArray("NofMessages=0"));

  store.WriteText("Lobby", "NofMessages", "5");
  QVERIFY(SaveSlot(store, "Lobby", 3, LineMessage("B", {3}, {LineMode::First})));
  QCOMPARE(store.ReadText("Lobby", "NofMessages"), QByteArray("5"));
}

// Switching a slot between modes leaves the keys only the other mode uses: Lines4 keeps the pairs
// for times 5 and 6 in mode F, and Soft4 stays 1 after going back to lines, yet loading ignores
// them each time.
void TestStoreMessage::leavesKeysOfTheOtherMode() {
  Workspace ws;
  ConfigStore store(ws.Path());
  QVERIFY(SaveSlot(store, "Lobby", 4,
                   LineMessage("ONE\r\nTWO", {5, 6}, {LineMode::Second, LineMode::Second})));
  const MessageRecord slide = LongMessage("NOW SLIDING", true);
  QVERIFY(SaveSlot(store, "Lobby", 4, slide));
  QCOMPARE(store.ReadText("Lobby", "Lines4"), QByteArray("AFBF"));
  QCOMPARE(Describe(LoadSlot(store, "Lobby", 4, Now).Record), Describe(slide));

  const MessageRecord lines = LineMessage("BACK", {3}, {LineMode::First});
  QVERIFY(SaveSlot(store, "Lobby", 4, lines));
  QCOMPARE(store.ReadText("Lobby", "Soft4"), QByteArray("1"));
  QCOMPARE(Describe(LoadSlot(store, "Lobby", 4, Now).Record), Describe(lines));
}

void TestStoreMessage::turnsLoneLineBreaksIntoSeparators() {
  // A bare CR or LF written into the value would end the INI line and spill the rest of the
  // text into the section as a key of its own.
  Workspace ws;
  ConfigStore store(ws.Path());
  QVERIFY(SaveSlot(store, "Lobby", 1, LineMessage("A\rB\nC", {}, {})));
  // Each lone CR or LF becomes one 0xFF, and with no times given each of the three lines gets the
  // pair for time 3 in mode N.
  QCOMPARE(store.ReadText("Lobby", "Message1"), QByteArray("A\xff"
                                                           "B\xff"
                                                           "C"));
  QCOMPARE(store.ReadText("Lobby", "Lines1"), QByteArray("?N?N?N"));
  // Ten keys are the nine keys of a line-mode slot plus NofMessages, so no stray key was created.
  QCOMPARE(store.SectionKeys("Lobby").size(), 10);
}

// An empty section name, slot 0 and a slot above MessageSlotCount are all refused before anything
// is written, so the file is never created.
void TestStoreMessage::refusesSlotsItCannotStore() {
  Workspace ws;
  ConfigStore store(ws.Path());
  const MessageRecord m = LineMessage("A", {3}, {LineMode::First});
  QVERIFY(!SaveSlot(store, "", 1, m));
  QVERIFY(!SaveSlot(store, "Lobby", 0, m));
  QVERIFY(!SaveSlot(store, "Lobby", MessageSlotCount + 1, m));
  QVERIFY(!QFile::exists(ws.Path()));
}

// Reads slots written by hand in the slots.ini fixture; slot 1 sets every schedule field to a
// value other than its default.
void TestStoreMessage::readsHandWrittenSlots() {
  Workspace ws;
  ws.CopyFixture("slots.ini");
  ConfigStore store(ws.Path());

  const SlotLoad first = LoadSlot(store, "lobby", 1, Now);
  QVERIFY2(first.Ok(), qPrintable(first.Error));
  QVERIFY(first.TimeStored);
  MessageRecord expected = LineMessage(" HI\r\nYOU", {3, 10}, {LineMode::First, LineMode::Second});
  expected.DayCode = "Mon";
  expected.NextTime = QTime(9, 5, 0);
  expected.PeriodDays = 1;
  expected.PeriodTime = QTime(2, 15);
  expected.Beep = 2;
  expected.Immediate = true;
  expected.Priority = 0;
  expected.Repetition = 4;
  QCOMPARE(Describe(first.Record), Describe(expected));

  // Slot 3 loads with TimeStored false and otherwise matches a new long-text record with a soft
  // end.
  const SlotLoad third = LoadSlot(store, "Lobby", 3, Now);
  QVERIFY(!third.TimeStored);
  QCOMPARE(Describe(third.Record), Describe(LongMessage("A LONG TEXT", true)));
}

// A slot with no keys loads without error as the record NewMessageRecord gives for the same time,
// with TimeStored false.
void TestStoreMessage::loadsANeverStoredSlotAsNew() {
  Workspace ws;
  ConfigStore store(ws.Path());
  const SlotLoad loaded = LoadSlot(store, "Lobby", 9, QTime(23, 59, 30), 2);
  QVERIFY(loaded.Ok());
  QVERIFY(!loaded.TimeStored);
  QCOMPARE(Describe(loaded.Record), Describe(NewMessageRecord(QTime(23, 59, 30))));
  // At 23:59:30 that new record's NextTime is 00:00:00, past midnight rather than the clock time.
  QCOMPARE(loaded.Record.NextTime, QTime(0, 0, 0));
}

// Each row writes only the listed keys of slot 1 and expects the NewMessageRecord defaults with
// just the named fields changed.
void TestStoreMessage::bringsStoredValuesIntoRange_data() {
  QTest::addColumn<QList<QByteArray>>("keys");  // key=value lines of slot 1
  QTest::addColumn<MessageRecord>("expected");

  const MessageRecord base = NewMessageRecord(Now);
  MessageRecord m = base;
  m.Repetition = 1;
  // Repeat is pulled into 1..9, so 0 loads as 1 and 12 as 9.
  QTest::newRow("repeat 0 becomes 1") << QList<QByteArray>{"Repeat1=0"} << m;
  m.Repetition = 9;
  QTest::newRow("repeat 12 becomes 9") << QList<QByteArray>{"Repeat1=12"} << m;
  m = base;
  m.Repetition = 5;
  // Integers with the 0x prefix are read as hexadecimal.
  QTest::newRow("hexadecimal integer") << QList<QByteArray>{"Repeat1=0x05"} << m;
  m = base;
  m.Beep = 2;
  // Beep 5 loads as 2, and priority 7 also loads as 2, the high end.
  QTest::newRow("beep 5 keeps the editor's choice") << QList<QByteArray>{"Beep1=5"} << m;
  m = base;
  m.Priority = 2;
  QTest::newRow("priority 7 becomes high") << QList<QByteArray>{"Priority1=7"} << m;
  m = base;
  m.PeriodDays = 7;
  m.PeriodTime = QTime(0, 0);
  // Period days above 7 load as 7.
  QTest::newRow("period days 9 becomes 7") << QList<QByteArray>{"Period1=9::00:00"} << m;
  m = base;
  m.NextTime = QTime(14, 30);
  m.DayCode = "Tue";
  // A time without seconds is accepted, and the three letters before it become the day code.
  QTest::newRow("time without seconds") << QList<QByteArray>{"Time1=Tue14:30"} << m;
  // Lines1 holds one pair for three lines: the first line gets time 10 in mode N, and the missing
  // lines get time 3 in mode N.
  m = LineMessage("A\r\nB\r\nC", {10, 3, 3}, {LineMode::First, LineMode::First, LineMode::First});
  QTest::newRow("fewer pairs than lines")
      << QList<QByteArray>{"Message1=A\xff"
                           "B\xff"
                           "C",
                           "Lines1=FN"}
      << m;
  // Only as many pairs are used as the text has lines.
  m = LineMessage("A", {3}, {LineMode::Second});
  QTest::newRow("pairs beyond the text ignored")
      << QList<QByteArray>{"Message1=A", "Lines1=?FwN"} << m;
  // The second pair lacks its mode and is dropped, so line B takes the defaults; the first pair's
  // mode x counts as Second because only N means First.
  m = LineMessage("A\r\nB", {3, 3}, {LineMode::Second, LineMode::First});
  QTest::newRow("half a pair ignored, any mode but N is the second")
      << QList<QByteArray>{"Message1=A\xff"
                           "B",
                           "Lines1=?x="}
      << m;
  // Line times outside 1..59 are pulled to the nearest end: '!' and 0xC8 load as 1 and 'x' as 59.
  m = LineMessage("A\r\nB\r\nC", {1, 1, 59}, {LineMode::First, LineMode::First, LineMode::First});
  QTest::newRow("line times outside 1..59")
      << QList<QByteArray>{"Message1=A\xff"
                           "B\xff"
                           "C",
                           "Lines1=!N\xc8NxN"}
      << m;
  // A Sliding value that is not an integer leaves the slot in line mode, and Soft1 is then
  // ignored.
  m = LineMessage("NOT SLIDING", {3}, {LineMode::First});
  QTest::newRow("sliding that is no integer")
      << QList<QByteArray>{"Message1=NOT SLIDING", "Sliding1=yes", "Soft1=1"} << m;
}

void TestStoreMessage::bringsStoredValuesIntoRange() {
  QFETCH(QList<QByteArray>, keys);
  QFETCH(MessageRecord, expected);
  Workspace ws;
  ws.Write("[Lobby]\r\n" + keys.join("\r\n") + "\r\n");
  ConfigStore store(ws.Path());
  const SlotLoad loaded = LoadSlot(store, "Lobby", 1, Now, 2);
  QVERIFY2(loaded.Ok(), qPrintable(loaded.Error));
  QCOMPARE(Describe(loaded.Record), Describe(expected));
}

// Unlike the clamped fields, a time or period that cannot be parsed ends the load, and the error
// must name the key.
void TestStoreMessage::stopsOnUnconvertibleValues_data() {
  QTest::addColumn<QList<QByteArray>>("keys");
  QTest::addColumn<QString>("field");
  QTest::newRow("hour 25") << QList<QByteArray>{"Time1=xxx25:00:00"} << "Time1";
  QTest::newRow("day code only") << QList<QByteArray>{"Time1=xxx"} << "Time1";
  // A day written out in full is refused; the accepted day codes in the other tests are three
  // letters.
  QTest::newRow("day written out") << QList<QByteArray>{"Time1=Monday 14:30"} << "Time1";
  QTest::newRow("period days not a digit") << QList<QByteArray>{"Period1=a::00:30"} << "Period1";
  QTest::newRow("empty period") << QList<QByteArray>{"Period1="} << "Period1";
  QTest::newRow("period time not a time") << QList<QByteArray>{"Period1=0::ab:cd"} << "Period1";
  // When both keys are bad only the time is named, so Time1 is checked before Period1.
  QTest::newRow("time is checked first")
      << QList<QByteArray>{"Period1=a::00:30", "Time1=xxx99:99:99"} << "Time1";
}

// The section also holds valid Message1 and Repeat1 keys, yet a failed load returns a
// default-constructed MessageRecord rather than a partly filled one.
void TestStoreMessage::stopsOnUnconvertibleValues() {
  QFETCH(QList<QByteArray>, keys);
  QFETCH(QString, field);
  Workspace ws;
  ws.Write("[Lobby]\r\nMessage1=HELLO\r\nRepeat1=4\r\n" + keys.join("\r\n") + "\r\n");
  ConfigStore store(ws.Path());
  const SlotLoad loaded = LoadSlot(store, "Lobby", 1, Now);
  QVERIFY(!loaded.Ok());
  QVERIFY2(loaded.Error.contains(field), qPrintable(loaded.Error));
  QCOMPARE(Describe(loaded.Record), Describe(MessageRecord()));
}

// Every slot gets a label made of its number, a space and its text with line breaks shown as
// spaces, so slot 1's leading space gives two spaces. An empty message leaves nothing after the
// number, slot 31 shows the given label, and an empty section name gives an empty list.
void TestStoreMessage::listsEverySlot() {
  Workspace ws;
  ws.CopyFixture("slots.ini");
  ConfigStore store(ws.Path());
  const QList<QByteArray> labels = ListSlots(store, "Lobby", "(no message)");
  QCOMPARE(labels.size(), MessageSlotCount);
  QCOMPARE(labels[0], QByteArray("1  HI YOU"));
  QCOMPARE(labels[1], QByteArray("2 "));
  QCOMPARE(labels[2], QByteArray("3 A LONG TEXT"));
  QCOMPARE(labels[30], QByteArray("31 (no message)"));
  QVERIFY(ListSlots(store, "", "(no message)").isEmpty());
}

// Deleting a slot lowers NofMessages by one unless it is 0 or absent; slot 0 names no slot but
// still lowers the count.
void TestStoreMessage::deletesOneSlot_data() {
  QTest::addColumn<QByteArray>("countBefore");  // null: no NofMessages key
  QTest::addColumn<int>("slot");
  QTest::addColumn<QByteArray>("countAfter");
  QTest::newRow("count 0 stays 0") << QByteArray("0") << 5 << QByteArray("0");
  QTest::newRow("count 3 becomes 2") << QByteArray("3") << 5 << QByteArray("2");
  QTest::newRow("no count written") << QByteArray() << 5 << QByteArray();
  QTest::newRow("slot 0 only lowers the count") << QByteArray("3") << 0 << QByteArray("2");
}

void TestStoreMessage::deletesOneSlot() {
  QFETCH(QByteArray, countBefore);
  QFETCH(int, slot);
  QFETCH(QByteArray, countAfter);
  Workspace ws;
  ConfigStore store(ws.Path());
  const MessageRecord m = LineMessage("A", {3}, {LineMode::First});
  QVERIFY(SaveSlot(store, "Lobby", 5, m));
  QVERIFY(SaveSlot(store, "Lobby", 6, m));
  // SaveSlot has written NofMessages=0, so it is removed first and written again only when the row
  // gives a count.
  store.DeleteKey("Lobby", "NofMessages");
  if (!countBefore.isNull()) store.WriteText("Lobby", "NofMessages", countBefore);

  DeleteSlot(store, "Lobby", slot);
  QCOMPARE(store.HasKey("Lobby", "NofMessages"), !countAfter.isNull());
  QCOMPARE(store.ReadText("Lobby", "NofMessages"), countAfter);
  // Nine keys per line-mode slot (Soft<n> belongs to long texts).
  QCOMPARE(store.SectionKeys("Lobby").size(), (slot == 5 ? 9 : 18) + !countAfter.isNull());
  // Slot 6 must be untouched whichever slot was deleted.
  QCOMPARE(store.ReadText("Lobby", "Message6"), QByteArray("A"));
}

// Both paths must leave only the display's own keys, with NofMessages back at 0; SWTime1 ends in a
// digit but is not taken for a slot key.
void TestStoreMessage::clearsAllSlotsButNotTheDisplay_data() {
  QTest::addColumn<bool>("readback");
  QTest::addColumn<QList<QByteArray>>("expected");
  const QList<QByteArray> display = {
      "serial=0000ABCD", "IP=", "NofMessages=0", "Bright=2", "MAC=00-11-22-33-44-55",
      "SWTime1=02:00:00"};
  QTest::newRow("clear command") << false << display;
  // The readback's rule names slots 1..31 only.
  QTest::newRow("readback") << true << (display + QList<QByteArray>{"Message32=STRAY"});
}

void TestStoreMessage::clearsAllSlotsButNotTheDisplay() {
  QFETCH(bool, readback);
  QFETCH(QList<QByteArray>, expected);
  Workspace ws;
  ws.CopyFixture("slots.ini");
  ConfigStore store(ws.Path());
  // A count of 3 is written first so that the reset to 0 is visible on both paths.
  store.WriteText("Lobby", "NofMessages", "3");
  if (readback) {
    ClearMessageKeys(store, "Lobby");
  } else {
    ClearSlots(store, "Lobby");
  }
  QCOMPARE(SectionLines(ws.Path(), "Lobby"), expected);
}

QTEST_GUILESS_MAIN(TestStoreMessage)
#include "test_store_message.moc"
