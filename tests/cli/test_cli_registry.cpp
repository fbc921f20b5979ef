// pannotarctl's display, copy and settings-store commands: no display is contacted, and a refused
// command leaves ddata.ini exactly as it was.
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "config/config_store.h"
#include "config/display_registry.h"
#include "config/display_settings_store.h"
#include "support_cli.h"

using namespace pannotar;
using namespace pannotar::clitest;

namespace {

// Each entry gives name, serial, address and the raw body of the display's INI section. Hall holds
// only slot 3. Lobby has its own DIP and a message whose text contains "IP=", which the copy test
// relies on.
const QList<DisplaySpec> Registry = {
    {"Hall", "00000001", "10.0.0.5", "NofMessages=1\r\nMessage3=OLD\r\nLines3=AD\r\n"},
    {"Lobby", "00000002", "10.0.0.6",
     "DIP=192.168.1.6\r\nNofMessages=1\r\nMessage1=SET IP=10.0.0.1\r\nLines1=AD\r\n"
     "Time1=xxx08:15:00\r\n"},
};

// Opens a new ConfigStore on each call, so it reads what the separate CLI process left on disk. It
// returns the section as "key=value" lines in the store's order, so comparisons check order as
// well as content.
QList<QByteArray> SectionOf(const QString& iniPath, const QByteArray& section) {
  ConfigStore store(iniPath);
  QList<QByteArray> lines;
  for (const KeyValue& kv : store.SectionValues(section)) lines << kv.first + '=' + kv.second;
  return lines;
}

}  // namespace

class CliRegistryTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void editsTheRegistry();
  void copyKeepsTheTargetsAddresses();
  void storesAndShowsClockSettings();
  void refused_data();
  void refused();

 private:
  std::unique_ptr<ConfigFolder> folder_;
};

// Every test, and every row of refused, starts from the same two-display ddata.ini.
void CliRegistryTest::init() {
  folder_ = std::make_unique<ConfigFolder>();
  folder_->WriteRegistry(Registry, 8000);
}

void CliRegistryTest::editsTheRegistry() {
  // The lowercase serial and the leading zero in "010" check that the input is normalised before
  // it is stored.
  CliRun run =
      folder_->Run({"display", "add", "Gate", "--serial", "0012a3f1", "--ip", "010.0.0.7"});
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList{"Gate: added"});
  // The serial as the displays report it, the address as the link connects to it.
  QCOMPARE(SectionOf(folder_->IniPath(), "Gate"),
           (QList<QByteArray>{"serial=0012A3F1", "IP=10.0.0.7"}));

  run = folder_->Run({"display", "rename", "Hall", "Lobby"});
  QCOMPARE(run.ExitCode, 0);
  // Lobby is already taken, so the renamed display gets the free name Lobby_1 instead of the
  // refusal a new display would get.
  QCOMPARE(run.OutLines(), QStringList{"Hall: renamed to Lobby_1"});
  // QList::value returns an empty QByteArray past the end, so this also fails if Lobby_1 has fewer
  // than three lines, for example if the rename lost Hall's body.
  QCOMPARE(SectionOf(folder_->IniPath(), "Lobby_1").value(2), QByteArray("NofMessages=1"));

  // An empty --ip clears the address. The key stays in the section with an empty value, as the
  // next comparison shows.
  run = folder_->Run({"display", "set", "Gate", "--serial", "0012A3F9", "--ip", ""});
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList{"Gate: updated"});
  QCOMPARE(SectionOf(folder_->IniPath(), "Gate"), (QList<QByteArray>{"serial=0012A3F9", "IP="}));

  run = folder_->Run({"display", "remove", "Lobby"});
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList{"Lobby: removed"});
  run = folder_->Run({"displays"});
  // Name, serial and address are tab-separated. Gate's cleared address leaves a trailing tab, and
  // the removed Lobby is gone while Lobby_1 stays.
  QCOMPARE(run.OutLines(), (QStringList{"Lobby_1\t00000001\t10.0.0.5", "Gate\t0012A3F9\t"}));

  // Each change is a row of the history, newest first, in the words of its result line.
  run = folder_->Run({"history"});
  QCOMPARE(run.ExitCode, 0);
  QStringList rows;
  // Drops field 0 of each history row and keeps fields 1 to 4, so the comparison does not depend
  // on field 0.
  for (const QString& line : run.OutLines()) rows << line.section(QLatin1Char('\t'), 1, 4);
  QCOMPARE(rows, (QStringList{"cli\tregistry-change\t-\tLobby: removed",
                              "cli\tregistry-change\t-\tGate: updated",
                              "cli\tregistry-change\t-\tHall: renamed to Lobby_1",
                              "cli\tregistry-change\t-\tGate: added"}));
}

