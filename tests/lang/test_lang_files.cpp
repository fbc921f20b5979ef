#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTest>

#include "lang/language_keys.h"
#include "lang/language_table.h"
#include "model/codepage.h"
#include "model/ini_document.h"

using namespace pannotar;

namespace {

const QString kSourceDir = QStringLiteral(PANNOTAR_FIXTURES "/../../lang");
const QString kBinDir = QStringLiteral(PANNOTAR_BIN_DIR);

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

QSet<QByteArray> ListSectionNames() {
  QSet<QByteArray> names;
  for (const QByteArray& section : LanguageListSections()) names.insert(section.toLower());
  return names;
}

// Every "section/key" of the file, by scanning its lines: unlike the table, this also sees keys
// in sections that the program does not read.
QSet<QByteArray> EntryNames(const QByteArray& bytes) {
  QSet<QByteArray> names;
  QByteArray section;
  for (QByteArray line : bytes.split('\n')) {
    line = line.trimmed();
    if (line.isEmpty() || line.startsWith(';')) continue;
    if (line.startsWith('[')) {
      section = line.mid(1, line.indexOf(']') - 1).toLower();
      continue;
    }
    const qsizetype eq = line.indexOf('=');
    if (eq > 0 && !ListSectionNames().contains(section)) {
      names.insert(section + '/' + line.left(eq).trimmed().toLower());
    }
  }
  return names;
}

QSet<QByteArray> CatalogueNames() {
  QSet<QByteArray> names;
  for (const LanguageEntry& entry : LanguageEntries()) {
    names.insert(entry.section.toLower() + '/' + entry.key.toLower());
  }
  return names;
}

}  // namespace

// The language files that ship with the program, read from the source tree and checked against
// the copies the build puts beside the programs.
class TestLangFiles : public QObject {
  Q_OBJECT

 private slots:
  void everyEntryAndNothingElse_data() { AddFiles(); }
  void everyEntryAndNothingElse();
  void lists_data() { AddFiles(); }
  void lists();
  void textsTheProgramComparesOrComposes_data() { AddFiles(); }
  void textsTheProgramComparesOrComposes();
  void encoding_data() { AddFiles(); }
  void encoding();
  void buildCopyBesideThePrograms_data() { AddFiles(); }
  void buildCopyBesideThePrograms();
  void englishFileMatchesTheDesign();
  void germanFileReadsAsGerman();

 private:
  static void AddFiles();
};

void TestLangFiles::AddFiles() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("languageComment");
  QTest::newRow("default.lng") << "default.lng" << QByteArray("; Pannotar language file: English");
  QTest::newRow("deutsch.lng") << "deutsch.lng" << QByteArray("; Pannotar Sprachdatei: Deutsch");
}

void TestLangFiles::everyEntryAndNothingElse() {
  QFETCH(QString, name);
  const QByteArray bytes = ReadAll(kSourceDir + "/" + name);
  QVERIFY(!bytes.isEmpty());
  const LanguageTable table = LanguageTable::FromBytes(bytes);
  for (const LanguageEntry& entry : LanguageEntries()) {
    const auto text = table.Find(entry.section, entry.key);
    QVERIFY2(text && !text->isEmpty(), (entry.section + '/' + entry.key).constData());
  }
  // A key the program never reads is a typing error in the file or a gap in the catalogue.
  QCOMPARE(EntryNames(bytes), CatalogueNames());
}

void TestLangFiles::lists() {
  QFETCH(QString, name);
  const LanguageTable table = LanguageTable::FromBytes(ReadAll(kSourceDir + "/" + name));
  QCOMPARE(table.List("Priority").size(), 3);
  QCOMPARE(table.List("Period").size(), 6);
  QCOMPARE(table.List("Lang").size(), 2);
  QCOMPARE(table.List("DaysOfWeek").size(), 7);

  // Day names are stored and compared as exactly three characters, in capitals.
  QSet<QByteArray> capitals;
  for (const QByteArray& day : table.Days()) {
    QCOMPARE(day.size(), 3);
    capitals.insert(FromCodePage(day).toUpper().toLatin1());
  }
  QCOMPARE(capitals.size(), 7);
  QVERIFY(!capitals.contains("XXX"));
  for (const QByteArray& section : LanguageListSections()) {
    QCOMPARE(QSet<QByteArray>(table.List(section).cbegin(), table.List(section).cend()).size(),
             table.List(section).size());
  }
}

