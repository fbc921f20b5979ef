// The simulated display in-process, reached by a real TCP client on loopback: what it stores,
// what it answers, how it misbehaves on request, and what it logs.

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include "model/frames.h"
#include "model/record_codec.h"
#include "sim/display_simulator.h"
#include "support_sim.h"

using namespace pannotar;
using namespace pannotar::simtest;
using Clock = ReceivedFrame::Clock;

namespace {

const DisplayAddressBytes Address{0xA3, 0xF1};
const DisplayAddressBytes OtherAddress{0xA3, 0xF2};

QByteArray SettingsFrame(const QByteArray& settings) {
  return BuildSettingsAnswer(settings);  // the S frame and the answer share one layout
}

}  // namespace

class TestSimTcp : public QObject {
  Q_OBJECT
 private slots:
  void init();
  void cleanup();

  void writeIsStoredAndAcknowledged_data();
  void writeIsStoredAndAcknowledged();
  void clearEmptiesSlot();
  void boardShowsMessageZeroOrTheLastWritten();
  void corruptRecordIsNeitherStoredNorAcknowledged();
  void headerWithoutRecordIsGivenUpAndRetryWorks();
  void readbackSendsRecordsThenEnd();
  void readbackOfEmptyDisplayIsNegative();
  void settingsAnswerAndSettingsFrame();
  void frameLogKeepsLatestWithinLimit();
  void peerThatAsksWithoutReadingIsNotAnsweredWithoutEnd();
  void framesForAnotherAddressAreIgnored();

  void swallowedCommands_data();
  void swallowedCommands();
  void wrongCheckByte();
  void busyTextOnConnect();
  void closesConnectionOnFirstFrame();
  void delaysAnswer();

  void runsInWorkerThread();
  void udpInformationAndNetworkSettings();

 private:
  // Sends one slot command the way the editor does: header, 100 ms, record.
  void SendSlotCommand(TcpClient& client, DisplayAddressBytes address, quint8 slot,
                       quint8 operation, const QByteArray& record);
  // Proves that nothing was answered since the last reply: the next bytes to arrive are the
  // answer to a P request sent now, because a display answers in order on one connection.
  void VerifyNothingAnsweredBefore(TcpClient& client);

  DisplaySimulator* sim_ = nullptr;
  TcpClient* client_ = nullptr;
};

void TestSimTcp::init() {
  sim_ = new DisplaySimulator("0012A3F1");
  QVERIFY2(sim_->ListenTcp(QHostAddress::LocalHost, 0), qPrintable(sim_->ErrorString()));
  QVERIFY(sim_->TcpPort() != 0);
  client_ = new TcpClient;
}

void TestSimTcp::cleanup() {
  delete client_;
  client_ = nullptr;
  delete sim_;
  sim_ = nullptr;
}

void TestSimTcp::SendSlotCommand(TcpClient& client, DisplayAddressBytes address, quint8 slot,
                                 quint8 operation, const QByteArray& record) {
  client.Send(BuildCommandHeader(address, slot, operation));
  if (operation == 0) return;
  Pause(100);
  client.Send(record);
}

void TestSimTcp::VerifyNothingAnsweredBefore(TcpClient& client) {
  client.Send(SettingsRequest(Address));
  const QByteArray answer = client.collector.Take(32);
  QCOMPARE(answer, BuildSettingsAnswer(sim_->Settings()));
}

void TestSimTcp::writeIsStoredAndAcknowledged_data() {
  QTest::addColumn<int>("operation");
  QTest::addColumn<bool>("immediate");
  QTest::newRow("single send") << 2 << false;
  QTest::newRow("multiple send") << 1 << false;
  QTest::newRow("immediate") << 2 << true;
}

