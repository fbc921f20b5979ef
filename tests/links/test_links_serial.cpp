#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <QDeadlineTimer>
#include <QtTest>

#include "links/serial_link.h"
#include "support/event_depth.h"

using namespace pannotar;
using namespace std::chrono_literals;

namespace {

// A pseudo-terminal standing in for the display's end of the cable: the link opens the slave by
// name, the test talks through the master.
class Pty {
 public:
  Pty() {
    char name[128] = {};
    if (openpty(&master_, &slave_, name, nullptr, nullptr) == 0)
      name_ = QString::fromLocal8Bit(name);
  }
  ~Pty() {
    CloseSlave();
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return !name_.isEmpty(); }
  QString SlaveName() const { return name_; }
  // The link has its own descriptor once open; ours would only keep the line alive after it.
  void CloseSlave() {
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
  }
  // The display's end goes away: the line is hung up.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  bool Send(const QByteArray& bytes) const {
    return ::write(master_, bytes.constData(), bytes.size()) == bytes.size();
  }
  // What the link wrote, collected until count bytes have come or limitMs passed.
  QByteArray Receive(int count, int limitMs) const {
    QByteArray got;
    QDeadlineTimer deadline(limitMs);
    while (got.size() < count && !deadline.hasExpired()) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, int(deadline.remainingTime())) <= 0) break;
      char buffer[1024];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, n);
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  QString name_;
};

// Writes chunks from another thread with pauses between them, as a display's line does.
struct Burst {
  QByteArray bytes;
  std::chrono::milliseconds pauseAfter;
};

std::thread SendLater(const Pty& pty, QList<Burst> bursts) {
  return std::thread([&pty, bursts] {
    for (const Burst& burst : bursts) {
      pty.Send(burst.bytes);
      std::this_thread::sleep_for(burst.pauseAfter);
    }
  });
}

QByteArray Pattern(int size, int start = 0) {
  QByteArray bytes;
  for (int i = 0; i < size; ++i) bytes.append(char((start + i) & 0xFF));
  return bytes;
}

}  // namespace

