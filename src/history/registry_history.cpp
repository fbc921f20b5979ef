/*
 * Turns registry edits into history rows: fixed outcome words, with names converted from the
 * code-page bytes the registry holds, recorded as a registry-change row with one display and no
 * slot or text.
 */
#include "history/registry_history.h"

#include "model/codepage.h"

namespace pannotar {

namespace registry_change {

QString Added() {
  return QStringLiteral("added");
}
QString RenamedTo(const QByteArray& newName) {
  return QStringLiteral("renamed to ") + FromCodePage(newName);
}
QString Removed() {
  return QStringLiteral("removed");
}
QString Updated() {
  return QStringLiteral("updated");
}
QString CopiedFrom(const QByteArray& source) {
  return QStringLiteral("copied from ") + FromCodePage(source);
}

}  // namespace registry_change

// The time stays invalid, so Record stamps the moment of recording.
HistoryError RecordRegistryChange(HistoryStore& history, const QString& actor,
                                  const QByteArray& display, const QString& what) {
  HistoryEntry entry;
  entry.Actor = actor;
  entry.Operation = QLatin1String(operations::RegistryChange);
  entry.Displays = {{FromCodePage(display), what}};
  return history.Record(entry);
}

// Opens a temporary store for this one call; each call opens, and so prunes, the database anew.
HistoryError RecordRegistryChange(const ConfigStore& config, const QString& actor,
                                  const QByteArray& display, const QString& what) {
  return RecordRegistryChange(*HistoryStore::Beside(config), actor, display, what);
}

}  // namespace pannotar
