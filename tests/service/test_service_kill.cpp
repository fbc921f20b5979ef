// pannotarctl serve killed with SIGKILL in the middle of an operation on simulated displays over
// TCP: what it leaves behind (ddata.ini, history.sqlite, its locks) serves the next program as if
// it had ended cleanly. A kill cannot be caught, so this is what a power cut or the OOM killer
// leaves, short of the disk losing what was written.

#include <signal.h>

#include <algorithm>
#include <optional>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

#include "cli/support_cli.h"
#include "config/config_store.h"
#include "config/display_registry.h"
#include "config/message_store.h"
#include "config/program_settings.h"
#include "history/history_store.h"
#include "sim/display_simulator.h"
#include "support/service_process.h"

using namespace pannotar;
using namespace pannotar::clitest;

namespace {

constexpr int LimitMs = ServiceProcess::LimitMs;

// One display as ddata.ini holds it: what identifies it and its 31 slots (none: not stored).
struct StoredDisplay {
  QByteArray Name;
  QByteArray Serial;
  QByteArray Ip;
  QList<std::optional<MessageRecord>> Slots;
  bool operator==(const StoredDisplay&) const = default;
  bool NoSlots() const {
    return std::all_of(Slots.begin(), Slots.end(), [](const auto& slot) { return !slot; });
  }
};

// Every display and slot of the folder's ddata.ini, read by the program's own store; a slot that
// does not load goes to `problems`.
QList<StoredDisplay> ReadDisplays(const QString& iniPath, QStringList& problems) {
  ConfigStore store(iniPath);
  QList<StoredDisplay> displays;
  const DisplayRegistry registry = DisplayRegistry::Load(store);
  for (const DisplayEntry& entry : registry.Entries()) {
    StoredDisplay display{entry.Name, entry.Serial, entry.Ip, {}};
    for (int n = 1; n <= MessageSlotCount; ++n) {
      if (!IsSlotStored(store, entry.Name, n)) {
        display.Slots.append(std::nullopt);
        continue;
      }
      // A fixed moment, so that nothing depends on the time of day the two reads happen at.
      const SlotLoad slot = LoadSlot(store, entry.Name, n, QTime(12, 0));
      if (!slot.Ok()) problems << QString::fromLatin1(entry.Name) + QLatin1Char(' ') + slot.Error;
      display.Slots.append(slot.Record);
    }
    displays.append(display);
  }
  return displays;
}

// Thirty-one stored messages: a send of all slots is that many slot commands per display.
QByteArray AllSlots(const QByteArray& board) {
  QByteArray keys = "NofMessages=31\r\n";
  for (int n = 1; n <= MessageSlotCount; ++n)
    keys += "Message" + QByteArray::number(n) + "=" + board + " " + QByteArray::number(n) + "\r\n";
  return keys;
}

}  // namespace

class TestServiceKill : public QObject {
  Q_OBJECT

 private slots:
  void killedMidOperation_data();
  void killedMidOperation();
};

void TestServiceKill::killedMidOperation_data() {
  QTest::addColumn<QString>("operation");
  // The kill comes once a display has answered this many frames; 0: once ddata.ini was written.
  QTest::addColumn<int>("killAfterAnswers");
  // A send of all slots writes nothing into ddata.ini: the file stays as it was.
  QTest::newRow("send-all, at its first answer") << QStringLiteral("send-all") << 1;
  // A clear resets each display's section once the display acknowledged all 31 commands, one
  // write per display: the kill comes with the first of them, racing the second.
  QTest::newRow("clear, as a section is reset") << QStringLiteral("clear") << 0;
}

