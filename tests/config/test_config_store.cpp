#include <csignal>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "config/config_store.h"

using namespace pannotar;

namespace {

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

// Puts the modification time far enough in the past that the store trusts its identity alone.
void SetOldModificationTime(const QString& path, long nanoseconds) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - 3600;
  times[0].tv_nsec = times[1].tv_nsec = nanoseconds;
  QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Values large enough that writing and flushing the file, not parsing it, takes most of the
// child's time: that is where a kill finds a careless writer with a half-written file.
const QByteArray BurstValueA(1 << 20, 'A');
const QByteArray BurstValueB(600 << 10, 'B');

QByteArray BurstFile(const QByteArray& value) {
  QByteArray bytes = "[Global]\r\nValue=" + value + "\r\n[Filler]\r\n";
  for (int i = 0; i < 50; ++i) {
    bytes += "Key" + QByteArray::number(i) + "=filler value " + QByteArray::number(i) + "\r\n";
  }
  return bytes;
}

// Run in a child process: writes the two values in turn and reports every finished write, until
// the parent kills it (bounded in count and time should the parent be gone).
int RunWriteBurst(const char* path) {
  ConfigStore store(QFile::decodeName(path));
  const QDeadlineTimer deadline(60'000);
  for (int i = 0; i < 100'000 && !deadline.hasExpired(); ++i) {
    store.WriteText("Global", "Value", i % 2 ? BurstValueA : BurstValueB);
    ::write(STDOUT_FILENO, "w", 1);
  }
  return 0;
}

// Run in a child process: one write as an ordinary user (root writes anywhere, which would hide
// what a folder's permissions do). Exit code 0: written, 1: refused, 2: could not drop privileges.
int RunUnprivilegedWrite(const char* path) {
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
        ::setuid(nobody->pw_uid) != 0) {
      return 2;
    }
  }
  try {
    ConfigStore store(QFile::decodeName(path));
    store.WriteText("Global", "Com", "2");
    store.WriteText("Global", "Port", "8001");
  } catch (const ConfigWriteError&) {
    return 1;
  }
  return 0;
}

}  // namespace

class TestConfigStore : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void readsIntegers_data();
  void readsIntegers();
  void readsBooleans_data();
  void readsBooleans();
  void missingFileReadsDefaultsAndFirstWriteCreatesIt();
  void writesTypedValues();
  void updateWritesAllOrNothing();
  void seesChangesOfOtherWriters_data();
  void seesChangesOfOtherWriters();
  void batchReadsAChangedFileOnce();
  void settledFileIsNotReadAgain();
  void batchSeesEarlierChangesAndWritesKeepOthers();
  void keepsPermissionsAndLinks();
  void refusedWriteKeepsTheOldFile();
  void refusedWriteNamesTheFullPath();
  void writesInPlaceWhenTheFolderTakesNoNewFile_data();
  void writesInPlaceWhenTheFolderTakesNoNewFile();
  void deletingFromAMissingFileCreatesNone();
  void backsUpAndRestores();
  void scramblesPasswords_data();
  void scramblesPasswords();
  void storesAnyScrambledPassword();
  void survivesKillDuringWrites();

 private:
  QString Ini() const { return dir_->filePath("ddata.ini"); }
  std::unique_ptr<QTemporaryDir> dir_;
};

void TestConfigStore::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  QVERIFY(dir_->isValid());
}