void TestLangFiles::textsTheProgramComparesOrComposes() {
  QFETCH(QString, name);
  const LanguageTable table = LanguageTable::FromBytes(ReadAll(kSourceDir + "/" + name));
  // A line's mode is found by comparing its cell with mode1; the display's two pages are told
  // apart by their titles.
  QVERIFY(table.Text("Main", "mode1") != table.Text("Main", "mode2"));
  QVERIFY(table.Text("SettingsDialog", "netset") != table.Text("SettingsDialog", "disset"));
  // Texts followed directly by another text or a number keep their closing blank.
  QVERIFY(table.Text("Dialogs", "notresponding").endsWith(' '));
  QVERIFY(table.Text("Main", "retry").endsWith(' '));
  QCOMPARE(table.HourUnit(), QByteArray("h"));
  QCOMPARE(table.Text("Main", "minute"), QByteArray("min"));
}

void TestLangFiles::encoding() {
  QFETCH(QString, name);
  QFETCH(QByteArray, languageComment);
  const QByteArray bytes = ReadAll(kSourceDir + "/" + name);
  QVERIFY(bytes.startsWith(languageComment + "\r\n"));
  QVERIFY(bytes.endsWith("\r\n"));
  QCOMPARE(bytes.count('\n'), bytes.count("\r\n"));
  QCOMPARE(bytes.count('\r'), bytes.count("\r\n"));

  QStringDecoder decoder("windows-1250");
  const QString text = decoder(bytes);
  QVERIFY(!decoder.hasError());
  QVERIFY(!text.contains(QChar::ReplacementCharacter));
  // Bytes 0x80-0x9F that cp1250 leaves undefined come back as C1 controls; no text has them.
  static const QRegularExpression controls(
      QStringLiteral("[\\x00-\\x09\\x0B\\x0C\\x0E-\\x1F\\x7F-\\x9F]"));
  QVERIFY(!text.contains(controls));
}

void TestLangFiles::buildCopyBesideThePrograms() {
  QFETCH(QString, name);
  QCOMPARE(ReadAll(kBinDir + "/" + name), ReadAll(kSourceDir + "/" + name));
}

void TestLangFiles::englishFileMatchesTheDesign() {
  const LanguageTable table = LanguageTable::FromBytes(ReadAll(kSourceDir + "/default.lng"));
  QCOMPARE(table.Days(), BuiltInDayNames());
  QCOMPARE(table.List("Priority"), (QList<QByteArray>{"Low", "Normal", "High"}));
  QCOMPARE(table.List("Period"), (QList<QByteArray>{"None", "Rarely", "Normally", "Frequently",
                                                    "Very frequently", "Custom"}));
  QCOMPARE(table.Text("Messages", "msg20"), QByteArray("Text entry not found"));
  QCOMPARE(table.Text("Main", "tona"), QByteArray("Time of next appearance"));
  QCOMPARE(table.Text("Main", "repeat"), QByteArray("Repetition no."));
  QCOMPARE(table.TimeCaption(), QByteArray("h:min:s"));
}

void TestLangFiles::germanFileReadsAsGerman() {
  const QByteArray bytes = ReadAll(kSourceDir + "/deutsch.lng");
  // Umlauts are single code page 1250 bytes, so the file is not UTF-8.
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString asUtf8 = utf8(bytes);
  QVERIFY(utf8.hasError());
  const LanguageTable table = LanguageTable::FromBytes(bytes);
  QCOMPARE(table.Str("Main", "priority"), QString::fromUtf8("Priorität:"));
  QCOMPARE(FromCodePage(table.List("Period").at(3)), QString::fromUtf8("Häufig"));
  QCOMPARE(table.List("Priority"), (QList<QByteArray>{"Niedrig", "Normal", "Hoch"}));
  QCOMPARE(table.Days(), (DayNames{"Mon", "Die", "Mit", "Don", "Fre", "Sam", "Son"}));
}

QTEST_GUILESS_MAIN(TestLangFiles)
#include "test_lang_files.moc"
