/*
 * Tests ConfigDirectory's order of choice. An explicit folder wins and is created; otherwise the
 * executable's folder is used if it already holds ddata.ini; otherwise pannotar under an absolute
 * XDG_CONFIG_HOME; otherwise HOME/.config/pannotar. init points HOME into a temporary folder and
 * cleanup puts both variables back, so a test never touches the real home. ConfigFilePath is
 * checked for adding the file name.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "config/config_location.h"

using namespace pannotar;

class TestConfigLocation : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void chooseFolder_data();
  void chooseFolder();
  void filePathJoinsTheName();

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  // qgetenv returns a null array for an unset variable, which lets cleanup unset XDG_CONFIG_HOME
  // again instead of setting it to empty.
  QByteArray savedXdg_;
  QByteArray savedHome_;
};

void TestConfigLocation::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
  savedXdg_ = qgetenv("XDG_CONFIG_HOME");
  savedHome_ = qgetenv("HOME");
  // The ~/.config fallback is therefore created inside the temporary folder.
  qputenv("HOME", QFile::encodeName(dir_->filePath("home")));
}

void TestConfigLocation::cleanup() {
  if (savedXdg_.isNull()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    qputenv("XDG_CONFIG_HOME", savedXdg_);
  }
  qputenv("HOME", savedHome_);
}

// Paths in the table are relative to a fresh temporary folder; "" stands for "not given".
void TestConfigLocation::chooseFolder_data() {
  QTest::addColumn<QString>("overrideDir");
  QTest::addColumn<QString>("exeDir");
  QTest::addColumn<bool>("exeHoldsIni");
  QTest::addColumn<QString>("xdg");
  QTest::addColumn<QString>("expected");

  QTest::newRow("--config-dir wins, created") << "given/deeper"
                                              << "exe" << true << "xdg"
                                              << "given/deeper";
  QTest::newRow("executable folder with ddata.ini") << ""
                                                    << "exe" << true << "xdg"
                                                    << "exe";
  QTest::newRow("writable executable folder without ddata.ini") << ""
                                                                << "exe" << false << "xdg"
                                                                << "xdg/pannotar";
  QTest::newRow("unusable executable folder, XDG_CONFIG_HOME") << ""
                                                               << "missing/exe" << false << "xdg"
                                                               << "xdg/pannotar";
  QTest::newRow("no XDG_CONFIG_HOME, ~/.config") << ""
                                                 << "missing/exe" << false << ""
                                                 << "home/.config/pannotar";
  QTest::newRow("relative XDG_CONFIG_HOME is ignored") << ""
                                                       << "missing/exe" << false << "relative"
                                                       << "home/.config/pannotar";
}

void TestConfigLocation::chooseFolder() {
  QFETCH(QString, overrideDir);
  QFETCH(QString, exeDir);
  QFETCH(bool, exeHoldsIni);
  QFETCH(QString, xdg);
  QFETCH(QString, expected);
  const QDir root(dir_->path());
  // Maps "" to a null QString meaning "not given", and any other value to an absolute path under
  // root.
  auto at = [&](const QString& rel) { return rel.isEmpty() ? QString() : root.filePath(rel); };

  // "missing/exe" is never created, so that row has no usable executable folder.
  if (exeDir == "exe") QVERIFY(root.mkpath("exe"));
  if (exeHoldsIni) {
    QFile ini(root.filePath("exe/ddata.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
  }
  if (xdg.isEmpty()) {
    qunsetenv("XDG_CONFIG_HOME");
  } else {
    // "relative" is passed as it stands, giving a relative XDG_CONFIG_HOME that must be ignored.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg == "relative" ? xdg : at(xdg)));
  }

  // A trailing separator on the option does not reach the result.
  const QString given = overrideDir.isEmpty() ? QString() : at(overrideDir) + '/';
  const QString chosen = ConfigDirectory(given, at(exeDir));
  QCOMPARE(chosen, at(expected));
  QVERIFY(QFileInfo(chosen).isDir());
  // Choosing a folder must not create the missing executable folder.
  QVERIFY(!QFileInfo::exists(root.filePath("missing")));
  // Nor may it create a ddata.ini in the executable's folder when that folder was not chosen.
  QVERIFY(!QFileInfo::exists(root.filePath("exe/ddata.ini")) || exeHoldsIni);
  if (expected.endsWith("/pannotar")) {
    // Created for the user alone.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Group and other permission bits must all be cleared on the pannotar folder that was created.
    QVERIFY(!(QFileInfo(chosen).permissions() & others));
  }
}

void TestConfigLocation::filePathJoinsTheName() {
  const QString given = dir_->filePath("cfg");
  QCOMPARE(ConfigFilePath(given), given + "/ddata.ini");
}

QTEST_GUILESS_MAIN(TestConfigLocation)
#include "test_config_location.moc"
