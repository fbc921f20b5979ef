#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QPair>

namespace pannotar {

using KeyValue = QPair<QByteArray, QByteArray>;

// An INI file held as its lines, with the profile-file rules: section and key names match without
// regard to case; blanks around a value are dropped and matching quotes removed on read; values
// are cut to 2047 characters on read; replacing a key keeps its place; a new key goes to the end of
// its section and a new section to the end of the file. Lines this class does not understand
// (comments, lines without "=", blank lines) are kept byte for byte. Bytes are 8-bit; nothing is
// decoded. Reads CR LF and LF files; writes CR LF line ends.
class IniDocument {
 public:
  static IniDocument Parse(const QByteArray& bytes);
  QByteArray Serialize() const;

  std::optional<QByteArray> Value(const QByteArray& section, const QByteArray& key) const;
  void SetValue(const QByteArray& section, const QByteArray& key, const QByteArray& value);
  // True when the section holds at least one key.
  bool HasSection(const QByteArray& section) const;
  QList<QByteArray> Keys(const QByteArray& section) const;
  QList<KeyValue> Values(const QByteArray& section) const;
  void EraseSection(const QByteArray& section);
  void DeleteKey(const QByteArray& section, const QByteArray& key);

 private:
  QList<QByteArray> lines_;  // without line ends
};

}  // namespace pannotar
