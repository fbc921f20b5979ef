// Network settings and the network search over real UDP on loopback: the editor's socket on a
// free port, the simulated displays on another, the "broadcast" address 127.0.0.1.
#include <optional>

#include <QElapsedTimer>
#include <QUdpSocket>
#include <QtTest>

#include "config/display_registry.h"
#include "config/display_settings_store.h"
#include "config/registry_operations.h"
#include "sim/display_frames.h"
#include "sim/display_simulator.h"
#include "sim/sim_udp_endpoint.h"
#include "support/await_result.h"
#include "support/event_depth.h"
#include "support_transactions.h"
#include "transactions/network_transactions.h"

using namespace pannotar;
using namespace pannotar::testing;

// Lets StoredNetworkSettings be used as a QTest data column, as in refusesToSend_data.
Q_DECLARE_METATYPE(pannotar::StoredNetworkSettings)

namespace {

constexpr char Serial[] = "0012A3F1";
// The MAC the simulator reports. In the store it appears as the text 00-50-C2-00-00-01.
const MacAddress SimMac{0x00, 0x50, 0xC2, 0x00, 0x00, 0x01};

// Returns the whole file, or an empty array when it cannot be opened. Tests compare it before and
// after an exchange to show nothing was written.
QByteArray FileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Only the UDP datagrams the simulator received, in arrival order; frames of other kinds are
// skipped.
QList<QByteArray> Datagrams(const DisplaySimulator& sim) {
  QList<QByteArray> out;
  for (const ReceivedFrame& f : sim.Frames())
    if (f.Kind == FrameKind::Datagram) out << f.Bytes;
  return out;
}

// The type is always LED-40x7. After a refresh it is stored padded to twelve characters, with four
// trailing spaces.
NetworkIdentity Identity(const MacAddress& mac, Ipv4Octets ip) {
  NetworkIdentity id;
  id.Mac = mac;
  id.Ip = ip;
  id.Type = "LED-40x7";
  return id;
}

// The network page as an operator fills it.
StoredNetworkSettings Page() {
  StoredNetworkSettings s;
  s.Ip = "192.168.1";  // left unfinished: the field's rule completes it
  s.Mask = "255.255.255.0";
  s.Gateway = "192.168.1.1";
  s.Ntp2 = "10.0.0.2";
  s.Stratum = 3;
  s.NtpInterval = 3600;
  return s;
}

// Runs the callback-style refresh and returns its result once the callback has fired, so a test
// reads it like a blocking call.
NetworkResult Refresh(NetworkTransactions& net, const QByteArray& display) {
  return AwaitResult<NetworkResult>(
      [&](auto done) { net.RefreshNetworkSettings(display, std::move(done)); });
}

NetworkResult Send(NetworkTransactions& net, const QByteArray& display,
                   const StoredNetworkSettings& page) {
  return AwaitResult<NetworkResult>(
      [&](auto done) { net.SendNetworkSettings(display, page, std::move(done)); });
}

// Searches with the shortest window the class allows, which keeps search tests short.
SearchResult Search(NetworkTransactions& net) {
  return AwaitResult<SearchResult>([&](auto done) {
    net.SearchDisplays(NetworkTransactions::MinSearchWindowMs, std::move(done));
  });
}

}  // namespace

class TestTransactionsNetwork : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void refreshStoresWhatTheDisplayReports();
  void refreshOfAnUnknownMacAsksEveryDisplay();
  void sendStoresOnAcceptance();
  void refusedSendTimesOut();
  void refusesToSend_data();
  void refusesToSend();
  void searchCountsRepliesAndNewDisplays();
  void displayAnsweringTwiceIsNewOnce();
  void lateReplyIsIgnored();
  void exchangeTakesOnlyTheDisplayAskedFor_data();
  void exchangeTakesOnlyTheDisplayAskedFor();
  void takenLocalPortFailsClearly();
  void cancelEndsTheExchangeAtOnce_data();
  void cancelEndsTheExchangeAtOnce();
  void cancelledSearchKeepsWhatItFound();
  void secondExchangeIsRefusedLater();

 private:
  // Binds the simulator to a free loopback UDP port. Tests call it before Network(), which reads
  // that port.
  void Listen(DisplaySimulator& sim);
  std::unique_ptr<NetworkTransactions> Network();

  std::unique_ptr<DisplaySimulator> sim_;
  std::unique_ptr<TestConfig> config_;
  RecordingReporter reporter_;
};