void TestSimTcp::writeIsStoredAndAcknowledged() {
  QFETCH(int, operation);
  QFETCH(bool, immediate);
  // Friday 17 May 2024, 13:45:30 on the display's clock.
  sim_->SetClock([] { return QDateTime(QDate(2024, 5, 17), QTime(13, 45, 30)); });
  const QByteArray record = MakeRecord("HELLO\r\nWORLD", immediate);
  QVERIFY(client_->Connect(sim_->TcpPort()));

  const auto beforeHeader = Clock::now();
  client_->Send(BuildCommandHeader(Address, 5, quint8(operation)));
  Pause(100);
  const auto beforeRecord = Clock::now();
  client_->Send(record);
  const QByteArray ack = client_->collector.Take(12);

  const DisplayReply reply = ClassifyDisplayReply(ack, Address);  // check byte, ETX, address
  QCOMPARE(reply.Kind, ReplyKind::Acknowledge);
  QCOMPARE(reply.TimeReported, immediate);
  if (immediate) {
    QCOMPARE(QList<int>({reply.Day, reply.Hour, reply.Minute, reply.Second}),
             QList<int>({5, 13, 45, 30}));
  } else {
    QCOMPARE(ack.mid(6, 4), QByteArray(4, '\0'));
  }
  QCOMPARE(sim_->SlotRecord(5), record);
  QCOMPARE(sim_->SlotMessage(5)->Text.simplified(), QByteArray("HELLO WORLD"));
  QCOMPARE(sim_->StoredSlotCount(), 1);

  // The log keeps the exact bytes, and times that follow the client's own clock: the record's
  // first byte cannot be seen before the test wrote it, 100 ms after the header.
  const QList<ReceivedFrame> frames = sim_->Frames();
  QCOMPARE(frames.size(), 2);
  QCOMPARE(frames[0].Kind, FrameKind::CommandHeader);
  QCOMPARE(frames[0].Bytes, BuildCommandHeader(Address, 5, quint8(operation)));
  QCOMPARE(frames[1].Kind, FrameKind::Record);
  QCOMPARE(frames[1].Bytes, record);
  QVERIFY(frames[0].ForThisDisplay && frames[1].ForThisDisplay);
  QCOMPARE(frames[0].Connection, 1);
  QVERIFY(frames[0].FirstByteAt >= beforeHeader);
  QVERIFY(frames[0].ReceivedAt < frames[1].FirstByteAt);
  QVERIFY(frames[1].FirstByteAt >= beforeRecord);
}

void TestSimTcp::clearEmptiesSlot() {
  QVERIFY(sim_->SetSlotRecord(7, MakeRecord("OLD")));
  QVERIFY(client_->Connect(sim_->TcpPort()));
  SendSlotCommand(*client_, Address, 7, 0, {});
  const DisplayReply reply = ClassifyDisplayReply(client_->collector.Take(12), Address);
  QCOMPARE(reply.Kind, ReplyKind::Acknowledge);
  QVERIFY(!reply.TimeReported);
  QVERIFY(sim_->SlotRecord(7).isEmpty());
  QCOMPARE(sim_->StoredSlotCount(), 0);
}

void TestSimTcp::boardShowsMessageZeroOrTheLastWritten() {
  QVERIFY(client_->Connect(sim_->TcpPort()));
  auto command = [this](quint8 slot, quint8 operation, const QByteArray& record) {
    SendSlotCommand(*client_, Address, slot, operation, record);
    QCOMPARE(ClassifyDisplayReply(client_->collector.Take(12), Address).Kind,
             ReplyKind::Acknowledge);
  };
  QVERIFY(sim_->ShownRecord().isEmpty());
  command(5, 2, MakeRecord("FIRST"));
  command(9, 2, MakeRecord("SECOND"));
  QCOMPARE(sim_->ShownRecord(), MakeRecord("SECOND"));
  command(0, 2, MakeRecord("MAIL"));  // the relay's message wins while it is there
  command(4, 2, MakeRecord("THIRD"));
  QCOMPARE(sim_->ShownRecord(), MakeRecord("MAIL"));
  command(0, 0, {});
  QCOMPARE(sim_->ShownRecord(), MakeRecord("THIRD"));
  command(4, 0, {});  // the board goes dark when the message it shows is removed
  QVERIFY(sim_->ShownRecord().isEmpty());
}

