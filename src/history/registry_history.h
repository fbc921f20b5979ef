#pragma once

#include <QByteArray>
#include <QString>

#include "history/history_store.h"

namespace pannotar {

class ConfigStore;

// What a change of the display registry did to one display, in the words its history row keeps
// (and the command line prints): "added", "renamed to Hall", "removed", "updated" (serial or
// address), "copied from Lobby". Every face that edits the registry uses these, so that the
// history reads the same whoever made the change.
namespace registry_change {
QString Added();
QString RenamedTo(const QByteArray& newName);
QString Removed();
QString Updated();
QString CopiedFrom(const QByteArray& source);
}  // namespace registry_change

// Records one registry change of `display` (its name as the file holds it, code page 1250) by
// `actor` (actors::Window, actors::Cli, ...) in `history`. Like every recording, a failure is
// returned for the caller to show, and the change stands.
HistoryError RecordRegistryChange(HistoryStore& history, const QString& actor,
                                  const QByteArray& display, const QString& what);
// The same in the history beside `config`'s ddata.ini, for a face that holds no store open.
HistoryError RecordRegistryChange(const ConfigStore& config, const QString& actor,
                                  const QByteArray& display, const QString& what);

}  // namespace pannotar
