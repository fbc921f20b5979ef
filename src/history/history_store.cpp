/*
 * Keeps the send history in a SQLite database reached through one named Qt SQL connection per
 * store object. Open checks the driver, the folder and the file kind, then opens the connection
 * with a busy timeout. It reads user_version before anything is written, switches to WAL with
 * NORMAL syncing, builds the schema when the version is behind, and prunes by KeepDays. Any
 * failure there closes the connection again, so the next call starts over. Record, Query,
 * CountOutcomes and Prune each call Open first and so work in any order; writes run in BEGIN
 * IMMEDIATE transactions that roll back on a failed step, and reads clip every text column with
 * substr.
 */
#include "history/history_store.h"

#include <atomic>

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "config/config_store.h"
#include "config/program_settings.h"

namespace pannotar {

namespace {

// The schema this program writes. A database of an older version is brought up to it when opened;
// one of a newer version is left alone.
constexpr int SchemaVersion = 1;

// Bounds on what a row read back may hold, so that a database made by someone else cannot make a
// query take memory by the gigabyte.
constexpr int MaxNameText = 1024;

// Prefers the database's own message over Qt's composed one; when both are empty a fixed phrase
// stands in, so a Failure sentence never ends in nothing.
QString Reason(const QSqlError& error) {
  const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
  return text.isEmpty() ? QStringLiteral("unknown error") : text;
}

// Version 3, for example, gives "made by a newer program (schema 3; this program knows 1)".
QString NewerSchema(int version) {
  return QStringLiteral("made by a newer program (schema %1; this program knows %2)")
      .arg(version)
      .arg(SchemaVersion);
}

// Qt SQL keys connections by name across the whole process, so each store takes the next number
// ("pannotar-history-1", then "-2", ...). Two stores, even on the same file, never share or remove
// each other's connection; the counter is atomic so stores built on different threads still get
// distinct names.
std::atomic<int> connectionCount{0};

}  // namespace

// Only fixes the path and the connection name; nothing touches the file until Open.
HistoryStore::HistoryStore(const QString& folder, const HistoryOptions& options)
    : path_(QDir(folder).absoluteFilePath(QLatin1String(HistoryFileName))),
      connection_(QStringLiteral("pannotar-history-%1").arg(++connectionCount)),
      options_(options) {}

// Removes the named connection so the name does not stay registered after the store is gone.
HistoryStore::~HistoryStore() {
  Close();
}

std::unique_ptr<HistoryStore> HistoryStore::Beside(const ConfigStore& config) {
  return std::make_unique<HistoryStore>(QFileInfo(config.Path()).absolutePath(),
                                        OptionsFor(config));
}

HistoryOptions HistoryStore::OptionsFor(const ConfigStore& config) {
  HistoryOptions options;
  options.KeepDays = LoadHistoryDays(config);
  return options;
}

// For example, Failure("read", reason) gives "Unable to read the history PATH: reason", with the
// path in the platform's separators.
HistoryError HistoryStore::Failure(const QString& what, const QString& reason) const {
  return QStringLiteral("Unable to %1 the history %2: %3")
      .arg(what, QDir::toNativeSeparators(path_), reason);
}

// Does nothing for a store that never added its connection. The inner block lets the QSqlDatabase
// handle go out of scope before removeDatabase, which Qt expects. Clearing open_ makes the next
// Open start from scratch.
void HistoryStore::Close() {
  if (!QSqlDatabase::contains(connection_)) return;
  {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    db.close();
  }
  QSqlDatabase::removeDatabase(connection_);
  open_ = false;
}

HistoryError HistoryStore::Open() {
  // Open is a no-op while open, so pruning happens once per successful open, not on every Record
  // or Query.
  if (open_) return std::nullopt;
  const QString opening = QStringLiteral("open");
  if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
    return Failure(opening, QStringLiteral("the SQLite driver of Qt SQL is not installed"));
  const QFileInfo file(path_);
  // A missing folder is reported before any connection is made.
  if (!file.absoluteDir().exists()) return Failure(opening, QStringLiteral("no such folder"));
  // SQLite would read a FIFO or a device as if it were a file, and wait on it forever.
  if (file.exists() && !file.isFile())
    return Failure(opening, QStringLiteral("not a regular file"));

  HistoryError error;
  // Kept outside the block because the step after it decides from the version whether the schema
  // must be built.
  int version = 0;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    db.setDatabaseName(path_);
    // For example, the default 3000 makes a statement that meets another program's lock wait up to
    // three seconds before it fails.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options_.BusyTimeoutMs));
    if (!db.open()) {
      error = Failure(opening, Reason(db.lastError()));
    } else {
      QSqlQuery q(db);
      // The first statement reads the file's header: a file that is no SQLite database fails here,
      // and a newer program's database is left before anything is written to it.
      if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next()) {
        error = Failure(opening, Reason(q.lastError()));
      } else if (version = q.value(0).toInt(); version > SchemaVersion) {
        error = Failure(opening, NewerSchema(version));
      } else if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next()) {
        error = Failure(opening, Reason(q.lastError()));
      } else if (q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        error = Failure(opening, QStringLiteral("the database cannot use a write-ahead log"));
      } else if (!q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"))) {
        error = Failure(opening, Reason(q.lastError()));
      }
    }
  }
  if (!error) {
    // Set before CreateSchema and Prune because Prune calls Open itself; with open_ already true
    // that call returns at once instead of opening again.
    open_ = true;
    // A current database is only read here: opening takes no write lock unless there is work.
    if (version < SchemaVersion) error = CreateSchema();
  }
  // KeepDays of 0 or less keeps every row.
  if (!error && options_.KeepDays > 0) error = Prune(options_.KeepDays);
  // Closing on any error leaves open_ false, so the next call retries the whole open.
  if (error) Close();
  return error;
}