void TestSimTcp::corruptRecordIsNeitherStoredNorAcknowledged() {
  QVERIFY(client_->Connect(sim_->TcpPort()));
  QByteArray record = MakeRecord("HELLO");
  record[20] = char(record[20] ^ 0x01);  // one bit flipped on the line
  SendSlotCommand(*client_, Address, 2, 2, record);
  VerifyNothingAnsweredBefore(*client_);
  QVERIFY(sim_->SlotRecord(2).isEmpty());
}

void TestSimTcp::headerWithoutRecordIsGivenUpAndRetryWorks() {
  Behaviour behaviour;
  behaviour.FrameTimeoutMs = 300;
  sim_->SetBehaviour(behaviour);
  QVERIFY(client_->Connect(sim_->TcpPort()));
  // The first attempt's record never leaves the editor (as when it was told the display is busy).
  client_->Send(BuildCommandHeader(Address, 4, 2));
  Pause(400);
  const QByteArray record = MakeRecord("RETRY");
  SendSlotCommand(*client_, Address, 4, 2, record);
  QCOMPARE(ClassifyDisplayReply(client_->collector.Take(12), Address).Kind, ReplyKind::Acknowledge);
  QCOMPARE(sim_->SlotRecord(4), record);
}

void TestSimTcp::readbackSendsRecordsThenEnd() {
  const QByteArray three = MakeRecord("THREE");
  const QByteArray seven = MakeRecord("SEVEN");
  QVERIFY(sim_->SetSlotRecord(7, seven, 1));
  QVERIFY(sim_->SetSlotRecord(3, three, 2));
  QVERIFY(client_->Connect(sim_->TcpPort()));
  client_->Send(BuildRequestFrame(Address));
  const QByteArray answer = client_->collector.Take(2 * 263 + 7);

  // The editor's own parser of the accumulated answer accepts it.
  const ReadbackAnswer parsed = ParseReadbackAnswer(answer);
  QCOMPARE(parsed.Kind, ReadbackKind::Records);
  QCOMPARE(parsed.Packets.size(), 2);
  QCOMPARE(parsed.EndCount, std::optional<int>(2));
  QCOMPARE(parsed.Packets[0], BuildCommandHeader(Address, 3, 2) + three);
  QCOMPARE(parsed.Packets[1], BuildCommandHeader(Address, 7, 1) + seven);
  QCOMPARE(answer.mid(526, 5), QByteArray("\x02K\xA3\xF1\x02", 5));
}

void TestSimTcp::readbackOfEmptyDisplayIsNegative() {
  QVERIFY(sim_->SetSlotRecord(0, MakeRecord("MAIL")));  // the relay's slot is never reported
  QVERIFY(client_->Connect(sim_->TcpPort()));
  client_->Send(BuildRequestFrame(Address));
  QCOMPARE(client_->collector.Take(5), QByteArray("\x02N\xA3\xF1\x03", 5));
}

void TestSimTcp::settingsAnswerAndSettingsFrame() {
  QVERIFY(client_->Connect(sim_->TcpPort()));
  client_->Send(SettingsRequest(Address));
  const QByteArray answer = client_->collector.Take(32);
  QCOMPARE(answer.size(), 32);
  QCOMPARE(quint8(answer[30]), XorBytes(answer, 1, 29));
  QCOMPARE(answer.mid(2, 28), DefaultDisplaySettings());

  QByteArray changed = DefaultDisplaySettings();
  changed[14] = char(0xFB);  // summer offset -5 hours
  changed[18] = 2;           // brightness 3
  QSignalSpy stored(sim_, &DisplaySimulator::StateChanged);
  client_->Send(SettingsFrame(changed));
  QVERIFY(stored.wait());
  QCOMPARE(sim_->Settings(), changed);
  VerifyNothingAnsweredBefore(*client_);  // the S frame is not answered; P now reports it
}