void TestConfigStore::readsIntegers_data() {
  QTest::addColumn<QByteArray>("stored");
  QTest::addColumn<int>("expected");
  QTest::newRow("decimal") << QByteArray("8000") << 8000;
  QTest::newRow("negative") << QByteArray("-14") << -14;
  QTest::newRow("plus sign") << QByteArray("+3") << 3;
  QTest::newRow("blanks around") << QByteArray("  7 ") << 7;
  QTest::newRow("hex") << QByteArray("0x1F") << 31;
  QTest::newRow("hex upper X") << QByteArray("0X1f") << 31;
  QTest::newRow("hex full pattern") << QByteArray("0xFFFFFFFF") << -1;
  QTest::newRow("0x alone") << QByteArray("0x") << -99;
  QTest::newRow("hex too long") << QByteArray("0x100000000") << -99;
  QTest::newRow("bad hex digit") << QByteArray("0x1G") << -99;
  QTest::newRow("word") << QByteArray("abc") << -99;
  QTest::newRow("trailing junk") << QByteArray("12abc") << -99;
  QTest::newRow("sign alone") << QByteArray("-") << -99;
  QTest::newRow("empty") << QByteArray("") << -99;
  QTest::newRow("int max") << QByteArray("2147483647") << 2147483647;
  QTest::newRow("int min") << QByteArray("-2147483648") << int(-2147483648LL);
  QTest::newRow("overflow") << QByteArray("2147483648") << -99;
  QTest::newRow("huge") << QByteArray("99999999999999999999999") << -99;
}

void TestConfigStore::readsIntegers() {
  QFETCH(QByteArray, stored);
  QFETCH(int, expected);
  WriteFile(Ini(), "[Global]\r\nPort=" + stored + "\r\n");
  const ConfigStore store(Ini());
  QCOMPARE(store.ReadInteger("global", "PORT", -99), expected);
  QCOMPARE(store.ReadInteger("Global", "Missing", -99), -99);
}

void TestConfigStore::readsBooleans_data() {
  QTest::addColumn<QByteArray>("stored");
  QTest::addColumn<bool>("defaultValue");
  QTest::addColumn<bool>("expected");
  QTest::newRow("1") << QByteArray("1") << false << true;
  QTest::newRow("2 is true") << QByteArray("2") << false << true;
  QTest::newRow("-1 is true") << QByteArray("-1") << false << true;
  QTest::newRow("0") << QByteArray("0") << true << false;
  QTest::newRow("True gives default true") << QByteArray("True") << true << true;
  QTest::newRow("True gives default false") << QByteArray("True") << false << false;
}

void TestConfigStore::readsBooleans() {
  QFETCH(QByteArray, stored);
  QFETCH(bool, defaultValue);
  QFETCH(bool, expected);
  WriteFile(Ini(), "[Email]\r\nBeepChecked=" + stored + "\r\n");
  const ConfigStore store(Ini());
  QCOMPARE(store.ReadBool("Email", "BeepChecked", defaultValue), expected);
}

void TestConfigStore::missingFileReadsDefaultsAndFirstWriteCreatesIt() {
  ConfigStore store(Ini());
  QCOMPARE(store.Path(), Ini());
  QCOMPARE(store.BackupPath(), dir_->filePath("ddata.bak"));
  QCOMPARE(store.ReadText("Global", "SelectedDisplays", "0"), QByteArray("0"));
  QCOMPARE(store.ReadInteger("Global", "Port", 8000), 8000);
  QVERIFY(!store.SectionExists("Global"));
  QVERIFY(store.SectionKeys("Global").isEmpty());
  QVERIFY(!QFile::exists(Ini()));

  store.WriteText("Lobby", "serial", "0000ABCD");
  QCOMPARE(ReadFile(Ini()), QByteArray("[Lobby]\r\nserial=0000ABCD\r\n"));
  QVERIFY(store.HasKey("lobby", "Serial"));
  QCOMPARE(store.ReadText("LOBBY", "Serial"), QByteArray("0000ABCD"));
  // Only ddata.ini and its lock file are left in the folder: no temporary file stays behind.
  QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), (QStringList{"ddata.ini", "ddata.ini.lock"}));

  // A file deleted behind the store's back reads as defaults again.
  QVERIFY(QFile::remove(Ini()));
  QCOMPARE(store.ReadText("Lobby", "serial", "none"), QByteArray("none"));
}

