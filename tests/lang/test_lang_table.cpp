/*
 * Checks how LanguageTable turns .lng bytes into texts, lists and day names. Section and key names
 * match without regard to case. A non-empty msg20 in Messages becomes the fallback for missing
 * entries, except for the SettingsDialog titles ProgSet and disset, which keep "entry not found".
 * List sections yield their key names in file order, up to a byte limit, and DaysOfWeek is cut or
 * padded to seven names. Most cases parse through FromBytes; Crlf turns the LF test data into
 * CRLF, and LoadFile cases show how failures and reloads reset the table.
 */
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "lang/language_keys.h"
#include "lang/language_table.h"
#include "support_lang.h"

using namespace pannotar;
using pannotar::test::WriteFile;

namespace {

// The parameter is taken by value, so replace works on a copy; every "\n" becomes "\r\n", so the
// input must not already hold CRLF or it would gain a second '\r'.
QByteArray Crlf(QByteArray text) {
  return text.replace("\n", "\r\n");
}

}  // namespace

class TestLangTable : public QObject {
  Q_OBJECT

 private slots:
  void lookup_data();
  void lookup();
  void tableWithoutFile();
  void onlyMsg20GivesItEverywhere();
  void lists_data();
  void lists();
  void listCutAtByteLimit();
  void days_data();
  void days();
  void helpers();
  void loadFileFailuresLeaveTheEmptyTable();
  void reloadSwitchesLanguage();
};

void TestLangTable::lookup_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QByteArray>("section");
  QTest::addColumn<QByteArray>("key");
  QTest::addColumn<QByteArray>("expected");

  // remove= is present with an empty value, which the third row needs.
  const QByteArray plain = "[Main]\nsend=Send\nremove=\n";
  QTest::newRow("present") << plain << QByteArray("Main") << QByteArray("send")
                           << QByteArray("Send");
  QTest::newRow("names ignore case")
      << plain << QByteArray("mAIN") << QByteArray("SEND") << QByteArray("Send");
  // An empty value is returned as empty and not swapped for the fallback, so the table tells an
  // empty entry from a missing one.
  QTest::newRow("empty value is the file's choice")
      << plain << QByteArray("Main") << QByteArray("remove") << QByteArray();
  QTest::newRow("missing key, no msg20")
      << plain << QByteArray("Main") << QByteArray("sliding") << QByteArray("Text entry not found");
  QTest::newRow("missing section") << plain << QByteArray("Dialogs") << QByteArray("netbusy")
                                   << QByteArray("Text entry not found");
  // The ProgSet title has its own shorter fallback even when no msg20 exists.
  QTest::newRow("ProgSet without msg20") << plain << QByteArray("SettingsDialog")
                                         << QByteArray("ProgSet") << QByteArray("entry not found");

  // A non-empty msg20 serves every missing key, even in sections the file never names, such as
  // Menu.
  const QByteArray withMsg20 = "[Messages]\nmsg20=???\n[Main]\nsend=Send\n";
  QTest::newRow("missing key takes msg20")
      << withMsg20 << QByteArray("Menu") << QByteArray("Item1") << QByteArray("???");
  QTest::newRow("msg20 itself") << withMsg20 << QByteArray("Messages") << QByteArray("msg20")
                                << QByteArray("???");
  QTest::newRow("ProgSet ignores msg20") << withMsg20 << QByteArray("SettingsDialog")
                                         << QByteArray("ProgSet") << QByteArray("entry not found");
  // The exception for the two titles matches section and key case-insensitively.
  QTest::newRow("disset ignores msg20, any case")
      << withMsg20 << QByteArray("settingsdialog") << QByteArray("DISSET")
      << QByteArray("entry not found");
  QTest::newRow("other SettingsDialog keys take msg20")
      << withMsg20 << QByteArray("SettingsDialog") << QByteArray("netset") << QByteArray("???");
  // The exception is tied to SettingsDialog; the same key in Main takes msg20 like any other.
  QTest::newRow("disset elsewhere is an ordinary key")
      << withMsg20 << QByteArray("Main") << QByteArray("disset") << QByteArray("???");

  // An empty msg20 does not replace the built-in fallback.
  QTest::newRow("empty msg20 keeps the built-in fallback")
      << QByteArray("[Messages]\nmsg20=\n") << QByteArray("Main") << QByteArray("send")
      << QByteArray("Text entry not found");
  // Surrounding double quotes are stripped, and the trailing blank inside them is kept.
  QTest::newRow("quotes keep the blanks a composed text needs")
      << QByteArray("[Main]\nretry=\"Attempts left: \"\n") << QByteArray("Main")
      << QByteArray("retry") << QByteArray("Attempts left: ");
  // Global holds no texts for the table, so its keys are not found and the fallback shows.
  QTest::newRow("keys of unknown sections are not texts")
      << QByteArray("[Global]\nsend=x\n") << QByteArray("Global") << QByteArray("send")
      << QByteArray("Text entry not found");
  QTest::newRow("keys above the first section belong nowhere")
      << QByteArray("send=x\n[Main]\n") << QByteArray("Main") << QByteArray("send")
      << QByteArray("Text entry not found");
  QTest::newRow("comment lines are not entries")
      << QByteArray("; English=yes\n[Main]\n;send=commented\nsend=Send\n") << QByteArray("Main")
      << QByteArray("send") << QByteArray("Send");
  // Repeated keys compare case-insensitively, and the first one read is kept.
  QTest::newRow("first of a repeated key wins")
      << QByteArray("[Main]\nsend=One\nSEND=Two\n") << QByteArray("Main") << QByteArray("send")
      << QByteArray("One");
}

