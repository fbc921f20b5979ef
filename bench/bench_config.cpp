// Figures for ddata.ini access on a large file: 200 and 2000 displays with all 31 slots stored.
// Lists the 31 Message<n> keys of one display the way the main window's slot list does, with the
// cache warm, after another program changed the file, and right after our own write; times single
// writes; then the store work of the window's start-up, of the slot list and of the one-second
// timer right after a write (when the time stamp alone is not trusted), with the bytes read from
// files and the CPU time each costs, and `pannotarctl displays` when it is found beside the bench.

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "config/config_location.h"
#include "config/config_store.h"
#include "config/display_registry.h"
#include "config/message_store.h"
#include "config/program_settings.h"

using namespace pannotar;

namespace {

int Displays = 200;
constexpr int Slots = 31;

QByteArray DisplayName(int d) {
  return "Display " + QByteArray::number(d);
}

QByteArray LargeFile() {
  QByteArray out;
  out += "[Global]\r\nNofDisplays=" + QByteArray::number(Displays) + "\r\n\r\n[Displays]\r\n";
  for (int d = 1; d <= Displays; ++d) {
    out += "Display" + QByteArray::number(d) + '=' + DisplayName(d) + "\r\n";
  }
  for (int d = 1; d <= Displays; ++d) {
    out += "\r\n[" + DisplayName(d) + "]\r\nserial=0000" + QByteArray::number(1000 + d, 16) +
           "\r\nIP=\r\nNofMessages=0\r\n";
    for (int n = 1; n <= Slots; ++n) {
      const QByteArray s = QByteArray::number(n);
      out += "Sliding" + s + "=0\r\nTime" + s + "=xxx14:30:00\r\nPeriod" + s + "=0::00:30\r\nBeep" +
             s + "=0\r\nImmidiate" + s + "=0\r\nPriority" + s + "=1\r\nRepeat" + s + "=1\r\nLines" +
             s + "=?N?N?N\r\nSoft" + s + "=0\r\nMessage" + s + "=\xfeSLOT " + s +
             "\xffOF DISPLAY " + QByteArray::number(d) + "\xffTHIRD LINE\r\n";
    }
  }
  return out;
}

// A file at rest: its time stamp is old enough that the store trusts the identity check alone.
void AgeFile(const QString& path) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - 3600;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

qint64 ListMessageKeys(const ConfigStore& store, const QByteArray& section) {
  QElapsedTimer timer;
  timer.start();
  qint64 bytes = 0;
  for (int n = 1; n <= Slots; ++n) {
    bytes += store.ReadText(section, "Message" + QByteArray::number(n)).size();
  }
  const qint64 elapsed = timer.nsecsElapsed();
  if (bytes == 0) std::fprintf(stderr, "no messages read\n");
  return elapsed;
}

void Report(const char* what, std::vector<qint64> ns) {
  std::sort(ns.begin(), ns.end());
  const double mean = std::accumulate(ns.begin(), ns.end(), 0.0) / double(ns.size());
  std::printf("%-52s n=%4zu  median %9.3f ms  mean %9.3f ms  max %9.3f ms\n", what, ns.size(),
              ns[ns.size() / 2] / 1e6, mean / 1e6, ns.back() / 1e6);
}

qint64 BytesReadByProcess() {
  QFile io(QStringLiteral("/proc/self/io"));
  if (!io.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : io.readAll().split('\n')) {
    if (line.startsWith("rchar:")) return line.mid(6).trimmed().toLongLong();
  }
  return -1;
}

qint64 CpuNs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

qint64 ResidentKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  }
  return -1;
}

// One figure of store work: wall and CPU time and how many times the file's size was read.
template <typename Work>
void Measure(const char* what, qint64 fileSize, int repeats, Work work) {
  std::vector<qint64> wall;
  qint64 cpu = 0;
  qint64 bytes = 0;
  for (int i = 0; i < repeats; ++i) {
    const qint64 read0 = BytesReadByProcess();
    const qint64 cpu0 = CpuNs();
    QElapsedTimer timer;
    timer.start();
    work(i);
    wall.push_back(timer.nsecsElapsed());
    cpu += CpuNs() - cpu0;
    bytes += BytesReadByProcess() - read0;
  }
  std::sort(wall.begin(), wall.end());
  std::printf("%-52s n=%4d  median %9.3f ms  cpu/op %9.3f ms  file reads/op %5.2f\n", what,
              repeats, wall[wall.size() / 2] / 1e6, cpu / 1e6 / repeats,
              double(bytes) / double(fileSize) / repeats);
}

int RunFor(int displays);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  for (const int displays : {200, 2000}) {
    if (RunFor(displays) != 0) return 1;
  }
  return 0;
}

