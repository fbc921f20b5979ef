// Peers that misbehave on purpose, as a hostile device on the same network would: one that
// trickles an answer a byte per second, one that floods the acknowledgement wait, one that closes
// the connection at once. Each case ends within its limit with the right outcome, and nothing is
// stored that should not be.
#include <chrono>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include "config/message_store.h"
#include "model/record_codec.h"
#include "sim/display_frames.h"
#include "support/flooding_display.h"
#include "support_transactions.h"

using namespace pannotar;
using namespace pannotar::testing;

Q_DECLARE_METATYPE(pannotar::ReadbackOutcome)

namespace {

constexpr char Serial[] = "0000C3D4";
constexpr DisplayAddressBytes Address{0xC3, 0xD4};
constexpr int GuardMs = 20000;  // only against a hang; no result depends on it

QByteArray RecordReply(int slot, const QByteArray& text) {
  return BuildRecordReply(Address, quint8(slot), 2,
                          BuildMessageRecord(TestMessage(text), BuiltInDayNames()));
}

// Accepts every connection and closes it at once, before a byte is exchanged.
class ClosingPeer {
 public:
  ClosingPeer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->abort();
        socket->deleteLater();
      }
    });
  }
  quint16 Port() const { return server_.serverPort(); }

 private:
  QTcpServer server_;
};

// Once the request has come, writes `answer` one byte every `everyMs`, for as long as the
// connection stands.
class TricklePeer {
 public:
  TricklePeer(QByteArray answer, int everyMs) : answer_(std::move(answer)) {
    server_.listen(QHostAddress::LocalHost, 0);
    timer_.setInterval(everyMs);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      socket_ = server_.nextPendingConnection();
      QObject::connect(socket_, &QTcpSocket::readyRead, [this] {
        received_ += socket_->readAll();
        if (received_.size() >= 6 && !timer_.isActive()) timer_.start();
      });
    });
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
        timer_.stop();
        return;
      }
      socket_->write(answer_.mid(sent_++ % answer_.size(), 1));
    });
  }
  quint16 Port() const { return server_.serverPort(); }
  int Sent() const { return sent_; }

 private:
  QTcpServer server_;
  QPointer<QTcpSocket> socket_;
  QTimer timer_;
  QByteArray answer_;
  QByteArray received_;
  int sent_ = 0;
};

}  // namespace

class HostileTest : public QObject {
  Q_OBJECT

 private slots:
  void tricklingAnswerEndsAtTheDeadline_data();
  void tricklingAnswerEndsAtTheDeadline();
  void floodDuringTheAcknowledgementWait();
  void closedAtOnceIsALinkFailure_data();
  void closedAtOnceIsALinkFailure();
  void busyTextBeforeTheCloseIsBusy();
  void deadlineCoversAWholeAnswerAtLineSpeed();
};

void HostileTest::tricklingAnswerEndsAtTheDeadline_data() {
  QTest::addColumn<QByteArray>("answer");
  QTest::newRow("garbage") << QByteArray("garbage ");
  // The start of a real answer, which could still become whole: only the deadline ends it.
  QTest::newRow("a record, slowly") << RecordReply(3, "SLOW") + RecordReply(4, "SLOWER");
}

// One byte a second restarts the silence limit every time; the readback still ends at its
// overall deadline, as no answer, and stores nothing. The deadline's inputs are shortened here
// (a faster line, a shorter silence) so that the case takes seconds, not the 19 s of the real
// limit; the silence limit stays above the peer's pace, so only the deadline can end it.
void HostileTest::tricklingAnswerEndsAtTheDeadline() {
  QFETCH(QByteArray, answer);
  TricklePeer peer(answer, 1000);
  TestConfig config;
  config.AddDisplay("Lobby", Serial, "127.0.0.1");
  config.SetGlobal("Port", QByteArray::number(peer.Port()));
  QVERIFY(SaveSlot(config.Store(), "Lobby", 5, TestMessage("OLD")));
  const QByteArray before = config.Store().Snapshot().Serialize();
  TransactionContext context = config.Context({"Lobby"});
  context.Readback.LineBaud = 96000;
  context.Readback.InactivityMs = 1500;
  const int deadlineMs = ReadbackDeadlineMs(context.Readback);
  QCOMPARE(deadlineMs, 935 + 1500);
  RecordingReporter reporter;
  TestTransactions transactions(reporter, context);

  QElapsedTimer clock;
  clock.start();
  const ReadbackResult result = transactions.RequestAndWait();
  const qint64 elapsed = clock.elapsed();

  QCOMPARE(result.Outcome, ReadbackOutcome::NoAnswer);
  QCOMPARE(reporter.Only("Box:"), QStringList{"Box:Warning:NO ANSWER"});
  QCOMPARE(config.Store().Snapshot().Serialize(), before);
  QVERIFY(peer.Sent() >= 2);
  // The deadline, the connection's closing wait (1000 ms) and slack for a loaded machine.
  QVERIFY2(elapsed < deadlineMs + 1000 + 3000, qPrintable(QString::number(elapsed)));
}

