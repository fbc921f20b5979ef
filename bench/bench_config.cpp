// Figures for ddata.ini access on a large file: 200 displays with all 31 slots stored. Lists the
// 31 Message<n> keys of one display the way the main window's slot list does, with the cache warm,
// after another program changed the file, and right after our own write; then times single writes.

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "config/config_location.h"
#include "config/config_store.h"

using namespace pannotar;

namespace {

constexpr int Displays = 200;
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

qint64 ListSlots(const ConfigStore& store, const QByteArray& section) {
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

}  // namespace

int main() {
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
  std::vector<qint64> first{ListSlots(store, section)};
  Report("31 Message<n> reads, first access (parse)", first);

  std::vector<qint64> warm;
  for (int i = 0; i < 200; ++i) warm.push_back(ListSlots(store, section));
  Report("31 Message<n> reads, cache warm", warm);

  // Another program rewrites the file: the first of the 31 reads parses it again.
  std::vector<qint64> changed;
  for (int i = 0; i < 20; ++i) {
    ConfigStore other(path);
    other.WriteInteger("Global", "Left", i);
    AgeFile(path);
    changed.push_back(ListSlots(store, section));
  }
  Report("31 Message<n> reads, after another writer", changed);

  // Right after a write the time stamp alone is not trusted; the bytes are compared instead.
  std::vector<qint64> afterOwn;
  for (int i = 0; i < 20; ++i) {
    store.WriteInteger("Global", "Top", i);
    afterOwn.push_back(ListSlots(store, section));
  }
  Report("31 Message<n> reads, right after own write", afterOwn);

  std::vector<qint64> writes;
  for (int i = 0; i < 20; ++i) {
    QElapsedTimer timer;
    timer.start();
    store.WriteText(section, "Message7", i % 2 ? "\xfeONE\xffTWO" : "THREE");
    writes.push_back(timer.nsecsElapsed());
  }
  Report("single key write (atomic, with fsync)", writes);
  return 0;
}