class TestLinksSerial : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Pty> pty_;
  std::unique_ptr<SerialLink> link_;
  QList<QByteArray> packets_;
  QStringList outcomes_;  // how each Send ended: "sent" or "failed: REASON"
  // Set by a test whose packet handler shows a message box, an event loop of its own.
  bool handlerNests_ = false;

  // Waits for the packets as they are handed over; the limit only guards against a hang.
  bool WaitForPackets(int count) {
    return RunLoopUntil([this, count] { return packets_.size() >= count; });
  }
  // Sends and waits for the end; empty when none came.
  QString SendAndWait(const QByteArray& bytes) {
    const qsizetype before = outcomes_.size();
    link_->Send(bytes);
    if (!RunLoopUntil([&] { return outcomes_.size() > before; })) return {};
    return outcomes_.last();
  }
  qsizetype Total() const {
    qsizetype total = 0;
    for (const QByteArray& p : packets_) total += p.size();
    return total;
  }

 private slots:
  void init() {
    pty_ = std::make_unique<Pty>();
    QVERIFY(pty_->ok());
    link_ = std::make_unique<SerialLink>();
    packets_.clear();
    outcomes_.clear();
    handlerNests_ = false;
    connect(link_.get(), &SerialLink::PacketReceived, this,
            [this](const QByteArray& packet) { packets_.append(packet); });
    connect(link_.get(), &SerialLink::Sent, this, [this] { outcomes_.append("sent"); });
    connect(link_.get(), &SerialLink::Failed, this,
            [this](const QString& why) { outcomes_.append("failed: " + why); });
    QVERIFY(!link_->SetDevice(pty_->SlaveName()));
    EventDepthApplication::ResetDeepest();
  }
  void cleanup() {
    // Nothing the link did ran an event loop inside another (0: a test of names turns no loop at
    // all); only a handler that shows a message box nests one, on purpose.
    if (!handlerNests_)
      QVERIFY2(EventDepthApplication::Deepest() <= 1,
               qPrintable(QString::number(EventDepthApplication::Deepest())));
    link_.reset();
    pty_.reset();
  }

  void deviceNames_data() {
    QTest::addColumn<QByteArray>("com");
    QTest::addColumn<QByteArray>("comDevice");
    QTest::addColumn<QString>("override");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("device");
    QTest::newRow("com 3") << QByteArray("3") << QByteArray() << QString() << 3 << "/dev/ttyS2";
    QTest::newRow("com 1") << QByteArray("1") << QByteArray() << QString() << 1 << "/dev/ttyS0";
    QTest::newRow("two digits keep the previous")
        << QByteArray("10") << QByteArray() << QString() << 2 << "/dev/ttyS1";
    QTest::newRow("empty keeps") << QByteArray() << QByteArray() << QString() << 2 << "/dev/ttyS1";
    QTest::newRow("zero keeps") << QByteArray("0") << QByteArray() << QString() << 2
                                << "/dev/ttyS1";
    QTest::newRow("letter keeps") << QByteArray("x") << QByteArray() << QString() << 2
                                  << "/dev/ttyS1";
    QTest::newRow("ComDevice wins")
        << QByteArray("3") << QByteArray(" /dev/ttyUSB0 ") << QString() << 3 << "/dev/ttyUSB0";
    QTest::newRow("override wins")
        << QByteArray("3") << QByteArray("/dev/ttyUSB0") << "/tmp/pts-x" << 3 << "/tmp/pts-x";
    QTest::newRow("blank override ignored")
        << QByteArray("4") << QByteArray() << "  " << 4 << "/dev/ttyS3";
  }
  void deviceNames() {
    QFETCH(QByteArray, com);
    QFETCH(QByteArray, comDevice);
    QFETCH(QString, override);
    QFETCH(int, port);
    QFETCH(QString, device);
    const int number = ComPortNumber(com, 2);
    QCOMPARE(number, port);
    QCOMPARE(SerialDeviceName(number, comDevice, override), device);
  }

  // A pty has no modem lines and keeps 8,n,1; both framings must still open and carry bytes, and
  // DTR must be settable without error, so the real path runs here.
  void opensOnPtyInBothModes_data() {
    QTest::addColumn<int>("mode");
    QTest::newRow("8,n,1") << int(SerialLink::Mode8N1);
    QTest::newRow("7,e,2") << int(SerialLink::Mode7E2);
  }
  void opensOnPtyInBothModes() {
    QFETCH(int, mode);
    QVERIFY(!link_->SetTransferMode(mode));
    const LinkError opened = link_->ComInit();
    QVERIFY2(!opened, qPrintable(opened.value_or(QString())));
    pty_->CloseSlave();
    QVERIFY(link_->IsOpen());
    QVERIFY(!link_->SetDtr(true));
    QVERIFY(!link_->SetRts(false));
    QVERIFY(!link_->SetTransferMode(1 - mode));  // applied while open: refused by the pty, ignored

    const QByteArray frame = Pattern(263);
    QCOMPARE(SendAndWait(frame), QString("sent"));
    QCOMPARE(pty_->Receive(frame.size(), 5000), frame);

    QVERIFY(pty_->Send("R reply"));
    QVERIFY(WaitForPackets(1));
    QCOMPARE(packets_, QList<QByteArray>{"R reply"});
  }

  // A stream is cut into full packets at once; the rest waits for the line to fall silent.
  void packetsAreCutAtPacketSize() {
    QVERIFY(!link_->ComInit());
    pty_->CloseSlave();
    const QByteArray stream = Pattern(263 * 2 + 12, 7);
    QVERIFY(pty_->Send(stream));
    QVERIFY(WaitForPackets(3));
    QCOMPARE(packets_.size(), 3);
    QCOMPARE(packets_[0], stream.mid(0, 263));
    QCOMPARE(packets_[1], stream.mid(263, 263));
    QCOMPARE(packets_[2], stream.mid(526));
  }

  // Bursts separated by more than the interval time-out become separate packets, in order; pauses
  // shorter than it stay inside one packet.
  void silenceEndsPackets_data() {
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QList<QByteArray>>("expected");
    QTest::newRow("one 12-byte ack") << 1000 << QList<QByteArray>{"\x02R0102030405"} << 0
                                     << QList<QByteArray>{"\x02R0102030405"};
    QTest::newRow("two bursts, long gap") << 1000 << QList<QByteArray>{"first burst", "second"}
                                          << 700 << QList<QByteArray>{"first burst", "second"};
    // A longer interval time-out keeps the short pauses clearly inside it on a busy machine.
    QTest::newRow("short pauses stay one packet")
        << 5000 << QList<QByteArray>{"ab", "cd", "ef", "gh"} << 20 << QList<QByteArray>{"abcdefgh"};
  }
  void silenceEndsPackets() {
    QFETCH(int, timeoutMs);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(int, pauseMs);
    QFETCH(QList<QByteArray>, expected);
    link_->SetTimeout(timeoutMs);
    QVERIFY(!link_->ComInit());
    pty_->CloseSlave();
    QList<Burst> bursts;
    for (const QByteArray& chunk : chunks)
      bursts.append({chunk, std::chrono::milliseconds(pauseMs)});
    std::thread writer = SendLater(*pty_, bursts);
    const bool arrived = WaitForPackets(expected.size());
    writer.join();
    QVERIFY(arrived);
    RunLoopFor(link_->IntervalTimeoutMs() * 2);  // nothing more may follow
    QCOMPARE(packets_, expected);
  }

  // A handler that runs a nested event loop (a message box, a wait) must not get the next packet
  // before it returns; the packet is kept and handed over afterwards.
  void handlerIsNeverReentered() {
    handlerNests_ = true;
    int depth = 0;
    int deepest = 0;
    connect(link_.get(), &SerialLink::PacketReceived, this, [&](const QByteArray&) {
      deepest = qMax(deepest, ++depth);
      if (packets_.size() == 1) RunLoopFor(900);
      --depth;
    });
    QVERIFY(!link_->ComInit());
    pty_->CloseSlave();
    std::thread writer = SendLater(*pty_, {{"one", 300ms}, {"two", 300ms}, {"three", 0ms}});
    const bool arrived = WaitForPackets(3);
    writer.join();
    QVERIFY(arrived);
    QCOMPARE(packets_, (QList<QByteArray>{"one", "two", "three"}));
    QCOMPARE(deepest, 1);
  }

  // While a handler is busy, a line that keeps talking fills the queue up to its bound; what
  // comes beyond it is dropped, not kept.
  void queueIsBoundedWhileHandlerIsBusy() {
    handlerNests_ = true;
    link_->SetPacketSize(16);
    bool first = true;
    connect(link_.get(), &SerialLink::PacketReceived, this, [&](const QByteArray&) {
      if (!first) return;
      first = false;
      RunLoopFor(1500);
    });
    QVERIFY(!link_->ComInit());
    pty_->CloseSlave();
    const int packets = SerialLink::MaxQueuedPackets * 3;
    std::thread writer = SendLater(*pty_, {{Pattern(16), 200ms}, {Pattern(16 * packets), 0ms}});
    RunLoopFor(2500);
    writer.join();
    QVERIFY2(packets_.size() <= 1 + SerialLink::MaxQueuedPackets + 1,
             qPrintable(QString::number(packets_.size())));
    QVERIFY(link_->DroppedPackets() > 0);
    // The line goes on working once the handler is free again.
    packets_.clear();
    QVERIFY(pty_->Send("after"));
    QVERIFY(WaitForPackets(1));
    QCOMPARE(packets_.last(), QByteArray("after"));
  }

  // A line hung up at the other end reads as ended on every wake-up; the port closes instead of
  // spinning the event loop on read errors, and says why.
  void hungUpLineClosesThePort() {
    QVERIFY(!link_->ComInit());
    pty_->CloseSlave();
    pty_->CloseMaster();
    QVERIFY(RunLoopUntil([this] { return !link_->IsOpen(); }));
    QCOMPARE(link_->LastError(), QString("Read Error: the line was hung up"));
    QCOMPARE(SendAndWait("lost"), QString("failed: Com not initialized."));
  }

  void openingFailures() {
    SerialLink missing;
    QVERIFY(!missing.SetDevice("/dev/pannotar-no-such-port"));
    QCOMPARE(missing.ComInit(), LinkError("Comport Unavailable."));
    QVERIFY(!missing.IsOpen());

    // The port is held exclusively: a second component cannot take it, the first keeps working.
    QVERIFY(!link_->ComInit());
    SerialLink second;
    QVERIFY(!second.SetDevice(pty_->SlaveName()));
    QCOMPARE(second.ComInit(), LinkError("Comport Unavailable."));
    QVERIFY(link_->IsOpen());
    QCOMPARE(SendAndWait("still here"), QString("sent"));
    QCOMPARE(pty_->Receive(10, 5000), QByteArray("still here"));
  }

  void closedPortRefusesQuietly() {
    QCOMPARE(SendAndWait("lost"), QString("failed: Com not initialized."));
    QCOMPARE(link_->LastError(), QString("Com not initialized."));
    QCOMPARE(link_->SetDtr(true), LinkError("Initialize port before setting DTR"));
    QCOMPARE(link_->SetRts(true), LinkError("Initialize port before setting RTS"));
    link_->ComClose();

    QVERIFY(!link_->ComInit());
    QCOMPARE(link_->SetPacketSize(80), LinkError("Packet Size can only be set before ComInit()!"));
    QCOMPARE(link_->SetDevice("/dev/ttyS0"), LinkError("Port can only be set before ComInit()!"));
    QCOMPARE(link_->PacketSize(), 263);
    link_->ComClose();
    QVERIFY(!link_->IsOpen());
    QCOMPARE(SendAndWait("lost"), QString("failed: Com not initialized."));
  }

  // A packet still being gathered when the port closes is dropped; a reopened port starts clean,
  // as a freshly opened device does.
  void closeDropsUnfinishedPacket() {
    link_->SetTimeout(5000);
    QVERIFY(!link_->ComInit());
    QVERIFY(pty_->Send("half a re"));
    RunLoopFor(200);
    link_->ComClose();
    link_->SetTimeout(1000);
    QVERIFY(!link_->ComInit());
    pty_->CloseSlave();
    QVERIFY(pty_->Send("fresh"));
    QVERIFY(WaitForPackets(1));
    QCOMPARE(packets_, QList<QByteArray>{"fresh"});
  }

  // The asynchronous send: its end is a signal from the thread's own loop, never from inside the
  // call nor from a nested loop; a line hung up is told as Closed, with the reason.
  void asyncSendAndHangUp() {
    QStringList events;
    int deepest = 0;
    const auto note = [&](const QString& what) {
      events.append(what);
      deepest = qMax(deepest, EventDepthApplication::Depth());
    };
    connect(link_.get(), &SerialLink::Sent, this, [&] { note("sent"); });
    connect(link_.get(), &SerialLink::Failed, this,
            [&](const QString& why) { note("failed: " + why); });
    connect(link_.get(), &SerialLink::Closed, this,
            [&](const QString& why) { note("closed: " + why); });

    link_->Send("lost");
    QVERIFY(events.isEmpty());
    QVERIFY(RunLoopUntil([&] { return events.size() == 1; }));
    QCOMPARE(events.last(), QString("failed: Com not initialized."));

    QVERIFY(!link_->ComInit());
    pty_->CloseSlave();
    const QByteArray record = Pattern(300);
    link_->Send(record);
    QCOMPARE(events.size(), 1);
    QVERIFY(RunLoopUntil([&] { return events.size() == 2; }));
    QCOMPARE(events.last(), QString("sent"));
    QCOMPARE(pty_->Receive(record.size(), 5000), record);

    pty_->CloseMaster();
    QVERIFY(RunLoopUntil([&] { return events.size() == 3; }));
    QCOMPARE(events.last(), QString("closed: Read Error: the line was hung up"));
    QVERIFY(!link_->IsOpen());
    QCOMPARE(deepest, 1);
  }
};

PANNOTAR_EVENT_DEPTH_TEST_MAIN(TestLinksSerial)
#include "test_links_serial.moc"