void TestConfigStore::writesTypedValues() {
  ConfigStore store(Ini());
  store.WriteInteger("Global", "Left", -5);
  store.WriteBool("Global", "RequestOnStartup", true);
  store.WriteBool("Email", "DisplaySender", false);
  store.WriteText("Global", "Left", "60");
  QCOMPARE(ReadFile(Ini()), QByteArray("[Global]\r\nLeft=60\r\nRequestOnStartup=1\r\n\r\n"
                                       "[Email]\r\nDisplaySender=0\r\n"));
  QCOMPARE(store.SectionValues("global"),
           (QList<KeyValue>{{"Left", "60"}, {"RequestOnStartup", "1"}}));

  store.DeleteKey("GLOBAL", "left");
  store.EraseSection("email");
  QCOMPARE(ReadFile(Ini()), QByteArray("[Global]\r\nRequestOnStartup=1\r\n\r\n"));
}

void TestConfigStore::updateWritesAllOrNothing() {
  ConfigStore store(Ini());
  store.WriteInteger("Global", "NofDisplays", 1);
  const QByteArray before = ReadFile(Ini());
  QVERIFY_THROWS_EXCEPTION(std::runtime_error, store.Update([](IniDocument& doc) {
    doc.SetValue("Global", "NofDisplays", "2");
    throw std::runtime_error("caller gave up");
  }));
  QCOMPARE(ReadFile(Ini()), before);
  QCOMPARE(store.ReadInteger("Global", "NofDisplays", 0), 1);

  store.Update([](IniDocument& doc) {
    doc.SetValue("Global", "NofDisplays", "2");
    doc.SetValue("Displays", "Display2", "Hall");
    doc.EraseSection("Old");
  });
  QCOMPARE(store.ReadInteger("Global", "NofDisplays", 0), 2);
  QCOMPARE(store.Snapshot().Value("displays", "display2").value_or(""), QByteArray("Hall"));
}

void TestConfigStore::seesChangesOfOtherWriters_data() {
  QTest::addColumn<bool>("replaceFile");
  QTest::addColumn<bool>("trustedCache");
  QTest::addColumn<bool>("timePutBack");
  QTest::newRow("rewritten in place, same size and second") << false << true << false;
  QTest::newRow("rewritten in place, modification time put back") << false << true << true;
  QTest::newRow("replaced by rename, same size and time") << true << true << false;
  QTest::newRow("rewritten in place by another process just after the read")
      << false << false << false;
}

void TestConfigStore::seesChangesOfOtherWriters() {
  QFETCH(bool, replaceFile);
  QFETCH(bool, trustedCache);
  QFETCH(bool, timePutBack);
  WriteFile(Ini(), "[Global]\r\nPort=1111\r\n");
  if (trustedCache) SetOldModificationTime(Ini(), 100);
  const ConfigStore store(Ini());
  QCOMPARE(store.ReadInteger("Global", "Port", 0), 1111);
  QCOMPARE(store.ReadInteger("Global", "Port", 0), 1111);

  if (replaceFile) {
    const QString other = dir_->filePath("other.ini");
    WriteFile(other, "[Global]\r\nPort=2222\r\n");
    SetOldModificationTime(other, 100);
    QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(Ini()).constData()),
             0);
  } else {
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(Ini()).constData(), &before), 0);
    if (trustedCache) {
      WriteFile(Ini(), "[Global]\r\nPort=2222\r\n");
    } else {
      // Milliseconds after the read, perhaps within the same tick of the kernel's clock, so
      // with the same time stamps: only the bytes can tell this version from the one read.
      QCOMPARE(QProcess::execute(
                   QStringLiteral("/bin/sh"),
                   {QStringLiteral("-c"),
                    QStringLiteral("printf '[Global]\\r\\nPort=2222\\r\\n' 1<>\"$0\""), Ini()}),
               0);
    }
    if (timePutBack) {
      // As a copy that keeps times leaves it: size, inode and modification time all as before.
      const timespec times[2] = {before.st_atim, before.st_mtim};
      QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(Ini()).constData(), times, 0), 0);
    } else if (trustedCache) {
      SetOldModificationTime(Ini(), 200);
    }
  }
  QCOMPARE(store.ReadInteger("Global", "Port", 0), 2222);
  // The store writes on top of what the other writer left.
  ConfigStore(Ini()).WriteText("Global", "Com", "2");
  QCOMPARE(store.ReadInteger("Global", "Port", 0), 2222);
  QCOMPARE(store.ReadText("Global", "Com"), QByteArray("2"));
}

