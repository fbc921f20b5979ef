/*
 * Tests how the language file is chosen from Global/Language in ddata.ini, using a fresh temporary
 * folder that stands in for the executable's folder. Each test builds a ConfigStore on that
 * folder's ddata.ini, calls ResolveLanguageFile (or LanguageFilePath), and checks three things:
 * the path it returns, what Global/Language holds in memory and on disk afterwards, and which file
 * a LanguageTable actually loads. The installed-layout tests add PREFIX/bin and
 * PREFIX/share/pannotar inside the same temporary folder.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "config/config_store.h"
#include "config/language_setting.h"
#include "lang/language_table.h"

using namespace pannotar;

namespace {

// Returns true only if the file opens and every byte is written, so a short write fails the
// QVERIFY that wraps each call.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

// Global/Language against a real ddata.ini in a temporary folder that plays the executable's.
class TestLangResolve : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void resolve_data();
  void resolve();
  void existingFileIsKeptAndNotRewritten();
  void missingDefaultStillResolvesAndLoadsAsEmpty();
  void unwritableConfigStillResolves();
  void switchingTheStoredLanguageReloads();
  void installedLayoutFindsShareFolder_data();
  void installedLayoutFindsShareFolder();

 private:
  // Replaced in each init, so every test function and data row starts from a new, fully seeded
  // folder.
  std::unique_ptr<QTemporaryDir> dir_;
  QString exeDir_;
};

void TestLangResolve::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  exeDir_ = dir_->path();
  // Each language file gives Main/send its own text (Send, Senden, Los), so the loaded table shows
  // which file was resolved.
  QVERIFY(WriteFile(exeDir_ + "/default.lng", "[Main]\r\nsend=Send\r\n"));
  QVERIFY(QDir(exeDir_).mkpath("lang"));
  QVERIFY(WriteFile(exeDir_ + "/lang/deutsch.lng", "[Main]\r\nsend=Senden\r\n"));
  // A non-ASCII folder name for the code page 1250 row, whose ini spells the name with a single
  // byte instead of UTF-8.
  QVERIFY(QDir(exeDir_).mkpath(QString::fromUtf8("Übersetzung")));
  QVERIFY(
      WriteFile(exeDir_ + QString::fromUtf8("/Übersetzung/eigene.lng"), "[Main]\r\nsend=Los\r\n"));
}

void TestLangResolve::resolve_data() {
  QTest::addColumn<QByteArray>("ini");  // "%D" stands for the executable's folder
  QTest::addColumn<QString>("expectedFile");
  QTest::addColumn<QByteArray>("expectedStored");
  QTest::addColumn<QByteArray>("send");

  // No ddata.ini at all: resolution falls back to default.lng and stores its absolute path.
  QTest::newRow("no ddata.ini") << QByteArray() << "default.lng" << QByteArray("%D/default.lng")
                                << QByteArray("Send");
  QTest::newRow("empty Language") << QByteArray("[Global]\r\nLanguage=\r\nRepeat=3\r\n")
                                  << "default.lng" << QByteArray("%D/default.lng")
                                  << QByteArray("Send");
  // A missing file and a folder (the next row) are both rejected and replaced by default.lng, just
  // like an empty value.
  QTest::newRow("file gone") << QByteArray("[Global]\r\nLanguage=/nonexistent/x.lng\r\n")
                             << "default.lng" << QByteArray("%D/default.lng") << QByteArray("Send");
  QTest::newRow("a folder is no language file")
      << QByteArray("[Global]\r\nLanguage=%D/lang\r\n") << "default.lng"
      << QByteArray("%D/default.lng") << QByteArray("Send");
  // Lower-case section and key names still match Global/Language.
  QTest::newRow("absolute path kept")
      << QByteArray("[global]\r\nlanguage=%D/lang/deutsch.lng\r\n") << "lang/deutsch.lng"
      << QByteArray("%D/lang/deutsch.lng") << QByteArray("Senden");
  // A relative value is looked up beside the program but stored unchanged rather than made
  // absolute.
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

void TestLangResolve::resolve() {
  QFETCH(QByteArray, ini);
  QFETCH(QString, expectedFile);
  QFETCH(QByteArray, expectedStored);
  QFETCH(QByteArray, send);
  const QByteArray dirBytes = exeDir_.toUtf8();
  const QString iniPath = exeDir_ + "/ddata.ini";
  // replace changes ini in place, so the Repeat=3 check further down sees the substituted bytes.
  if (!ini.isEmpty()) QVERIFY(WriteFile(iniPath, ini.replace("%D", dirBytes)));

  ConfigStore config(iniPath);
  const QString resolved = ResolveLanguageFile(config, exeDir_);
  QCOMPARE(resolved, exeDir_ + "/" + expectedFile);
  // replace also rewrites expectedStored in place, so the fresh-store comparison below uses the
  // substituted path too.
  QCOMPARE(config.ReadText("Global", "Language"), expectedStored.replace("%D", dirBytes));
  // A fresh store sees what reached the disk.
  QCOMPARE(ConfigStore(iniPath).ReadText("Global", "Language"), expectedStored);
  // Only the empty-Language row carries Repeat=3; this shows that storing the fallback kept the
  // other keys in Global.
  if (ini.contains("Repeat=3")) QCOMPARE(config.ReadInteger("Global", "Repeat", 0), 3);

  LanguageTable table;
  QVERIFY(table.LoadFile(resolved));
  QCOMPARE(table.Text("Main", "send"), send);
}

void TestLangResolve::existingFileIsKeptAndNotRewritten() {
  const QString iniPath = exeDir_ + "/ddata.ini";
  // Spaces around the '=' and after the value: the file still counts as valid and existing.
  const QByteArray ini = "[Global]\r\nLanguage = " + exeDir_.toUtf8() + "/default.lng \r\n";
  QVERIFY(WriteFile(iniPath, ini));
  ConfigStore config(iniPath);
  QCOMPARE(ResolveLanguageFile(config, exeDir_), exeDir_ + "/default.lng");
  QFile file(iniPath);
  QVERIFY(file.open(QIODevice::ReadOnly));
  // The bytes on disk are unchanged, so a valid entry is not rewritten in a normalized form.
  QCOMPARE(file.readAll(), ini);
}

// Without default.lng the path is still returned and stored; loading fails, and Text returns its
// not-found placeholder.
void TestLangResolve::missingDefaultStillResolvesAndLoadsAsEmpty() {
  QVERIFY(QFile::remove(exeDir_ + "/default.lng"));
  ConfigStore config(exeDir_ + "/ddata.ini");
  const QString resolved = ResolveLanguageFile(config, exeDir_);
  QCOMPARE(resolved, exeDir_ + "/default.lng");
  QCOMPARE(config.ReadText("Global", "Language"), (exeDir_ + "/default.lng").toUtf8());
  LanguageTable table;
  QVERIFY(!table.LoadFile(resolved));
  QCOMPARE(table.Text("Main", "send"), QByteArray("Text entry not found"));
}

// Resolution does not depend on writing the fallback value succeeding.
void TestLangResolve::unwritableConfigStillResolves() {
  // The folder of this ddata.ini does not exist, so every write to it fails.
  ConfigStore config(exeDir_ + "/no-such-folder/ddata.ini");
  QCOMPARE(ResolveLanguageFile(config, exeDir_), exeDir_ + "/default.lng");
}

void TestLangResolve::switchingTheStoredLanguageReloads() {
  ConfigStore config(exeDir_ + "/ddata.ini");
  LanguageTable table;
  QVERIFY(table.LoadFile(ResolveLanguageFile(config, exeDir_)));
  QCOMPARE(table.Text("Main", "send"), QByteArray("Send"));

  // Changing the stored value is enough: the next resolution picks up deutsch.lng.
  config.WriteText("Global", "Language", (exeDir_ + "/lang/deutsch.lng").toUtf8());
  LanguageTable reloaded;
  QVERIFY(reloaded.LoadFile(ResolveLanguageFile(config, exeDir_)));
  table = reloaded;
  QCOMPARE(table.Text("Main", "send"), QByteArray("Senden"));
}

// An installed program: PREFIX/bin holds the programs, PREFIX/share/pannotar the language files.
// A copy beside the program comes first (a portable copy, a build folder).
void TestLangResolve::installedLayoutFindsShareFolder_data() {
  QTest::addColumn<QByteArray>("stored");
  QTest::addColumn<bool>("besideProgram");  // a default.lng of its own in PREFIX/bin
  QTest::addColumn<QString>("expected");    // relative to PREFIX
  QTest::newRow("default from share") << QByteArray() << false << "share/pannotar/default.lng";
  QTest::newRow("beside the program wins") << QByteArray() << true << "bin/default.lng";
  // A relative name is found in the share folder even when bin holds its own default.lng.
  QTest::newRow("relative name from share")
      << QByteArray("deutsch.lng") << true << "share/pannotar/deutsch.lng";
  // A relative name found nowhere falls back to the default in the share folder.
  QTest::newRow("relative name nowhere")
      << QByteArray("nope.lng") << false << "share/pannotar/default.lng";
}

void TestLangResolve::installedLayoutFindsShareFolder() {
  QFETCH(QByteArray, stored);
  QFETCH(bool, besideProgram);
  QFETCH(QString, expected);
  const QString prefix = dir_->filePath("prefix");
  QVERIFY(QDir().mkpath(prefix + "/bin"));
  QVERIFY(QDir().mkpath(prefix + "/share/pannotar"));
  QVERIFY(WriteFile(prefix + "/share/pannotar/default.lng", "[Main]\r\nsend=Send\r\n"));
  QVERIFY(WriteFile(prefix + "/share/pannotar/deutsch.lng", "[Main]\r\nsend=Senden\r\n"));
  if (besideProgram) QVERIFY(WriteFile(prefix + "/bin/default.lng", "[Main]\r\nsend=S\r\n"));
  // ddata.ini sits outside PREFIX/bin, so where the config lives has no bearing on the language
  // lookup.
  const QString iniPath = dir_->filePath("ddata.ini");
  if (!stored.isEmpty()) QVERIFY(WriteFile(iniPath, "[Global]\r\nLanguage=" + stored + "\r\n"));

  ConfigStore config(iniPath);
  // Both functions must agree, whether or not a value is stored.
  QCOMPARE(LanguageFilePath(config, prefix + "/bin"), prefix + '/' + expected);
  QCOMPARE(ResolveLanguageFile(config, prefix + "/bin"), prefix + '/' + expected);
  // A name the lookup found stays as it was typed.
  if (stored == "deutsch.lng") QCOMPARE(config.ReadText("Global", "Language"), stored);
}

QTEST_GUILESS_MAIN(TestLangResolve)
#include "test_config_language.moc"
