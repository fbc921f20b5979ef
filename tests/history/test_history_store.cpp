// The send history on a real SQLite file: what goes in comes out, filtered and newest first; old
// rows go; two programs writing at once lose nothing; a damaged file is an error, never a hang.

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "history/history_store.h"

using namespace pannotar;

// This declaration lets HistoryEntry be a QTest data column in refusesBadEntries_data.
Q_DECLARE_METATYPE(pannotar::HistoryEntry)

namespace {

// A fixed UTC instant keeps every expected time and ordering independent of the clock. Tests that
// need real age use currentDateTimeUtc instead.
const QDateTime Base(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

// Sets only the time, actor, operation and displays, leaving slot and text at their defaults. For
// example, minutes = 20 gives 2026-03-01T08:20Z.
HistoryEntry Entry(const QString& operation, QList<HistoryTarget> displays, int minutes) {
  HistoryEntry e;
  e.Time = Base.addSecs(minutes * 60);
  e.Actor = QStringLiteral("cli");
  e.Operation = operation;
  e.Displays = displays;
  return e;
}

// Operation names in the order Query returned them. The filter tests use them as row labels.
QStringList Operations(const HistoryRows& rows) {
  QStringList out;
  for (const HistoryEntry& e : rows.Entries) out << e.Operation;
  return out;
}

// A question put to the file with SQLite itself, not through the store.
QVariant Ask(const QString& path, const QString& sql) {
  QVariant answer;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("ask"));
    db.setDatabaseName(path);
    if (db.open()) {
      QSqlQuery q(db);
      if (q.exec(sql) && q.next()) answer = q.value(0);
    }
  }
  QSqlDatabase::removeDatabase(QStringLiteral("ask"));
  return answer;
}

}  // namespace

class HistoryStoreTest : public QObject {
  Q_OBJECT