// Bytes this process has read from files so far (the kernel's own count).
qint64 BytesReadByProcess() {
  QFile io(QStringLiteral("/proc/self/io"));
  if (!io.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : io.readAll().split('\n')) {
    if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
  }
  return -1;
}

// A file just written is distrusted by its time stamp; inside a batch it is still read only once,
// however many keys follow, and a batch that starts later reads it again.
void TestConfigStore::batchReadsAChangedFileOnce() {
  QByteArray bytes = "[Global]\r\n";
  for (int i = 0; i < 2000; ++i) bytes += "Key" + QByteArray::number(i) + "=value\r\n";
  WriteFile(Ini(), bytes);
  const ConfigStore store(Ini());
  for (int round = 0; round < 2; ++round) {
    const qint64 before = BytesReadByProcess();
    QVERIFY(before >= 0);
    {
      const ConfigStore::ReadBatch batch(store);
      for (int i = 0; i < 2000; i += 10) {
        QCOMPARE(store.ReadText("Global", "Key" + QByteArray::number(i)), QByteArray("value"));
      }
    }
    const qint64 read = BytesReadByProcess() - before;
    QVERIFY2(read >= bytes.size() && read < 2 * bytes.size(), QByteArray::number(read));
  }
}

// A file just written is confirmed by its bytes for a short while; after that a read costs no
// file reading at all, and a rewrite of the same size in place is still seen.
void TestConfigStore::settledFileIsNotReadAgain() {
  // Large enough to tell a read of the file from the few bytes of asking the kernel for the count.
  const QByteArray filler(1 << 16, 'f');
  ConfigStore store(Ini());
  store.Update([&](IniDocument& doc) {
    doc.SetValue("Global", "Port", "1111");
    doc.SetValue("Global", "Filler", filler);
  });
  const auto readAndCount = [&](int reads) {
    const qint64 before = BytesReadByProcess();
    for (int i = 0; i < reads; ++i) {
      if (store.ReadInteger("Global", "Port", 0) != 1111) return qint64(-1);
    }
    return BytesReadByProcess() - before;
  };
  const QDeadlineTimer deadline(10000);
  qint64 read = readAndCount(1);
  QVERIFY(read >= filler.size());  // just written: confirmed by its bytes
  while (read >= filler.size() && !deadline.hasExpired()) {
    QThread::msleep(20);
    read = readAndCount(1);
  }
  QVERIFY2(read >= 0 && read < filler.size(), QByteArray::number(read));
  read = readAndCount(100);
  QVERIFY2(read >= 0 && read < filler.size(), QByteArray::number(read));

  const QByteArray bytes = ReadFile(Ini());
  WriteFile(Ini(), QByteArray(bytes).replace("1111", "2222"));
  QCOMPARE(store.ReadInteger("Global", "Port", 0), 2222);
}

void TestConfigStore::batchSeesEarlierChangesAndWritesKeepOthers() {
  WriteFile(Ini(), "[Global]\r\nPort=1111\r\n");
  ConfigStore store(Ini());
  QCOMPARE(store.ReadInteger("Global", "Port", 0), 1111);
  // Rewritten in place, same size: only the bytes tell.
  WriteFile(Ini(), "[Global]\r\nPort=2222\r\n");
  {
    const ConfigStore::ReadBatch batch(store);
    QCOMPARE(store.ReadInteger("Global", "Port", 0), 2222);
    WriteFile(Ini(), "[Global]\r\nPort=3333\r\n");
    // The batch's own view ...
    QCOMPARE(store.ReadInteger("Global", "Port", 0), 2222);
    // ... but a write looks again under the lock and keeps the other writer's value.
    store.WriteText("Global", "Com", "5");
    QCOMPARE(store.ReadInteger("Global", "Port", 0), 3333);
    WriteFile(Ini(), "[Global]\r\nPort=4444\r\nCom=5\r\n");
    store.Locked([&] { QCOMPARE(store.ReadInteger("Global", "Port", 0), 4444); });
  }
  WriteFile(Ini(), "[Global]\r\nPort=5555\r\nCom=5\r\n");
  QCOMPARE(store.ReadInteger("Global", "Port", 0), 5555);
  QCOMPARE(ReadFile(Ini()), QByteArray("[Global]\r\nPort=5555\r\nCom=5\r\n"));
}

