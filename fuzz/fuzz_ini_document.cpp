// ddata.ini as any editor or crash may have left it: parsed, changed by a few writes, key
// deletions and section erasures, serialized and parsed again.
// Input: one byte n, then the file, then n bytes that drive the changes. At the end, a copy is
// flattened onto its written bytes and changed once more.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "model/ini_document.h"
#include "fuzz_check.h"

using namespace pannotar;

namespace {

// Names the program really uses, and a few shapes it must cope with: blanks inside a name and a
// code page 1250 letter. The writes use them in every letter case.
const char* const kSections[] = {"Global", "Email", "Displays", "\x8Akola 1", "D"};
const char* const kKeys[] = {"Serial", "IP", "Msg1", "Line Times", "\x8Aum"};

class OpReader {
 public:
  OpReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool AtEnd() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  QByteArray Bytes(size_t count) {
    const size_t n = std::min(count, size_ - std::min(pos_, size_));
    QByteArray out(reinterpret_cast<const char*>(data_ + pos_), qsizetype(n));
    pos_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// One of the names in a letter case chosen by `mask`; only ASCII letters change case, as the
// model below compares names by their index.
QByteArray Spelled(const char* name, uint8_t mask) {
  QByteArray spelled(name);
  for (qsizetype i = 0; i < spelled.size(); ++i) {
    const char c = spelled[i];
    if (!(mask & (1u << (i % 8)))) continue;
    if (c >= 'a' && c <= 'z')
      spelled[i] = char(c - 'a' + 'A');
    else if (c >= 'A' && c <= 'Z')
      spelled[i] = char(c - 'A' + 'a');
  }
  // Blanks around a name are not part of it.
  if (mask & 0x80) spelled = ' ' + spelled + '\t';
  return spelled;
}

// What a value reads back as: a line cannot hold a line break, and reads are cut.
QByteArray ReadBackAs(QByteArray value) {
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return value.left(IniDocument::MaxValueLength);
}

using Model = std::map<std::pair<int, int>, std::optional<QByteArray>>;

void CheckAgainst(const IniDocument& doc, const Model& model) {
  for (const auto& [names, expected] : model) {
    const QByteArray section = kSections[names.first];
    const auto value = doc.Value(section, kKeys[names.second]);
    FUZZ_CHECK(value == expected);
    if (expected) FUZZ_CHECK(doc.HasSection(section));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t opCount = std::min<size_t>(data[0], size - 1);
  const size_t fileSize = size - 1 - opCount;
  const QByteArray file(reinterpret_cast<const char*>(data + 1), qsizetype(fileSize));

  IniDocument doc = IniDocument::Parse(file);
  // Lines this class does not understand are kept byte for byte, and it writes CR LF: the
  // written form of a file it wrote itself is the same file.
  const QByteArray firstWrite = doc.Serialize();
  FUZZ_CHECK(IniDocument::Parse(firstWrite).Serialize() == firstWrite);

  Model model;
  OpReader ops(data + 1 + fileSize, opCount);
  while (!ops.AtEnd()) {
    const uint8_t op = ops.Byte();
    const int s = op % 5;
    const int k = (op / 5) % 5;
    const uint8_t mask = ops.Byte();
    const QByteArray section = Spelled(kSections[s], mask);
    const QByteArray key = Spelled(kKeys[k], uint8_t(mask >> 3));
    switch (op / 25 % 4) {
      case 0:
      case 1: {
        const uint8_t length = ops.Byte();
        QByteArray value = ops.Bytes(length % 32);
        // A value longer than a read returns.
        if (length == 255) value = value.repeated(IniDocument::MaxValueLength / 4);
        doc.SetValue(section, key, value);
        model[{s, k}] = ReadBackAs(value);
        break;
      }
      case 2:
        doc.DeleteKey(section, key);
        model[{s, k}] = std::nullopt;
        break;
      case 3:
        doc.EraseSection(section);
        for (int other = 0; other < 5; ++other) model[{s, other}] = std::nullopt;
        FUZZ_CHECK(!doc.HasSection(section));
        break;
    }
  }
  CheckAgainst(doc, model);

  const QByteArray written = doc.Serialize();
  const IniDocument reread = IniDocument::Parse(written);
  CheckAgainst(reread, model);
  FUZZ_CHECK(reread.Serialize() == written);
  for (const char* section : kSections) {
    FUZZ_CHECK(reread.Values(section) == doc.Values(section));
  }

  // A copy moved onto its written bytes reads the same, and changing it leaves the original be.
  IniDocument flat = doc;
  FUZZ_CHECK(flat.Flatten() == written);
  CheckAgainst(flat, model);
  flat.SetValue(kSections[0], kKeys[0], "changed");
  FUZZ_CHECK(flat.Value(kSections[0], kKeys[0]) == QByteArray("changed"));
  FUZZ_CHECK(doc.Serialize() == written);
  return 0;
}