 private slots:
  void recordsAndReadsBack() {
    QTemporaryDir dir;
    HistoryStore store(dir.path());
    HistoryEntry sent = Entry(QStringLiteral("send"),
                              {{QStringLiteral("Gate"), QStringLiteral("acknowledged")},
                               {QStringLiteral("Lobby Ž"), QStringLiteral("link failed: refused")}},
                              0);
    // The extra 250 ms checks that milliseconds survive storage. The query further down finds them
    // in the stored text "…08:00:00.250Z".
    sent.Time = sent.Time.addMSecs(250);
    sent.Actor = QStringLiteral("api:alarm");
    sent.Slot = 7;
    sent.Text = QStringLiteral("Fire drill\nat 10:00 – Příliš");
    // The registry entry is one minute later, so it comes first in the newest-first result even
    // though it was recorded second.
    HistoryEntry registry =
        Entry(QStringLiteral("registry-change"), {{QStringLiteral("Gate"), {}}}, 1);
    QVERIFY(!store.Record(sent));
    QVERIFY(!store.Record(registry));

    const HistoryRows rows = store.Query();
    QVERIFY2(rows.Ok(), qPrintable(rows.Error.value_or(QString())));
    QCOMPARE(rows.Entries.size(), 2);
    QCOMPARE(rows.Entries[0], registry);  // newest first, no slot
    QCOMPARE(rows.Entries[1], sent);
    QCOMPARE(rows.Entries[1].Time.timeSpec(), Qt::UTC);

    const QString path = dir.filePath(QLatin1String(HistoryFileName));
    // The store is expected to run in WAL mode and mark its schema as version 1.
    QCOMPARE(Ask(path, QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    QCOMPARE(Ask(path, QStringLiteral("PRAGMA user_version")).toInt(), 1);
    QCOMPARE(Ask(path, QStringLiteral("SELECT time FROM entries WHERE slot = 7")).toString(),
             QStringLiteral("2026-03-01T08:00:00.250Z"));
  }

  // "since" includes its bound. "09:15+01:00" equals 08:15Z and keeps c (08:20) and d (08:30). A
  // time with no zone is taken as UTC, so "all three" matches b and c for Lobby, and limit 1 keeps
  // the newer c. A limit of 0 returns every row.
  void filters_data() {
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("since");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expected");
    // Rows: a (Gate, 8:00), b (Lobby, 8:10), c (Gate+Lobby, 8:20), d (Hall, 8:30).
    QTest::newRow("all") << ""
                         << "" << 0 << QStringList{"d", "c", "b", "a"};
    QTest::newRow("limit") << ""
                           << "" << 2 << QStringList{"d", "c"};
    QTest::newRow("display") << "Gate"
                             << "" << 0 << QStringList{"c", "a"};
    QTest::newRow("display is exact") << "gate"
                                      << "" << 0 << QStringList{};
    QTest::newRow("since is inclusive")
        << ""
        << "2026-03-01T08:10:00Z" << 0 << QStringList{"d", "c", "b"};
    QTest::newRow("since with offset") << ""
                                       << "2026-03-01T09:15+01:00" << 0 << QStringList{"d", "c"};
    QTest::newRow("all three") << "Lobby"
                               << "2026-03-01T08:05" << 1 << QStringList{"c"};
  }
  void filters() {
    QFETCH(QString, display);
    QFETCH(QString, since);
    QFETCH(int, limit);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    HistoryStore store(dir.path());
    const HistoryTarget gate{QStringLiteral("Gate"), QStringLiteral("acknowledged")};
    const HistoryTarget lobby{QStringLiteral("Lobby"), QStringLiteral("busy")};
    const HistoryTarget hall{QStringLiteral("Hall"), QStringLiteral("acknowledged")};
    // Recorded out of time order: the order is the rows' time, not their arrival.
    QVERIFY(!store.Record(Entry(QStringLiteral("c"), {gate, lobby}, 20)));
    QVERIFY(!store.Record(Entry(QStringLiteral("a"), {gate}, 0)));
    QVERIFY(!store.Record(Entry(QStringLiteral("d"), {hall}, 30)));
    QVERIFY(!store.Record(Entry(QStringLiteral("b"), {lobby}, 10)));
    HistoryFilter filter;
    filter.Display = display;
    if (!since.isEmpty()) filter.Since = ParseHistoryTime(since);
    filter.Limit = limit;
    const HistoryRows rows = store.Query(filter);
    QVERIFY(rows.Ok());
    QCOMPARE(Operations(rows), expected);
  }

  // Accepted texts are normalised to UTC with three fraction digits. For example, 23:30-02:00 on
  // March 1 becomes 01:30Z on March 2. An offset that pushes the instant before year 1 or past
  // year 9999 is refused, as is an offset of more than 14 hours.
  void parsesTimes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("utc");  // empty: refused
    QTest::newRow("date") << "2026-03-01"
                          << "2026-03-01T00:00:00.000Z";
    QTest::newRow("minutes, taken as UTC") << "2026-03-01T08:15"
                                           << "2026-03-01T08:15:00.000Z";
    QTest::newRow("blank instead of T") << "2026-03-01 08:15:30"
                                        << "2026-03-01T08:15:30.000Z";
    QTest::newRow("ms and Z") << "2026-03-01T08:15:30.5Z"
                              << "2026-03-01T08:15:30.500Z";
    QTest::newRow("negative offset") << "2026-03-01T23:30-02:00"
                                     << "2026-03-02T01:30:00.000Z";
    QTest::newRow("no such day") << "2026-02-30"
                                 << "";
    QTest::newRow("hour 24") << "2026-03-01T24:00"
                             << "";
    QTest::newRow("words") << "yesterday"
                           << "";
    QTest::newRow("trailing junk") << "2026-03-01T08:15Zx"
                                   << "";
    QTest::newRow("offset beyond 14 h") << "2026-03-01T08:15+15:00"
                                        << "";
    QTest::newRow("offset before year 1") << "0001-01-01T00:30+01:00"
                                          << "";
    QTest::newRow("offset past year 9999") << "9999-12-31T23:30-01:00"
                                           << "";
  }
  void parsesTimes() {
    QFETCH(QString, text);
    QFETCH(QString, utc);
    const auto parsed = ParseHistoryTime(text);
    QCOMPARE(parsed ? HistoryTimeText(*parsed) : QString(), utc);
  }

  // Rows older than the kept days go, at open (Global/HistoryDays of ddata.ini) and on request.
  void prunes() {
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    {
      // The inner scope closes this store before the one using the default retention opens on the
      // same folder. At that open the 400-day row goes and the other three stay.
      HistoryStore store(dir.path(), {0, 3000});  // keeps everything
      for (int days : {400, 40, 10, 0}) {
        HistoryEntry e = Entry(QString::number(days), {}, 0);
        e.Time = now.addDays(-days);
        QVERIFY(!store.Record(e));
      }
      QCOMPARE(store.Query().Entries.size(), 4);
    }
    HistoryStore yearly(dir.path());  // the default year
    QCOMPARE(Operations(yearly.Query()), (QStringList{"0", "10", "40"}));
    // Pruning to 30 days against the same "now" removes the 40-day row and keeps the 10-day and
    // today rows.
    QVERIFY(!yearly.Prune(30, now));
    QCOMPARE(Operations(yearly.Query()), (QStringList{"0", "10"}));
    QCOMPARE(Ask(dir.filePath(QLatin1String(HistoryFileName)),
                 QStringLiteral("SELECT count(*) FROM targets"))
                 .toInt(),
             0);
  }

  // Each row takes the valid entry and breaks exactly one limit or requirement.
  void refusesBadEntries_data() {
    QTest::addColumn<HistoryEntry>("entry");
    HistoryEntry good = Entry(QStringLiteral("send"), {{QStringLiteral("Gate"), {}}}, 0);
    HistoryEntry e = good;
    e.Actor.clear();
    QTest::newRow("no actor") << e;
    e = good;
    e.Operation.clear();
    QTest::newRow("no operation") << e;
    e = good;
    e.Text = QString(MaxHistoryText + 1, QLatin1Char('x'));
    QTest::newRow("text too long") << e;
    e = good;
    e.Slot = -1;
    QTest::newRow("negative slot") << e;
    e = good;
    e.Displays =
        QList<HistoryTarget>(MaxHistoryDisplays + 1, HistoryTarget{QStringLiteral("G"), {}});
    QTest::newRow("too many displays") << e;
  }
  void refusesBadEntries() {
    QFETCH(HistoryEntry, entry);
    QTemporaryDir dir;
    HistoryStore store(dir.path());
    const HistoryError error = store.Record(entry);
    QVERIFY(error);
    // The error must name the store's folder, and nothing may be written.
    QVERIFY2(error->contains(dir.path()), qPrintable(*error));
    QCOMPARE(store.Query().Entries.size(), 0);
  }

  // Whatever lies at history.sqlite, the store answers with an error naming the file and leaves
  // the file and ddata.ini as they were.
  void hostileFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("100 MB of NUL bytes") << "nul"
                                         << "not a database";
    QTest::newRow("text") << "text"
                          << "not a database";
    // An empty reason means only the path is checked, since every string contains "".
    QTest::newRow("SQLite header, then nothing") << "header"
                                                 << "";
    QTest::newRow("a folder") << "folder"
                              << "not a regular file";
    QTest::newRow("a FIFO") << "fifo"
                            << "not a regular file";
    QTest::newRow("a newer schema") << "newer"
                                    << "newer program";
  }
  void hostileFiles() {
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QLatin1String(HistoryFileName));
    // HistoryDays=1 would prompt pruning at open. The final comparison shows that ddata.ini is
    // left byte for byte as written.
    const QByteArray ini = "[Global]\r\nHistoryDays=1\r\n";
    {
      QFile file(dir.filePath(QStringLiteral("ddata.ini")));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(ini);
    }
    if (kind == "nul" || kind == "text" || kind == "header") {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      if (kind == "text") file.write(QByteArray("[Global]\nnot a database\n").repeated(1000));
      if (kind == "header") file.write(QByteArray("SQLite format 3\0", 16));
      // The "nul" file becomes 100 MB of zeros. The text file (about 24 000 bytes) and the 16-byte
      // header are padded with zeros to 65536 bytes.
      QVERIFY(file.resize(kind == "nul" ? 100 * 1024 * 1024 : qMax<qint64>(file.size(), 65536)));
    } else if (kind == "folder") {
      QVERIFY(QDir(dir.path()).mkdir(QLatin1String(HistoryFileName)));
    } else if (kind == "fifo") {
      // A FIFO at the database path would block a plain open for reading until a writer appears.
      // The store must report it as not a regular file instead.
      QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "newer") {
      // Ask creates a real SQLite file here and sets a schema version above the store's 1. The
      // assignment returns no row, hence the invalid QVariant.
      QCOMPARE(Ask(path, QStringLiteral("PRAGMA user_version = 7")), QVariant());
      QCOMPARE(Ask(path, QStringLiteral("PRAGMA user_version")).toInt(), 7);
    }
    // The size and modification time taken before the store runs are compared afterwards to show
    // that nothing was written to the file.
    const QFileInfo before(path);

