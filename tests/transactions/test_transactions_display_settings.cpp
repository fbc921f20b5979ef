// Sending and reading back a display's clock settings (S frame, P request) against the simulated
// display over loopback TCP and over a pty as the serial line.
#include <QtTest>

#include "config/display_settings_store.h"
#include "sim/display_simulator.h"
#include "support_transactions.h"

using namespace pannotar;
using namespace pannotar::testing;

namespace {

// The simulator is built with this serial, and the P request checked below carries its last two
// bytes, a3 f1.
constexpr char Serial[] = "0012A3F1";

// Returns the whole file, or an empty array when it cannot be opened. Tests compare it before and
// after a transaction to show the configuration file was not rewritten.
QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Settings unlike the defaults in every field that travels.
DisplaySettings Custom() {
  // In each position the two changeover rules hold different values, and so do the offsets,
  // including negative hours. A field read from the wrong place, or dropped, then shows up in a
  // comparison.
  DisplaySettings s;
  s.WinterToSummer = {30, 3, false, 26, 7, 1, 30, 15};
  s.SummerToWinter = {26, 10, true, 0, 6, 4, 0, 0};
  s.SummerOffsetHours = -5;
  s.SummerOffsetMinutes = 30;
  s.WinterOffsetHours = -6;
  s.Brightness = 1;
  s.Language = 1;
  s.TimeFormat = 1;
  return s;
}

// Returns the frames of one kind in the order the simulator received them. It builds a new list on
// each call, so polling it inside qWaitFor sees frames that arrive later.
QList<ReceivedFrame> FramesOf(const DisplaySimulator& sim, FrameKind kind) {
  QList<ReceivedFrame> out;
  for (const ReceivedFrame& f : sim.Frames())
    if (f.Kind == kind) out << f;
  return out;
}

}  // namespace

// Every test slot starts from a fresh simulator, configuration and reporter made in init, so
// frames, stored keys and recorded events never carry over between rows.
class TestTransactionsDisplaySettings : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void sendsTheStoredSettings_data();
  void sendsTheStoredSettings();
  void refreshStoresTheAnswer_data();
  void refreshStoresTheAnswer();
  void wrongCheckByteChangesNothing_data();
  void wrongCheckByteChangesNothing();
  void refreshWithoutALink();
  void refusesToSendWhatCannotBeSent();

 private:
  // The display Hall on the simulator, over TCP or over the pty.
  void Start(bool serial);

  std::unique_ptr<DisplaySimulator> sim_;
  std::unique_ptr<TestConfig> config_;
  RecordingReporter reporter_;
};

void TestTransactionsDisplaySettings::init() {
  sim_ = std::make_unique<DisplaySimulator>(Serial);
  config_ = std::make_unique<TestConfig>();
  // A fresh recorder drops the previous test's events. The exact comparisons on events.last() and
  // Only() depend on that.
  reporter_ = RecordingReporter();
}

void TestTransactionsDisplaySettings::cleanup() {
  sim_.reset();
  config_.reset();
}

// Port 0 lets the system pick a free loopback port, so no fixed port has to be free. A failed open
// is reported with the simulator's own error text.
void TestTransactionsDisplaySettings::Start(bool serial) {
  if (serial)
    QVERIFY2(sim_->OpenPty(), qPrintable(sim_->ErrorString()));
  else
    QVERIFY2(sim_->ListenTcp(QHostAddress::LocalHost, 0), qPrintable(sim_->ErrorString()));
  config_->AddSimDisplay("Hall", *sim_);
}

// Two rows: TCP, and the pty as the serial line. The refresh and check-byte tests reuse these rows
// through their own _data functions.
void TestTransactionsDisplaySettings::sendsTheStoredSettings_data() {
  QTest::addColumn<bool>("serial");
  QTest::newRow("tcp") << false;
  QTest::newRow("serial") << true;
}

void TestTransactionsDisplaySettings::sendsTheStoredSettings() {
  QFETCH(bool, serial);
  Start(serial);
  SaveDisplaySettings(config_->Store(), "Hall", Custom());
  TestTransactions t(reporter_, config_->Context({}));
  const SettingsResult result = t.SendSettingsAndWait("Hall");
  QCOMPARE(int(result.Outcome), int(SettingsOutcome::Sent));
  QCOMPARE(result.Settings, Custom());

  // Polls for up to 2000 ms until the simulator has recorded the S frame, then compares it.
  QVERIFY(QTest::qWaitFor([&] { return !FramesOf(*sim_, FrameKind::Settings).isEmpty(); }, 2000));
  // The expected frame is built separately from Custom(), so every byte on the wire is checked,
  // not only that a frame arrived.
  const QByteArray frame = BuildSettingsFrame(Custom()).value();
  QCOMPARE(FramesOf(*sim_, FrameKind::Settings).first().Bytes.toHex(' '), frame.toHex(' '));
  // The simulator keeps the 28 bytes after the frame's first two as its settings. This is the same
  // slice refreshStoresTheAnswer loads into it.
  QCOMPARE(sim_->Settings(), frame.mid(2, 28));
  QVERIFY(reporter_.events.contains("Busy:SENDING SETTINGS"));
  QCOMPARE(reporter_.Only("Box:"), QStringList());
  QCOMPARE(reporter_.events.last(), QStringLiteral("Resume"));
}

void TestTransactionsDisplaySettings::refreshStoresTheAnswer_data() {
  sendsTheStoredSettings_data();
}

