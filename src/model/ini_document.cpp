/*
 * Holds an INI text as a vector of Line records that point into two byte buffers: data_, the
 * parsed input, and added_, where NewLine appends every line written since. Parse splits the input
 * at LF, drops a CR before it, and classifies each line once. Serialize and Flatten join the lines
 * again with CR LF. Lookups fold names through a code page 1250 lower-case table and compare them
 * against the line text in place. FindSection caches the first header of each name in
 * sectionIndex_; SetValue patches that cache when it inserts lines, EraseSection and DeleteKey
 * drop it through Invalidate, and each SetValue ends with CompactIfGrown.
 */
#include "model/ini_document.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

namespace pannotar {

namespace {

// Lower-case mapping of every code page 1250 byte, built once: names typed by operators (display
// names are section names) use the Central European letters, and they must match regardless of
// case just like plain ASCII names do.
const std::array<char, 256>& FoldTable() {
  // The lambda runs once, on the first call. ASCII A-Z is mapped first, so plain ASCII names still
  // fold when the codec is unavailable and the table is returned early.
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; ++b) {
      t[b] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
    }
    QStringDecoder decode("windows-1250");
    QStringEncoder encode("windows-1250");
    if (!decode.isValid() || !encode.isValid()) return t;
    // Each high byte is decoded, lowered and encoded back. The mapping is kept only when the lower
    // case is a single character that encodes to a single byte and decodes to the same character;
    // otherwise the byte folds to itself.
    for (int b = 0x80; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const QString text = decode(QByteArrayView(&byte, 1));
      const QString lower = text.toLower();
      if (lower == text || lower.size() != 1) continue;
      const QByteArray back = encode(lower);
      // The encoder keeps its error flag until it is reset, so it is reset here before the next
      // byte is tried.
      if (encode.hasError()) {
        encode.resetState();
        continue;
      }
      if (back.size() == 1 && decode(back) == lower) t[b] = back[0];
    }
    return t;
  }();
  return table;
}