// 16 MB of garbage between the record and the acknowledgement: the wait keeps only a window of
// it, and still finds the acknowledgement behind it and stores the message. (The memory this
// takes is measured by bench_hostile_peer.)
void HostileTest::floodDuringTheAcknowledgementWait() {
  FloodingDisplay peer(Address, 16 << 20, std::chrono::milliseconds(GuardMs));
  QVERIFY(peer.Port() != 0);
  TestConfig config;
  config.AddDisplay("Lobby", Serial, "127.0.0.1");
  config.SetGlobal("Port", QByteArray::number(peer.Port()));
  config.SetGlobal("Repeat", "1");
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}));

  const auto outcomes = transactions.SendAndWait(TestMessage("HELLO"), 6, SendMode::Store, true);

  QCOMPARE(outcomes.size(), 1);
  QCOMPARE(outcomes[0].Outcome, SendOutcome::Acknowledged);
  QCOMPARE(peer.Flooded(), qint64(16 << 20));
  QVERIFY(reporter.Only("Box:").isEmpty());
  QVERIFY(config.Store().HasKey("Lobby", "Message6"));
}

void HostileTest::closedAtOnceIsALinkFailure_data() {
  QTest::addColumn<bool>("tcp");
  QTest::addColumn<bool>("readback");
  QTest::newRow("tcp send") << true << false;
  QTest::newRow("tcp readback") << true << true;
  QTest::newRow("serial send") << false << false;
  QTest::newRow("serial readback") << false << true;
}

// A display that drops the link at once is a link failure with its reason, and the link's own
// message (not "not responding", not "no answer"); no further attempt is made on a link that is
// gone, and the store is left as it was.
void HostileTest::closedAtOnceIsALinkFailure() {
  QFETCH(bool, tcp);
  QFETCH(bool, readback);
  ClosingPeer peer;
  ScriptedPty pty({});
  pty.hangUpOnRequest = true;
  TestConfig config;
  config.AddDisplay("Lobby", Serial, tcp ? "127.0.0.1" : "");
  config.SetGlobal("Port", QByteArray::number(peer.Port()));
  config.SetGlobal("Repeat", "3");
  QVERIFY(SaveSlot(config.Store(), "Lobby", 5, TestMessage("OLD")));
  const QByteArray before = config.Store().Snapshot().Serialize();
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}, pty.Path()));
  const QString box = tcp ? "Box:Warning:NET BUSY" : "Box:Warning:SERIAL BUSY";

  QElapsedTimer clock;
  clock.start();
  if (readback) {
    const ReadbackResult result = transactions.RequestAndWait();
    QCOMPARE(result.Outcome, ReadbackOutcome::LinkFailed);
    QVERIFY(!result.Detail.isEmpty());
  } else {
    const auto outcomes = transactions.SendAndWait(TestMessage("HELLO"), 5, SendMode::Store, true);
    QCOMPARE(outcomes.size(), 1);
    QCOMPARE(outcomes[0].Outcome, SendOutcome::LinkFailed);
    QCOMPARE(outcomes[0].Slot, 5);
    QVERIFY(!outcomes[0].Detail.isEmpty());
    QCOMPARE(reporter.outcomes.last().Detail, outcomes[0].Detail);
    // The countdown of retries belongs to a display that is silent, not to one that is gone.
    QCOMPARE(reporter.Only("Status2:").filter("left").size(), 0);
  }
  QCOMPARE(reporter.Only("Box:"), QStringList{box});
  QCOMPARE(config.Store().Snapshot().Serialize(), before);
  // Well within the first attempt's limits (6 s acknowledgement, 10 s silence, 15 s serial).
  QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
}

// A display that says it serves another client and hangs up is busy, as it says, not a failed
// link: what it said is read before the closed connection counts.
void HostileTest::busyTextBeforeTheCloseIsBusy() {
  ScriptedTcpPeer peer(QByteArray(BusyText), true);
  TestConfig config;
  config.AddDisplay("Lobby", Serial, "127.0.0.1");
  config.SetGlobal("Port", QByteArray::number(peer.Port()));
  config.SetGlobal("Repeat", "1");
  RecordingReporter reporter;
  TestTransactions transactions(reporter, config.Context({"Lobby"}));

  const auto outcomes = transactions.SendAndWait(TestMessage("HELLO"), 5, SendMode::Store, true);

  QCOMPARE(outcomes.size(), 1);
  QCOMPARE(outcomes[0].Outcome, SendOutcome::Busy);
  QCOMPARE(reporter.Only("Box:"), QStringList{"Box:Plain:NET BUSY"});
  QVERIFY(!config.Store().HasKey("Lobby", "Message5"));
}

// The real limit lets a complete answer through at the display's line speed: 31 records and the
// end frame at 9600 baud, 11 bits a byte, take 9,350 ms; the silence the protocol allows comes
// on top.
void HostileTest::deadlineCoversAWholeAnswerAtLineSpeed() {
  QCOMPARE(ReadbackDeadlineMs({}), 9350 + 10000);
}

QTEST_GUILESS_MAIN(HostileTest)
#include "test_transactions_hostile.moc"