// Reads user_version again under the write lock: another program may have built the schema between
// Open's read and the lock. Finding version 1 then leaves nothing to do, and the empty transaction
// commits.
HistoryError HistoryStore::CreateSchema() {
  QSqlDatabase db = QSqlDatabase::database(connection_, false);
  QSqlQuery q(db);
  const QString what = QStringLiteral("open");
  // Immediate: two programs creating the schema at once take turns instead of one failing.
  if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) return Failure(what, Reason(q.lastError()));
  // Ends the transaction before reporting, so a failed step never leaves the write lock held.
  auto fail = [&](const QString& reason) {
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return Failure(what, reason);
  };
  if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
    return fail(Reason(q.lastError()));
  const int version = q.value(0).toInt();
  if (version > SchemaVersion) return fail(NewerSchema(version));
  // Tables and indexes use IF NOT EXISTS, so a file that already has them but still reads version
  // 0 is only stamped. The stamp commits together with the tables.
  if (version < 1) {
    const char* statements[] = {
        "CREATE TABLE IF NOT EXISTS entries ("
        " id INTEGER PRIMARY KEY,"
        " time TEXT NOT NULL,"
        " actor TEXT NOT NULL,"
        " operation TEXT NOT NULL,"
        " slot INTEGER,"
        " message TEXT NOT NULL DEFAULT '')",
        "CREATE INDEX IF NOT EXISTS entries_time ON entries (time)",
        // One row per display an operation addressed, with how it went there.
        "CREATE TABLE IF NOT EXISTS targets ("
        " entry INTEGER NOT NULL REFERENCES entries (id),"
        " position INTEGER NOT NULL,"
        " display TEXT NOT NULL,"
        " outcome TEXT NOT NULL DEFAULT '',"
        " PRIMARY KEY (entry, position))",
        "CREATE INDEX IF NOT EXISTS targets_display ON targets (display, entry)",
        "PRAGMA user_version = 1",
    };
    for (const char* statement : statements) {
      if (!q.exec(QLatin1String(statement))) return fail(Reason(q.lastError()));
    }
  }
  if (!q.exec(QStringLiteral("COMMIT"))) return fail(Reason(q.lastError()));
  return std::nullopt;
}