void TestSimTcp::frameLogKeepsLatestWithinLimit() {
  sim_->SetFrameLogLimit(2);
  QVERIFY(client_->Connect(sim_->TcpPort()));
  client_->Send(BuildRequestFrame(Address) + SettingsRequest(Address) + BuildRequestFrame(Address));
  client_->collector.Take(5 + 32 + 5);
  const QList<ReceivedFrame> frames = sim_->Frames();
  QCOMPARE(frames.size(), 2);
  QCOMPARE(frames[0].Kind, FrameKind::SettingsRequest);
  QCOMPARE(frames[1].Kind, FrameKind::MessagesRequest);
}

// A peer that sends request after request and reads none of the answers: the display stops
// answering once a megabyte waits for it, instead of queueing every answer in memory.
void TestSimTcp::peerThatAsksWithoutReadingIsNotAnsweredWithoutEnd() {
  for (int slot = 1; slot <= DisplaySimulator::LastSlot; ++slot)
    QVERIFY(sim_->SetSlotRecord(slot, MakeRecord("FULL")));
  qint64 written = 0;
  connect(sim_, &DisplaySimulator::ReplyWritten, this,
          [&](const QByteArray& bytes) { written += bytes.size(); });
  QTcpSocket greedy;
  greedy.setReadBufferSize(1024);  // so that the answers back up on the display's side
  greedy.connectToHost(QHostAddress::LocalHost, sim_->TcpPort());
  QVERIFY(greedy.waitForConnected(5000));
  const int requests = 10000;
  greedy.write(BuildRequestFrame(Address).repeated(requests));
  const qint64 oneAnswer = 31 * 263 + 7;
  WaitUntil(
      sim_, &DisplaySimulator::FrameReceived, [&] { return sim_->Frames().size() >= requests; },
      20000);
  QCOMPARE(sim_->Frames().size(), requests);
  QVERIFY2(written < 20 * 1024 * 1024, qPrintable(QString::number(written)));
  QVERIFY(written >= oneAnswer);
}

void TestSimTcp::framesForAnotherAddressAreIgnored() {
  QVERIFY(sim_->SetSlotRecord(1, MakeRecord("MINE")));
  QVERIFY(client_->Connect(sim_->TcpPort()));
  SendSlotCommand(*client_, OtherAddress, 1, 2, MakeRecord("THEIRS"));
  SendSlotCommand(*client_, OtherAddress, 1, 0, {});
  client_->Send(BuildRequestFrame(OtherAddress));
  VerifyNothingAnsweredBefore(*client_);
  QCOMPARE(sim_->SlotMessage(1)->Text.trimmed(), QByteArray("MINE"));

  const QList<ReceivedFrame> frames = sim_->Frames();
  QCOMPARE(frames.size(), 5);  // header, record, header, Q, and our P
  for (int i = 0; i < 4; ++i) QVERIFY2(!frames[i].ForThisDisplay, qPrintable(QString::number(i)));
  QVERIFY(frames[4].ForThisDisplay);
}

void TestSimTcp::swallowedCommands_data() {
  QTest::addColumn<bool>("noAcknowledge");
  QTest::addColumn<int>("fromAttempt");
  QTest::addColumn<int>("acknowledgedAttempt");  // 0: none of the three
  QTest::newRow("no acknowledgement") << true << 1 << 0;
  QTest::newRow("from the second attempt") << false << 2 << 2;
  QTest::newRow("from the third attempt") << false << 3 << 3;
}

