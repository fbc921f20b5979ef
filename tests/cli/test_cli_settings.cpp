// pannotarctl's settings and net commands against simulated displays: clock settings over loopback
// TCP and over a pty, network settings and the search over UDP on 127.0.0.1 (never the program's
// default broadcast address).
#include <csignal>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include "config/config_store.h"
#include "config/display_registry.h"
#include "config/display_settings_store.h"
#include "sim/display_simulator.h"
#include "sim/sim_udp_endpoint.h"
#include "support_cli.h"

using namespace pannotar;
using namespace pannotar::clitest;

namespace {

// Serial of the main simulated display, also written into each registry row for Hall, so the
// registry and the simulator agree on it.
constexpr char Serial[] = "0012A3F1";

// Settings in the form the simulator holds them: the built frame without its first two bytes,
// keeping the next 28. value() assumes the frame builds, so only valid settings may be passed in.
QByteArray SimSettings(const DisplaySettings& s) {
  return BuildSettingsFrame(s).value().mid(2, 28);
}

}  // namespace

// Each test gets a fresh config folder and a simulator for Serial from init. The simulator is
// dropped in cleanup, while the folder lives until the next init replaces it.
class CliSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void sendAndRefreshClockSettings_data();
  void sendAndRefreshClockSettings();
  void refreshWithWrongCheckByte();
  void searchRegistersDisplays();
  void netSetAndRefresh();
  void netSetRefusedOrInvalid();
  void stopSignalCancelsTheSearch_data();
  void stopSignalCancelsTheSearch();

 private:
  // pannotarctl with the UDP exchange aimed at the simulated displays on loopback.
  CliRun RunNet(const QStringList& arguments, quint16 displayPort) const;

  // Temporary configuration folder whose registry and ini file the program reads and writes. Every
  // command in these tests is launched through its Run.
  std::unique_ptr<ConfigFolder> folder_;
  // Simulator for Serial. Each test opens only the transport it needs: TCP, pty or UDP.
  std::unique_ptr<DisplaySimulator> sim_;
};

void CliSettingsTest::init() {
  folder_ = std::make_unique<ConfigFolder>();
  sim_ = std::make_unique<DisplaySimulator>(Serial);
}

// Drops the simulator after each test so that the next init starts from a new one.
void CliSettingsTest::cleanup() {
  sim_.reset();
}

// Puts the loopback broadcast address and the port pair ending in displayPort before the command's
// own arguments. For example, displayPort 40001 gives --udp-ports 0:40001.
CliRun CliSettingsTest::RunNet(const QStringList& arguments, quint16 displayPort) const {
  return folder_->Run(QStringList{"--broadcast", "127.0.0.1", "--udp-ports",
                                  QStringLiteral("0:%1").arg(displayPort)} +
                      arguments);
}

// Runs the clock-settings exchange once over loopback TCP and once over the simulator's pty.
void CliSettingsTest::sendAndRefreshClockSettings_data() {
  QTest::addColumn<bool>("serial");
  QTest::newRow("tcp") << false;
  QTest::newRow("serial") << true;
}

void CliSettingsTest::sendAndRefreshClockSettings() {
  QFETCH(bool, serial);
  QStringList device;
  // A serial row carries no IP; the pty path goes on every command line through --serial-device.
  if (serial) {
    QVERIFY(sim_->OpenPty());
    folder_->WriteRegistry({{"Hall", Serial, ""}}, 8000);
    device = QStringList{"--serial-device", sim_->SerialPath()};
  } else {
    // Port 0 lets the system pick a free port, and the registry then gets the port actually bound.
    QVERIFY(sim_->ListenTcp(QHostAddress::LocalHost, 0));
    folder_->WriteRegistry({{"Hall", Serial, "127.0.0.1"}}, sim_->TcpPort());
  }

  // Stores brightness 1 and a summer offset of -5:00 for Hall. The send below must carry these as
  // Brightness 1 and SummerOffsetHours -5.
  CliRun run = folder_->Run(device + QStringList{"settings", "set", "Hall", "--brightness", "1",
                                                 "--summer-offset", "-5:00"});
  QCOMPARE(run.ExitCode, 0);
  run = folder_->Run(device + QStringList{"settings", "send", "Hall"});
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList{"Hall: sent"});
  DisplaySettings sent;
  sent.Brightness = 1;
  sent.SummerOffsetHours = -5;
  // Polls for up to 2000 ms until the simulator's settings equal those built from brightness 1 and
  // offset -5.
  QVERIFY(QTest::qWaitFor([&] { return sim_->Settings() == SimSettings(sent); }, 2000));

  // The display's own settings read back; the stored time format stays.
  DisplaySettings display;
  // Non-default changeover rule, language and time format on the display, so the refresh can be
  // seen replacing the stored values.
  display.WinterToSummer = {29, 3, true, 0, 7, 1, 0, 0};
  display.Language = 1;
  display.TimeFormat = 1;
  QVERIFY(sim_->SetSettings(SimSettings(display)));
  run = folder_->Run(device + QStringList{"settings", "refresh", "Hall"});
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList{"Hall: received"});
  DisplaySettings expected = display;
  // The store had time format 0; the display's 1 must not reach it.
  expected.TimeFormat = 0;
  QCOMPARE(LoadDisplaySettings(ConfigStore(folder_->IniPath()), "Hall").Settings, expected);
}

