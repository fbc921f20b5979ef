// A second program on the same ddata.ini, for the lock tests.
//   config_writer INI count SECTION ROUNDS   adds one to SECTION/Count, ROUNDS times, and writes
//                                            SECTION/Key<i> on each round
//   config_writer INI hold                   takes the lock, says "locked" and keeps it until
//   killed

#include <cstdio>

#include <QCoreApplication>
#include <QThread>

#include "config/config_store.h"

using namespace pannotar;

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) return 2;
  ConfigStore store(args[1]);
  store.SetLockTimeout(60000);
  try {
    if (args[2] == QLatin1String("hold") && args.size() == 3) {
      store.Locked([] {
        std::printf("locked\n");
        std::fflush(stdout);
        for (;;) QThread::sleep(1);
      });
    }
    if (args[2] == QLatin1String("count") && args.size() == 5) {
      const QByteArray section = args[3].toUtf8();
      const int rounds = args[4].toInt();
      for (int i = 1; i <= rounds; ++i) {
        store.Update([&](IniDocument& doc) {
          const int count = doc.Value(section, "Count").value_or("0").toInt();
          doc.SetValue(section, "Count", QByteArray::number(count + 1));
          doc.SetValue(section, "Key" + QByteArray::number(i), QByteArray::number(i));
        });
      }
      return 0;
    }
  } catch (const ConfigWriteError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 2;
}