// The fold maps each byte to exactly one byte, so the length never changes; FoldedEquals relies on
// this when it compares sizes first.
QByteArray Fold(const QByteArray& name) {
  const auto& table = FoldTable();
  QByteArray folded = name;
  for (char& c : folded) c = table[static_cast<unsigned char>(c)];
  return folded;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Only space and tab count as blanks. An all-blank view trims to an empty view.
QByteArrayView TrimBlanks(QByteArrayView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.sliced(begin, end - begin);
}

QByteArray TrimBlanks(const QByteArray& text) {
  return TrimBlanks(QByteArrayView(text)).toByteArray();
}

// An empty view may have a null data pointer, which memchr must not receive.
qsizetype FirstIndexOf(QByteArrayView text, char c) {
  const void* hit = text.isEmpty() ? nullptr : std::memchr(text.data(), c, size_t(text.size()));
  return hit ? static_cast<const char*>(hit) - text.data() : -1;
}

qsizetype LastIndexOf(QByteArrayView text, char c) {
  for (qsizetype i = text.size() - 1; i >= 0; --i) {
    if (text[i] == c) return i;
  }
  return -1;
}

// Only the left side is folded here, because the right side must already come from Fold. For
// example, "Serial" matches the folded name "serial" byte for byte.
bool FoldedEquals(QByteArrayView name, const QByteArray& folded) {
  if (name.size() != folded.size()) return false;
  const auto& table = FoldTable();
  for (qsizetype i = 0; i < name.size(); ++i) {
    if (table[static_cast<unsigned char>(name[i])] != folded[i]) return false;
  }
  return true;
}

// Needs at least two bytes and the same quote at both ends, so a lone quote is not quoted. "'x'"
// counts as quoted, but a value that opens with one kind of quote and closes with the other does
// not.
bool IsQuoted(QByteArrayView value) {
  return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
         value.back() == value.front();
}

// A line is one line: line-break bytes inside a name or value would split it.
QByteArray OneLine(QByteArray text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

// A section or key name as it is written into its line, and so as it reads back.
QByteArray LineName(const QByteArray& name) {
  return TrimBlanks(OneLine(name));
}

// Wraps the value when a read would otherwise lose something. " a" is stored as "\" a\"", and
// ReadValue strips it back to " a"; "\"x\"" is stored as "\"\"x\"\"" and reads back as "\"x\"". An
// empty value stays empty.
QByteArray StoredValue(const QByteArray& value) {
  QByteArray v = OneLine(value);
  if (!v.isEmpty() && (IsBlank(v.front()) || IsBlank(v.back()) || IsQuoted(v))) {
    return '"' + v + '"';
  }
  return v;
}

// Line offsets and lengths are quint32, so Parse reads no further than this offset.
constexpr qsizetype MaxOffset = std::numeric_limits<quint32>::max();

}  // namespace

// The order of the tests matters. Blank and comment lines are checked first, then any line opening
// with '[', even one without ']'. A key needs an '=' with a non-blank name before it, so "=x" and
// "  =x" are Other.
IniDocument::LineKind IniDocument::Classify(QByteArrayView text) {
  const QByteArrayView trimmed = TrimBlanks(text);
  if (trimmed.isEmpty() || trimmed.front() == ';' || trimmed.front() == '#') return LineKind::Other;
  if (trimmed.front() == '[') return LineKind::Section;
  const qsizetype eq = FirstIndexOf(trimmed, '=');
  if (eq <= 0 || TrimBlanks(trimmed.first(eq)).isEmpty()) return LineKind::Other;
  return LineKind::Key;
}

QByteArrayView IniDocument::NameOf(QByteArrayView text, LineKind kind) {
  const QByteArrayView trimmed = TrimBlanks(text);
  if (kind == LineKind::Section) {
    // The last "]" closes the name, so that a name holding one (a display called "A]B") reads
    // back as it was written instead of each write adding another section.
    qsizetype close = LastIndexOf(trimmed, ']');
    // Without any ']' the name takes the rest of the line, so "[abc" names the section "abc".
    if (close < 0) close = trimmed.size();
    return TrimBlanks(trimmed.sliced(1, close - 1));
  }
  // Called only for Key lines, where Classify has already found an '=', so the index is never -1.
  if (kind == LineKind::Key) return TrimBlanks(trimmed.first(FirstIndexOf(trimmed, '=')));
  return {};
}

// The Line records an offset into added_ rather than a pointer, so it stays valid when later
// appends reallocate the buffer.
IniDocument::Line IniDocument::NewLine(const QByteArray& text) {
  Line line;
  line.start = static_cast<quint32>(added_.size());
  line.length = static_cast<quint32>(text.size());
  line.kind = Classify(text);
  line.added = true;
  added_ += text;
  return line;
}

bool IniDocument::NameIs(const Line& line, const QByteArray& foldedName) const {
  return FoldedEquals(NameOf(Text(line), line.kind), foldedName);
}

// The loop stops as soon as start reaches size. A final LF therefore adds no empty last line, and
// empty input gives no lines at all; "a\n" yields the single line "a".
IniDocument IniDocument::Parse(const QByteArray& bytes) {
  IniDocument doc;
  doc.data_ = bytes;
  const char* const base = bytes.constData();
  qsizetype start = 0;
  const qsizetype size = std::min<qsizetype>(bytes.size(), MaxOffset);
  // One line per LF plus one for a last line without a line end.
  doc.lines_.reserve(size_t(QByteArrayView(base, size).count('\n')) + 1);
  while (start < size) {
    const void* newline = std::memchr(base + start, '\n', size_t(size - start));
    qsizetype end = newline ? static_cast<const char*>(newline) - base : size;
    const qsizetype next = newline ? end + 1 : size;
    // Drops only the single CR right before the line end, including the end of a last line without
    // LF. A CR anywhere else stays in the text.
    if (end > start && base[end - 1] == '\r') --end;
    Line line;
    line.start = static_cast<quint32>(start);
    line.length = static_cast<quint32>(end - start);
    line.kind = Classify(QByteArrayView(base + start, end - start));
    doc.lines_.push_back(line);
    start = next;
  }
  return doc;
}

// Every line gets CR LF, the last one included, so a file without a final line end gains one. The
// reserve counts two extra bytes per line for this.
QByteArray IniDocument::Serialize() const {
  qsizetype total = 0;
  for (const Line& line : lines_) total += qsizetype(line.length) + 2;
  QByteArray out;
  out.reserve(total);
  for (const Line& line : lines_) {
    out += Text(line);
    out += "\r\n";
  }
  return out;
}

// Re-bases each line onto the serialized bytes. The offset advances by the line length plus the
// two CR LF bytes, so lines of length 3 and 5 start at 0 and 5.
QByteArray IniDocument::Flatten() {
  QByteArray out = Serialize();
  quint32 offset = 0;
  for (Line& line : lines_) {
    line.start = offset;
    line.added = false;
    offset += line.length + 2;
  }
  // After this every line points into out, so added_ can be emptied and the old parsed bytes are
  // no longer referenced.
  data_ = out;
  added_.clear();
  return out;
}

void IniDocument::CompactIfGrown() {
  // The threshold is the larger of the parsed size and 64 KiB, so a small file is not flattened
  // again on every write.
  if (added_.size() > std::max<qsizetype>(data_.size(), 65536)) Flatten();
}

// Rebuilt lazily on the first lookup after Invalidate. Only the first header of each folded name
// is stored, which is what makes a repeated section resolve to its first copy.
int IniDocument::FindSection(const QByteArray& foldedName) const {
  if (!indexValid_) {
    sectionIndex_.clear();
    for (int i = 0; i < static_cast<int>(lines_.size()); ++i) {
      if (lines_[i].kind != LineKind::Section) continue;
      const QByteArray name = Fold(NameOf(Text(lines_[i]), LineKind::Section).toByteArray());
      if (!sectionIndex_.contains(name)) sectionIndex_.insert(name, i);
    }
    indexValid_ = true;
  }
  return sectionIndex_.value(foldedName, -1);
}

// Returns one past the last line of the section: the next header, or lines_.size() for the last
// section.
int IniDocument::SectionEnd(int header) const {
  int i = header + 1;
  const int count = static_cast<int>(lines_.size());
  while (i < count && lines_[i].kind != LineKind::Section) ++i;
  return i;
}

// Stops at the next header and returns the first matching key line, so any later line of the same
// key is shadowed.
int IniDocument::FindKey(int header, const QByteArray& foldedKey) const {
  const int count = static_cast<int>(lines_.size());
  for (int i = header + 1; i < count && lines_[i].kind != LineKind::Section; ++i) {
    if (lines_[i].kind == LineKind::Key && NameIs(lines_[i], foldedKey)) return i;
  }
  return -1;
}

// The value starts after the first '=', so for the line "k = \"a=b\" " the value is a=b. Matching
// quotes are removed once, and only then is the value cut to MaxValueLength bytes.
QByteArray IniDocument::ReadValue(QByteArrayView line) {
  QByteArrayView value = TrimBlanks(line.sliced(FirstIndexOf(line, '=') + 1));
  if (IsQuoted(value)) value = value.sliced(1, value.size() - 2);
  if (value.size() > MaxValueLength) value.truncate(MaxValueLength);
  return value.toByteArray();
}

std::optional<QByteArray> IniDocument::Value(const QByteArray& section,
                                             const QByteArray& key) const {
  // Names are normalized as on write (line breaks to blanks, then trimmed) before folding, so "
  // Serial " finds [serial].
  const int header = FindSection(Fold(LineName(section)));
  if (header < 0) return std::nullopt;
  const int line = FindKey(header, Fold(LineName(key)));
  if (line < 0) return std::nullopt;
  return ReadValue(Text(lines_[line]));
}

// Normalizes names and value first, then takes one of three paths: append a new section with its
// key, rewrite an existing key line in place, or insert a new key line inside the section.
void IniDocument::SetValue(const QByteArray& section, const QByteArray& key,
                           const QByteArray& value) {
  const QByteArray sectionName = LineName(section);
  const QByteArray keyName = LineName(key);
  const QByteArray stored = StoredValue(value);
  const QByteArray foldedSection = Fold(sectionName);
  const int header = FindSection(foldedSection);
  if (header < 0) {
    // A blank line separates the new section unless the document is empty or already ends with a
    // blank line.
    if (!lines_.empty() && !TrimBlanks(Text(lines_.back())).isEmpty()) {
      lines_.push_back(NewLine(QByteArray()));
    }
    lines_.push_back(NewLine('[' + sectionName + ']'));
    // The name as the new header reads back, which a name holding "]" or blanks may change.
    const QByteArray readBack = Fold(NameOf(Text(lines_.back()), LineKind::Section).toByteArray());
    // The cache is patched only while it is valid, since an invalid one is rebuilt on the next
    // lookup anyway. An existing entry is not overwritten, which keeps the first header for that
    // name.
    if (indexValid_ && !sectionIndex_.contains(readBack)) {
      sectionIndex_.insert(readBack, static_cast<int>(lines_.size()) - 1);
    }
    // This line is appended at the end, so no cached header position moves.
    lines_.push_back(NewLine(keyName + '=' + stored));
    CompactIfGrown();
    return;
  }
  const int existing = FindKey(header, Fold(keyName));
  if (existing >= 0) {
    // The line is rebuilt as name=value with the old spelling of the name. Blanks around the old
    // name and around '=' are not kept. The old text stays in its buffer until compaction.
    const QByteArray oldName = NameOf(Text(lines_[existing]), LineKind::Key).toByteArray();
    lines_[existing] = NewLine(oldName + '=' + stored);
    CompactIfGrown();
    return;
  }
  // insertAt moves below each key line of the section. With the header at 4, keys at 5 and 7, and
  // a blank line at 8, the new key goes to 8 and the blank line moves down with the next section.
  int insertAt = header + 1;
  const int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i) {
    if (lines_[i].kind == LineKind::Key) insertAt = i + 1;
  }
  lines_.insert(lines_.begin() + insertAt, NewLine(keyName + '=' + stored));
  // Every section below the new line moves down by one.
  for (auto it = sectionIndex_.begin(); it != sectionIndex_.end(); ++it) {
    if (it.value() >= insertAt) ++it.value();
  }
  CompactIfGrown();
}

