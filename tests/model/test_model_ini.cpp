/*
 * Exercises IniDocument, which parses profile text, looks up sections and keys without regard to
 * case, and writes changes back while leaving untouched lines as they were. Most tests read the
 * odd.ini fixture, whose quirks the row names describe, and compare serialized output line by line
 * through SplitLines. Many tests round-trip through Serialize and Parse, since a written value or
 * section name only counts as right when a later parse finds it again.
 */
#include <QFile>
#include <QtTest>

#include "model/ini_document.h"

using namespace pannotar;

namespace {

QByteArray Fixture(const char* name) {
  // PANNOTAR_FIXTURES comes from the build as a string literal and joins the path by literal
  // concatenation.
  QFile file(QStringLiteral(PANNOTAR_FIXTURES "/config/") + name);
  // qFatal stops the whole run, so a missing fixture fails at once instead of parsing empty text.
  if (!file.open(QIODevice::ReadOnly)) qFatal("missing fixture %s", name);
  return file.readAll();
}

QList<QByteArray> SplitLines(QByteArray bytes) {
  // CR LF and LF files split alike, and the empty piece after a final line end is dropped so the
  // list holds one entry per line.
  bytes.replace("\r\n", "\n");
  QList<QByteArray> lines = bytes.split('\n');
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

class TestConfigIni : public QObject {
  Q_OBJECT

 private slots:
  void readsTheProfileRules_data();
  void readsTheProfileRules();
  void cutsLongValues();
  void keepsEveryOtherLineOnWrite();
  void staysWholeThroughManyChangesAndCopies();
  void placesNewKeysAndSections();
  void listsKeysInFileOrder();
  void erasesSectionsAndKeys();
  void valuesReadBackAsWritten_data();
  void valuesReadBackAsWritten();
  void matchesCentralEuropeanNamesWithoutCase();
  void namesBentByTheLineFormatStayOneSection_data();
  void namesBentByTheLineFormatStayOneSection();
};

// Each row names the reading rule it checks against odd.ini and the value a lookup must return, or
// that none is found.
void TestConfigIni::readsTheProfileRules_data() {
  QTest::addColumn<QByteArray>("section");
  QTest::addColumn<QByteArray>("key");
  QTest::addColumn<bool>("present");
  QTest::addColumn<QByteArray>("value");

  QTest::newRow("names without case")
      << QByteArray("GLOBAL") << QByteArray("nofdisplays") << true << QByteArray("2");
  QTest::newRow("double quotes") << QByteArray("Global") << QByteArray("Language") << true
                                 << QByteArray("C:\\lang\\default.lng");
  QTest::newRow("single quotes, tab before key")
      << QByteArray("Global") << QByteArray("Com") << true << QByteArray("1");
  QTest::newRow("raw hex text") << QByteArray("Global") << QByteArray("Port") << true
                                << QByteArray("0x1F40");
  // Bytes 0xFE and 0xFF pass through unchanged.
  QTest::newRow("0xFE and 0xFF bytes") << QByteArray("Lobby") << QByteArray("Message1") << true
                                       << QByteArray("\xfeHELLO\xffWORLD\xff");
  // A line splits at its first '=', and blanks inside the key are kept.
  QTest::newRow("blanks inside key, = inside value")
      << QByteArray("lobby") << QByteArray("spaced key") << true << QByteArray("a = b");
  QTest::newRow("blanks inside quotes kept")
      << QByteArray("Lobby") << QByteArray("Quoted") << true << QByteArray("  padded  ");
  QTest::newRow("unmatched quote kept")
      << QByteArray("Lobby") << QByteArray("Half") << true << QByteArray("\"open");
  // Lobby holds this key twice, first spelled "serial"; a lookup in any case returns the first
  // line's value.
  QTest::newRow("Serial is serial, first line wins")
      << QByteArray("Lobby") << QByteArray("Serial") << true << QByteArray("0000ABCD");
  // Even an empty section name does not reach keys written above the first header.
  QTest::newRow("key above every section")
      << QByteArray("") << QByteArray("orphan") << false << QByteArray();
  QTest::newRow("line without =") << QByteArray("Global")
                                  << QByteArray("this line has no equals sign") << false
                                  << QByteArray();
  QTest::newRow("comment is no key")
      << QByteArray("Global") << QByteArray("# hash comment") << false << QByteArray();
  QTest::newRow("missing section")
      << QByteArray("Email") << QByteArray("PopServer") << false << QByteArray();
}

void TestConfigIni::readsTheProfileRules() {
  QFETCH(QByteArray, section);
  QFETCH(QByteArray, key);
  QFETCH(bool, present);
  QFETCH(QByteArray, value);
  const IniDocument doc = IniDocument::Parse(Fixture("odd.ini"));
  const auto got = doc.Value(section, key);
  QCOMPARE(got.has_value(), present);
  if (present) QCOMPARE(*got, value);
}

void TestConfigIni::cutsLongValues() {
  const QByteArray longValue(3000, 'x');
  IniDocument doc = IniDocument::Parse("[S]\r\nk=" + longValue + "\r\n");
  // Both Value and Values clip to MaxValueLength.
  QCOMPARE(doc.Value("S", "k")->size(), IniDocument::MaxValueLength);
  QCOMPARE(doc.Values("S").front().second.size(), IniDocument::MaxValueLength);
  // The file itself keeps the whole value: only what a read returns is cut.
  QVERIFY(doc.Serialize().contains(longValue));
}

void TestConfigIni::keepsEveryOtherLineOnWrite() {
  const QByteArray original = Fixture("odd.ini");
  IniDocument doc = IniDocument::Parse(original);
  // Untouched, only the line ends change (to CR LF).
  QCOMPARE(doc.Serialize(), QByteArray(original).replace("\n", "\r\n"));

  // The literal is split so the \xfe escape does not swallow the hex digits B and E of "BYE".
  doc.SetValue("LOBBY", "message1",
               "\xfe"
               "BYE\xff");
  const QByteArray written = doc.Serialize();
  QVERIFY(!written.contains("\r\r"));
  // One CR LF per LF of the fixture: the change added and removed no lines.
  QCOMPARE(written.count("\r\n"), original.count('\n'));
  const QList<QByteArray> before = SplitLines(original);
  const QList<QByteArray> after = SplitLines(written);
  QCOMPARE(after.size(), before.size());
  for (int i = 0; i < before.size(); ++i) {
    // The fixture spells the key "Message1", although the change named it "message1" in "LOBBY".
    if (before[i].startsWith("Message1=")) {
      // The name keeps the file's spelling.
      QCOMPARE(after[i], QByteArray("Message1=\xfe"
                                    "BYE\xff"));
    } else {
      QCOMPARE(after[i], before[i]);
    }
  }
  // The rewritten text parses back to the new value under yet another spelling.
  QCOMPARE(*IniDocument::Parse(written).Value("lobby", "MESSAGE1"), QByteArray("\xfe"
                                                                               "BYE\xff"));
}

// A document shares the parsed bytes with its copies and keeps the text of changes apart, moving it
// all into one buffer now and then: none of that may show in what it reads or writes.
void TestConfigIni::staysWholeThroughManyChangesAndCopies() {
  const QByteArray original = Fixture("odd.ini");
  IniDocument doc = IniDocument::Parse(original);
  IniDocument early;
  QByteArray earlyText;
  const QByteArray filler(100, 'v');
  // Each round rewrites Message1 and one of 50 keys in a new section Added, so each of those keys
  // is written 60 times.
  for (int i = 0; i < 3000; ++i) {
    doc.SetValue("Lobby", "Message1", filler + QByteArray::number(i));
    doc.SetValue("Added", "Key" + QByteArray::number(i % 50), QByteArray::number(i) + filler);
    if (i == 1000) {
      // The copy taken at round 1000 must see none of the later changes made through doc.
      early = doc;
      earlyText = early.Serialize();
    }
  }
  // The explicit length keeps the embedded NUL and the byte after it.
  doc.SetValue("Added", "Binary", QByteArray("a\0b", 3));
  QCOMPARE(doc.Value("lobby", "MESSAGE1").value(), filler + "2999");
  // 2999 % 50 = 49, so key49 holds the last round's value.
  QCOMPARE(doc.Value("added", "key49").value(), "2999" + filler);
  QCOMPARE(doc.Value("Added", "Binary").value(), QByteArray("a\0b", 3));
  // Key0 to Key49 plus Binary make 51.
  QCOMPARE(doc.Keys("Added").size(), 51);
  QCOMPARE(early.Serialize(), earlyText);
  QCOMPARE(early.Value("Lobby", "Message1").value(), filler + "1000");

  // Every line of the file but the one changed is as it was, in its place.
  const QList<QByteArray> before = SplitLines(original);
  const QList<QByteArray> after = SplitLines(doc.Serialize());
  for (int i = 0; i < before.size(); ++i) {
    // Only Message1 is skipped; the Added section follows the original lines, so the before
    // indices still line up.
    if (!before[i].startsWith("Message1=")) QCOMPARE(after[i], before[i]);
  }
  // Parsing and serializing again must give the same text.
  QCOMPARE(IniDocument::Parse(doc.Serialize()).Serialize(), doc.Serialize());
}

void TestConfigIni::placesNewKeysAndSections() {
  IniDocument doc =
      IniDocument::Parse("[A]\r\nk1=1\r\n; note on A\r\nk2=2\r\n\r\n\r\n[B]\r\nx=1\r\n");
  doc.SetValue("A", "k3", "3");     // after the last key line, before the blank separators
  doc.SetValue("a", "K1", "one");   // in place
  doc.SetValue("C", "first", "c");  // new section at the end, after a blank line
  doc.SetValue("C", "second", "d");
  // The two blank lines after A stay between A and B, and the new section C gets one blank line
  // before its header.
  QCOMPARE(doc.Serialize(),
           QByteArray("[A]\r\nk1=one\r\n; note on A\r\nk2=2\r\nk3=3\r\n\r\n\r\n[B]\r\nx=1\r\n"
                      "\r\n[C]\r\nfirst=c\r\nsecond=d\r\n"));

  // A section that only has a comment still takes the key right under its header; an empty
  // document starts with the section.
  IniDocument bare = IniDocument::Parse("[E]\n; nothing yet\n");
  bare.SetValue("E", "k", "v");
  QCOMPARE(bare.Serialize(), QByteArray("[E]\r\nk=v\r\n; nothing yet\r\n"));
  IniDocument empty;
  empty.SetValue("Global", "NofDisplays", "0");
  QCOMPARE(empty.Serialize(), QByteArray("[Global]\r\nNofDisplays=0\r\n"));
}

void TestConfigIni::listsKeysInFileOrder() {
  IniDocument doc = IniDocument::Parse(Fixture("odd.ini"));
  // Each name is listed once in the file's spelling, though Lobby holds "serial" on two lines.
  QCOMPARE(doc.Keys("lobby"),
           (QList<QByteArray>{"serial", "Message1", "Spaced Key", "Quoted", "Half"}));
  const QList<KeyValue> values = doc.Values("Global");
  QCOMPARE(values.size(), 4);
  QCOMPARE(values[0], KeyValue("NofDisplays", "2"));
  QCOMPARE(values[2], KeyValue("Com", "1"));
  QCOMPARE(values[3], KeyValue("Port", "0x1F40"));
  doc.SetValue("Global", "Left", "50");
  // A key added to an existing section is listed last.
  QCOMPARE(doc.Keys("Global").back(), QByteArray("Left"));
  // An unknown section gives an empty list.
  QVERIFY(doc.Keys("Nowhere").isEmpty());
}

void TestConfigIni::erasesSectionsAndKeys() {
  IniDocument doc = IniDocument::Parse(Fixture("odd.ini"));
  // The key is matched without case.
  doc.DeleteKey("Lobby", "SERIAL");
  // Both lines of the key go, so the second copy cannot show through.
  QVERIFY(!doc.Value("Lobby", "serial"));
  QCOMPARE(*doc.Value("Lobby", "Quoted"), QByteArray("  padded  "));

  doc.EraseSection("LOBBY");
  QVERIFY(!doc.HasSection("Lobby"));
  QVERIFY(!doc.Value("lobby", "serial"));
  QVERIFY(!doc.Serialize().contains("later section"));
  QVERIFY(doc.HasSection("Global"));

  // A header with only a comment under it does not count as a section for HasSection.
  IniDocument headerOnly = IniDocument::Parse("[Empty]\n; comment\n[Full]\nk=v\n");
  QVERIFY(!headerOnly.HasSection("Empty"));
  QVERIFY(headerOnly.HasSection("full"));
  headerOnly.DeleteKey("Full", "k");
  // Deleting the only key leaves the section not found.
  QVERIFY(!headerOnly.HasSection("Full"));
}

// Values must come back exactly as written, even those a reader would strip or unquote on a
// hand-written line, such as leading blanks or quotes.
void TestConfigIni::valuesReadBackAsWritten_data() {
  QTest::addColumn<QByteArray>("value");
  QTest::addColumn<QByteArray>("expected");
  QTest::newRow("plain") << QByteArray("HELLO") << QByteArray("HELLO");
  QTest::newRow("empty") << QByteArray("") << QByteArray("");
  QTest::newRow("leading blank") << QByteArray(" long text") << QByteArray(" long text");
  QTest::newRow("trailing blanks") << QByteArray("te  ") << QByteArray("te  ");
  QTest::newRow("quoted") << QByteArray("\"abc\"") << QByteArray("\"abc\"");
  QTest::newRow("single quote alone") << QByteArray("'") << QByteArray("'");
  QTest::newRow("equals and semicolon") << QByteArray("a=b;c") << QByteArray("a=b;c");
  // CR and LF each become a blank, so "one\r\ntwo" reads back as "one  two" and cannot start a new
  // line.
  QTest::newRow("line break cannot split the line")
      << QByteArray("one\r\ntwo") << QByteArray("one  two");
}

void TestConfigIni::valuesReadBackAsWritten() {
  QFETCH(QByteArray, value);
  QFETCH(QByteArray, expected);
  IniDocument doc;
  doc.SetValue("S", "k", value);
  // A second key after the first shows the first value neither ended its line early nor spilled
  // into the next.
  doc.SetValue("S", "after", "x");
  const IniDocument reread = IniDocument::Parse(doc.Serialize());
  QCOMPARE(*reread.Value("S", "k"), expected);
  QCOMPARE(reread.Keys("S"), (QList<QByteArray>{"k", "after"}));
}

void TestConfigIni::matchesCentralEuropeanNamesWithoutCase() {
  // "ŠKOLA" and "škola" in code page 1250.
  IniDocument doc = IniDocument::Parse("[\x8aKOLA]\r\nIP=10.0.0.1\r\n");
  QCOMPARE(*doc.Value("\x9akola", "ip"), QByteArray("10.0.0.1"));
  doc.SetValue("\x9aKOLA", "serial", "00000001");
  // One '[' means the write found the existing section instead of adding a second header.
  QCOMPARE(doc.Serialize().count('['), 1);
}

// Each row gives a section name that the line format cannot hold as is, and the one header line it
// must produce.
void TestConfigIni::namesBentByTheLineFormatStayOneSection_data() {
  QTest::addColumn<QByteArray>("section");
  QTest::addColumn<QByteArray>("header");
  QTest::newRow("closing bracket inside") << QByteArray("Hall]East") << QByteArray("[Hall]East]");
  QTest::newRow("two brackets") << QByteArray("[A]]") << QByteArray("[[A]]]");
  QTest::newRow("line break") << QByteArray("Hall\r\nEast") << QByteArray("[Hall  East]");
  QTest::newRow("trailing line break") << QByteArray("East\n") << QByteArray("[East]");
}

void TestConfigIni::namesBentByTheLineFormatStayOneSection() {
  // Every write must find the section the previous one made, or each write would add a section.
  QFETCH(QByteArray, section);
  QFETCH(QByteArray, header);
  IniDocument doc = IniDocument::Parse("[Hall]\r\nserial=1\r\n");
  doc.SetValue(section, "Message1", "A");
  doc.SetValue(section, "Message2", "B");
  const IniDocument reread = IniDocument::Parse(doc.Serialize());
  QCOMPARE(reread.Value(section, "Message1").value_or("-"), QByteArray("A"));
  QCOMPARE(reread.Keys(section), (QList<QByteArray>{"Message1", "Message2"}));
  QCOMPARE(SplitLines(doc.Serialize()).count(header), 1);
  // Six line ends: [Hall], serial=1, a blank separator, the new header and its two keys.
  QCOMPARE(doc.Serialize().count('\n'), 6);
  doc.EraseSection(section);
  // Erasing removes the header and its keys but leaves the blank separator written before it.
  QCOMPARE(doc.Serialize(), QByteArray("[Hall]\r\nserial=1\r\n\r\n"));
}

QTEST_GUILESS_MAIN(TestConfigIni)
#include "test_model_ini.moc"