void TestConfigStore::keepsPermissionsAndLinks() {
  ConfigStore store(Ini());
  store.WriteText("Global", "Com", "1");
  const QByteArray native = QFile::encodeName(Ini());
  QCOMPARE(::chmod(native.constData(), 0640), 0);
  store.WriteText("Global", "Com", "2");
  struct stat st {};
  QCOMPARE(::stat(native.constData(), &st), 0);
  QCOMPARE(st.st_mode & 07777, mode_t(0640));

  // A linked ddata.ini stays a link; its target gets the contents.
  const QString real = dir_->filePath("real.ini");
  const QString link = dir_->filePath("linked.ini");
  WriteFile(real, "[Global]\r\nCom=3\r\n");
  QVERIFY(QFile::link(real, link));
  ConfigStore linked(link);
  linked.WriteText("Global", "Com", "4");
  QVERIFY(QFileInfo(link).isSymLink());
  QCOMPARE(ReadFile(real), QByteArray("[Global]\r\nCom=4\r\n"));
  QCOMPARE(linked.ReadText("Global", "Com"), QByteArray("4"));
}

void TestConfigStore::refusedWriteKeepsTheOldFile() {
  ConfigStore store(Ini());
  store.WriteText("Global", "Language", "default.lng");
  const QByteArray before = ReadFile(Ini());

  // A full disk, made real for this process: files may not grow beyond a few bytes.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 16;
  QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
  QString error;
  try {
    store.WriteText("Global", "Language", QByteArray(4000, 'x'));
  } catch (const ConfigWriteError& e) {
    error = QString::fromUtf8(e.what());
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  QCOMPARE(error, "Unable to write to " + Ini());
  QCOMPARE(ReadFile(Ini()), before);
  QCOMPARE(store.ReadText("Global", "Language"), QByteArray("default.lng"));
  QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), (QStringList{"ddata.ini", "ddata.ini.lock"}));
  // The next write goes through as if nothing had happened.
  store.WriteText("Global", "Language", "other.lng");
  QCOMPARE(ConfigStore(Ini()).ReadText("global", "language"), QByteArray("other.lng"));
}

void TestConfigStore::refusedWriteNamesTheFullPath() {
  // The folder of the file is a plain file: nothing can be created in it.
  WriteFile(dir_->filePath("notadir"), "x");
  const QString path = dir_->filePath("notadir/ddata.ini");
  ConfigStore store(path);
  QCOMPARE(store.ReadInteger("Global", "Port", 8000), 8000);
  try {
    store.WriteInteger("Global", "Port", 8001);
    QFAIL("the write was not refused");
  } catch (const ConfigWriteError& e) {
    QCOMPARE(QString::fromUtf8(e.what()), "Unable to write to " + path);
  }
  QVERIFY(!store.Backup());
  QVERIFY(!store.Restore());

  // A ddata.ini that is there but cannot be read is not written over with defaults.
  QVERIFY(QDir(dir_->path()).mkdir("ddata.ini"));
  QVERIFY(QFile::exists(dir_->filePath("ddata.ini/keep")) ||
          QFile(dir_->filePath("ddata.ini/keep")).open(QIODevice::WriteOnly));
  ConfigStore unreadable(Ini());
  QCOMPARE(unreadable.ReadInteger("Global", "Port", 8000), 8000);
  QVERIFY_THROWS_EXCEPTION(ConfigWriteError, unreadable.WriteInteger("Global", "Port", 1));
  QVERIFY(QFileInfo(dir_->filePath("ddata.ini/keep")).exists());
}