void TestTransactionsDisplaySettings::refreshStoresTheAnswer() {
  QFETCH(bool, serial);
  Start(serial);
  // The simulator starts out holding Custom()'s settings, so its answer carries TimeFormat 1
  // against the stored 0.
  QVERIFY(sim_->SetSettings(BuildSettingsFrame(Custom()).value().mid(2, 28)));
  // The time format stays as stored: the answer's byte is not taken over.
  config_->Store().WriteText("Hall", "Format", "0");
  TestTransactions t(reporter_, config_->Context({}));
  const SettingsResult result = t.RefreshSettingsAndWait("Hall");
  QCOMPARE(int(result.Outcome), int(SettingsOutcome::Received));

  DisplaySettings expected = Custom();
  expected.TimeFormat = 0;
  const DisplaySettingsLoad stored = LoadDisplaySettings(config_->Store(), "Hall");
  QVERIFY(stored.Ok());
  QCOMPARE(stored.Settings, expected);
  QCOMPARE(result.Settings, expected);
  const auto requests = FramesOf(*sim_, FrameKind::SettingsRequest);
  // A single P request, 02 50 a3 f1 02 03. A valid first answer is not asked for again.
  QCOMPARE(requests.size(), 1);
  QCOMPARE(requests.first().Bytes.toHex(' '), QByteArray("02 50 a3 f1 02 03"));
  QVERIFY(reporter_.events.contains("Busy:READING SETTINGS"));
  QVERIFY(reporter_.events.contains("Progress:50/50"));
  QCOMPARE(reporter_.Only("Box:"), QStringList());
}

void TestTransactionsDisplaySettings::wrongCheckByteChangesNothing_data() {
  sendsTheStoredSettings_data();
}

void TestTransactionsDisplaySettings::wrongCheckByteChangesNothing() {
  QFETCH(bool, serial);
  Start(serial);
  Behaviour b;
  b.WrongCheckByte = true;
  sim_->SetBehaviour(b);
  QVERIFY(sim_->SetSettings(BuildSettingsFrame(Custom()).value().mid(2, 28)));
  // Defaults are saved first, so the file exists with known content before the snapshot; a refresh
  // that stored anything would change it.
  SaveDisplaySettings(config_->Store(), "Hall", DisplaySettings{});
  const QByteArray before = FileBytes(config_->Path());
  TestTransactions t(reporter_, config_->Context({}));
  const SettingsResult result = t.RefreshSettingsAndWait("Hall");
  QCOMPARE(int(result.Outcome), int(SettingsOutcome::NoValidAnswer));
  QCOMPARE(reporter_.Only("Box:"), QStringList{"Box:Warning:NO SETTINGS"});
  QCOMPARE(FileBytes(config_->Path()), before);
}

void TestTransactionsDisplaySettings::refreshWithoutALink() {
  config_->AddDisplay("Hall", Serial, "127.0.0.1");
  config_->SetGlobal("Port", QByteArray::number(ClosedLoopbackPort()));
  config_->AddDisplay("Gate", "XYZ", "127.0.0.1");
  const QByteArray before = FileBytes(config_->Path());
  TestTransactions t(reporter_, config_->Context({}));

  SettingsResult result = t.RefreshSettingsAndWait("Hall");
  QCOMPARE(int(result.Outcome), int(SettingsOutcome::LinkFailed));
  QCOMPARE(reporter_.Only("Box:"),
           (QStringList{"Box:Warning:NET BUSY", "Box:Warning:NO SETTINGS"}));

  // A serial that cannot be addressed is not sent to whichever display would answer.
  reporter_ = RecordingReporter();
  result = t.RefreshSettingsAndWait("Gate");
  QCOMPARE(int(result.Outcome), int(SettingsOutcome::LinkFailed));
  QCOMPARE(result.Detail, QStringLiteral("Display serial cannot be addressed"));
  // Only NO SETTINGS, without NET BUSY: for Gate no connection is attempted at all.
  QCOMPARE(reporter_.Only("Box:"), QStringList{"Box:Warning:NO SETTINGS"});
  QCOMPARE(FileBytes(config_->Path()), before);
}

// Bright 9 and SWTime2 25:00 are written straight into the store, bypassing SaveDisplaySettings,
// so the send has to catch them itself.
void TestTransactionsDisplaySettings::refusesToSendWhatCannotBeSent() {
  Start(false);
  config_->Store().WriteText("Hall", "Bright", "9");
  config_->Store().WriteText("Hall", "SWTime2", "25:00");
  TestTransactions t(reporter_, config_->Context({}));
  const SettingsResult result = t.SendSettingsAndWait("Hall");
  QCOMPARE(int(result.Outcome), int(SettingsOutcome::InvalidSettings));
  QVERIFY2(result.Detail.contains("brightness 9"), qPrintable(result.Detail));
  // The stored 25:00 is reported as 25:00:00, and both problems appear in the one Detail.
  QVERIFY2(result.Detail.contains("25:00:00"), qPrintable(result.Detail));
  QCOMPARE(reporter_.Only("Box:").size(), 1);
  QVERIFY(reporter_.Only("Box:").first().startsWith("Box:Error:"));
  // Gives any frame sent despite the refusal 100 ms to reach the simulator before Frames() is
  // checked.
  QTest::qWait(100);
  QVERIFY(sim_->Frames().isEmpty());
}

QTEST_GUILESS_MAIN(TestTransactionsDisplaySettings)
#include "test_transactions_display_settings.moc"