    HistoryStore store(dir.path());
    const HistoryError recorded = store.Record(Entry(QStringLiteral("send"), {}, 0));
    const HistoryRows read = store.Query();
    QVERIFY(recorded);
    QVERIFY(!read.Ok());
    QVERIFY2(recorded->contains(path) && recorded->contains(reason), qPrintable(*recorded));
    QVERIFY2(read.Error->contains(path), qPrintable(*read.Error));

    const QFileInfo after(path);
    QCOMPARE(after.size(), before.size());
    QCOMPARE(after.lastModified(), before.lastModified());
    QFile file(dir.filePath(QStringLiteral("ddata.ini")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), ini);
  }

  // Two programs writing at once, each waiting for the other's transactions: every row arrives.
  void twoProcessesLoseNoRow() {
    QTemporaryDir dir;
    constexpr int Rows = 500;
    // The parent creates the database before the writers start, so both children open an existing
    // file.
    QVERIFY(!HistoryStore(dir.path()).Open());
    QProcess writers[2];
    const QStringList actors = {QStringLiteral("window"), QStringLiteral("cli")};
    for (int i = 0; i < 2; ++i) {
      writers[i].setProcessChannelMode(QProcess::ForwardedErrorChannel);
      writers[i].start(QStringLiteral(PANNOTAR_BIN_DIR "/history_writer"),
                       {dir.path(), actors[i], QString::number(Rows)});
      QVERIFY(writers[i].waitForStarted());
    }
    // Both are running before either writes.
    for (QProcess& writer : writers) {
      // Each writer waits in fgets for this line. Both are already started, so their writes
      // overlap.
      writer.write("go\n");
      QVERIFY(writer.waitForBytesWritten());  // not left in our buffer until the other has ended
    }
    for (QProcess& writer : writers) {
      // The generous timeout allows 500 transactions per process while they contend for the lock.
      QVERIFY(writer.waitForFinished(120000));
      QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
      QCOMPARE(writer.exitCode(), 0);
    }
    HistoryStore store(dir.path());
    // A limit of 0 asks for every row, all 1000.
    const HistoryRows rows = store.Query({QString(), std::nullopt, 0});
    QVERIFY(rows.Ok());
    QCOMPARE(rows.Entries.size(), 2 * Rows);
    QHash<QString, QSet<QString>> texts;
    for (const HistoryEntry& e : rows.Entries) texts[e.Actor].insert(e.Text);
    // Each writer's texts are "0" to "499". A set size of 500 per actor means no row was lost, and
    // with the total of 1000 none was written twice.
    for (const QString& actor : actors) QCOMPARE(texts[actor].size(), Rows);
  }
};

QTEST_GUILESS_MAIN(HistoryStoreTest)
#include "test_history_store.moc"