void TestConfigStore::writesInPlaceWhenTheFolderTakesNoNewFile_data() {
  QTest::addColumn<bool>("fileWritable");
  QTest::newRow("shared writable ddata.ini") << true;
  QTest::newRow("read-only ddata.ini") << false;
}

void TestConfigStore::writesInPlaceWhenTheFolderTakesNoNewFile() {
  QFETCH(bool, fileWritable);
  // An installation folder that only its owner may change, holding a ddata.ini its users share.
  const QString folder = dir_->filePath("installed");
  QVERIFY(QDir(dir_->path()).mkdir("installed"));
  const QString ini = folder + "/ddata.ini";
  const QByteArray before = "[Global]\r\nCom=1\r\nPort=8000\r\n";
  WriteFile(ini, before);
  QCOMPARE(::chmod(QFile::encodeName(dir_->path()).constData(), 0755), 0);
  QCOMPARE(::chmod(QFile::encodeName(ini).constData(), fileWritable ? 0666 : 0444), 0);
  QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);

  QProcess child;
  child.start(QCoreApplication::applicationFilePath(), {"--write-unprivileged", ini});
  QVERIFY(child.waitForFinished(30'000));
  QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  QCOMPARE(child.exitStatus(), QProcess::NormalExit);
  QCOMPARE(child.exitCode(), fileWritable ? 0 : 1);

  QCOMPARE(ReadFile(ini), fileWritable ? QByteArray("[Global]\r\nCom=2\r\nPort=8001\r\n") : before);
  QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"ddata.ini"});
}

void TestConfigStore::deletingFromAMissingFileCreatesNone() {
  ConfigStore store(Ini());
  store.DeleteKey("Lobby", "Message1");
  store.EraseSection("Lobby");
  store.Update([](IniDocument& doc) { doc.DeleteKey("Displays", "Display1"); });
  QVERIFY(!QFile::exists(Ini()));
  // A file emptied by its last deletion stays, empty: only a file that is not there is not made.
  store.WriteText("Lobby", "serial", "00000001");
  store.EraseSection("Lobby");
  QVERIFY(QFile::exists(Ini()));
  QCOMPARE(ReadFile(Ini()), QByteArray());
}

void TestConfigStore::backsUpAndRestores() {
  ConfigStore store(Ini());
  QVERIFY(!store.Backup());  // nothing to back up yet
  QVERIFY(!QFile::exists(store.BackupPath()));

  store.WriteText("Global", "Com", "1");
  QVERIFY(store.Backup());
  QCOMPARE(ReadFile(store.BackupPath()), ReadFile(Ini()));
  store.WriteText("Global", "Com", "2");
  store.WriteText("Displays", "Display1", "Lobby");
  QVERIFY(store.Restore());
  QCOMPARE(store.ReadText("Global", "Com"), QByteArray("1"));
  QVERIFY(!store.SectionExists("Displays"));

  // A later backup replaces the older one.
  store.WriteText("Global", "Com", "3");
  QVERIFY(store.Backup());
  QCOMPARE(ConfigStore(store.BackupPath()).ReadText("Global", "Com"), QByteArray("3"));

  // Without a backup, restoring leaves the file as it is.
  QVERIFY(QFile::remove(store.BackupPath()));
  const QByteArray before = ReadFile(Ini());
  QVERIFY(!store.Restore());
  QCOMPARE(ReadFile(Ini()), before);
  QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), (QStringList{"ddata.ini", "ddata.ini.lock"}));
}

void TestConfigStore::scramblesPasswords_data() {
  QTest::addColumn<QByteArray>("password");
  QTest::addColumn<QByteArray>("userName");
  QTest::addColumn<QByteArray>("stored");
  QTest::newRow("three letters, k=4")
      << QByteArray("abc") << QByteArray("usr") << QByteArray("efg");
  QTest::newRow("empty password") << QByteArray() << QByteArray("usr") << QByteArray();
  QTest::newRow("empty user, k=1") << QByteArray("abc") << QByteArray() << QByteArray("`cb");
  QTest::newRow("255-letter user, k=0")
      << QByteArray("abc") << QByteArray(255, 'u') << QByteArray("abc");
  QTest::newRow("8-bit bytes") << QByteArray("\x8a\xff") << QByteArray("usr")
                               << QByteArray("\x8e\xfb");
}

