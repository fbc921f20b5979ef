/*
 * Tests that ResolveLanguageFile picks a language file from Global/Language in a ddata.ini placed
 * in a temporary folder that stands for the executable's. When the entry is empty, names a missing
 * file or names a folder, the resolver falls back to default.lng. It writes the chosen value back
 * to the store. init lays out the folder before each test. Each test then builds a ConfigStore on
 * ddata.ini, resolves the file, and mostly loads the result into a LanguageTable to see which
 * "send" text arrives.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "config/config_store.h"
#include "lang/language_table.h"
#include "support_lang.h"

using namespace pannotar;
using pannotar::test::WriteFile;

// Global/Language against a real ddata.ini in a temporary folder that plays the executable's.
class TestLangResolve : public QObject {
  Q_OBJECT

 private slots:
  // QTest runs init before every test function, so each test gets a new folder; replacing dir_
  // destroys the previous QTemporaryDir, which removes its folder.
  void init();
  void Resolve_data();
  void Resolve();
  void ExistingFileIsKeptAndNotRewritten();
  void MissingDefaultStillResolvesAndLoadsAsEmpty();
  void UnwritableConfigStillResolves();
  void SwitchingTheStoredLanguageReloads();

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  QString exeDir_;
};

void TestLangResolve::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  exeDir_ = dir_->path();
  QVERIFY(WriteFile(exeDir_ + "/default.lng", "[Main]\r\nsend=Send\r\n"));
  QVERIFY(QDir(exeDir_).mkpath("lang"));
  QVERIFY(WriteFile(exeDir_ + "/lang/deutsch.lng", "[Main]\r\nsend=Senden\r\n"));
  // The "code page 1250 path" row names this folder with the single byte \xdc for its first
  // letter, so the resolver must map that byte onto this UTF-8 name.
  QVERIFY(QDir(exeDir_).mkpath(QString::fromUtf8("Übersetzung")));
  QVERIFY(
      WriteFile(exeDir_ + QString::fromUtf8("/Übersetzung/eigene.lng"), "[Main]\r\nsend=Los\r\n"));
}

void TestLangResolve::Resolve_data() {
  // Resolve swaps %D for the UTF-8 bytes of exeDir_ in both ini and expectedStored before using
  // them.
  QTest::addColumn<QByteArray>("ini");  // "%D" stands for the executable's folder
  QTest::addColumn<QString>("expectedFile");
  QTest::addColumn<QByteArray>("expectedStored");
  QTest::addColumn<QByteArray>("send");

  // An empty ini means no ddata.ini is written at all, so the store starts without any file.
  QTest::newRow("no ddata.ini") << QByteArray() << "default.lng" << QByteArray("%D/default.lng")
                                << QByteArray("Send");
  // Repeat=3 lets Resolve check that writing Language back keeps the other keys of the section.
  QTest::newRow("empty Language") << QByteArray("[Global]\r\nLanguage=\r\nRepeat=3\r\n")
                                  << "default.lng" << QByteArray("%D/default.lng")
                                  << QByteArray("Send");
  QTest::newRow("file gone") << QByteArray("[Global]\r\nLanguage=/nonexistent/x.lng\r\n")
                             << "default.lng" << QByteArray("%D/default.lng") << QByteArray("Send");
  QTest::newRow("a folder is no language file")
      << QByteArray("[Global]\r\nLanguage=%D/lang\r\n") << "default.lng"
      << QByteArray("%D/default.lng") << QByteArray("Send");
  // The section and key are spelled in lower case and still match.
  QTest::newRow("absolute path kept")
      << QByteArray("[global]\r\nlanguage=%D/lang/deutsch.lng\r\n") << "lang/deutsch.lng"
      << QByteArray("%D/lang/deutsch.lng") << QByteArray("Senden");
  // The path is resolved against exeDir_, but the stored value stays relative, exactly as written.
  QTest::newRow("relative path beside the program, kept as typed")
      << QByteArray("[Global]\r\nLanguage=lang/deutsch.lng\r\n") << "lang/deutsch.lng"
      << QByteArray("lang/deutsch.lng") << QByteArray("Senden");
  QTest::newRow("code page 1250 path") << QByteArray(
                                              "[Global]\r\nLanguage=\xdc"
                                              "bersetzung/eigene.lng\r\n")
                                       << QString::fromUtf8("Übersetzung/eigene.lng")
                                       << QByteArray(
                                              "\xdc"
                                              "bersetzung/eigene.lng")
                                       << QByteArray("Los");
}

void TestLangResolve::Resolve() {
  QFETCH(QByteArray, ini);
  QFETCH(QString, expectedFile);
  QFETCH(QByteArray, expectedStored);
  QFETCH(QByteArray, send);
  const QByteArray dirBytes = exeDir_.toUtf8();
  const QString iniPath = exeDir_ + "/ddata.ini";
  // QByteArray::replace changes ini in place, so the Repeat check further down sees the
  // substituted text.
  if (!ini.isEmpty()) QVERIFY(WriteFile(iniPath, ini.replace("%D", dirBytes)));

  ConfigStore config(iniPath);
  const QString resolved = ResolveLanguageFile(config, exeDir_);
  QCOMPARE(resolved, exeDir_ + "/" + expectedFile);
  // The replace here also changes expectedStored itself, which is why the disk check on the next
  // line compares against the substituted bytes.
  QCOMPARE(config.ReadText("Global", "Language"), expectedStored.replace("%D", dirBytes));
  // A fresh store sees what reached the disk.
  QCOMPARE(ConfigStore(iniPath).ReadText("Global", "Language"), expectedStored);
  if (ini.contains("Repeat=3")) QCOMPARE(config.ReadInteger("Global", "Repeat", 0), 3);

  LanguageTable table;
  QVERIFY(table.LoadFile(resolved));
  QCOMPARE(table.Text("Main", "send"), send);
}

void TestLangResolve::ExistingFileIsKeptAndNotRewritten() {
  const QString iniPath = exeDir_ + "/ddata.ini";
  // The blanks around '=' and before CRLF must be trimmed to find the file; because that file
  // exists, the ini must stay byte-for-byte as written.
  const QByteArray ini = "[Global]\r\nLanguage = " + exeDir_.toUtf8() + "/default.lng \r\n";
  QVERIFY(WriteFile(iniPath, ini));
  ConfigStore config(iniPath);
  QCOMPARE(ResolveLanguageFile(config, exeDir_), exeDir_ + "/default.lng");
  QFile file(iniPath);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QCOMPARE(file.readAll(), ini);
}

// Without default.lng the resolver still returns and stores its path; loading then fails and
// lookups give the built-in fallback.
void TestLangResolve::MissingDefaultStillResolvesAndLoadsAsEmpty() {
  QVERIFY(QFile::remove(exeDir_ + "/default.lng"));
  ConfigStore config(exeDir_ + "/ddata.ini");
  const QString resolved = ResolveLanguageFile(config, exeDir_);
  QCOMPARE(resolved, exeDir_ + "/default.lng");
  QCOMPARE(config.ReadText("Global", "Language"), (exeDir_ + "/default.lng").toUtf8());
  LanguageTable table;
  QVERIFY(!table.LoadFile(resolved));
  QCOMPARE(table.Text("Main", "send"), QByteArray("Text entry not found"));
}

// Resolution does not depend on the write-back succeeding.
void TestLangResolve::UnwritableConfigStillResolves() {
  // The folder of this ddata.ini does not exist, so every write to it fails.
  ConfigStore config(exeDir_ + "/no-such-folder/ddata.ini");
  QCOMPARE(ResolveLanguageFile(config, exeDir_), exeDir_ + "/default.lng");
}

// The stored Language is changed through the same store; resolving again picks the new file, and
// assigning a freshly loaded table replaces the old one.
void TestLangResolve::SwitchingTheStoredLanguageReloads() {
  ConfigStore config(exeDir_ + "/ddata.ini");
  LanguageTable table;
  QVERIFY(table.LoadFile(ResolveLanguageFile(config, exeDir_)));
  QCOMPARE(table.Text("Main", "send"), QByteArray("Send"));

  config.WriteText("Global", "Language", (exeDir_ + "/lang/deutsch.lng").toUtf8());
  LanguageTable reloaded;
  QVERIFY(reloaded.LoadFile(ResolveLanguageFile(config, exeDir_)));
  table = reloaded;
  QCOMPARE(table.Text("Main", "send"), QByteArray("Senden"));
}

QTEST_GUILESS_MAIN(TestLangResolve)
#include "test_lang_resolve.moc"
