// pannotarctl history against a real history.sqlite: rows newest first, the filters, both
// outputs, and a damaged database that is an error while ddata.ini and the display commands
// carry on.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "history/history_store.h"
#include "support_cli.h"

using namespace pannotar;
using namespace pannotar::clitest;

namespace {

// Every entry's time is an offset from this UTC instant, so the expected text can be worked out:
// Base plus 250 ms prints as 2026-03-01T08:00:00.250Z, and Base plus 600 s prints as
// 08:10:00.000Z.
const QDateTime Base(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);

// Writes three entries into the folder's history database, at 08:00:00.250, 08:10 and 08:20. Each
// test calls it on a fresh folder, so the rows always start from these three.
void Fill(const QString& folder) {
  HistoryStore store(folder, {0, 3000});
  HistoryEntry sent;
  sent.Time = Base.addMSecs(250);
  sent.Actor = QStringLiteral("api:alarm");
  sent.Operation = QStringLiteral("send");
  sent.Slot = 7;
  // The tab and newline in the text are what the plain output has to escape as \t and \n to keep
  // each row on one line.
  sent.Text = QStringLiteral("Fire\tdrill\nNOW");
  // Two displays are joined in the plain output as "Gate: acknowledged, Lobby: busy".
  sent.Displays = {{QStringLiteral("Gate"), QStringLiteral("acknowledged")},
                   {QStringLiteral("Lobby"), QStringLiteral("busy")}};
  HistoryEntry cleared;
  cleared.Time = Base.addSecs(600);
  cleared.Actor = QStringLiteral("window");
  cleared.Operation = QStringLiteral("clear");
  cleared.Displays = {{QStringLiteral("Lobby"), QStringLiteral("acknowledged")}};
  // This copies the clear entry, so it also leaves Slot unset. The display list is replaced next,
  // and the empty outcome gives Hall no outcome at all.
  HistoryEntry added = cleared;
  added.Time = Base.addSecs(1200);
  added.Actor = QStringLiteral("cli");
  added.Operation = QStringLiteral("registry-change");
  added.Displays = {{QStringLiteral("Hall"), {}}};
  // Record returning something that converts to false counts as success here.
  for (const HistoryEntry& e : {sent, cleared, added}) QVERIFY(!store.Record(e));
}

}  // namespace

class CliHistoryTest : public QObject {
  Q_OBJECT

 private slots:
  // Worked filters: --since 08:05Z drops the send at 08:00:00.250. Lobby appears in the send and
  // the clear but not in the registry-change, which names Hall. --limit=1 keeps only the newest
  // row.
  void lists_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("operations");
    QTest::newRow("all, newest first")
        << QStringList{} << QStringList{"registry-change", "clear", "send"};
    QTest::newRow("display") << QStringList{"--display", "Lobby"} << QStringList{"clear", "send"};
    QTest::newRow("since") << QStringList{"--since", "2026-03-01T08:05Z"}
                           << QStringList{"registry-change", "clear"};
    QTest::newRow("limit") << QStringList{"--limit=1"} << QStringList{"registry-change"};
    QTest::newRow("none match") << QStringList{"--display", "Nowhere"} << QStringList{};
  }
  void lists() {
    QFETCH(QStringList, options);
    QFETCH(QStringList, operations);
    ConfigFolder folder;
    Fill(folder.Dir());
    const CliRun run = folder.Run(QStringList{"history"} + options);
    QCOMPARE(run.ExitCode, 0);
    QStringList seen;
    // Plain rows are tab-separated as time, actor, operation and so on, so section 2 is the
    // operation.
    for (const QString& line : run.OutLines()) seen << line.section(QLatin1Char('\t'), 2, 2);
    QCOMPARE(seen, operations);
  }

  void printsEachRowOnOneLine() {
    ConfigFolder folder;
    Fill(folder.Dir());
    const CliRun run = folder.Run({"history", "--display", "Gate"});
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(run.OutLines(),
             QStringList{"2026-03-01T08:00:00.250Z\tapi:alarm\tsend\t7\tGate: acknowledged, Lobby: "
                         "busy\tFire\\tdrill\\nNOW"});

    // With --limit 2 and newest first, the rows are registry-change and then clear, so rows[1] is
    // the clear entry.
    const CliRun json = folder.Run({"history", "--json", "--limit", "2"});
    QCOMPARE(json.ExitCode, 0);
    const QJsonArray rows = QJsonDocument::fromJson(json.Out.toUtf8()).array();
    QCOMPARE(rows.size(), 2);
    const QJsonObject clear = rows[1].toObject();
    QCOMPARE(clear["time"].toString(), QStringLiteral("2026-03-01T08:10:00.000Z"));
    QCOMPARE(clear["actor"].toString(), QStringLiteral("window"));
    // The clear entry never set a slot, so JSON gives null rather than a number.
    QVERIFY(clear["slot"].isNull());
    QCOMPARE(clear["displays"].toArray(),
             (QJsonArray{QJsonObject{{"name", "Lobby"}, {"outcome", "acknowledged"}}}));
  }

  void refuses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("since not a time")
        << QStringList{"history", "--since", "yesterday"} << "--since takes an ISO-8601";
    QTest::newRow("limit 0") << QStringList{"history", "--limit", "0"} << "--limit takes a number";
    QTest::newRow("limit not a number")
        << QStringList{"history", "--limit", "ten"} << "--limit takes a number";
    QTest::newRow("operand") << QStringList{"history", "Gate"} << "history: unexpected operand";
    QTest::newRow("option of another command")
        << QStringList{"history", "--role", "viewer"} << "--role";
  }
  // A refused command line exits with 2 before any database or display is touched.
  void refuses() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    ConfigFolder folder;
    const CliRun run = folder.Run(arguments);
    QCOMPARE(run.ExitCode, 2);
    QVERIFY2(run.Err.contains(error), qPrintable(run.Err));
  }

  // A damaged history is the history command's error alone.
  void damagedDatabase() {
    // The first thing read on start is a registry, so ddata.ini can be compared untouched
    // afterwards.
    ConfigFolder folder;
    folder.WriteRegistry({{"Gate", "1", "127.0.0.1"}}, 8000);
    const QByteArray ini = folder.ReadIni();
    QFile file(folder.Dir() + QLatin1String("/history.sqlite"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Resizing an empty file fills it with zeros, giving a megabyte that SQLite rejects as not a
    // database.
    QVERIFY(file.resize(1024 * 1024));
    file.close();

    const CliRun run = folder.Run({"history"});
    QCOMPARE(run.ExitCode, 2);
    QVERIFY2(run.Err.contains(file.fileName()) && run.Err.contains("not a database"),
             qPrintable(run.Err));
    QCOMPARE(run.Out, QString());
    // Only history fails here: the display commands still run and ddata.ini stays byte for byte
    // the same.
    QCOMPARE(folder.Run({"displays"}).ExitCode, 0);
    QCOMPARE(folder.ReadIni(), ini);
  }
};

QTEST_GUILESS_MAIN(CliHistoryTest)
#include "test_cli_history.moc"
