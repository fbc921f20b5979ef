// Several programs on one ddata.ini: the inter-process lock, a holder that dies, and a file too
// large to read. The other writers are real processes (config_writer).

#include <signal.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "config/config_store.h"

using namespace pannotar;

namespace {

const QString Writer = QStringLiteral(PANNOTAR_BIN_DIR "/config_writer");

QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class ConfigLockTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    ini_ = dir_->filePath("ddata.ini");
  }
  void cleanup() {
    for (QProcess* p : processes_) {
      if (p->state() != QProcess::NotRunning) {
        p->kill();
        p->waitForFinished(5000);
      }
      delete p;
    }
    processes_.clear();
  }

  // Four writers at once, two on sections of their own and two adding to one shared counter,
  // while this process changes a key of its own: afterwards every change is there.
  void concurrentWritersLoseNothing() {
    QFile seed(ini_);
    QVERIFY(seed.open(QIODevice::WriteOnly));
    seed.write("[Global]\r\nNofDisplays=0\r\n");
    seed.close();
    const int rounds = 120;
    QProcess* a = Start({"count", "Alpha", QString::number(rounds)});
    QProcess* b = Start({"count", "Beta", QString::number(rounds)});
    QProcess* c = Start({"count", "Shared", QString::number(rounds)});
    QProcess* d = Start({"count", "Shared", QString::number(rounds)});
    ConfigStore mine(ini_);
    mine.SetLockTimeout(60000);
    for (int i = 1; i <= rounds; ++i) mine.WriteInteger("Mine", "Key" + QByteArray::number(i), i);
    for (QProcess* p : {a, b, c, d}) {
      QVERIFY(p->waitForFinished(120000));
      QCOMPARE(p->exitCode(), 0);
    }

    ConfigStore after(ini_);
    QCOMPARE(after.ReadInteger("Alpha", "Count", 0), rounds);
    QCOMPARE(after.ReadInteger("Beta", "Count", 0), rounds);
    QCOMPARE(after.ReadInteger("Shared", "Count", 0), 2 * rounds);
    for (int i = 1; i <= rounds; ++i) {
      const QByteArray key = "Key" + QByteArray::number(i);
      QCOMPARE(after.ReadInteger("Alpha", key, 0), i);
      QCOMPARE(after.ReadInteger("Beta", key, 0), i);
      QCOMPARE(after.ReadInteger("Mine", key, 0), i);
    }
    QCOMPARE(after.ReadInteger("Global", "NofDisplays", -1), 0);
  }

  // A writer that keeps the lock makes a change wait and then fail with the reason, nothing
  // written; once the holder is killed the lock is free at once. Looking whether it is held
  // never waits and never takes it.
  void aHeldLockTimesOutAndAKilledHolderFreesIt() {
    ConfigStore store(ini_);
    store.WriteText("Global", "Port", "8000");
    const QByteArray before = FileBytes(ini_);
    QVERIFY(!store.LockedElsewhere());
    QProcess* holder = Start({"hold"});
    QVERIFY(holder->waitForReadyRead(10000));
    QCOMPARE(holder->readLine().trimmed(), QByteArray("locked"));
    QVERIFY(store.LockedElsewhere());

    store.SetLockTimeout(300);
    QElapsedTimer waited;
    waited.start();
    try {
      store.WriteText("Global", "Port", "9000");
      QFAIL("the change went through a held lock");
    } catch (const ConfigLockError& error) {
      QVERIFY2(QString::fromUtf8(error.what()).startsWith("Unable to write to " + ini_),
               error.what());
      QVERIFY(QString::fromUtf8(error.what()).contains(store.LockPath()));
    }
    QVERIFY(waited.elapsed() >= 300);
    QCOMPARE(FileBytes(ini_), before);
    QVERIFY(!store.Backup());
    QVERIFY(!QFile::exists(store.BackupPath()));

    QCOMPARE(::kill(static_cast<pid_t>(holder->processId()), SIGKILL), 0);
    QVERIFY(holder->waitForFinished(10000));
    QVERIFY(!store.LockedElsewhere());
    store.SetLockTimeout(5000);
    store.WriteText("Global", "Port", "9000");
    QCOMPARE(ConfigStore(ini_).ReadText("Global", "Port"), QByteArray("9000"));
    QVERIFY(store.Backup());
    store.WriteText("Global", "Port", "1");
    QVERIFY(store.Restore());
    QCOMPARE(store.ReadText("Global", "Port"), QByteArray("9000"));
  }

  // A file beyond the size the program reads is not loaded, is said to be so, and is never
  // written over.
  void anOversizedFileIsRefusedAndKept() {
    QFile big(ini_);
    QVERIFY(big.open(QIODevice::WriteOnly));
    big.write("[Global]\r\nPort=8000\r\n");
    QVERIFY(big.resize(MaxConfigFileSize + 1));  // the rest is NUL bytes, and sparse
    big.close();
    ConfigStore store(ini_);
    QCOMPARE(store.ReadInteger("Global", "Port", 7), 7);
    QVERIFY2(store.ReadProblem().contains("64 MB"), qPrintable(store.ReadProblem()));
    QVERIFY_THROWS_EXCEPTION(ConfigWriteError, store.WriteText("Global", "Port", "1"));
    QCOMPARE(QFileInfo(ini_).size(), MaxConfigFileSize + 1);

    QVERIFY(big.resize(1000));  // within the limit again: read as usual
    QCOMPARE(store.ReadProblem(), QString());
    QCOMPARE(store.ReadInteger("Global", "Port", 7), 8000);
  }

 private:
  QProcess* Start(const QStringList& args) {
    auto* p = new QProcess;
    processes_.append(p);
    p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p->start(Writer, QStringList{ini_} + args);
    if (!p->waitForStarted(10000)) qFatal("config_writer did not start");
    return p;
  }

  std::unique_ptr<QTemporaryDir> dir_;
  QString ini_;
  QList<QProcess*> processes_;
};

QTEST_GUILESS_MAIN(ConfigLockTest)
#include "test_config_lock.moc"