// A header with no key lines below it counts as absent.
bool IniDocument::HasSection(const QByteArray& section) const {
  const int header = FindSection(Fold(LineName(section)));
  if (header < 0) return false;
  const int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i) {
    if (lines_[i].kind == LineKind::Key) return true;
  }
  return false;
}

// Built from Values, so the keys share its order, its spelling and its removal of duplicates.
QList<QByteArray> IniDocument::Keys(const QByteArray& section) const {
  QList<QByteArray> keys;
  for (const KeyValue& kv : Values(section)) keys.append(kv.first);
  return keys;
}

// Lists keys in file order. A later line of a key already seen, compared case-folded, is skipped,
// so each key appears once with the value that Value returns.
QList<KeyValue> IniDocument::Values(const QByteArray& section) const {
  QList<KeyValue> values;
  const int header = FindSection(Fold(LineName(section)));
  if (header < 0) return values;
  const int end = SectionEnd(header);
  QSet<QByteArray> seen;
  for (int i = header + 1; i < end; ++i) {
    const Line& line = lines_[i];
    if (line.kind != LineKind::Key) continue;
    const QByteArray name = NameOf(Text(line), LineKind::Key).toByteArray();
    const QByteArray folded = Fold(name);
    if (seen.contains(folded)) continue;
    seen.insert(folded);
    values.append({name, ReadValue(Text(line))});
  }
  return values;
}