void CliRegistryTest::copyKeepsTheTargetsAddresses() {
  // What each display reported about itself stays its own: Lobby's MAC must not make Hall's
  // network page address Lobby's hardware.
  {
    ConfigStore store(folder_->IniPath());
    // Each tuple binds to section, mac and type, and all three are written as the display's own
    // reported details.
    for (const auto& [section, mac, type] : {std::tuple{"Hall", "00-50-C2-00-00-01", "LED-A"},
                                             {"Lobby", "00-50-C2-00-00-02", "LED-B"}}) {
      store.WriteText(section, "MAC", mac);
      store.WriteText(section, "Type", type);
      store.WriteText(section, "SW", QByteArray(type) + " 1.0");
      store.WriteText(section, "NETSW", QByteArray(type) + " 2.0");
    }
    // Only Lobby has Bright, so its presence in Hall afterwards shows the settings were copied.
    // The block ends here, destroying the store before the command runs.
    store.WriteText("Lobby", "Bright", "1");
  }
  const CliRun run = folder_->Run({"copy", "Lobby", "Hall"});
  QCOMPARE(run.ExitCode, 0);
  // In the expected list, Hall keeps its own Serial, IP, MAC, Type, SW and NETSW, while everything
  // else comes from Lobby.
  QCOMPARE(run.OutLines(), QStringList{"Hall: copied from Lobby"});
  // The message whose text holds "IP=" arrives whole, with its Lines and Time; Hall has no DIP of
  // its own and gets none.
  QCOMPARE(SectionOf(folder_->IniPath(), "Hall"),
           (QList<QByteArray>{"NofMessages=1", "Message1=SET IP=10.0.0.1", "Lines1=AD",
                              "Time1=xxx08:15:00", "Bright=1", "Serial=00000001", "IP=10.0.0.5",
                              "MAC=00-50-C2-00-00-01", "Type=LED-A", "SW=LED-A 1.0",
                              "NETSW=LED-A 2.0"}));
}

void CliRegistryTest::storesAndShowsClockSettings() {
  // The options are given in loose forms: -5:30, +14, 30.3.26, a date without a year, weekday 1
  // and 4:00. The show below checks how each one is stored.
  CliRun run = folder_->Run({"settings", "set",
                             "Hall",     "--brightness",
                             "1",        "--summer-offset",
                             "-5:30",    "--winter-offset",
                             "+14",      "--dst-start",
                             "30.3.26",  "--dst-end",
                             "27.10",    "--dst-end-weekday",
                             "1",        "--dst-end-time",
                             "4:00",     "--language",
                             "1",        "--time-format",
                             "1"});
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList{"Hall: settings stored"});

  run = folder_->Run({"settings", "show", "Hall", "--json"});
  QCOMPARE(run.ExitCode, 0);
  const QJsonObject json = QJsonDocument::fromJson(run.Out.toUtf8()).object();
  // The one-digit month is padded to two digits. A date given without a year gets "xx" in its
  // place.
  QCOMPARE(json.value("Date1").toString(), QStringLiteral("30.03.26"));
  QCOMPARE(json.value("Date2").toString(), QStringLiteral("27.10.xx"));
  // The weekday is given as 1-7 on the command line but stored from 0, so 1 is stored as 0.
  QCOMPARE(json.value("DOW2").toInt(), 0);  // Monday
  QCOMPARE(json.value("SWTime2").toString(), QStringLiteral("04:00:00"));
  // -5:30 is split in two: the hours carry the sign and the minutes stay positive, which is why
  // "-0:30" is refused below.
  QCOMPARE(json.value("SummerOffsetHours").toInt(), -5);
  QCOMPARE(json.value("SummerOffsetMinutes").toInt(), 30);
  QCOMPARE(json.value("WinterOffsetHours").toInt(), 14);
  QCOMPARE(json.value("Bright").toInt(), 1);
  QCOMPARE(json.value("Lang").toInt(), 1);
  QCOMPARE(json.value("Format").toInt(), 1);
  // 13 keys in all, so the test also catches stray or missing keys that are not checked one by
  // one.
  QCOMPARE(json.size(), 13);

  run = folder_->Run({"settings", "show", "Lobby"});
  // Lobby was never given clock settings, yet show still prints all 13 lines, starting with
  // Date1=25.03.xx.
  QCOMPARE(run.OutLines().first(), QStringLiteral("Date1=25.03.xx"));
  QCOMPARE(run.OutLines().size(), 13);
  run = folder_->Run({"net", "show", "Lobby"});
  QVERIFY(run.OutLines().contains("DIP=192.168.1.6"));
  // Lobby's section holds DIP but no Stratum, and net show still lists Stratum=15.
  QVERIFY(run.OutLines().contains("Stratum=15"));
}

