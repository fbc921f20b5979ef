#pragma once

#include <memory>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>

#include "history/history_entry.h"

namespace pannotar {

class ConfigStore;

inline constexpr char HistoryFileName[] = "history.sqlite";

// Why recording or reading the history failed, in a sentence naming the file; nothing when it
// worked. The history never stops an operation: its callers show or log this and carry on.
using HistoryError = std::optional<QString>;

struct HistoryRows {
  QList<HistoryEntry> Entries;  // newest first
  HistoryError Error;
  bool Ok() const { return !Error.has_value(); }
};

// How often one operation ended one way on one display: what the service's metrics count. The
// outcome is its word alone ("link failed", not the reason after the colon), so that the kinds
// stay few.
struct OutcomeCount {
  QString Operation;
  QString Display;
  QString Outcome;
  qint64 Count = 0;
};

struct OutcomeCounts {
  QList<OutcomeCount> Counts;
  HistoryError Error;
};

struct HistoryOptions {
  // Rows older than this many days are dropped when the store opens; 0 keeps every row.
  int KeepDays = 365;
  // How long a write waits for another program's write to finish. Writes take milliseconds, so
  // this is only reached when a program hangs with the database locked.
  int BusyTimeoutMs = 3000;
};

// The send history of one configuration folder: the SQLite database history.sqlite beside
// ddata.ini. Several programs (windows, pannotarctl, the service) write to it at once: it runs in
// WAL mode, every write is one immediate transaction, and a writer waits up to the busy timeout
// for another, so no row is lost. The schema's version is SQLite's user_version; a database made
// by a newer program with a newer schema is refused rather than written into.
//
// Never throws: a folder whose database is damaged, not a database at all, or cannot be written
// gives an error from Open, Record and Query, and ddata.ini is never touched. An operation whose
// recording failed has still happened; recording is advice to the operator, not part of it.
//
// A store belongs to the thread that opened it (Qt SQL's rule for connections).
class HistoryStore {
 public:
  explicit HistoryStore(const QString& folder, const HistoryOptions& options = {});
  ~HistoryStore();
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // The history beside `config`'s ddata.ini, keeping Global/HistoryDays days: what every face
  // records in.
  static std::unique_ptr<HistoryStore> Beside(const ConfigStore& config);
  // The options Beside uses: Global/HistoryDays, the default busy timeout.
  static HistoryOptions OptionsFor(const ConfigStore& config);

  QString Path() const { return path_; }

  // Opens the database, creating or upgrading its schema, and prunes old rows. Record and Query
  // open on their own first use; calling Open first only brings its error forward. A failed open
  // is tried again by the next call, so a passing problem (a full disk) heals by itself.
  HistoryError Open();
  HistoryError Record(const HistoryEntry& entry);
  HistoryRows Query(const HistoryFilter& filter = {});
  // The outcomes per operation and display of the rows at or after `since`, whoever ran them.
  OutcomeCounts CountOutcomes(const QDateTime& since);
  // Drops the rows older than `days` days before `now`.
  HistoryError Prune(int days, const QDateTime& now = QDateTime::currentDateTimeUtc());

 private:
  HistoryError Failure(const QString& what, const QString& reason) const;
  HistoryError CreateSchema();
  void Close();

  QString path_;
  QString connection_;
  HistoryOptions options_;
  bool open_ = false;
};

// The largest message text and the most displays one row keeps: far beyond any real operation,
// but a bound on what a caller handing over hostile input can put into the file.
inline constexpr int MaxHistoryText = 64 * 1024;
inline constexpr int MaxHistoryDisplays = 10000;
// The most rows one query may ask for (the command line's --limit, the API's limit).
inline constexpr int MaxHistoryQueryRows = 1000000;

}  // namespace pannotar