void TestSimTcp::swallowedCommands() {
  QFETCH(bool, noAcknowledge);
  QFETCH(int, fromAttempt);
  QFETCH(int, acknowledgedAttempt);
  Behaviour behaviour;
  behaviour.NoAcknowledge = noAcknowledge;
  behaviour.AcknowledgeFromAttempt = fromAttempt;
  sim_->SetBehaviour(behaviour);
  const QByteArray record = MakeRecord("AGAIN");
  QVERIFY(client_->Connect(sim_->TcpPort()));
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SendSlotCommand(*client_, Address, 9, 2, record);
    if (attempt == acknowledgedAttempt) {
      QCOMPARE(ClassifyDisplayReply(client_->collector.Take(12), Address).Kind,
               ReplyKind::Acknowledge);
      QCOMPARE(sim_->SlotRecord(9), record);
      // Counting starts again for the next command.
      SendSlotCommand(*client_, Address, 10, 0, {});
      VerifyNothingAnsweredBefore(*client_);
      return;
    }
    VerifyNothingAnsweredBefore(*client_);
    QVERIFY(sim_->SlotRecord(9).isEmpty());
  }
  QCOMPARE(acknowledgedAttempt, 0);
}

void TestSimTcp::wrongCheckByte() {
  Behaviour behaviour;
  behaviour.WrongCheckByte = true;
  sim_->SetBehaviour(behaviour);
  QVERIFY(client_->Connect(sim_->TcpPort()));
  SendSlotCommand(*client_, Address, 1, 2, MakeRecord("X"));
  const QByteArray ack = client_->collector.Take(12);
  QCOMPARE(ack.left(2), QByteArray("\x02R"));
  QCOMPARE(ack[11], '\x03');
  QVERIFY(quint8(ack[10]) != XorBytes(ack, 1, 9));
  QCOMPARE(ClassifyDisplayReply(ack, Address).Kind, ReplyKind::Nothing);

  client_->Send(SettingsRequest(Address));
  const QByteArray answer = client_->collector.Take(32);
  QVERIFY(quint8(answer[30]) != XorBytes(answer, 1, 29));
}

void TestSimTcp::busyTextOnConnect() {
  Behaviour behaviour;
  behaviour.Busy = true;
  sim_->SetBehaviour(behaviour);
  QSignalSpy written(sim_, &DisplaySimulator::ReplyWritten);
  QVERIFY(client_->Connect(sim_->TcpPort()));
  QCOMPARE(client_->collector.Take(38), QByteArray("Sorry, another user already connected."));
  QCOMPARE(client_->collector.deliveries.size(), 1);

  // A busy display logs what the client sends but answers nothing: replies with no delay are
  // written while the frame is handled, so none can be pending once it is logged.
  QSignalSpy received(sim_, &DisplaySimulator::FrameReceived);
  client_->Send(BuildRequestFrame(Address));
  QVERIFY(received.wait());
  QCOMPARE(written.size(), 1);
  QVERIFY(client_->collector.received.isEmpty());
}

void TestSimTcp::closesConnectionOnFirstFrame() {
  Behaviour behaviour;
  behaviour.CloseConnection = true;
  sim_->SetBehaviour(behaviour);
  QVERIFY(client_->Connect(sim_->TcpPort()));
  client_->Send(BuildRequestFrame(Address));
  QVERIFY(WaitUntil(&client_->socket, &QTcpSocket::stateChanged,
                    [&] { return client_->socket.state() == QAbstractSocket::UnconnectedState; }));
  QVERIFY(client_->collector.received.isEmpty());
  QCOMPARE(sim_->Frames().size(), 1);

  // The display itself stays available for the next client.
  TcpClient next;
  QVERIFY(next.Connect(sim_->TcpPort()));
}

void TestSimTcp::delaysAnswer() {
  Behaviour behaviour;
  behaviour.ReplyDelayMs = 300;
  sim_->SetBehaviour(behaviour);
  Clock::time_point writtenAt;
  connect(sim_, &DisplaySimulator::ReplyWritten, this, [&] { writtenAt = Clock::now(); });
  QVERIFY(client_->Connect(sim_->TcpPort()));
  client_->Send(BuildRequestFrame(Address));
  QCOMPARE(client_->collector.Take(5), BuildNegativeFrame(Address));
  // A timer never fires early, so the answer cannot leave sooner than asked.
  QVERIFY(writtenAt - sim_->Frames().at(0).ReceivedAt >= std::chrono::milliseconds(300));
}