namespace {

int RunFor(int displays) {
  Displays = displays;
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const QString path = dir.filePath(ConfigFileName);
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(LargeFile()) < 0) return 1;
  }
  AgeFile(path);
  std::printf("ddata.ini: %d displays x %d slots, %lld bytes\n", Displays, Slots,
              static_cast<long long>(QFileInfo(path).size()));

  ConfigStore store(path);
  const QByteArray section = DisplayName(Displays / 2);
  std::vector<qint64> first{ListMessageKeys(store, section)};
  Report("31 Message<n> reads, first access (parse)", first);

  std::vector<qint64> warm;
  for (int i = 0; i < 200; ++i) warm.push_back(ListMessageKeys(store, section));
  Report("31 Message<n> reads, cache warm", warm);

  // Another program rewrites the file: the first of the 31 reads parses it again.
  std::vector<qint64> changed;
  for (int i = 0; i < 20; ++i) {
    ConfigStore other(path);
    other.WriteInteger("Global", "Left", i);
    AgeFile(path);
    changed.push_back(ListMessageKeys(store, section));
  }
  Report("31 Message<n> reads, after another writer", changed);

  // Right after a write the time stamp alone is not trusted; the bytes are compared instead.
  std::vector<qint64> afterOwn;
  for (int i = 0; i < 20; ++i) {
    store.WriteInteger("Global", "Top", i);
    afterOwn.push_back(ListMessageKeys(store, section));
  }
  Report("31 single reads, no batch, right after own write", afterOwn);

  std::vector<qint64> afterOwnBatch;
  for (int i = 0; i < 20; ++i) {
    store.WriteInteger("Global", "Top", 100 + i);
    const ConfigStore::ReadBatch batch(store);
    afterOwnBatch.push_back(ListMessageKeys(store, section));
  }
  Report("31 reads in one batch, right after own write", afterOwnBatch);

  std::vector<qint64> writes;
  for (int i = 0; i < 20; ++i) {
    QElapsedTimer timer;
    timer.start();
    store.WriteText(section, "Message7", i % 2 ? "\xfeONE\xffTWO" : "THREE");
    writes.push_back(timer.nsecsElapsed());
  }
  Report("single key write (atomic, with fsync)", writes);

  const qint64 fileSize = QFileInfo(path).size();
  // Every figure below starts right after a write, when the store distrusts the time stamp.
  Measure("window start-up store work, after a write", fileSize, 10, [&](int i) {
    store.WriteInteger("Global", "Top", 1000 + i);
    ConfigStore fresh(path);
    const ConfigStore::ReadBatch batch(fresh);
    [[maybe_unused]] const WindowPlace place = LoadWindowPlace(fresh);
    [[maybe_unused]] const CommunicationSettings link = LoadCommunicationSettings(fresh);
    const DisplayRegistry registry = DisplayRegistry::Load(fresh);
    [[maybe_unused]] const QByteArray selected = LoadSelectedDisplays(fresh);
    const QByteArray first = registry.Entries().value(0).Name;
    [[maybe_unused]] const auto labels = ListSlots(fresh, first, "no message");
    [[maybe_unused]] const SlotLoad slot = LoadSlot(fresh, first, 1, QTime(12, 0), 0);
  });
  Measure("listing 31 slots and loading one, after a write", fileSize, 20, [&](int i) {
    store.WriteInteger("Global", "Top", 2000 + i);
    [[maybe_unused]] const auto labels = ListSlots(store, section, "no message");
    [[maybe_unused]] const SlotLoad slot = LoadSlot(store, section, 5, QTime(12, 0), 0);
  });
  Measure("one-second timer's store work, after a write", fileSize, 20, [&](int i) {
    store.WriteInteger("Global", "Top", 3000 + i);
    [[maybe_unused]] const auto moved = AdvanceStoredTimes(store, section, QTime(9, 0, 0));
  });

  AgeFile(path);
  Measure("one-second timer's store work, file at rest", fileSize, 50, [&](int) {
    [[maybe_unused]] const auto moved = AdvanceStoredTimes(store, section, QTime(9, 0, 0));
  });
  std::printf("resident memory with the file loaded: %lld KiB (file %lld KiB)\n",
              static_cast<long long>(ResidentKiB()), static_cast<long long>(fileSize / 1024));

  const QString ctl = QCoreApplication::applicationDirPath() + QStringLiteral("/pannotarctl");
  if (QFileInfo::exists(ctl)) {
    QElapsedTimer timer;
    timer.start();
    QProcess process;
    process.start(ctl, {QStringLiteral("--config-dir"), dir.path(), QStringLiteral("displays")});
    process.waitForFinished(60000);
    std::printf("%-52s %9.3f ms (exit %d)\n", "pannotarctl displays", timer.nsecsElapsed() / 1e6,
                process.exitCode());
  } else {
    std::printf("pannotarctl displays: not built beside the bench\n");
  }
  std::printf("\n");
  return 0;
}

}  // namespace