// A reply with a corrupt check byte gives exit 1, the outcome line and a warning on standard
// error. The ini file stays byte for byte as it was.
void CliSettingsTest::refreshWithWrongCheckByte() {
  QVERIFY(sim_->ListenTcp(QHostAddress::LocalHost, 0));
  Behaviour b;
  b.WrongCheckByte = true;
  sim_->SetBehaviour(b);
  // The fourth field adds raw ini lines to Hall's section. Bright=2 is there so that any overwrite
  // would show up in the comparison.
  folder_->WriteRegistry({{"Hall", Serial, "127.0.0.1", "Bright=2\r\n"}}, sim_->TcpPort());
  const QByteArray before = folder_->ReadIni();
  const CliRun run = folder_->Run({"settings", "refresh", "Hall"});
  QCOMPARE(run.ExitCode, 1);
  QCOMPARE(run.OutLines(), QStringList{"Hall: no valid answer"});
  QVERIFY(run.Err.contains("warning: No valid display settings were received."));
  QCOMPARE(folder_->ReadIni(), before);
}

void CliSettingsTest::searchRegistersDisplays() {
  SimUdpEndpoint endpoint;
  QVERIFY(endpoint.Bind(QHostAddress::LocalHost, 0));
  DisplaySimulator other("0012A3F2");
  NetworkIdentity id = other.Network();
  // Changing the last MAC byte and the IP makes the second display distinct in the output:
  // 00-50-C2-00-00-02 and 192.168.200.11.
  id.Mac[5] = 0x02;
  id.Ip = {192, 168, 200, 11};
  other.SetNetwork(id);
  endpoint.AddDisplay(sim_.get());
  endpoint.AddDisplay(&other);
  folder_->WriteRegistry({{"Hall", Serial, "10.0.0.5"}}, 8000);

  CliRun run = RunNet({"net", "search"}, endpoint.Port());
  QCOMPARE(run.ExitCode, 0);
  QStringList lines = run.OutLines();
  QCOMPARE(lines.size(), 3);
  lines.sort();  // the two answers come in either order
  // The columns are serial, IP, MAC, type, known or new, and the registry name. The new display
  // takes its serial as its name.
  QCOMPARE(lines[0],
           QStringLiteral("0012A3F1\t127.0.0.1\t00-50-C2-00-00-01\tSIMULATED\tknown\tHall"));
  QCOMPARE(lines[1],
           QStringLiteral("0012A3F2\t192.168.200.11\t00-50-C2-00-00-02\tSIMULATED\tnew\t0012A3F2"));
  // The summary counts the replies and the displays registered by this search.
  QCOMPARE(lines[2], QStringLiteral("2 replies, 1 new"));
  const ConfigStore store(folder_->IniPath());
  QCOMPARE(DisplayRegistry::Load(store).At(0).Ip, QByteArray("127.0.0.1"));

  // Both displays are registered by now, so new is 0. --window 600 asks for a 600 ms listening
  // window.
  run = RunNet({"net", "search", "--json", "--window", "600"}, endpoint.Port());
  QCOMPARE(run.ExitCode, 0);
  const QJsonObject json = QJsonDocument::fromJson(run.Out.toUtf8()).object();
  QCOMPARE(json.value("replies").toInt(), 2);
  QCOMPARE(json.value("new").toInt(), 0);
  QCOMPARE(json.value("displays").toArray().size(), 2);
}

void CliSettingsTest::netSetAndRefresh() {
  QVERIFY(sim_->ListenUdp(QHostAddress::LocalHost, 0));
  folder_->WriteRegistry(
      {{"Hall", Serial, "10.0.0.5", "MAC=00-50-C2-00-00-01\r\nNTP1=10.0.0.1\r\n"}}, 8000);
  // New IP, mask, gateway and stratum, sent over UDP to the simulator's port.
  CliRun run = RunNet({"net", "set", "Hall", "--ip", "192.168.1.20", "--mask", "255.255.255.0",
                       "--gateway", "192.168.1.1", "--stratum", "4"},
                      sim_->UdpPort());
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList{"Hall: accepted"});
  QCOMPARE(sim_->Network().Ip, (std::array<quint8, 4>{192, 168, 1, 20}));
  QCOMPARE(sim_->Network().Ntp1, (std::array<quint8, 4>{10, 0, 0, 1}));  // kept as stored
  QCOMPARE(sim_->Network().Stratum, 4);
  const ConfigStore store(folder_->IniPath());
  // Once the display accepts, the network section and the registry row both take 192.168.1.20.
  QCOMPARE(LoadNetworkSettings(store, "Hall").Ip, QByteArray("192.168.1.20"));
  QCOMPARE(DisplayRegistry::Load(store).At(0).Ip, QByteArray("192.168.1.20"));

  run = RunNet({"net", "refresh", "Hall"}, sim_->UdpPort());
  QCOMPARE(run.ExitCode, 0);
  QCOMPARE(run.OutLines(), QStringList{"Hall: refreshed"});
  // The type is stored as the display reported it, with its padding: SIMULATED plus three spaces,
  // 12 characters in all.
  QCOMPARE(LoadNetworkSettings(ConfigStore(folder_->IniPath()), "Hall").Type,
           QByteArray("SIMULATED   "));

  // Both exchanges reached the display: one history row each, newest first.
  const CliRun history = folder_->Run({"history"});
  QCOMPARE(history.ExitCode, 0);
  QStringList rows;
  // Keeps tab fields 1 to 4 of each row and drops the leading field, so the comparison does not
  // depend on it.
  for (const QString& line : history.OutLines()) rows << line.section(QLatin1Char('\t'), 1, 4);
  QCOMPARE(rows, (QStringList{"cli\tnetwork-refresh\t-\tHall: refreshed",
                              "cli\tnetwork-send\t-\tHall: accepted"}));
}

