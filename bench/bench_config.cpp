// Figures for ddata.ini access on a large file: 200 and 2000 displays with all 31 slots stored
// (about 1 and 11 MB). Prints the memory of the parsed document against the file's size; single
// key reads with the cache warm, after another program changed the file and right after our own
// write; single writes; then the work the program does with the file: the main window's start-up
// to the window shown (offscreen), listing a display's slots, the one-second timer's tick, and
// `pannotarctl displays` run as its own process. Each figure gives wall and CPU time and how many
// times the file's size was read from files. "At rest": the file was last changed a while ago;
// "after a write": another program has just written it (the store then confirms by the bytes).
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <malloc.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include "config/config_location.h"
#include "config/config_store.h"
#include "config/display_registry.h"
#include "config/message_store.h"
#include "config/program_settings.h"
#include "model/ini_document.h"
#include "ui/tform1.h"

using namespace pannotar;

namespace {

int Displays = 200;
constexpr int Slots = 31;

QByteArray DisplayName(int d) {
  return "Display " + QByteArray::number(d);
}

QByteArray LargeFile() {
  QByteArray out;
  // The timer works on the first checked display's slots.
  out += "[Global]\r\nNofDisplays=" + QByteArray::number(Displays) + "\r\nSelectedDisplays=[" +
         DisplayName(Displays / 2) + "]\r\n\r\n[Displays]\r\n";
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

// A file at rest: changed long enough ago that the store trusts the identity check alone (the
// status change time, which follows the clock, must be a moment old too).
void AgeFile(const QString& path) {
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - 3600;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
  QThread::msleep(250);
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

// One figure of work: wall and CPU time and how many times the file's size was read. `setup`
// runs before each repetition and is not counted.
template <typename Setup, typename Work>
void Measure(const char* what, qint64 fileSize, int repeats, Setup setup, Work work) {
  std::vector<qint64> wall;
  qint64 cpu = 0;
  qint64 bytes = 0;
  for (int i = 0; i < repeats; ++i) {
    setup(i);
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
  std::printf("%-52s n=%4d  median %9.3f ms  cpu/op %9.3f ms  file reads/op %5.2f\n", what, repeats,
              wall[wall.size() / 2] / 1e6, cpu / 1e6 / repeats,
              double(bytes) / double(fileSize) / repeats);
}

// Another program writes the file (a key of its own), as the settings dialog of a second window or
// pannotarctl would.
void OtherProgramWrites(const QString& path, int i) {
  ConfigStore(path).WriteInteger("Global", "Left", i);
}

// A file whose last change is old enough that the store trusts its identity alone.
void LetSettle() {
  QThread::msleep(250);
}

int RunFor(int displays);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The display counts to measure: the arguments, or 200 and 2000.
  QList<int> counts;
  for (const QString& arg : app.arguments().mid(1)) counts.append(qMax(1, arg.toInt()));
  if (counts.isEmpty()) counts = {200, 2000};
  for (const int displays : counts) {
    if (RunFor(displays) != 0) return 1;
  }
  return 0;
}

namespace {

int RunFor(int displays) {
  Displays = displays;
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  // Where pannotarctl finds it with XDG_CONFIG_HOME pointing at the folder.
  if (!QDir(dir.path()).mkpath(QStringLiteral("pannotar"))) return 1;
  const QString path = dir.filePath(QStringLiteral("pannotar/") + QLatin1String(ConfigFileName));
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
  const QString binDir = QCoreApplication::applicationDirPath();
  const auto openWindow = [&] {
    auto form = std::make_unique<TForm1>(path, binDir);
    form->SetMessageBoxHandler([](IconKind, const QString&) {});
    form->show();
    form->FormActivate();
    return form;
  };
  std::unique_ptr<TForm1> form;
  Measure(
      "GUI start-up to the window shown, at rest", fileSize, 5,
      [&](int) {
        form.reset();
        LetSettle();
      },
      [&](int) { form = openWindow(); });
  Measure(
      "GUI start-up to the window shown, after a write", fileSize, 5,
      [&](int i) {
        form.reset();
        OtherProgramWrites(path, i);
      },
      [&](int) { form = openWindow(); });
  Measure(
      "listing 31 slots and loading one, at rest", fileSize, 20, [&](int) { LetSettle(); },
      [&](int) {
        // As the window lists a display's slots: one batch.
        const ConfigStore::ReadBatch batch(store);
        [[maybe_unused]] const auto labels = ListSlots(store, section, "no message");
        [[maybe_unused]] const SlotLoad slot = LoadSlot(store, section, 5, QTime(12, 0), 0);
      });
  Measure(
      "listing 31 slots and loading one, after a write", fileSize, 20,
      [&](int i) { OtherProgramWrites(path, 100 + i); },
      [&](int) {
        // As the window lists a display's slots: one batch.
        const ConfigStore::ReadBatch batch(store);
        [[maybe_unused]] const auto labels = ListSlots(store, section, "no message");
        [[maybe_unused]] const SlotLoad slot = LoadSlot(store, section, 5, QTime(12, 0), 0);
      });
  LetSettle();
  Measure(
      "GUI one-second timer tick, at rest", fileSize, 50, [&](int) {},
      [&](int) { form->Timer2Timer(); });
  Measure(
      "GUI one-second timer tick, after a write", fileSize, 20,
      [&](int i) { OtherProgramWrites(path, 200 + i); }, [&](int) { form->Timer2Timer(); });
  form.reset();

  // The parsed document alone: the heap it takes beyond the file's bytes, which it shares.
  {
    QByteArray bytes;
    {
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) return 1;
      bytes = file.readAll();
    }
    const size_t before = mallinfo2().uordblks;
    const IniDocument doc = IniDocument::Parse(bytes);
    const size_t after = mallinfo2().uordblks;
    const double extra = double(after - before);
    std::printf("parsed document: %.0f KiB beyond the file's %lld KiB: %.2f x the file's size\n",
                extra / 1024, static_cast<long long>(bytes.size() / 1024),
                (extra + double(bytes.size())) / double(bytes.size()));
  }
  std::printf("resident memory with the file loaded: %lld KiB (file %lld KiB)\n",
              static_cast<long long>(ResidentKiB()), static_cast<long long>(fileSize / 1024));

  const QString ctl = binDir + QStringLiteral("/pannotarctl");
  if (QFileInfo::exists(ctl)) {
    // Found the way an installed program finds it: in the user's configuration folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
    // The peak memory comes from time(1) where it is installed: a child's own figure from
    // getrusage() would include this bench's memory, which the child shares until its exec.
    const QString timeTool = QStringLiteral("/usr/bin/time");
    const bool withTime = QFileInfo::exists(timeTool);
    const QString peakFile = dir.filePath(QStringLiteral("peak"));
    std::vector<qint64> wall;
    qint64 childCpuUs = 0;
    qint64 peakKiB = -1;
    int exitCode = 0;
    constexpr int Runs = 3;
    for (int i = 0; i < Runs; ++i) {
      rusage before{};
      ::getrusage(RUSAGE_CHILDREN, &before);
      QElapsedTimer timer;
      timer.start();
      QProcess process;
      process.setProcessEnvironment(env);
      if (withTime) {
        process.start(timeTool, {QStringLiteral("-f"), QStringLiteral("%M"), QStringLiteral("-o"),
                                 peakFile, ctl, QStringLiteral("displays")});
      } else {
        process.start(ctl, {QStringLiteral("displays")});
      }
      process.waitForFinished(60000);
      wall.push_back(timer.nsecsElapsed());
      exitCode = process.exitCode();
      rusage after{};
      ::getrusage(RUSAGE_CHILDREN, &after);
      const auto us = [](const timeval& t) { return qint64(t.tv_sec) * 1'000'000 + t.tv_usec; };
      childCpuUs +=
          us(after.ru_utime) + us(after.ru_stime) - us(before.ru_utime) - us(before.ru_stime);
      if (withTime) {
        QFile peak(peakFile);
        if (peak.open(QIODevice::ReadOnly))
          peakKiB = qMax(peakKiB, peak.readAll().trimmed().toLongLong());
      }
    }
    std::sort(wall.begin(), wall.end());
    std::printf("%-52s n=%4d  median %9.3f ms  cpu/op %9.3f ms  peak memory %lld KiB (exit %d)\n",
                "pannotarctl displays", Runs, wall[Runs / 2] / 1e6, childCpuUs / 1e3 / Runs,
                static_cast<long long>(peakKiB), exitCode);
  } else {
    std::printf("pannotarctl displays: not built beside the bench\n");
  }
  std::printf("\n");
  return 0;
}

}  // namespace
