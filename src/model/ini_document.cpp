#include "model/ini_document.h"

#include <array>

#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

namespace pannotar {

namespace {

// Lower-case mapping of every code page 1250 byte, built once: names typed by operators (display
// names are section names) use the Central European letters, and they must match regardless of
// case just like plain ASCII names do.
const std::array<char, 256>& FoldTable() {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; ++b) {
      t[b] = static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
    }
    QStringDecoder decode("windows-1250");
    QStringEncoder encode("windows-1250");
    if (!decode.isValid() || !encode.isValid()) return t;
    for (int b = 0x80; b < 256; ++b) {
      const char byte = static_cast<char>(b);
      const QString text = decode(QByteArrayView(&byte, 1));
      const QString lower = text.toLower();
      if (lower == text || lower.size() != 1) continue;
      const QByteArray back = encode(lower);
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

QByteArray Fold(const QByteArray& name) {
  const auto& table = FoldTable();
  QByteArray folded = name;
  for (char& c : folded) c = table[static_cast<unsigned char>(c)];
  return folded;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

QByteArray TrimBlanks(const QByteArray& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.mid(begin, end - begin);
}

bool IsQuoted(const QByteArray& value) {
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

QByteArray StoredValue(const QByteArray& value) {
  QByteArray v = OneLine(value);
  if (!v.isEmpty() && (IsBlank(v.front()) || IsBlank(v.back()) || IsQuoted(v))) {
    return '"' + v + '"';
  }
  return v;
}

}  // namespace

IniDocument::Line IniDocument::Classify(QByteArray text) {
  Line line;
  const QByteArray trimmed = TrimBlanks(text);
  line.text = std::move(text);
  if (trimmed.isEmpty() || trimmed.front() == ';' || trimmed.front() == '#') return line;
  if (trimmed.front() == '[') {
    // The last "]" closes the name, so that a name holding one (a display called "A]B") reads
    // back as it was written instead of each write adding another section.
    qsizetype close = trimmed.lastIndexOf(']');
    if (close < 0) close = trimmed.size();
    line.kind = LineKind::Section;
    line.name = Fold(TrimBlanks(trimmed.mid(1, close - 1)));
    return line;
  }
  const qsizetype eq = trimmed.indexOf('=');
  if (eq <= 0) return line;
  const QByteArray key = TrimBlanks(trimmed.left(eq));
  if (key.isEmpty()) return line;
  line.kind = LineKind::Key;
  line.name = Fold(key);
  return line;
}

IniDocument IniDocument::Parse(const QByteArray& bytes) {
  IniDocument doc;
  qsizetype start = 0;
  const qsizetype size = bytes.size();
  doc.lines_.reserve(bytes.count('\n') + 1);
  while (start < size) {
    qsizetype end = bytes.indexOf('\n', start);
    const qsizetype next = end < 0 ? size : end + 1;
    if (end < 0) end = size;
    qsizetype contentEnd = end;
    if (contentEnd > start && bytes[contentEnd - 1] == '\r') --contentEnd;
    doc.lines_.push_back(Classify(bytes.mid(start, contentEnd - start)));
    start = next;
  }
  return doc;
}

QByteArray IniDocument::Serialize() const {
  qsizetype total = 0;
  for (const Line& line : lines_) total += line.text.size() + 2;
  QByteArray out;
  out.reserve(total);
  for (const Line& line : lines_) {
    out += line.text;
    out += "\r\n";
  }
  return out;
}

int IniDocument::FindSection(const QByteArray& foldedName) const {
  if (!indexValid_) {
    sectionIndex_.clear();
    for (int i = 0; i < static_cast<int>(lines_.size()); ++i) {
      if (lines_[i].kind == LineKind::Section && !sectionIndex_.contains(lines_[i].name)) {
        sectionIndex_.insert(lines_[i].name, i);
      }
    }
    indexValid_ = true;
  }
  return sectionIndex_.value(foldedName, -1);
}

int IniDocument::SectionEnd(int header) const {
  int i = header + 1;
  const int count = static_cast<int>(lines_.size());
  while (i < count && lines_[i].kind != LineKind::Section) ++i;
  return i;
}

int IniDocument::FindKey(int header, const QByteArray& foldedKey) const {
  const int count = static_cast<int>(lines_.size());
  for (int i = header + 1; i < count && lines_[i].kind != LineKind::Section; ++i) {
    if (lines_[i].kind == LineKind::Key && lines_[i].name == foldedKey) return i;
  }
  return -1;
}

QByteArray IniDocument::ReadValue(const QByteArray& line) {
  QByteArray value = TrimBlanks(line.mid(line.indexOf('=') + 1));
  if (IsQuoted(value)) value = value.mid(1, value.size() - 2);
  if (value.size() > MaxValueLength) value.truncate(MaxValueLength);
  return value;
}

std::optional<QByteArray> IniDocument::Value(const QByteArray& section,
                                             const QByteArray& key) const {
  const int header = FindSection(Fold(LineName(section)));
  if (header < 0) return std::nullopt;
  const int line = FindKey(header, Fold(LineName(key)));
  if (line < 0) return std::nullopt;
  return ReadValue(lines_[line].text);
}

void IniDocument::SetValue(const QByteArray& section, const QByteArray& key,
                           const QByteArray& value) {
  const QByteArray sectionName = LineName(section);
  const QByteArray keyName = LineName(key);
  const QByteArray stored = StoredValue(value);
  const int header = FindSection(Fold(sectionName));
  if (header < 0) {
    if (!lines_.empty() && !TrimBlanks(lines_.back().text).isEmpty()) {
      lines_.push_back(Classify(QByteArray()));
    }
    lines_.push_back(Classify('[' + sectionName + ']'));
    lines_.push_back(Classify(keyName + '=' + stored));
    Invalidate();
    return;
  }
  const int existing = FindKey(header, Fold(keyName));
  if (existing >= 0) {
    Line& line = lines_[existing];
    const QByteArray oldName = TrimBlanks(line.text.left(line.text.indexOf('=')));
    line = Classify(oldName + '=' + stored);
    return;
  }
  int insertAt = header + 1;
  const int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i) {
    if (lines_[i].kind == LineKind::Key) insertAt = i + 1;
  }
  lines_.insert(lines_.begin() + insertAt, Classify(keyName + '=' + stored));
  Invalidate();
}

bool IniDocument::HasSection(const QByteArray& section) const {
  const int header = FindSection(Fold(LineName(section)));
  if (header < 0) return false;
  const int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i) {
    if (lines_[i].kind == LineKind::Key) return true;
  }
  return false;
}

QList<QByteArray> IniDocument::Keys(const QByteArray& section) const {
  QList<QByteArray> keys;
  for (const KeyValue& kv : Values(section)) keys.append(kv.first);
  return keys;
}

QList<KeyValue> IniDocument::Values(const QByteArray& section) const {
  QList<KeyValue> values;
  const int header = FindSection(Fold(LineName(section)));
  if (header < 0) return values;
  const int end = SectionEnd(header);
  QSet<QByteArray> seen;
  for (int i = header + 1; i < end; ++i) {
    const Line& line = lines_[i];
    if (line.kind != LineKind::Key || seen.contains(line.name)) continue;
    seen.insert(line.name);
    values.append({TrimBlanks(line.text.left(line.text.indexOf('='))), ReadValue(line.text)});
  }
  return values;
}

void IniDocument::EraseSection(const QByteArray& section) {
  const QByteArray name = Fold(LineName(section));
  if (FindSection(name) < 0) return;
  std::vector<Line> kept;
  kept.reserve(lines_.size());
  bool inside = false;
  for (Line& line : lines_) {
    if (line.kind == LineKind::Section) inside = line.name == name;
    if (!inside) kept.push_back(std::move(line));
  }
  lines_ = std::move(kept);
  Invalidate();
}

void IniDocument::DeleteKey(const QByteArray& section, const QByteArray& key) {
  const int header = FindSection(Fold(LineName(section)));
  if (header < 0) return;
  const QByteArray name = Fold(LineName(key));
  const int end = SectionEnd(header);
  bool removed = false;
  for (int i = end - 1; i > header; --i) {
    if (lines_[i].kind == LineKind::Key && lines_[i].name == name) {
      lines_.erase(lines_.begin() + i);
      removed = true;
    }
  }
  if (removed) Invalidate();
}

}  // namespace pannotar