// Every header with this name is removed together with the lines under it, up to the next header
// of another name. Cached positions shift, so the cache is dropped.
void IniDocument::EraseSection(const QByteArray& section) {
  const QByteArray name = Fold(LineName(section));
  if (FindSection(name) < 0) return;
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  bool inside = false;
  for (const Line& line : lines_) {
    // inside is switched at each header, so comments and blank lines under an erased copy go with
    // it. Lines above the first header are never inside.
    if (line.kind == LineKind::Section) inside = NameIs(line, name);
    if (!inside) kept.push_back(line);
  }
  lines_ = std::move(kept);
  Invalidate();
}

// Only the first section of that name is searched, but every line of the key in it is removed.
void IniDocument::DeleteKey(const QByteArray& section, const QByteArray& key) {
  const int header = FindSection(Fold(LineName(section)));
  if (header < 0) return;
  const QByteArray name = Fold(LineName(key));
  // One pass and one move of the lines below, however many copies of the key there are.
  const auto first = lines_.begin() + header + 1;
  const auto last = lines_.begin() + SectionEnd(header);
  const auto kept = std::remove_if(first, last, [&](const Line& line) {
    return line.kind == LineKind::Key && NameIs(line, name);
  });
  // remove_if keeps the surviving lines in their order. Only when a line was actually removed do
  // the headers below move, and only then is the cache dropped.
  const bool removed = kept != last;
  lines_.erase(kept, last);
  if (removed) Invalidate();
}

}  // namespace pannotar
