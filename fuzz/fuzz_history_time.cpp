// A moment typed after --since (and, later, sent to the API): any text.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "history/history_entry.h"

using namespace pannotar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const auto parsed = ParseHistoryTime(text);
  if (!parsed) return 0;
  FUZZ_CHECK(parsed->isValid());
  // The stored form reads back as the same moment, and sorts as text in the same order.
  const QString stored = HistoryTimeText(*parsed);
  FUZZ_CHECK(stored.size() == 24);
  const auto again = ParseHistoryTime(stored);
  FUZZ_CHECK(again && *again == *parsed);
  return 0;
}