// Checks every bound before opening, so a rejected entry never touches the file: actor and
// operation 1 to 1024 characters, text up to 65536, at most 10000 displays, names and outcomes up
// to 1024, no negative slot.
HistoryError HistoryStore::Record(const HistoryEntry& entry) {
  const QString what = QStringLiteral("record in");
  if (entry.Actor.isEmpty() || entry.Actor.size() > MaxNameText)
    return Failure(what, QStringLiteral("the actor must be 1 to %1 characters").arg(MaxNameText));
  if (entry.Operation.isEmpty() || entry.Operation.size() > MaxNameText)
    return Failure(what,
                   QStringLiteral("the operation must be 1 to %1 characters").arg(MaxNameText));
  if (entry.Text.size() > MaxHistoryText)
    return Failure(what,
                   QStringLiteral("the message text is over %1 characters").arg(MaxHistoryText));
  if (entry.Displays.size() > MaxHistoryDisplays)
    return Failure(what, QStringLiteral("over %1 displays").arg(MaxHistoryDisplays));
  for (const HistoryTarget& target : entry.Displays) {
    if (target.Display.size() > MaxNameText || target.Outcome.size() > MaxNameText)
      return Failure(
          what, QStringLiteral("a display name or outcome is over %1 characters").arg(MaxNameText));
  }
  if (entry.Slot && *entry.Slot < 0) return Failure(what, QStringLiteral("a negative slot"));
  if (HistoryError error = Open()) return error;

  HistoryError error;
  {
    QSqlDatabase db = QSqlDatabase::database(connection_, false);
    QSqlQuery q(db);
    // Takes the write lock at the start so the entry row and its target rows go in as one unit; no
    // rollback is needed on this return because no transaction began.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) return Failure(what, Reason(q.lastError()));
    const QDateTime time = entry.Time.isValid() ? entry.Time : QDateTime::currentDateTimeUtc();
    q.prepare(QStringLiteral(
        "INSERT INTO entries (time, actor, operation, slot, message) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(HistoryTimeText(time));
    q.addBindValue(entry.Actor);
    q.addBindValue(entry.Operation);
    // Without a slot a typed null is bound, so the column holds NULL and Query reads no slot back.
    q.addBindValue(entry.Slot ? QVariant(*entry.Slot) : QVariant(QMetaType(QMetaType::Int)));
    // A null string is bound as an empty one, so the NOT NULL columns receive an empty text rather
    // than a null value.
    q.addBindValue(entry.Text.isNull() ? QString(QLatin1String("")) : entry.Text);
    if (!q.exec()) {
      error = Failure(what, Reason(q.lastError()));
    } else {
      // id is INTEGER PRIMARY KEY, so the last insert id is the new row's id, which links each
      // target row to it.
      const qint64 id = q.lastInsertId().toLongLong();
      QSqlQuery t(db);
      t.prepare(QStringLiteral(
          "INSERT INTO targets (entry, position, display, outcome) VALUES (?, ?, ?, ?)"));
      // Position i keeps the order of the displays; the loop stops at the first failed insert.
      for (qsizetype i = 0; i < entry.Displays.size() && !error; ++i) {
        t.addBindValue(id);
        t.addBindValue(i);
        t.addBindValue(entry.Displays[i].Display.isNull() ? QString(QLatin1String(""))
                                                          : entry.Displays[i].Display);
        t.addBindValue(entry.Displays[i].Outcome.isNull() ? QString(QLatin1String(""))
                                                          : entry.Displays[i].Outcome);
        if (!t.exec()) error = Failure(what, Reason(t.lastError()));
      }
    }
    if (!error && !q.exec(QStringLiteral("COMMIT"))) error = Failure(what, Reason(q.lastError()));
    // A failed insert or commit rolls back, so a row never appears without all of its displays.
    if (error) q.exec(QStringLiteral("ROLLBACK"));
  }
  return error;
}

// Groups rows at or after `since` by operation, display and the outcome's word before its first
// colon: "link failed: timeout" counts as "link failed". Rows with an empty outcome are skipped,
// and each grouped value is clipped to 1024 characters.
OutcomeCounts HistoryStore::CountOutcomes(const QDateTime& since) {
  OutcomeCounts counts;
  const QString what = QStringLiteral("read");
  if (HistoryError error = Open()) {
    counts.Error = error;
    return counts;
  }
  QSqlQuery q(QSqlDatabase::database(connection_, false));
  q.setForwardOnly(true);
  q.prepare(
      QStringLiteral(
          "SELECT substr(e.operation, 1, %1), substr(t.display, 1, %1),"
          " substr(CASE WHEN instr(t.outcome, ':') > 0"
          "   THEN substr(t.outcome, 1, instr(t.outcome, ':') - 1) ELSE t.outcome END, 1, %1),"
          " COUNT(*) FROM targets t JOIN entries e ON e.id = t.entry"
          " WHERE e.time >= :since AND t.outcome != ''"
          " GROUP BY 1, 2, 3 ORDER BY 1, 2, 3")
          .arg(MaxNameText));
  // The stored time is compared as text, so `since` is written in the same shape.
  q.bindValue(QStringLiteral(":since"), HistoryTimeText(since));
  if (!q.exec()) {
    counts.Error = Failure(what, Reason(q.lastError()));
    return counts;
  }
  while (q.next())
    counts.Counts.append(OutcomeCount{q.value(0).toString(), q.value(1).toString(),
                                      q.value(2).toString(), q.value(3).toLongLong()});
  // An error while stepping would leave a partial list; it is cleared so a caller never gets
  // counts together with an error.
  if (q.lastError().isValid()) {
    counts.Error = Failure(what, Reason(q.lastError()));
    counts.Counts.clear();
  }
  return counts;
}

// Runs in two steps: the matching entries newest first, with ties in time broken by the higher id,
// then each entry's targets in position order.
HistoryRows HistoryStore::Query(const HistoryFilter& filter) {
  HistoryRows rows;
  const QString what = QStringLiteral("read");
  if (HistoryError error = Open()) {
    rows.Error = error;
    return rows;
  }
  QSqlDatabase db = QSqlDatabase::database(connection_, false);
  QString sql = QStringLiteral(
                    "SELECT e.id, substr(e.time, 1, 64), substr(e.actor, 1, %1),"
                    " substr(e.operation, 1, %1), e.slot, substr(e.message, 1, %2)"
                    " FROM entries e WHERE 1")
                    .arg(MaxNameText)
                    .arg(MaxHistoryText);
  // The "WHERE 1" lets each optional condition join on with AND.
  if (filter.Since) sql += QStringLiteral(" AND e.time >= :since");
  if (!filter.Display.isEmpty())
    sql += QStringLiteral(
        " AND EXISTS (SELECT 1 FROM targets t WHERE t.entry = e.id AND t.display = :display)");
  sql += QStringLiteral(" ORDER BY e.time DESC, e.id DESC");
  // A limit of 0 or less adds no LIMIT and returns every matching row.
  if (filter.Limit > 0) sql += QStringLiteral(" LIMIT %1").arg(filter.Limit);

  QSqlQuery q(db);
  q.setForwardOnly(true);
  q.prepare(sql);
  if (filter.Since) q.bindValue(QStringLiteral(":since"), HistoryTimeText(*filter.Since));
  if (!filter.Display.isEmpty()) q.bindValue(QStringLiteral(":display"), filter.Display);
  if (!q.exec()) {
    rows.Error = Failure(what, Reason(q.lastError()));
    return rows;
  }
  QList<qint64> ids;
  while (q.next()) {
    HistoryEntry entry;
    ids << q.value(0).toLongLong();
    // A stored time that is not ISO text with milliseconds reads back as an invalid QDateTime.
    entry.Time = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs);
    entry.Actor = q.value(2).toString();
    entry.Operation = q.value(3).toString();
    if (!q.value(4).isNull()) entry.Slot = q.value(4).toInt();
    entry.Text = q.value(5).toString();
    rows.Entries << entry;
  }
  if (q.lastError().isValid()) {
    rows.Error = Failure(what, Reason(q.lastError()));
    rows.Entries.clear();
    return rows;
  }

  QSqlQuery t(db);
  t.setForwardOnly(true);
  // At most 10000 targets per entry are read back, whatever the file holds.
  t.prepare(QStringLiteral("SELECT substr(display, 1, %1), substr(outcome, 1, %1) FROM targets"
                           " WHERE entry = ? ORDER BY position LIMIT %2")
                .arg(MaxNameText)
                .arg(MaxHistoryDisplays));
  // ids[i] belongs to rows.Entries[i] because both were appended in the same loop.
  for (qsizetype i = 0; i < ids.size(); ++i) {
    t.addBindValue(ids[i]);
    if (!t.exec()) {
      rows.Error = Failure(what, Reason(t.lastError()));
      rows.Entries.clear();
      return rows;
    }
    while (t.next())
      rows.Entries[i].Displays << HistoryTarget{t.value(0).toString(), t.value(1).toString()};
  }
  return rows;
}

// For example, 30 days gives a cutoff 30 days before `now`: rows strictly earlier are dropped, and
// a row exactly at the cutoff stays.
HistoryError HistoryStore::Prune(int days, const QDateTime& now) {
  const QString what = QStringLiteral("prune");
  if (HistoryError error = Open()) return error;
  QSqlDatabase db = QSqlDatabase::database(connection_, false);
  QSqlQuery q(db);
  const QString cutoff = HistoryTimeText(now.addDays(-days));
  // Most opens find nothing to drop; asking first spares them the write lock.
  q.prepare(QStringLiteral("SELECT EXISTS (SELECT 1 FROM entries WHERE time < ?)"));
  q.addBindValue(cutoff);
  if (!q.exec() || !q.next()) return Failure(what, Reason(q.lastError()));
  if (!q.value(0).toBool()) return std::nullopt;
  if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) return Failure(what, Reason(q.lastError()));
  // Targets go first: once their entries are deleted, the subquery could no longer find the ids
  // whose targets must go.
  const char* statements[] = {
      "DELETE FROM targets WHERE entry IN (SELECT id FROM entries WHERE time < ?)",
      "DELETE FROM entries WHERE time < ?",
  };
  for (const char* statement : statements) {
    q.prepare(QLatin1String(statement));
    q.addBindValue(cutoff);
    if (!q.exec()) {
      const HistoryError error = Failure(what, Reason(q.lastError()));
      QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
      return error;
    }
  }
  if (!q.exec(QStringLiteral("COMMIT"))) {
    const HistoryError error = Failure(what, Reason(q.lastError()));
    QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    return error;
  }
  return std::nullopt;
}

}  // namespace pannotar