void TestLangTable::lookup() {
  QFETCH(QByteArray, file);
  QFETCH(QByteArray, section);
  QFETCH(QByteArray, key);
  QFETCH(QByteArray, expected);
  // Every row is checked twice, once with LF and once with CRLF line ends.
  QCOMPARE(LanguageTable::FromBytes(file).Text(section, key), expected);
  QCOMPARE(LanguageTable::FromBytes(Crlf(file)).Text(section, key), expected);
}

// A table that never loaded a file has built-in fallbacks, no entries, empty lists and the
// built-in day names.
void TestLangTable::tableWithoutFile() {
  const LanguageTable table;
  QVERIFY(!table.IsLoaded());
  QCOMPARE(table.Text("Main", "send"), QByteArray("Text entry not found"));
  QCOMPARE(table.Text("SettingsDialog", "ProgSet"), QByteArray("entry not found"));
  QCOMPARE(table.Fallback(), QByteArray("Text entry not found"));
  QVERIFY(!table.Find("Main", "send"));
  for (const QByteArray& section : LanguageListSections()) QVERIFY(table.List(section).isEmpty());
  QCOMPARE(table.Days(), BuiltInDayNames());
}

// A file whose only content is msg20: every row shows that text, the two titles keep their own
// fallback, and every list is empty.
void TestLangTable::onlyMsg20GivesItEverywhere() {
  const LanguageTable table = LanguageTable::FromBytes(Crlf("[Messages]\nmsg20=???\n"));
  // Walks every known entry, so any entry that misses the msg20 fallback would show up here.
  for (const LanguageEntry& entry : LanguageEntries()) {
    const bool title =
        entry.section == "SettingsDialog" && (entry.key == "ProgSet" || entry.key == "disset");
    QCOMPARE(table.Text(entry.section, entry.key),
             title ? QByteArray("entry not found") : QByteArray("???"));
  }
  for (const QByteArray& section : LanguageListSections()) QVERIFY(table.List(section).isEmpty());
  // A loaded file without DaysOfWeek gives seven empty names, unlike an unloaded table, which
  // gives the built-in names.
  QCOMPARE(table.Days(), DayNames(7));
}

