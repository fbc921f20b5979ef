#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include "model/message_record.h"

namespace pannotar {

class ConfigStore;

// The texts of one language file (*.lng, INI format, code page 1250). Entry sections give one text
// per key; list sections (DaysOfWeek, Lang, Priority, Period) give their key names in file order.
// A missing entry gives the fallback: Messages/msg20 (default "Text entry not found"), except
// SettingsDialog/ProgSet and SettingsDialog/disset, whose fallback is "entry not found".
class LanguageTable {
 public:
  // A table with no file behind it: every lookup gives the fallback, the day list is built in.
  LanguageTable();

  static LanguageTable FromBytes(const QByteArray& fileBytes, const QString& path = {});
  // False when the file cannot be read (the table is then the empty one).
  bool LoadFile(const QString& path);

  QByteArray Text(const QByteArray& section, const QByteArray& key) const;
  // Text() converted for widgets and terminals.
  QString Str(const QByteArray& section, const QByteArray& key) const;
  QList<QByteArray> List(const QByteArray& section) const;
  // The first seven DaysOfWeek items; missing days are empty names. Built-in names without a file.
  DayNames Days() const;
  QByteArray Fallback() const { return fallback_; }
  QString FilePath() const { return path_; }

 private:
  QString path_;
  QByteArray fallback_;
  QHash<QByteArray, QByteArray> entries_;           // "section\nkey" lower-cased -> text
  QHash<QByteArray, QList<QByteArray>> lists_;      // section lower-cased -> key names
  bool loaded_ = false;
};

// Global/Language: the stored path when that file exists, else default.lng in `executableDir`
// (defaults to the application's folder). The resolved path is written back to Global/Language.
QString ResolveLanguageFile(ConfigStore& config, const QString& executableDir = {});

}  // namespace pannotar