void TestTransactionsNetwork::init() {
  sim_ = std::make_unique<DisplaySimulator>(Serial);
  sim_->SetNetwork(Identity(SimMac, {192, 168, 200, 10}));
  config_ = std::make_unique<TestConfig>();
  reporter_ = RecordingReporter();
}

void TestTransactionsNetwork::cleanup() {
  sim_.reset();
  config_.reset();
}

void TestTransactionsNetwork::Listen(DisplaySimulator& sim) {
  QVERIFY2(sim.ListenUdp(QHostAddress::LocalHost, 0), qPrintable(sim.ErrorString()));
}

std::unique_ptr<NetworkTransactions> TestTransactionsNetwork::Network() {
  auto net = std::make_unique<NetworkTransactions>(reporter_, config_->Store(),
                                                   config_->Context({}).Language);
  UdpSettings udp;
  udp.BroadcastAddress = "127.0.0.1";
  udp.LocalPort = 0;
  udp.RemotePort = sim_->UdpPort();
  net->SetUdpSettings(udp);
  return net;
}

void TestTransactionsNetwork::refreshStoresWhatTheDisplayReports() {
  Listen(*sim_);
  config_->AddDisplay("Hall", Serial, "10.0.0.5");
  config_->Store().WriteText("Hall", "MAC", "00-50-C2-00-00-01");
  config_->Store().WriteText("Hall", "Format", "1");
  auto net = Network();
  QSignalSpy reported(net.get(), &NetworkTransactions::DisplayReported);

  // Reset so the depth checked below covers only this refresh. A value of 1 means no event loop
  // was nested inside the exchange.
  EventDepthApplication::ResetDeepest();
  const NetworkResult result = Refresh(*net, "Hall");
  QCOMPARE(EventDepthApplication::Deepest(), 1);
  QCOMPARE(int(result.Outcome), int(NetworkOutcome::Answered));
  // The request is the six bytes of the stored MAC followed by 01.
  QCOMPARE(Datagrams(*sim_), QList<QByteArray>{QByteArray::fromHex("0050c200000101")});
  QCOMPARE(result.Reported.size(), 1);
  QCOMPARE(result.Reported[0].Name, QByteArray("Hall"));
  QVERIFY(!result.Reported[0].New);
  QCOMPARE(reported.size(), 1);

  // The registry address becomes the reported one; every reported field is stored.
  QCOMPARE(LoadDisplayLinkKeys(config_->Store(), "Hall").Ip, QByteArray("192.168.200.10"));
  const StoredNetworkSettings stored = LoadNetworkSettings(config_->Store(), "Hall");
  QCOMPARE(stored.Ip, QByteArray("192.168.200.10"));
  // Identity does not set mask, Ntp1, stratum, software or the padded type. They come from the
  // simulator's own reply and are stored as received.
  QCOMPARE(stored.Mask, QByteArray("255.0.0.0"));
  QCOMPARE(stored.Ntp1, QByteArray("127.0.0.1"));
  QCOMPARE(stored.Stratum, 2);
  QCOMPARE(stored.NtpInterval, 3600);
  QCOMPARE(stored.Mac, QByteArray("00-50-C2-00-00-01"));
  QCOMPARE(stored.Type, QByteArray("LED-40x7    "));
  QCOMPARE(stored.Software, QByteArray("SW 1.00 "));
  // The clock settings of the reply, over the stored time format.
  DisplaySettings clock;
  clock.Brightness = 2;
  clock.TimeFormat = 1;
  QCOMPARE(LoadDisplaySettings(config_->Store(), "Hall").Settings, clock);
  QCOMPARE(reporter_.Only("Box:"), QStringList());
}

