#pragma once

#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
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
//
// How the less common shapes of a file are read:
// - Names match without regard to case in code page 1250, so "Serial" names "serial" and a
//   display called "ŠKOLA" is the section "škola".
// - A line whose first non-blank byte is ';' or '#' is a comment. A line "[name]" opens a section
//   (blanks around the name are dropped; the name ends at the last "]" of the line, or takes the
//   rest of the line when there is none). Any other line with "=" and a non-empty name before it
//   is a key; the value starts after the first "=", so values may contain "=". Blanks inside key
//   names are part of the name.
// - Key lines above the first section belong to no section and cannot be read or written.
// - When a section appears twice, the first one is the section: reads, writes and key deletion
//   use it, later copies are kept untouched. Within a section the first line of a key wins;
//   DeleteKey removes every line of the key so that no older copy shows through. EraseSection
//   removes every copy of the section, so it is gone for good.
// - A new key goes after the last key line of its section, so blank or comment lines that
//   separate it from the next section stay where they are. A new section goes to the end of the
//   file, after one blank line when the file does not already end with one.
// - Writing a key keeps the spelling of its name already in the file.
// - Values whose blanks or quotes would be lost on read (leading or trailing blanks, or a value
//   that starts and ends with the same quote) are written inside double quotes, which the reader
//   removes, so every value reads back as written. CR and LF cannot live inside a line: in names
//   and values they are written as blanks, so a write never adds lines to the file.
// - A document holds up to 4 GiB of text: Parse reads the lines that begin within the first 4 GiB
//   of its input (the program refuses a ddata.ini far below that size).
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

  // The longest value a read returns; longer ones are cut.
  static constexpr int MaxValueLength = 2047;

  // Serializes the document and from then on holds its lines in the returned bytes, so that a
  // caller keeping both (the file as written and the document of it) keeps the text once.
  QByteArray Flatten();

 private:
  enum class LineKind : quint8 { Other, Section, Key };
  // A line is a place in one of the two text buffers: the bytes it was parsed from, shared with
  // whoever handed them in, or the text of lines written since. Nothing per line lives on the
  // heap, so a parsed file costs little more than its own size; names are compared in place.
  struct Line {
    quint32 start = 0;  // offset of the text, without its line end
    quint32 length = 0;
    LineKind kind = LineKind::Other;
    bool added = false;  // in added_ rather than data_
  };

  QByteArrayView Text(const Line& line) const {
    const QByteArray& buffer = line.added ? added_ : data_;
    return QByteArrayView(buffer.constData() + line.start, line.length);
  }
  // The section or key name of a line as written (not folded), blanks around it dropped.
  static QByteArrayView NameOf(QByteArrayView text, LineKind kind);
  static LineKind Classify(QByteArrayView text);
  Line NewLine(const QByteArray& text);
  bool NameIs(const Line& line, const QByteArray& foldedName) const;
  // Index of the header line of the first section of that name, or -1.
  int FindSection(const QByteArray& foldedName) const;
  int SectionEnd(int header) const;
  int FindKey(int header, const QByteArray& foldedKey) const;
  static QByteArray ReadValue(QByteArrayView line);
  void Invalidate() { indexValid_ = false; }
  // Moves every line into one fresh buffer once the text written since parsing outgrows the
  // parsed text, so that a long-lived document changed again and again stays near its size.
  void CompactIfGrown();

  QByteArray data_;
  QByteArray added_;
  std::vector<Line> lines_;
  mutable QHash<QByteArray, int> sectionIndex_;  // folded name -> first header line
  mutable bool indexValid_ = false;
};

}  // namespace pannotar
