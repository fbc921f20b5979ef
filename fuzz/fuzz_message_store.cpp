// The values of ddata.ini that are parsed rather than merely read: a display's stored messages
// (Time<n>, Period<n>, Lines<n>, numbers), the saved display selection and integers in either
// notation. The file may have been edited by hand. Input: the file.

#include <cstddef>
#include <cstdint>

#include <QFile>
#include <QTemporaryDir>

#include "config/config_store.h"
#include "config/message_store.h"
#include "config/selector_text.h"
#include "fuzz_check.h"

using namespace pannotar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  QTemporaryDir dir;
  FUZZ_CHECK(dir.isValid());
  const QString path = dir.filePath("ddata.ini");
  {
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
  }
  const ConfigStore store(path);

  // The displays the main window would list: the saved selection names them.
  const QByteArray selection = store.ReadText("Global", "SelectedDisplays");
  QList<QByteArray> sections = {"Lobby"};
  for (int k = 0; k < 4; ++k) {
    const QByteArray name = SelectedDisplayName(selection, k);
    if (name.isEmpty()) break;
    SelectorTextChecks(selection, name);
    // Each load reads the whole file again: slots of one selected display are enough.
    if (k == 0) sections.append(name);
  }
  store.ReadInteger("Global", "Repeat", 2);
  store.ReadBool("Global", "RequestOnStartup", false);

  for (const QByteArray& section : sections) {
    FUZZ_CHECK(ListSlots(store, section, "-").size() == MessageSlotCount);
    for (int n = 0; n <= MessageSlotCount; ++n) {
      const SlotLoad load = LoadSlot(store, section, n, QTime(23, 59, 30), 1);
      if (!load.Ok()) continue;
      const MessageRecord& m = load.Record;
      FUZZ_CHECK(m.NextTime.isValid() && m.PeriodTime.isValid());
      FUZZ_CHECK(m.Priority >= 0 && m.Priority <= 2);
      FUZZ_CHECK(m.Repetition >= 1 && m.Repetition <= 9);
      FUZZ_CHECK(m.PeriodDays >= 0 && m.PeriodDays <= 7);
      FUZZ_CHECK(m.Beep >= 0 && m.Beep <= 2);
      FUZZ_CHECK(m.LineTimes.size() == m.LineModes.size());
      for (int t : m.LineTimes) FUZZ_CHECK(t >= 1 && t <= 59);
    }
  }
  return 0;
}