void TestTransactionsNetwork::refreshOfAnUnknownMacAsksEveryDisplay() {
  Listen(*sim_);
  config_->AddDisplay("Hall", "00000001", "");
  auto net = Network();
  const NetworkResult result = Refresh(*net, "Hall");
  QCOMPARE(int(result.Outcome), int(NetworkOutcome::Answered));
  // With no stored MAC, six zero bytes stand in its place, then 01.
  QCOMPARE(Datagrams(*sim_), QList<QByteArray>{QByteArray::fromHex("00000000000001")});
  // The answer came from another serial: a display of its own, named after it.
  QCOMPARE(result.Reported.size(), 1);
  QCOMPARE(result.Reported[0].Name, QByteArray(Serial));
  QVERIFY(result.Reported[0].New);
  // Hall stays, and the display that answered is added beside it, two entries in all.
  QCOMPARE(DisplayRegistry::Load(config_->Store()).Count(), 2);
}

void TestTransactionsNetwork::sendStoresOnAcceptance() {
  Listen(*sim_);
  config_->AddDisplay("Hall", Serial, "10.0.0.5");
  config_->Store().WriteText("Hall", "MAC", "00-50-C2-00-00-01");
  config_->Store().WriteText("Hall", "Type", "LED-40x7");
  auto net = Network();
  QSignalSpy accepted(net.get(), &NetworkTransactions::NetworkSettingsAccepted);

  EventDepthApplication::ResetDeepest();
  const NetworkResult result = Send(*net, "Hall", Page());
  QCOMPARE(EventDepthApplication::Deepest(), 1);
  QCOMPARE(int(result.Outcome), int(NetworkOutcome::Accepted));
  QCOMPARE(reporter_.Only("Box:"), QStringList{"Box:Information:ACCEPTED"});
  QCOMPARE(accepted.size(), 1);
  const QList<QByteArray> sent = Datagrams(*sim_);
  QCOMPARE(sent.size(), 1);
  // The Page values appear in order: IP c0 a8 01 00, mask ff ff ff 00, gateway c0 a8 01 01, Ntp2
  // 0a 00 00 02, stratum 03 and interval 0e 10.
  QCOMPARE(sent[0].toHex(' '), QByteArray("00 50 c2 00 00 01 03 00 c0 a8 01 00 ff ff ff 00 c0 a8 "
                                          "01 01 00 00 00 00 0a 00 00 02 00 00 00 00 03 0e 10"));
  // The simulator took the address, completed from 192.168.1 to 192.168.1.0.
  QCOMPARE(sim_->Network().Ip, (std::array<quint8, 4>{192, 168, 1, 0}));

  // Stored as the fields show them once left; the display is reached at its new address.
  const StoredNetworkSettings stored = LoadNetworkSettings(config_->Store(), "Hall");
  QCOMPARE(stored.Ip, QByteArray("192.168.1.0"));
  // Ntp1 was left empty on the page and is stored as 0.0.0.0. The Type stays as stored, unpadded,
  // unlike after a refresh.
  QCOMPARE(stored.Ntp1, QByteArray("0.0.0.0"));
  QCOMPARE(stored.Stratum, 3);
  QCOMPARE(stored.Type, QByteArray("LED-40x7"));
  // The registry follows the accepted address, so later links go to 192.168.1.0.
  QCOMPARE(LoadDisplayLinkKeys(config_->Store(), "Hall").Ip, QByteArray("192.168.1.0"));
}

