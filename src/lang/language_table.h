#pragma once

#include <optional>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "model/message_record.h"

namespace pannotar {

// The texts of one language file (*.lng, INI format, code page 1250). Entry sections give one text
// per key; list sections (DaysOfWeek, Lang, Priority, Period) give their key names in file order.
// A missing entry gives the fallback: Messages/msg20 (default "Text entry not found"), except
// SettingsDialog/ProgSet and SettingsDialog/disset, whose fallback is "entry not found".
//
// Names match without regard to case, so SettingsDialog/progset (tree node 0) is the same entry as
// ProgSet and shares its fallback; a caller that wants the general fallback for it takes
// Find(...).value_or(Fallback()).
//
// A table is a value: reloading a language is LoadFile on a fresh table (one file read and one
// parse, a few kilobytes), after which the old table can simply be dropped.
class LanguageTable {
 public:
  static constexpr char DefaultFallback[] = "Text entry not found";
  static constexpr char TitleFallback[] = "entry not found";
  // A list section is read as one piece of key names of at most this many bytes, counting each
  // name with one terminating byte plus one closing byte for the list. A name that does not fit
  // whole is left out together with every name after it: a cut name would be a list item that
  // the file never had.
  static constexpr int ListBytesLimit = 16384;
  // Files larger than this are not language files; LoadFile refuses them rather than reading an
  // arbitrary file someone picked in the file dialog into memory.
  static constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;

  // A table with no file behind it: every lookup gives the fallback, the day list is built in.
  LanguageTable();

  static LanguageTable FromBytes(const QByteArray& fileBytes, const QString& path = {});
  // False when the file cannot be read (the table is then the empty one).
  bool LoadFile(const QString& path);
  // True when the texts came from a file (or from FromBytes).
  bool IsLoaded() const { return loaded_; }

  QByteArray Text(const QByteArray& section, const QByteArray& key) const;
  // Text() converted for widgets and terminals.
  QString Str(const QByteArray& section, const QByteArray& key) const;
  // The file's own text for an entry, without any fallback.
  std::optional<QByteArray> Find(const QByteArray& section, const QByteArray& key) const;
  QList<QByteArray> List(const QByteArray& section) const;
  // The first seven DaysOfWeek items; missing days are empty names. Built-in names without a file.
  DayNames Days() const;
  QByteArray Fallback() const { return fallback_; }
  QString FilePath() const { return path_; }

  // Main/mode1 and Main/mode2, in that order: the names of the first and second line mode.
  QList<QByteArray> LineModeNames() const;
  // The caption of the time-of-day field: Main/hour ":" Main/minute ":" Main/second.
  QByteArray TimeCaption() const;
  // The short hour unit of the offset fields: the first character of Main/hour.
  QByteArray HourUnit() const;

 private:
  QString path_;
  QByteArray fallback_;
  QHash<QByteArray, QByteArray> entries_;       // "section\nkey" lower-cased -> text
  QHash<QByteArray, QList<QByteArray>> lists_;  // section lower-cased -> key names
  bool loaded_ = false;
};

}  // namespace pannotar
