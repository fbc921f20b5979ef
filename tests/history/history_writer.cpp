// Opens FOLDER's history, then records COUNT rows by ACTOR once a line arrives on standard input,
// so that a test can start two of these and let them write at the same moment.
//   history_writer FOLDER ACTOR COUNT
#include <cstdio>

#include <QCoreApplication>

#include "history/history_store.h"

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 4) return 2;
  pannotar::HistoryStore store(args[1]);
  // Opened first, so that the two programs meet in their writes, not only in creating the file.
  if (const pannotar::HistoryError error = store.Open()) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(*error));
    return 1;
  }
  char line[16];
  if (!std::fgets(line, sizeof line, stdin)) return 2;
  const int count = args[3].toInt();
  for (int i = 0; i < count; ++i) {
    pannotar::HistoryEntry entry;
    entry.Actor = args[2];
    entry.Operation = QStringLiteral("send");
    entry.Slot = 1 + i % 31;
    entry.Text = QString::number(i);
    entry.Displays = {{QStringLiteral("Gate"), QStringLiteral("acknowledged")}};
    if (const pannotar::HistoryError error = store.Record(entry)) {
      std::fprintf(stderr, "%s\n", qUtf8Printable(*error));
      return 1;
    }
  }
  return 0;
}