// The simulator answers the settings datagram with a refusal, which the transaction treats as no
// answer.
void TestTransactionsNetwork::refusedSendTimesOut() {
  Listen(*sim_);
  Behaviour b;
  b.RefuseNetworkSettings = true;
  sim_->SetBehaviour(b);
  config_->AddDisplay("Hall", Serial, "10.0.0.5");
  config_->Store().WriteText("Hall", "MAC", "00-50-C2-00-00-01");
  const QByteArray before = FileBytes(config_->Path());
  auto net = Network();
  QSignalSpy written(sim_.get(), &DisplaySimulator::ReplyWritten);
  const NetworkResult result = Send(*net, "Hall", Page());
  QCOMPARE(written.size(), 1);  // the refusal came, and was no answer
  QCOMPARE(int(result.Outcome), int(NetworkOutcome::NotResponding));
  QCOMPARE(reporter_.Only("Box:"), QStringList{"Box:Warning:TIMEOUT"});
  QCOMPARE(FileBytes(config_->Path()), before);
  QCOMPARE(sim_->Network().Ip, (std::array<quint8, 4>{192, 168, 200, 10}));
}

// Each row breaks one rule of the page or of the MAC, and gives the start of the error box it must
// cause.
void TestTransactionsNetwork::refusesToSend_data() {
  QTest::addColumn<StoredNetworkSettings>("page");
  QTest::addColumn<QByteArray>("mac");
  QTest::addColumn<QString>("box");
  const QByteArray mac = "00-50-C2-00-00-01";
  StoredNetworkSettings s = Page();
  s.Gateway = "0.0.0.0";
  QTest::newRow("zero gateway") << s << mac << "Box:Error:ZERO ADDRESS";
  s = Page();
  s.Dhcp = true;
  s.Ip = "";
  QTest::newRow("no address with DHCP on") << s << mac << "Box:Error:ZERO ADDRESS";
  s = Page();
  s.Ntp2 = "0.0.0.0";
  QTest::newRow("no NTP server") << s << mac << "Box:Error:NO NTP";
  s = Page();
  s.Mask = "255.255.255.0.0";
  QTest::newRow("five parts") << s << mac
                              << "Box:Error:NetMask \"255.255.255.0.0\" is not an address";
  s = Page();
  QTest::newRow("unknown MAC") << s << QByteArray("unknown")
                               << "Box:Error:The MAC address of this display is not known.";
}

// Every refused send ends as Invalid before anything goes out: one error box, no frame at the
// simulator, and an unchanged configuration file.
void TestTransactionsNetwork::refusesToSend() {
  QFETCH(StoredNetworkSettings, page);
  QFETCH(QByteArray, mac);
  QFETCH(QString, box);
  Listen(*sim_);
  config_->AddDisplay("Hall", Serial, "10.0.0.5");
  config_->Store().WriteText("Hall", "MAC", mac);
  const QByteArray before = FileBytes(config_->Path());
  auto net = Network();
  const NetworkResult result = Send(*net, "Hall", page);
  QCOMPARE(int(result.Outcome), int(NetworkOutcome::Invalid));
  QCOMPARE(reporter_.Only("Box:").size(), 1);
  // startsWith, as the box may carry more text after the expected start.
  QVERIFY2(reporter_.Only("Box:").first().startsWith(box), qPrintable(reporter_.Only("Box:")[0]));
  // Gives a datagram sent despite the refusal 50 ms to arrive before Frames() is checked.
  QTest::qWait(50);
  QVERIFY(sim_->Frames().isEmpty());
  QCOMPARE(FileBytes(config_->Path()), before);
}