void CliSettingsTest::netSetRefusedOrInvalid() {
  QVERIFY(sim_->ListenUdp(QHostAddress::LocalHost, 0));
  Behaviour b;
  // The simulator refuses network settings, and the program reports that as a display that did not
  // answer.
  b.RefuseNetworkSettings = true;
  sim_->SetBehaviour(b);
  folder_->WriteRegistry({{"Hall", Serial, "10.0.0.5", "MAC=00-50-C2-00-00-01\r\n"}}, 8000);
  const QByteArray before = folder_->ReadIni();

  // Refused: the time-out message follows, nothing is stored.
  CliRun run = RunNet({"net", "set", "Hall", "--ip", "192.168.1.20", "--mask", "255.255.255.0",
                       "--gateway", "192.168.1.1", "--ntp", "10.0.0.1"},
                      sim_->UdpPort());
  QCOMPARE(run.ExitCode, 1);
  QCOMPARE(run.OutLines(), QStringList{"Hall: not responding"});
  QVERIFY(run.Err.contains("warning: The display did not answer in time."));
  QCOMPARE(folder_->ReadIni(), before);

  // No NTP server: refused before anything is sent.
  sim_->ClearFrames();
  run = RunNet({"net", "set", "Hall", "--ip", "192.168.1.20", "--mask", "255.255.255.0",
                "--gateway", "192.168.1.1"},
               sim_->UdpPort());
  // Exit 2 here means the request was invalid, as opposed to 1 for a display that failed.
  QCOMPARE(run.ExitCode, 2);
  QVERIFY(run.Err.contains("error: NTP1, NTP2 and NTP3 are all 0.0.0.0."));
  QVERIFY(sim_->Frames().isEmpty());
  QCOMPARE(folder_->ReadIni(), before);
}

// SIGINT or SIGTERM during a search far longer than the test: the search ends at once, the tool
// says so and exits with its cancelled status instead of dying.
void CliSettingsTest::stopSignalCancelsTheSearch_data() {
  QTest::addColumn<int>("signal");
  QTest::newRow("SIGINT") << int(SIGINT);
  QTest::newRow("SIGTERM") << int(SIGTERM);
}

void CliSettingsTest::stopSignalCancelsTheSearch() {
  QFETCH(int, signal);
  QVERIFY(sim_->ListenUdp(QHostAddress::LocalHost, 0));
  // An empty registry: the search has no known displays to match.
  folder_->WriteRegistry({}, 8000);
  RunOptions options;
  options.LimitMs = 30000;  // only a guard: the window asked for is 60 s
  options.Signal = signal;
  // The request has reached the display: the search is under way.
  options.SignalWhen = [this] { return !sim_->Frames().isEmpty(); };
  // Built by hand instead of through RunNet, because RunNet takes no RunOptions.
  const CliRun run = folder_->Run(QStringList{"--broadcast", "127.0.0.1", "--udp-ports",
                                              QStringLiteral("0:%1").arg(sim_->UdpPort()), "net",
                                              "search", "--window", "60000"},
                                  options);
  // Finished false would mean the 30 s guard ended the run, not the signal.
  QVERIFY2(run.Finished, qPrintable(run.Err));
  // Both SIGINT and SIGTERM give 130, so the status does not follow the signal number.
  QCOMPARE(run.ExitCode, 130);
  QVERIFY2(run.ErrLines().contains("pannotarctl: search cancelled before its window ended"),
           qPrintable(run.Err));
  // Whether the display's answer came before the signal is up to the machine; either way it is
  // counted as it was handled.
  static const QRegularExpression summary("^[01] repl(y|ies), [01] new$");
  QVERIFY2(!run.OutLines().isEmpty() && summary.match(run.OutLines().last()).hasMatch(),
           qPrintable(run.Out));
}

QTEST_GUILESS_MAIN(CliSettingsTest)
#include "test_cli_settings.moc"
