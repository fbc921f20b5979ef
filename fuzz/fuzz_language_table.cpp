// A language file someone picked in the file dialog: any bytes, read into a table and looked up
// the way the windows do.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "lang/language_keys.h"
#include "lang/language_table.h"

using namespace pannotar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const LanguageTable table = LanguageTable::FromBytes(bytes);
  FUZZ_CHECK(table.IsLoaded());
  // A missing text must always show as something.
  FUZZ_CHECK(!table.Fallback().isEmpty());
  FUZZ_CHECK(!table.Text("Messages", "msg20").isEmpty());
  FUZZ_CHECK(!table.Text("Messages", "no such key").isEmpty());

  for (const LanguageEntry& entry : LanguageEntries()) {
    const QByteArray text = table.Text(entry.Section, entry.Key);
    const auto own = table.Find(entry.Section, entry.Key);
    if (!own) FUZZ_CHECK(!text.isEmpty());
  }
  // Converting for widgets opens a code page converter each time: a few conversions are enough.
  table.Str("Messages", "msg20");
  table.Str("Main", "hour");
  table.Str("Dialogs", "notresponding");
  for (const QByteArray& section : LanguageListSections()) {
    qsizetype used = 1;
    for (const QByteArray& name : table.List(section)) used += name.size() + 1;
    FUZZ_CHECK(used <= LanguageTable::ListBytesLimit);
  }
  FUZZ_CHECK(table.Days().size() == 7);
  FUZZ_CHECK(table.LineModeNames().size() == 2);
  FUZZ_CHECK(table.HourUnit().size() <= 1);
  table.TimeCaption();

  // Lookups by names taken from the file itself: any section and key a line of it spells.
  for (const QByteArray& line : bytes.split('\n').mid(0, 64)) {
    const qsizetype eq = line.indexOf('=');
    const QByteArray key = eq < 0 ? line : line.left(eq);
    table.Find("Main", key);
    table.Text(key, key);
    table.List(key);
  }
  return 0;
}