void TestTransactionsNetwork::searchCountsRepliesAndNewDisplays() {
  // Two displays on one port, as on one network; Hall is registered with its old address.
  SimUdpEndpoint endpoint;
  QVERIFY2(endpoint.Bind(QHostAddress::LocalHost, 0), qPrintable(endpoint.ErrorString()));
  DisplaySimulator other("0012A3F2");
  other.SetNetwork(Identity({0x00, 0x50, 0xC2, 0x00, 0x00, 0x02}, {192, 168, 200, 11}));
  endpoint.AddDisplay(sim_.get());
  endpoint.AddDisplay(&other);
  config_->AddDisplay("Hall", Serial, "10.0.0.5");
  auto net = Network();
  UdpSettings udp;
  udp.BroadcastAddress = "127.0.0.1";
  udp.LocalPort = 0;
  // Points the search at the shared endpoint instead of the simulator's own port.
  udp.RemotePort = endpoint.Port();
  net->SetUdpSettings(udp);

  QElapsedTimer clock;
  clock.start();
  EventDepthApplication::ResetDeepest();
  const SearchResult result = Search(*net);
  // The search lasts at least its window; it does not stop at the second reply.
  QVERIFY(clock.elapsed() >= NetworkTransactions::MinSearchWindowMs);
  QCOMPARE(EventDepthApplication::Deepest(), 1);
  QCOMPARE(result.Replies, 2);
  QCOMPARE(result.NewDisplays, 1);
  QCOMPARE(reporter_.Only("Box:"), QStringList{"Box:Information:FOUND 2 ANSWERED (1 NEW)."});
  QCOMPARE(reporter_.Only("Busy:"), QStringList{"Busy:SEARCHING"});
  // Fifty-one progress reports, the last at 50/50.
  QCOMPARE(reporter_.Only("Progress:").size(), 51);
  QCOMPARE(reporter_.Only("Progress:").last(), QStringLiteral("Progress:50/50"));

  // Hall is not new, but its registry address still moves to the one it reported.
  QCOMPARE(LoadDisplayLinkKeys(config_->Store(), "Hall").Ip, QByteArray("192.168.200.10"));
  const DisplayRegistry registry = DisplayRegistry::Load(config_->Store());
  QCOMPARE(registry.Count(), 2);
  // The new display is appended after Hall, named by its serial, with its reported address and its
  // MAC in a section of its own.
  QCOMPARE(registry.At(1).Name, QByteArray("0012A3F2"));
  QCOMPARE(registry.At(1).Ip, QByteArray("192.168.200.11"));
  QCOMPARE(LoadNetworkSettings(config_->Store(), "0012A3F2").Mac, QByteArray("00-50-C2-00-00-02"));
}

void TestTransactionsNetwork::displayAnsweringTwiceIsNewOnce() {
  Listen(*sim_);
  Behaviour b;
  b.UdpAnswerCopies = 2;
  sim_->SetBehaviour(b);
  auto net = Network();
  const SearchResult result = Search(*net);
  // Both copies count as replies and both are listed in Found. Only the first is new, so the
  // registry gains a single entry.
  QCOMPARE(result.Replies, 2);
  QCOMPARE(result.NewDisplays, 1);
  QCOMPARE(result.Found.size(), 2);
  QVERIFY(result.Found[0].New);
  QVERIFY(!result.Found[1].New);
  QCOMPARE(DisplayRegistry::Load(config_->Store()).Count(), 1);
}

void TestTransactionsNetwork::lateReplyIsIgnored() {
  Listen(*sim_);
  Behaviour b;
  // The reply comes 300 ms after the refresh stops waiting.
  b.ReplyDelayMs = NetworkTransactions::ReplyTimeoutMs + 300;
  sim_->SetBehaviour(b);
  // Hall's serial differs from the simulator's, so a reply that was taken in would register a new
  // display.
  config_->AddDisplay("Hall", "00000001", "");
  auto net = Network();
  QSignalSpy reported(net.get(), &NetworkTransactions::DisplayReported);
  QSignalSpy written(sim_.get(), &DisplaySimulator::ReplyWritten);
  const NetworkResult result = Refresh(*net, "Hall");
  QCOMPARE(int(result.Outcome), int(NetworkOutcome::NotResponding));
  QCOMPARE(reporter_.Only("Box:"), QStringList{"Box:Warning:TIMEOUT"});
  // The answer that comes after the window is read and dropped: no request awaits it.
  QVERIFY(!written.isEmpty() || written.wait(2000));
  // Five passes of the event loop let the late datagram be read and handled before checking that
  // nothing came of it.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QCOMPARE(reported.size(), 0);
  QCOMPARE(DisplayRegistry::Load(config_->Store()).Count(), 1);
  QVERIFY(!config_->Store().SectionExists(Serial));
}

