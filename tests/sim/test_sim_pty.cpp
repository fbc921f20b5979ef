// The simulated display on the serial line it creates: a real pty, opened by the test as the
// editor opens its port.

#include <QSignalSpy>
#include <QTest>

#include "model/frames.h"
#include "sim/display_simulator.h"
#include "support_sim.h"

using namespace pannotar;
using namespace pannotar::simtest;

namespace {

const DisplayAddressBytes Address{0xA3, 0xF1};

// True when no delivery straddles `offset`: the bytes before it came as packets of their own.
bool CutAt(const QList<QByteArray>& deliveries, qsizetype offset) {
  qsizetype end = 0;
  for (const QByteArray& d : deliveries) {
    end += d.size();
    if (end == offset) return true;
    if (end > offset) return false;
  }
  return false;
}

}  // namespace

class TestSimPty : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();
  void writeIsAcknowledgedOverSerial();
  void readbackSendsOnePacketPerRecord();
  void splitReplyArrivesInTwoPackets();
  void lineSurvivesPortClosedAndReopened();

 private:
  DisplaySimulator* sim_ = nullptr;
  SerialClient* client_ = nullptr;
};

void TestSimPty::init() {
  sim_ = new DisplaySimulator("0012A3F1");
  QVERIFY2(sim_->OpenPty(), qPrintable(sim_->ErrorString()));
  QVERIFY(sim_->SerialPath().startsWith("/dev/pts/"));
  client_ = new SerialClient;
  QVERIFY2(client_->Open(sim_->SerialPath()), qPrintable(client_->port.errorString()));
}

void TestSimPty::cleanup() {
  delete client_;
  client_ = nullptr;
  delete sim_;
  sim_ = nullptr;
}

void TestSimPty::writeIsAcknowledgedOverSerial() {
  const QByteArray record = MakeRecord("SERIAL");
  client_->Send(BuildCommandHeader(Address, 12, 2));
  Pause(100);
  client_->Send(record);
  QCOMPARE(ClassifyDisplayReply(client_->collector.Take(12), Address).Kind, ReplyKind::Acknowledge);
  QCOMPARE(sim_->SlotRecord(12), record);
  const QList<ReceivedFrame> frames = sim_->Frames();
  QCOMPARE(frames.size(), 2);
  QCOMPARE(frames[1].Bytes, record);
  QCOMPARE(frames[1].Link, SimLink::Serial);
  QCOMPARE(frames[1].Connection, 0);
}

void TestSimPty::readbackSendsOnePacketPerRecord() {
  Behaviour behaviour;
  behaviour.SerialPacketGapMs = 300;
  sim_->SetBehaviour(behaviour);
  QVERIFY(sim_->SetSlotRecord(3, MakeRecord("THREE")));
  QVERIFY(sim_->SetSlotRecord(7, MakeRecord("SEVEN")));
  QList<ReceivedFrame::Clock::time_point> writes;
  connect(sim_, &DisplaySimulator::ReplyWritten, this,
          [&] { writes.append(ReceivedFrame::Clock::now()); });

  client_->Send(BuildRequestFrame(Address));
  const QByteArray answer = client_->collector.Take(2 * 263 + 7);
  QCOMPARE(answer.size(), 2 * 263 + 7);
  QCOMPARE(ClassifyDisplayReply(answer.left(263), Address).Slot, 3);
  QCOMPARE(ClassifyDisplayReply(answer.mid(263, 263), Address).Slot, 7);
  const auto end = FindEndFrame(answer.mid(526), Address);
  QVERIFY(end);
  QCOMPARE(end->Count, std::optional<int>(2));

  // Three writes, each after the asked-for silence, and no read straddles two of them.
  QCOMPARE(writes.size(), 3);
  QVERIFY(writes[1] - writes[0] >= std::chrono::milliseconds(300));
  QVERIFY(writes[2] - writes[1] >= std::chrono::milliseconds(300));
  const QList<QByteArray>& deliveries = client_->collector.deliveries;
  QVERIFY(CutAt(deliveries, 263));
  QVERIFY(CutAt(deliveries, 526));
}

void TestSimPty::splitReplyArrivesInTwoPackets() {
  Behaviour behaviour;
  behaviour.SplitReply = true;
  behaviour.SplitPauseMs = 500;  // far beyond the 101 ms a serial reader waits
  sim_->SetBehaviour(behaviour);
  QSignalSpy written(sim_, &DisplaySimulator::ReplyWritten);
  client_->Send(BuildCommandHeader(Address, 2, 0));
  const QByteArray ack = client_->collector.Take(12);
  QCOMPARE(ClassifyDisplayReply(ack, Address).Kind, ReplyKind::Acknowledge);
  QCOMPARE(written.size(), 2);
  QCOMPARE(written[0][0].toByteArray(), ack.left(6));
  QVERIFY(CutAt(client_->collector.deliveries, 6));
  // Each half alone is nothing the editor would accept.
  QCOMPARE(ClassifyDisplayReply(ack.left(6), Address).Kind, ReplyKind::Nothing);
}

void TestSimPty::lineSurvivesPortClosedAndReopened() {
  // The editor opens the port for each transaction and closes it right after.
  for (int round = 0; round < 2; ++round) {
    client_->port.close();
    QVERIFY(client_->Open(sim_->SerialPath()));
    client_->Send(BuildRequestFrame(Address));
    QCOMPARE(client_->collector.Take(5), BuildNegativeFrame(Address));
  }
}

QTEST_GUILESS_MAIN(TestSimPty)
#include "test_sim_pty.moc"