void TestSimTcp::runsInWorkerThread() {
  QThread worker;
  worker.start();
  auto* sim = new DisplaySimulator("00000102");
  sim->moveToThread(&worker);
  bool listening = false;
  QMetaObject::invokeMethod(
      sim, [&] { listening = sim->ListenTcp(QHostAddress::LocalHost, 0); },
      Qt::BlockingQueuedConnection);
  QVERIFY(listening);

  TcpClient client;
  QVERIFY(client.Connect(sim->TcpPort()));
  const QByteArray record = MakeRecord("THREAD");
  SendSlotCommand(client, DisplayAddressBytes{0x01, 0x02}, 31, 2, record);
  QCOMPARE(ClassifyDisplayReply(client.collector.Take(12), DisplayAddressBytes{0x01, 0x02}).Kind,
           ReplyKind::Acknowledge);
  QCOMPARE(sim->SlotRecord(31), record);  // read from this thread, under the simulator's lock
  QCOMPARE(sim->Frames().size(), 2);

  QMetaObject::invokeMethod(
      sim, [sim] { delete sim; }, Qt::BlockingQueuedConnection);
  worker.quit();
  worker.wait();
}

void TestSimTcp::udpInformationAndNetworkSettings() {
  QVERIFY2(sim_->ListenUdp(QHostAddress::LocalHost, 0), qPrintable(sim_->ErrorString()));
  QUdpSocket editor;
  QVERIFY(editor.bind(QHostAddress::LocalHost, 0));
  QList<QByteArray> replies;
  connect(&editor, &QUdpSocket::readyRead, this, [&] {
    while (editor.hasPendingDatagrams()) replies.append(editor.receiveDatagram().data());
  });
  auto request = [&](const QByteArray& datagram) {
    const qsizetype before = replies.size();
    editor.writeDatagram(datagram, QHostAddress::LocalHost, sim_->UdpPort());
    QVERIFY(WaitUntil(&editor, &QUdpSocket::readyRead, [&] { return replies.size() > before; }));
  };
  const NetworkIdentity identity = sim_->Network();
  const QByteArray mac(reinterpret_cast<const char*>(identity.Mac.data()), 6);

  // A request for another display is ignored: the next reply is the answer to "everyone".
  editor.writeDatagram(QByteArray("\x01\x02\x03\x04\x05\x06\x01", 7), QHostAddress::LocalHost,
                       sim_->UdpPort());
  request(QByteArray(6, '\0') + '\x01');
  QCOMPARE(replies.size(), 1);
  QCOMPARE(replies[0], BuildInformationReply("0012A3F1", identity, sim_->Settings()));

  QByteArray send = mac + '\x03' + '\x00';
  const quint8 addresses[] = {192, 168, 200, 10, 255, 255, 255, 0, 192, 168, 200, 1,
                              192, 168, 200, 2,  0,   0,   0,   0, 0,   0,   0,   0};
  send.append(reinterpret_cast<const char*>(addresses), sizeof addresses);
  send.append('\x05').append('\x0E').append('\x10');
  request(send);
  QCOMPARE(replies.last(), mac + '\x03' + '\x01');
  QCOMPARE(sim_->Network().Ip, (std::array<quint8, 4>{192, 168, 200, 10}));
  QCOMPARE(int(sim_->Network().Stratum), 5);

  request(send.left(20));  // malformed: refused, settings kept
  QCOMPARE(replies.last(), mac + '\x03' + '\x00');
  QCOMPARE(sim_->Network().Ip, (std::array<quint8, 4>{192, 168, 200, 10}));
}

QTEST_GUILESS_MAIN(TestSimTcp)
#include "test_sim_tcp.moc"