// An information reply of another display, waiting on the socket when Hall's refresh or send
// reads it, is no answer for Hall and registers nothing.
void TestTransactionsNetwork::exchangeTakesOnlyTheDisplayAskedFor_data() {
  QTest::addColumn<bool>("send");
  QTest::newRow("refresh") << false;
  QTest::newRow("send") << true;
}

void TestTransactionsNetwork::exchangeTakesOnlyTheDisplayAskedFor() {
  QFETCH(bool, send);
  Listen(*sim_);
  config_->AddDisplay("Hall", Serial, "10.0.0.5");
  config_->Store().WriteText("Hall", "MAC", "00-50-C2-00-00-01");
  auto net = Network();
  QSignalSpy reported(net.get(), &NetworkTransactions::DisplayReported);
  // The link is opened before the exchange, so BoundPort() names the socket the foreign reply is
  // queued on.
  QVERIFY(!net->Link().Open());
  NetworkIdentity foreign = Identity({0x00, 0x50, 0xC2, 0x00, 0x00, 0x02}, {192, 168, 200, 66});
  const QByteArray reply = BuildInformationReply("0012A3F2", foreign, QByteArray(28, '\0'));
  QCOMPARE(reply.size(), InformationReplySize);
  QUdpSocket other;
  QCOMPARE(other.writeDatagram(reply, QHostAddress::LocalHost, net->Link().BoundPort()),
           qint64(reply.size()));

  if (send) {
    // The send is still accepted by Hall and reports no display.
    QCOMPARE(int(Send(*net, "Hall", Page()).Outcome), int(NetworkOutcome::Accepted));
    QCOMPARE(reported.size(), 0);
  } else {
    const NetworkResult result = Refresh(*net, "Hall");
    QCOMPARE(int(result.Outcome), int(NetworkOutcome::Answered));
    QCOMPARE(result.Reported.size(), 1);
    QCOMPARE(result.Reported[0].Name, QByteArray("Hall"));
    QCOMPARE(reported.size(), 1);
    QCOMPARE(LoadNetworkSettings(config_->Store(), "Hall").Ip, QByteArray("192.168.200.10"));
  }
  QCOMPARE(DisplayRegistry::Load(config_->Store()).Count(), 1);
  QVERIFY(!config_->Store().SectionExists("0012A3F2"));
  // In both rows Hall's MAC is untouched by the foreign reply.
  QCOMPARE(LoadNetworkSettings(config_->Store(), "Hall").Mac, QByteArray("00-50-C2-00-00-01"));
}

void TestTransactionsNetwork::takenLocalPortFailsClearly() {
  QUdpSocket holder;
  // holder takes a free port on every IPv4 address. That port is then given to the network as its
  // local port.
  QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0));
  Listen(*sim_);
  config_->AddDisplay("Hall", Serial, "");
  auto net = Network();
  UdpSettings udp;
  udp.BroadcastAddress = "127.0.0.1";
  udp.LocalPort = holder.localPort();
  udp.RemotePort = sim_->UdpPort();
  net->SetUdpSettings(udp);
  const NetworkResult result = Refresh(*net, "Hall");
  QCOMPARE(int(result.Outcome), int(NetworkOutcome::LinkFailed));
  QVERIFY2(result.Detail.startsWith(
               QStringLiteral("UDP port %1 cannot be opened").arg(holder.localPort())),
           qPrintable(result.Detail));
  // The error box shows the same Detail the result carries.
  QCOMPARE(reporter_.Only("Box:"), QStringList{"Box:Error:" + result.Detail});
  // A search on the same settings also fails to open the link.
  QCOMPARE(Search(*net).LinkFailed, true);
}

