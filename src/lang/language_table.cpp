/*
 * Loads a language file into two lookups: texts from six sections, keyed by section and key
 * trimmed and lowercased, and list sections as their key names in file order. LoadFile reads the
 * file within a size bound and hands the bytes to FromBytes. Text answers a missing entry with a
 * fallback: msg20, or a built-in text when msg20 is empty or absent, or TitleFallback for two
 * settings titles.
 */
#include "lang/language_table.h"

#include <optional>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "lang/language_keys.h"
#include "model/codepage.h"
#include "model/ini_document.h"

namespace pannotar {

namespace {

const QByteArray kMessages = "Messages";
const QByteArray kSettingsDialog = "SettingsDialog";

// The sections whose keys carry texts.
const QList<QByteArray>& EntrySections() {
  static const QList<QByteArray> sections = {"Messages", "Menu",           "Dialogs",
                                             "Main",     "SettingsDialog", "History"};
  return sections;
}

// Language keys are plain ASCII names, so ASCII case folding is all the matching they need.
QByteArray EntryKey(const QByteArray& section, const QByteArray& key) {
  // For example, (" Main ", "Send") gives "main\nsend", so any casing and padding finds the same
  // entry.
  return section.trimmed().toLower() + '\n' + key.trimmed().toLower();
}

// Only SettingsDialog's ProgSet and disset get TitleFallback when missing; every other missing key
// gets the general fallback.
bool HasTitleFallback(const QByteArray& section, const QByteArray& key) {
  if (section.trimmed().compare(kSettingsDialog, Qt::CaseInsensitive) != 0) return false;
  const QByteArray k = key.trimmed();
  return k.compare("ProgSet", Qt::CaseInsensitive) == 0 ||
         k.compare("disset", Qt::CaseInsensitive) == 0;
}

// Each name costs its length plus one separator, and the list one closing byte. With a limit of 10
// and names Mon, Tue, Wed, used runs 1, 5, 9, 13, so Mon and Tue are kept.
QList<QByteArray> CutToListLimit(const QList<QByteArray>& names) {
  QList<QByteArray> kept;
  qsizetype used = 1;  // the byte that closes the list
  for (const QByteArray& name : names) {
    used += name.size() + 1;
    if (used > LanguageTable::ListBytesLimit) break;
    kept.append(name);
  }
  return kept;
}

}  // namespace

LanguageTable::LanguageTable() : fallback_(DefaultFallback) {}

LanguageTable LanguageTable::FromBytes(const QByteArray& fileBytes, const QString& path) {
  const IniDocument doc = IniDocument::Parse(fileBytes);
  LanguageTable table;
  table.path_ = path;
  table.loaded_ = true;
  for (const QByteArray& section : EntrySections()) {
    for (const KeyValue& kv : doc.Values(section)) {
      table.entries_.insert(EntryKey(section, kv.first), kv.second);
    }
  }
  for (const QByteArray& section : LanguageListSections()) {
    table.lists_.insert(section.toLower(), CutToListLimit(doc.Keys(section)));
  }
  // An empty msg20 would turn every missing entry into an empty caption; a missing text must
  // always show as something, so the built-in text stands in for it.
  const QByteArray msg20 = table.entries_.value(EntryKey(kMessages, "msg20"));
  table.fallback_ = msg20.isEmpty() ? QByteArray(DefaultFallback) : msg20;
  return table;
}

bool LanguageTable::LoadFile(const QString& path) {
  *this = LanguageTable();
  QFile file(path);
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return false;
  if (file.size() > MaxFileBytes) return false;
  const QByteArray bytes = file.read(MaxFileBytes + 1);
  // Reading at most one byte past the limit catches a file that grew after its size was checked.
  if (bytes.size() > MaxFileBytes || file.error() != QFileDevice::NoError) return false;
  *this = FromBytes(bytes, QFileInfo(path).absoluteFilePath());
  return true;
}

std::optional<QByteArray> LanguageTable::Find(const QByteArray& section,
                                              const QByteArray& key) const {
  const auto it = entries_.constFind(EntryKey(section, key));
  if (it == entries_.cend()) return std::nullopt;
  return *it;
}

QByteArray LanguageTable::Text(const QByteArray& section, const QByteArray& key) const {
  if (auto text = Find(section, key)) {
    if (text->isEmpty() && section.trimmed().compare(kMessages, Qt::CaseInsensitive) == 0 &&
        key.trimmed().compare("msg20", Qt::CaseInsensitive) == 0) {
      return fallback_;
    }
    return *text;
  }
  return HasTitleFallback(section, key) ? QByteArray(TitleFallback) : fallback_;
}

QString LanguageTable::Str(const QByteArray& section, const QByteArray& key) const {
  return FromCodePage(Text(section, key));
}

QList<QByteArray> LanguageTable::List(const QByteArray& section) const {
  return lists_.value(section.trimmed().toLower());
}

DayNames LanguageTable::Days() const {
  // An unloaded table uses the built-in day names; a loaded one keeps the first seven names and
  // pads missing ones with empty names.
  if (!loaded_) return BuiltInDayNames();
  DayNames days = List("DaysOfWeek").mid(0, 7);
  while (days.size() < 7) days.append(QByteArray());
  return days;
}

QList<QByteArray> LanguageTable::LineModeNames() const {
  return {Text("Main", "mode1"), Text("Main", "mode2")};
}

QByteArray LanguageTable::TimeCaption() const {
  return Text("Main", "hour") + ':' + Text("Main", "minute") + ':' + Text("Main", "second");
}

QByteArray LanguageTable::HourUnit() const {
  // The first byte of the hour text, for example "h" from "hour".
  return Text("Main", "hour").left(1);
}

}  // namespace pannotar