void TestConfigStore::scramblesPasswords() {
  QFETCH(QByteArray, password);
  QFETCH(QByteArray, userName);
  QFETCH(QByteArray, stored);
  QCOMPARE(ScramblePassword(password, userName), stored);
  QCOMPARE(UnscramblePassword(stored, userName), password);
  // Any user name of the same length gives the password back; another length does not.
  QCOMPARE(UnscramblePassword(stored, QByteArray(userName.size(), 'z')), password);
  if (!password.isEmpty()) {
    QVERIFY(UnscramblePassword(stored, userName + "x") != password);
  }
}

void TestConfigStore::storesAnyScrambledPassword() {
  // "pa$$" scrambles to "te  " with a three-letter user, "&x&" to a quoted value: both must come
  // back from the file as they went in.
  ConfigStore store(Ini());
  for (const QByteArray& password : {QByteArray("pa$$"), QByteArray("$abc"), QByteArray("&x&")}) {
    store.WriteText("Global", "ProgramCode", ScramblePassword(password, "usr"));
    QCOMPARE(UnscramblePassword(ConfigStore(Ini()).ReadText("Global", "ProgramCode"), "usr"),
             password);
  }
}

void TestConfigStore::survivesKillDuringWrites() {
  const QByteArray imageA = BurstFile(BurstValueA);
  const QByteArray imageB = BurstFile(BurstValueB);
  for (int round = 0; round < 8; ++round) {
    WriteFile(Ini(), imageA);
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({"--write-burst", Ini()});
    child.start();
    QVERIFY(child.waitForStarted(10'000));
    const int killAfter = 1 + QRandomGenerator::global()->bounded(10);
    QByteArray reported;
    const QDeadlineTimer deadline(60'000);
    while (reported.size() < killAfter && !deadline.hasExpired() &&
           child.state() == QProcess::Running) {
      if (child.waitForReadyRead(int(deadline.remainingTime()))) reported += child.readAll();
    }
    QVERIFY2(reported.size() >= killAfter, "the child did not write");
    // A random pause puts the kill at a different point of the next write each round.
    QThread::usleep(QRandomGenerator::global()->bounded(10'000));
    QCOMPARE(::kill(pid_t(child.processId()), SIGKILL), 0);
    QVERIFY(child.waitForFinished(10'000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    const QByteArray left = ReadFile(Ini());
    QVERIFY2(left == imageA || left == imageB,
             qPrintable(QString("round %1 left %2 bytes").arg(round).arg(left.size())));
    const ConfigStore store(Ini());
    QCOMPARE(store.SectionKeys("filler").size(), 50);
    QVERIFY(store.ReadText("Global", "Value").startsWith(left == imageA ? 'A' : 'B'));
  }
  // Temporary files of the killed writers go with the next write once they are old.
  for (const QString& name : QDir(dir_->path()).entryList({"ddata.ini.tmp*"}, QDir::Files)) {
    SetOldModificationTime(dir_->filePath(name), 0);
  }
  ConfigStore(Ini()).WriteText("Global", "Value", "done");
  QCOMPARE(QDir(dir_->path()).entryList(QDir::Files), (QStringList{"ddata.ini", "ddata.ini.lock"}));
}

int main(int argc, char** argv) {
  if (argc == 3 && qstrcmp(argv[1], "--write-burst") == 0) return RunWriteBurst(argv[2]);
  if (argc == 3 && qstrcmp(argv[1], "--write-unprivileged") == 0) {
    return RunUnprivilegedWrite(argv[2]);
  }
  QCoreApplication app(argc, argv);
  TestConfigStore test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_config_store.moc"