// Cancel right after the request went out: the exchange ends as cancelled without waiting for
// its limit, shows no message box, and the answer that follows is read and dropped.
void TestTransactionsNetwork::cancelEndsTheExchangeAtOnce_data() {
  QTest::addColumn<QString>("exchange");
  QTest::newRow("refresh") << "refresh";
  QTest::newRow("send") << "send";
  QTest::newRow("search") << "search";
}

void TestTransactionsNetwork::cancelEndsTheExchangeAtOnce() {
  QFETCH(QString, exchange);
  Listen(*sim_);
  // Hall's serial differs from the simulator's, so any answer taken in would register or store
  // something. The unchanged file shows none was.
  config_->AddDisplay("Hall", "00000001", "10.0.0.5");
  config_->Store().WriteText("Hall", "MAC", "00-50-C2-00-00-01");
  const QByteArray before = FileBytes(config_->Path());
  auto net = Network();
  QSignalSpy reported(net.get(), &NetworkTransactions::DisplayReported);
  QSignalSpy written(sim_.get(), &DisplaySimulator::ReplyWritten);

  int calls = 0;
  std::optional<NetworkResult> result;
  std::optional<SearchResult> search;
  // record(slot) makes a callback that counts its calls and writes the result into the given
  // optional. One helper thus serves both NetworkResult and SearchResult.
  const auto record = [&calls](auto& slot) {
    return [&calls, target = &slot](const auto& r) {
      ++calls;
      *target = r;
    };
  };
  bool started = false;
  if (exchange == "refresh")
    started = net->RefreshNetworkSettings("Hall", record(result));
  else if (exchange == "send")
    started = net->SendNetworkSettings("Hall", Page(), record(result));
  else
    started = net->SearchDisplays(NetworkTransactions::MinSearchWindowMs, record(search));
  QVERIFY(started);
  QVERIFY(net->IsRunning());
  net->Cancel();
  QCOMPARE(calls, 0);  // called back from the event loop, not from inside Cancel
  // Drives the event loop until the deferred callback has run.
  QVERIFY(RunLoopUntil([&] { return calls > 0; }));
  // Only the search row fills search; the other two rows fill result.
  if (search) {
    QVERIFY(search->Cancelled);
    QVERIFY(!search->LinkFailed);
    QCOMPARE(search->Replies, 0);
  } else {
    QCOMPARE(int(result->Outcome), int(NetworkOutcome::Cancelled));
    QCOMPARE(result->Display, QByteArray("Hall"));
  }
  QVERIFY(!net->IsRunning());
  QCOMPARE(reporter_.Only("Box:"), QStringList());
  // Busy is shown once and hidden last, so the cancel closed the busy state the exchange opened.
  QCOMPARE(reporter_.events.count("ShowBusy"), 1);
  QCOMPARE(reporter_.events.last(), QStringLiteral("HideBusy"));

  // The display answers all the same: nothing awaits it any more.
  QVERIFY(!written.isEmpty() || written.wait(5000));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  QCOMPARE(reported.size(), 0);
  QCOMPARE(FileBytes(config_->Path()), before);
  // Still one call: neither the late answer nor the second Cancel below calls back again.
  QCOMPARE(calls, 1);
  net->Cancel();  // harmless once over
  QCoreApplication::processEvents();
  QCOMPARE(calls, 1);
}