void CliRegistryTest::refused_data() {
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("reason");
  // "hall" collides with Hall, so existing names are matched without regard to case.
  QTest::newRow("add taken name") << QStringList{"display", "add", "hall", "--serial", "00000009"}
                                  << "already a display";
  QTest::newRow("add bad serial") << QStringList{"display", "add", "Gate", "--serial", "12G4"}
                                  << "hexadecimal";
  QTest::newRow("add serial taken")
      << QStringList{"display", "add", "Gate", "--serial", "00000002"} << "already has the serial";
  QTest::newRow("add bad address")
      << QStringList{"display", "add", "Gate", "--serial", "00000009", "--ip", "10.0.0"}
      << "not a dotted IPv4 address";
  QTest::newRow("rename unknown") << QStringList{"display", "rename", "Gate", "Dock"}
                                  << "unknown display";
  QTest::newRow("rename to a bracket")
      << QStringList{"display", "rename", "Hall", "A]B"} << "\"]\"";
  QTest::newRow("remove unknown") << QStringList{"display", "remove", "Gate"} << "unknown display";
  QTest::newRow("set nothing") << QStringList{"display", "set", "Hall"} << "--serial or --ip";
  QTest::newRow("set bad address")
      << QStringList{"display", "set", "Hall", "--serial", "00000009", "--ip", "300.0.0.1"}
      << "not a dotted IPv4 address";
  QTest::newRow("copy onto itself") << QStringList{"copy", "Hall", "Hall"} << "same display";
  QTest::newRow("copy unknown") << QStringList{"copy", "Hall", "Gate"} << "unknown display";
  QTest::newRow("offset out of range")
      << QStringList{"settings", "set", "Hall", "--summer-offset", "15:00"} << "-14 to 14";
  QTest::newRow("offset -0:30") << QStringList{"settings", "set", "Hall", "--winter-offset",
                                               "-0:30"}
                                << "the hours carry the sign";
  QTest::newRow("brightness 4") << QStringList{"settings", "set", "Hall", "--brightness", "4"}
                                << "--brightness must be 1-3";
  QTest::newRow("day 32") << QStringList{"settings", "set", "Hall", "--dst-start", "32.03"}
                          << "the day 32";
  QTest::newRow("31 April") << QStringList{"settings", "set", "Hall", "--dst-start", "31.04"}
                            << "the day 31 is not in month 4";
  // 2025 is not a leap year, so 29.02 with that year is refused, while the same day without a year
  // is not tested here.
  QTest::newRow("29 February 2025")
      << QStringList{"settings", "set", "Hall", "--dst-end", "29.02.25"} << "not in month 2";
  QTest::newRow("day 0") << QStringList{"settings", "set", "Hall", "--dst-start", "00.03"}
                         << "the day 0";
  QTest::newRow("month 0") << QStringList{"settings", "set", "Hall", "--dst-end", "27.00"}
                           << "the month 0";
  QTest::newRow("weekday 8") << QStringList{"settings", "set", "Hall", "--dst-end-weekday", "8"}
                             << "must be 1-7";
  QTest::newRow("time 24:00") << QStringList{"settings", "set", "Hall", "--dst-start-time",
                                             "24:00:00"}
                              << "not a time of day";
  QTest::newRow("no option") << QStringList{"settings", "set", "Hall"} << "needs an option";
  QTest::newRow("net option on settings")
      << QStringList{"settings", "set", "Hall", "--stratum", "3"} << "does not apply";
  QTest::newRow("settings of unknown")
      << QStringList{"settings", "send", "Gate"} << "unknown display";
  QTest::newRow("search window too short")
      << QStringList{"net", "search", "--window", "400"} << "--window must be 500-60000";
  // Global options go before the command word.
  QTest::newRow("bad broadcast") << QStringList{"--broadcast", "127.0.0", "net", "search"}
                                 << "not a dotted IPv4 address";
  // A single port is refused: --udp-ports needs both a local and a remote port.
  QTest::newRow("bad ports") << QStringList{"--udp-ports", "54325", "net", "refresh", "Hall"}
                             << "LOCAL:REMOTE";
  QTest::newRow("net set bad mask")
      << QStringList{"net", "set", "Hall", "--mask", "255.255.255"} << "not a dotted IPv4 address";
  QTest::newRow("four NTP servers")
      << QStringList{"net", "set", "Hall", "--ntp", "1.1.1.1,2.2.2.2,3.3.3.3,4.4.4.4"}
      << "at most 3";
  QTest::newRow("stratum 0") << QStringList{"net", "set", "Hall", "--stratum", "0"}
                             << "--stratum must be 1-15";
}

void CliRegistryTest::refused() {
  QFETCH(QStringList, arguments);
  QFETCH(QString, reason);
  // The file is snapshotted byte for byte, so any write at all, even one that leaves the values
  // the same, fails the final comparison.
  const QByteArray before = folder_->ReadIni();
  const CliRun run = folder_->Run(arguments);
  // Finished must hold before the exit code means anything: a process that did not end on its own
  // has no exit code to check.
  QVERIFY(run.Finished);
  QCOMPARE(run.ExitCode, 2);
  // A refused command prints nothing on stdout; its reason goes to stderr only.
  QCOMPARE(run.Out, QString());
  QVERIFY2(run.Err.contains(reason), qPrintable(run.Err));
  QCOMPARE(folder_->ReadIni(), before);
}

QTEST_GUILESS_MAIN(CliRegistryTest)
#include "test_cli_registry.moc"