void TestLangTable::lists_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<QByteArray>("section");
  QTest::addColumn<QList<QByteArray>>("expected");

  // Items are the key names; the values after '=' play no part.
  QTest::newRow("file order, not sorted")
      << QByteArray("[Priority]\nNiedrig=\nNormal=\nHoch=\n") << QByteArray("Priority")
      << QList<QByteArray>{"Niedrig", "Normal", "Hoch"};
  QTest::newRow("section name ignores case, values ignored")
      << QByteArray("[period]\nNone=0\nVery frequently = x\n") << QByteArray("PERIOD")
      << QList<QByteArray>{"None", "Very frequently"};
  // The comment line, the line "German" without '=', and the blank line give no items.
  QTest::newRow("comments and lines without = are no items")
      << QByteArray("[Lang]\n; the display's languages\nEnglish=\nGerman\nDeutsch=\n\n")
      << QByteArray("Lang") << QList<QByteArray>{"English", "Deutsch"};
  QTest::newRow("the list ends at the next section")
      << QByteArray("[DaysOfWeek]\nMon=\n[Main]\nsend=Send\n") << QByteArray("DaysOfWeek")
      << QList<QByteArray>{"Mon"};
  QTest::newRow("missing section")
      << QByteArray("[Main]\nsend=Send\n") << QByteArray("Lang") << QList<QByteArray>{};
  // Main is read as an entry section, so List returns nothing for it even though it has keys.
  QTest::newRow("entry sections are no lists")
      << QByteArray("[Main]\nsend=Send\n") << QByteArray("Main") << QList<QByteArray>{};
}

void TestLangTable::lists() {
  QFETCH(QByteArray, file);
  QFETCH(QByteArray, section);
  QFETCH(QList<QByteArray>, expected);
  QCOMPARE(LanguageTable::FromBytes(Crlf(file)).List(section), expected);
}

// Each name counts with one terminating byte, the list with one closing byte: names of 99
// characters take 100 bytes, so 163 of them plus the closing byte need 16301 bytes and a last
// name of 82 characters fills the limit exactly; one more character and it no longer fits.
void TestLangTable::listCutAtByteLimit() {
  // With 83, the last name no longer fits, and "after" is not taken either, although its 6 bytes
  // would fit: the list ends at the first name that overflows.
  for (const int lastLength : {82, 83}) {
    QByteArray file = "[Period]\r\n";
    QList<QByteArray> names;
    for (int i = 0; i < 163; ++i) {
      // The number is padded on the left with 'n' to 99 characters, e.g. i=5 gives 98 'n' and then
      // "5", so every name is distinct.
      names.append(QByteArray::number(i).rightJustified(99, 'n'));
    }
    names.append(QByteArray(lastLength, 'z'));
    names.append("after");
    for (const QByteArray& name : names) file += name + "=\r\n";

    const QList<QByteArray> list = LanguageTable::FromBytes(file).List("Period");
    QCOMPARE(list.size(), lastLength == 82 ? 164 : 163);
    // The kept items must be an unchanged prefix of the names, in file order.
    QCOMPARE(list, names.mid(0, list.size()));
  }
}

void TestLangTable::days_data() {
  QTest::addColumn<QByteArray>("file");
  QTest::addColumn<DayNames>("expected");

  QTest::newRow("seven") << QByteArray("[DaysOfWeek]\nMon=\nDie=\nMit=\nDon=\nFre=\nSam=\nSon=\n")
                         << DayNames{"Mon", "Die", "Mit", "Don", "Fre", "Sam", "Son"};
  // Missing days are padded with empty names up to seven.
  QTest::newRow("fewer than seven") << QByteArray("[DaysOfWeek]\nLun=\nMar=\nMer=\n")
                                    << DayNames{"Lun", "Mar", "Mer", "", "", "", ""};
  // Names past the seventh are dropped.
  QTest::newRow("more than seven")
      << QByteArray("[DaysOfWeek]\nD1=\nD2=\nD3=\nD4=\nD5=\nD6=\nD7=\nD8=\n")
      << DayNames{"D1", "D2", "D3", "D4", "D5", "D6", "D7"};
  QTest::newRow("file without the section") << QByteArray("[Main]\nsend=Send\n") << DayNames(7);
}

void TestLangTable::days() {
  QFETCH(QByteArray, file);
  QFETCH(DayNames, expected);
  QCOMPARE(LanguageTable::FromBytes(Crlf(file)).Days(), expected);
}