// Cancel in the middle of a search: the display that answered before it is registered and
// stored whole, one that answers after it is not.
void TestTransactionsNetwork::cancelledSearchKeepsWhatItFound() {
  // Two displays on one endpoint: sim_ answers at once, late answers 300 ms after the request.
  SimUdpEndpoint endpoint;
  QVERIFY2(endpoint.Bind(QHostAddress::LocalHost, 0), qPrintable(endpoint.ErrorString()));
  DisplaySimulator late("0012A3F2");
  late.SetNetwork(Identity({0x00, 0x50, 0xC2, 0x00, 0x00, 0x02}, {192, 168, 200, 11}));
  Behaviour slow;
  slow.ReplyDelayMs = 300;
  late.SetBehaviour(slow);
  endpoint.AddDisplay(sim_.get());
  endpoint.AddDisplay(&late);
  auto net = Network();
  UdpSettings udp;
  udp.BroadcastAddress = "127.0.0.1";
  udp.LocalPort = 0;
  udp.RemotePort = endpoint.Port();
  net->SetUdpSettings(udp);
  QSignalSpy reported(net.get(), &NetworkTransactions::DisplayReported);
  QSignalSpy lateWritten(&late, &DisplaySimulator::ReplyWritten);

  std::optional<SearchResult> result;
  // A window far longer than the test: only the cancel ends it.
  QVERIFY(net->SearchDisplays(60000, [&](const SearchResult& r) { result = r; }));
  // The cancel comes once the first display has been reported, between the two answers.
  QVERIFY(RunLoopUntil([&] { return reported.size() == 1; }));
  net->Cancel();
  QVERIFY(RunLoopUntil([&] { return result.has_value(); }));
  QVERIFY(result->Cancelled);
  // The result counts only the display that answered before the cancel.
  QCOMPARE(result->Replies, 1);
  QCOMPARE(result->NewDisplays, 1);
  QCOMPARE(result->Found[0].Name, QByteArray(Serial));
  QCOMPARE(reporter_.Only("Box:"), QStringList());

  QVERIFY(!lateWritten.isEmpty() || lateWritten.wait(5000));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // late's reply, written after the cancel, adds no report, no registry entry and no section.
  QCOMPARE(reported.size(), 1);
  const DisplayRegistry registry = DisplayRegistry::Load(config_->Store());
  QCOMPARE(registry.Count(), 1);
  QCOMPARE(registry.At(0).Name, QByteArray(Serial));
  QCOMPARE(LoadNetworkSettings(config_->Store(), Serial).Mac, QByteArray("00-50-C2-00-00-01"));
  QVERIFY(!config_->Store().SectionExists("0012A3F2"));
}

// One exchange at a time: a second call is refused, and told so from the event loop; the first
// goes on undisturbed.
void TestTransactionsNetwork::secondExchangeIsRefusedLater() {
  Listen(*sim_);
  config_->AddDisplay("Hall", Serial, "10.0.0.5");
  config_->Store().WriteText("Hall", "MAC", "00-50-C2-00-00-01");
  auto net = Network();
  std::optional<SearchResult> search;
  QVERIFY(net->SearchDisplays(NetworkTransactions::MinSearchWindowMs,
                              [&](const SearchResult& r) { search = r; }));
  std::optional<NetworkResult> refresh;
  std::optional<SearchResult> second;
  // A refused call returns false at once while the search runs.
  QVERIFY(!net->RefreshNetworkSettings("Hall", [&](const NetworkResult& r) { refresh = r; }));
  QVERIFY(!net->SearchDisplays(NetworkTransactions::MinSearchWindowMs,
                               [&](const SearchResult& r) { second = r; }));
  // The refused callbacks have not run yet; they are delivered from the event loop.
  QVERIFY(!refresh && !second);
  QVERIFY(RunLoopUntil([&] { return search.has_value(); }));
  QVERIFY(refresh && second);
  // The refused refresh reports Busy and the refused search LinkFailed. The running search still
  // ends normally, with the simulator's one reply.
  QCOMPARE(int(refresh->Outcome), int(NetworkOutcome::Busy));
  QVERIFY(second->LinkFailed);
  QCOMPARE(search->Replies, 1);
  QVERIFY(!search->Cancelled);
}

PANNOTAR_EVENT_DEPTH_TEST_MAIN(TestTransactionsNetwork)
#include "test_transactions_network.moc"