void TestServiceKill::killedMidOperation() {
  QFETCH(QString, operation);
  QFETCH(int, killAfterAnswers);

  // Two displays that take their time to answer, so that the kill finds the operation running.
  Behaviour slow;
  slow.ReplyDelayMs = 30;
  DisplaySimulator lobby("00001234");
  DisplaySimulator hall("0000ABCD");
  lobby.SetBehaviour(slow);
  hall.SetBehaviour(slow);
  QVERIFY2(lobby.ListenTcp(QHostAddress(QStringLiteral("127.0.0.1")), 0),
           qPrintable(lobby.ErrorString()));
  QVERIFY2(hall.ListenTcp(QHostAddress(QStringLiteral("127.0.0.2")), lobby.TcpPort()),
           qPrintable(hall.ErrorString()));
  ConfigFolder folder;
  folder.WriteRegistry({{QStringLiteral("Lobby"), "00001234", "127.0.0.1", AllSlots("Lobby")},
                        {QStringLiteral("Hall"), "0000ABCD", "127.0.0.2", AllSlots("Hall")}},
                       lobby.TcpPort());
  const CliRun made =
      folder.Run({QStringLiteral("token"), QStringLiteral("add"), QStringLiteral("alarm"),
                  QStringLiteral("--role"), QStringLiteral("operator")});
  QCOMPARE(made.ExitCode, 0);
  const QString token = made.Out.trimmed();

  auto service = std::make_unique<ServiceProcess>(folder.Dir());
  QVERIFY2(service->Port() != 0, qPrintable(service->Err()));
  // A finished operation first: a stored slot and a history row that were there before the kill.
  const ServiceAnswer sent =
      CallService(service->Port(), "POST", QStringLiteral("/api/v1/send"), token,
                  R"({"displays":["Lobby"],"slot":3,"message":{"text":"Gate 4 open"}})");
  QCOMPARE(sent.Status, 200);
  QStringList problems;
  const QList<StoredDisplay> before = ReadDisplays(folder.IniPath(), problems);
  QCOMPARE(problems, QStringList());
  QCOMPARE(before.size(), 2);

  int answers[2] = {0, 0};
  connect(&lobby, &DisplaySimulator::ReplyWritten, this, [&answers] { ++answers[0]; });
  connect(&hall, &DisplaySimulator::ReplyWritten, this, [&answers] { ++answers[1]; });
  const ServiceAnswer started =
      CallService(service->Port(), "POST", QStringLiteral("/api/v1/") + operation, token,
                  R"({"displays":["Lobby","Hall"],"wait":false})");
  QCOMPARE(started.Status, 202);
  const QByteArray iniBefore = folder.ReadIni();
  QVERIFY2(QTest::qWaitFor(
               [&] {
                 return killAfterAnswers > 0 ? std::max(answers[0], answers[1]) >= killAfterAnswers
                                             : folder.ReadIni() != iniBefore;
               },
               LimitMs),
           qPrintable(QStringLiteral("%1 and %2 answers").arg(answers[0]).arg(answers[1])));
  QVERIFY(service->Stop(SIGKILL));
  QCOMPARE(service->Process().exitStatus(), QProcess::CrashExit);
  service.reset();

  // ddata.ini: every display as it was, its slots as before or, for a clear, as after the whole
  // reset of its section.
  const QList<StoredDisplay> after = ReadDisplays(folder.IniPath(), problems);
  QCOMPARE(problems, QStringList());
  QCOMPARE(after.size(), before.size());
  int cleared = 0;
  for (int i = 0; i < before.size(); ++i) {
    QCOMPARE(after[i].Name, before[i].Name);
    QCOMPARE(after[i].Serial, before[i].Serial);
    QCOMPARE(after[i].Ip, before[i].Ip);
    if (operation == QLatin1String("clear") && after[i].NoSlots()) {
      ++cleared;
      continue;
    }
    QVERIFY2(after[i].Slots == before[i].Slots, before[i].Name.constData());
  }
  // The write the kill came after is in the file.
  if (killAfterAnswers == 0) QVERIFY(cleared >= 1);

  // history.sqlite: sound to SQLite itself, every row readable, the earlier row there.
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("kill"));
    db.setDatabaseName(folder.Dir() + QStringLiteral("/history.sqlite"));
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    QSqlQuery check(db);
    QVERIFY2(check.exec(QStringLiteral("PRAGMA integrity_check")),
             qPrintable(check.lastError().text()));
    QVERIFY(check.next());
    QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
    for (const QString& table : {QStringLiteral("entries"), QStringLiteral("targets")}) {
      QSqlQuery rows(db);
      QVERIFY2(rows.exec(QStringLiteral("SELECT * FROM ") + table),
               qPrintable(rows.lastError().text()));
      int count = 0;
      while (rows.next()) {
        for (int column = 0; column < rows.record().count(); ++column) (void)rows.value(column);
        ++count;
      }
      QVERIFY2(rows.lastError().type() == QSqlError::NoError, qPrintable(rows.lastError().text()));
      QVERIFY(count >= 1);
    }
  }
  QSqlDatabase::removeDatabase(QStringLiteral("kill"));
  HistoryStore history(folder.Dir());
  const HistoryRows rows = history.Query({QStringLiteral("Lobby"), std::nullopt, 0});
  QVERIFY2(rows.Ok(), qPrintable(rows.Error.value_or(QString())));
  QVERIFY(!rows.Entries.isEmpty());
  QCOMPARE(rows.Entries.last().Text, QStringLiteral("Gate 4 open"));
  QCOMPARE(rows.Entries.last().Actor, QStringLiteral("api:alarm"));

  // A new service on the folder: the killed one's locks went with it, so it starts, and it
  // writes ddata.ini and the history without waiting for anyone.
  ServiceProcess next(folder.Dir());
  QVERIFY2(next.Port() != 0, qPrintable(next.Err()));
  const ServiceAnswer again =
      CallService(next.Port(), "POST", QStringLiteral("/api/v1/send"), token,
                  R"({"displays":["Hall"],"slot":5,"message":{"text":"Back again"}})");
  QCOMPARE(again.Status, 200);
  QVERIFY2(again.Body.contains("acknowledged"), again.Body.constData());
  QCOMPARE(LoadSlot(ConfigStore(folder.IniPath()), "Hall", 5, QTime(12, 0)).Record.Text,
           QByteArray("Back again"));
  QVERIFY(next.Stop(SIGTERM));
  QCOMPARE(next.Process().exitStatus(), QProcess::NormalExit);
  QCOMPARE(next.Process().exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestServiceKill)
#include "test_service_kill.moc"