// TimeCaption joins hour, minute and second with ':'; LineModeNames reads mode1 and mode2; Str
// decodes the raw byte \xe4 to "ä".
void TestLangTable::helpers() {
  const LanguageTable table = LanguageTable::FromBytes(
      Crlf("[Main]\nhour=h\nminute=m\nsecond=s\nmode1=Normal\nmode2=Flashing\n"
           "priority=Priorit\xe4t:\n"));
  QCOMPARE(table.TimeCaption(), QByteArray("h:m:s"));
  QCOMPARE(table.HourUnit(), QByteArray("h"));
  QCOMPARE(table.LineModeNames(), (QList<QByteArray>{"Normal", "Flashing"}));
  QCOMPARE(table.Str("Main", "priority"), QString::fromUtf8("Priorität:"));

  const LanguageTable german = LanguageTable::FromBytes("[Main]\nhour=Stunde\n");
  // HourUnit takes only the first character of hour: "h" stays "h", and "Stunde" gives "S".
  QCOMPARE(german.HourUnit(), QByteArray("S"));
  // Without mode1 and mode2, both line-mode names fall back to the built-in text.
  QCOMPARE(german.LineModeNames(),
           (QList<QByteArray>{"Text entry not found", "Text entry not found"}));
}

void TestLangTable::loadFileFailuresLeaveTheEmptyTable() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString good = dir.filePath("good.lng");
  QVERIFY(WriteFile(good, Crlf("[Messages]\nmsg20=???\n[Main]\nsend=Send\n")));
  const QString huge = dir.filePath("huge.lng");
  // The file holds a valid entry but is longer than MaxFileBytes by the header's length, so it is
  // refused on size alone.
  QVERIFY(WriteFile(huge, "[Main]\r\nsend=Big\r\n" + QByteArray(LanguageTable::MaxFileBytes, ';')));

  // The three failures are a missing file, a folder, and an oversized file; each starts from a
  // table that loaded good.lng.
  for (const QString& bad : {dir.filePath("missing.lng"), dir.path(), huge}) {
    LanguageTable table;
    QVERIFY(table.LoadFile(good));
    QCOMPARE(table.Text("Main", "send"), QByteArray("Send"));
    QVERIFY2(!table.LoadFile(bad), qPrintable(bad));
    QVERIFY(!table.IsLoaded());
    QCOMPARE(table.Text("Main", "send"), QByteArray("Text entry not found"));
    // The msg20 of good.lng is forgotten, so the fallback goes back to the built-in text.
    QCOMPARE(table.Fallback(), QByteArray("Text entry not found"));
    // FilePath is cleared on failure, just as the table's contents are.
    QCOMPARE(table.FilePath(), QString());
  }
}

void TestLangTable::reloadSwitchesLanguage() {
  QTemporaryDir dir;
  QVERIFY(dir.isValid());
  const QString english = dir.filePath("english.lng");
  const QString german = dir.filePath("deutsch.lng");
  QVERIFY(WriteFile(english, Crlf("[Main]\nsend=Send\nremove=Remove\n"
                                  "[Priority]\nLow=\nNormal=\nHigh=\n")));
  QVERIFY(WriteFile(german, Crlf("[Messages]\nmsg20=fehlt\n[Main]\nsend=Senden\n"
                                 "[Priority]\nNiedrig=\nNormal=\nHoch=\n")));

  LanguageTable table;
  QVERIFY(table.LoadFile(english));
  QCOMPARE(table.FilePath(), english);
  QCOMPARE(table.Text("Main", "remove"), QByteArray("Remove"));

  LanguageTable reloaded;
  QVERIFY(reloaded.LoadFile(german));
  // Assigning a freshly loaded table replaces every entry, list and fallback of the old one.
  table = reloaded;
  QCOMPARE(table.FilePath(), german);
  QCOMPARE(table.Text("Main", "send"), QByteArray("Senden"));
  // Nothing of the English file lingers: its remove text is gone, the German fallback shows.
  QCOMPARE(table.Text("Main", "remove"), QByteArray("fehlt"));
  QCOMPARE(table.List("Priority"), (QList<QByteArray>{"Niedrig", "Normal", "Hoch"}));

  // Loading into a used table replaces it just the same.
  QVERIFY(table.LoadFile(english));
  QCOMPARE(table.Text("Main", "send"), QByteArray("Send"));
  // english.lng has no msg20, so loading it replaces German's "fehlt" with the built-in fallback.
  QCOMPARE(table.Fallback(), QByteArray("Text entry not found"));
}

// QTEST_GUILESS_MAIN supplies main with a QCoreApplication; the moc include is needed because the
// Q_OBJECT class sits in this .cpp.
QTEST_GUILESS_MAIN(TestLangTable)
#include "test_lang_table.moc"
