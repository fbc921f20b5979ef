#pragma once

#include <QByteArray>
#include <QList>

namespace pannotar {

struct LanguageEntry {
  QByteArray Section;
  QByteArray Key;
};

// Every entry that the windows apply to a control or keep for later, one row per distinct key
// (names match without regard to case, so SettingsDialog/progset is the row ProgSet). The shipped
// language files are checked against this list, and a window that applies its texts can walk it.
const QList<LanguageEntry>& LanguageEntries();

// The sections whose key names, in file order, are list items.
const QList<QByteArray>& LanguageListSections();

}  // namespace pannotar
