// The relay's poll against a private dovecot over plain POP3, TLS and STARTTLS, with the display
// simulator on loopback TCP: marked mails reach the display and leave the mailbox, the others stay;
// a wrong CA relays nothing; a server that fails after the log-in is logged and left; a mail too
// large stays without stopping the others; a connection cut in the middle of a mail neither loses
// nor repeats a mail.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "dovecot_fixture.h"
#include "mail/mail_relay.h"
#include "mail_test_rig.h"
#include "scripted_pop3_server.h"
#include "support/event_depth.h"
#include "support/loopback_listener.h"

using namespace pannotar;
using namespace pannotar::testing;
using namespace pannotar::mailtest;

namespace {

QByteArray PlainMail(const QByteArray& subject, const QByteArray& body) {
  return "From: Alarm <alarm@example.org>\nTo: testuser@example.org\nSubject: " + subject +
         "\nMessage-ID: <" + subject.toHex() + "@example.org>\n\n" + body;
}

MailSecurity SecurityOf(Pop3Security security) {
  return security == Pop3Security::Tls        ? MailSecurity::Tls
         : security == Pop3Security::StartTls ? MailSecurity::StartTls
                                              : MailSecurity::None;
}

MailRelaySettings SettingsFor(const Pop3Options& options) {
  MailRelaySettings settings;
  settings.Account.PopServer = options.Host.toLatin1();
  settings.Account.Username = options.UserId;
  settings.Account.Password = options.Password;
  settings.Account.CheckIntervalSeconds = 60;
  settings.Account.Security = SecurityOf(options.Security);
  settings.Account.Port = options.Port;
  settings.Account.CaFile = options.CaFile.toLocal8Bit();
  return settings;
}

// A peer between the client and dovecot, served by a thread of its own. In its first connection
// it cuts both sides once it has passed on `cutAfter` bytes of the answer to the second RETR: the
// connection drops in the middle of a mail. Later connections pass everything on.
class CuttingProxy {
 public:
  CuttingProxy(quint16 target, qint64 cutAfter) : target_(target), cutAfter_(cutAfter) {
    listener_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~CuttingProxy() {
    stop_ = true;
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  quint16 Port() const { return port_; }
  std::atomic<int> cuts{0};

 private:
  void Serve() {
    bool first = true;
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      const int server = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in where{};
      where.sin_family = AF_INET;
      where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      where.sin_port = htons(target_);
      if (::connect(server, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0)
        Pump(client, server, first);
      first = false;
      ::close(server);
      ::close(client);
    }
  }

  void Pump(int client, int server, bool cut) {
    int retrs = 0;
    qint64 passed = 0;
    char buffer[16384];
    while (!stop_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, 50) < 0) return;
      if (fds[0].revents) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) return;
        // One command per write: the client waits for each answer.
        retrs += int(QByteArray(buffer, int(n)).count("RETR "));
        if (::write(server, buffer, size_t(n)) != n) return;
      }
      if (fds[1].revents) {
        ssize_t n = ::read(server, buffer, sizeof buffer);
        if (n <= 0) return;
        const bool counting = cut && retrs >= 2;
        if (counting) n = ssize_t(qMin<qint64>(n, cutAfter_ - passed));
        if (::write(client, buffer, size_t(n)) != n) return;
        if (counting && (passed += n) >= cutAfter_) {
          ++cuts;
          return;
        }
      }
    }
  }

  quint16 target_;
  qint64 cutAfter_;
  quint16 port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The server answers QUIT as a mailbox does: +OK, then it closes the connection.
void SayGoodbyeToQuit(ScriptedPop3Server& peer) {
  peer.OnCommand("QUIT", [](QTcpSocket* client) {
    client->write("+OK bye\r\n");
    client->disconnectFromHost();
  });
}

// The rig's relay polls `peer` every `seconds`, logging in as anyone.
void ArmAgainst(RelayRig& rig, const ScriptedPop3Server& peer, int seconds) {
  MailRelaySettings settings;
  settings.Account.PopServer = "127.0.0.1";
  settings.Account.Username = "user";
  settings.Account.Password = "secret";
  settings.Account.CheckIntervalSeconds = seconds;
  settings.Account.Port = peer.Port();
  rig.relay->Arm(settings);
}

}  // namespace

class PollTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    PANNOTAR_REQUIRE(DovecotFixture::Available(), DovecotFixture::MissingText());
    QVERIFY2(server_.Start(), qPrintable(server_.Error()));
  }
  void init() { server_.Clear(); }

  void marksPickMailsOverEverySecurity_data() {
    QTest::addColumn<Pop3Security>("security");
    QTest::newRow("plain") << Pop3Security::None;
    QTest::newRow("tls") << Pop3Security::Tls;
    QTest::newRow("starttls") << Pop3Security::StartTls;
  }
  void marksPickMailsOverEverySecurity() {
    QFETCH(Pop3Security, security);
    QVERIFY(server_.Deliver(PlainMail("Alarm +D", "Not for the displays\n")));
    QVERIFY(server_.Deliver(PlainMail("Alarm +d", "Pump 3 down\n")));
    RelayRig rig(false);
    rig.relay->Arm(SettingsFor(server_.Options(security)));
    QVERIFY(rig.Poll());
    QCOMPARE(rig.relay->LastPollError(), QString());
    QCOMPARE(rig.relay->RelayedInLastPoll(), 1);
    QCOMPARE(rig.Shown(), QStringList{"1x Pump 3 down"});
    QCOMPARE(rig.written, QStringList{"Pump 3 down"});
    QCOMPARE(server_.MailCount(), 1);  // the unmarked one stays
    QVERIFY(rig.mailTimer.enabled);
    QCOMPARE(rig.face.status, (QStringList{"CHECKING", ""}));
  }

  void wrongCertificateAuthorityRelaysNothing() {
    QVERIFY(server_.Deliver(PlainMail("Alarm +d", "Pump 3 down\n")));
    RelayRig rig(false);
    MailRelaySettings settings = SettingsFor(server_.Options(Pop3Security::Tls));
    settings.Account.CaFile = server_.OtherCaFile().toLocal8Bit();
    rig.relay->Arm(settings);
    QVERIFY(rig.Poll());
    QCOMPARE(rig.written.size(), 1);
    QVERIFY2(rig.written[0].startsWith("Communication with POP3 server failed: "),
             qPrintable(rig.written[0]));
    QVERIFY(rig.Shown().isEmpty());
    QCOMPARE(server_.MailCount(), 1);
    QVERIFY(rig.mailTimer.enabled);
  }

  // With 19 mails pending a further one waits in the mailbox for a later poll, with one log line.
  void fullStackLeavesMailsInTheMailbox() {
    for (int n = 1; n <= MaxPendingMails + 1; ++n)
      QVERIFY(server_.Deliver(PlainMail("Alarm +d +r50", QByteArray::number(n) + "\n")));
    RelayRig rig(false, false);
    rig.relay->Arm(SettingsFor(server_.Options()));
    QVERIFY(rig.Poll());
    QCOMPARE(rig.relay->MailDepth(), MaxPendingMails);
    QCOMPARE(server_.MailCount(), 1);
    QCOMPARE(rig.written.size(), MaxPendingMails + 1);
    QCOMPARE(rig.written.last(),
             QString("19 mails are pending: mail 20 and those after it stay in the mailbox"));
    QCOMPARE(rig.relay->PendingMessage(MaxPendingMails).Text, QByteArray("19"));
  }

  // A refused RETR after a good log-in: one failure line, the connection closed with QUIT, the
  // next poll armed.
  void failureAfterLogInIsLoggedAndPollingGoesOn() {
    // Logs in anyone, reports one mail, has no unique ids and refuses to hand the mail out.
    ScriptedPop3Server peer({{"STAT", "+OK 1 100\r\n"},
                             {"LIST", "+OK 1 messages\r\n1 100\r\n.\r\n"},
                             {"UIDL", "-ERR not supported\r\n"},
                             {"RETR", "-ERR mailbox locked\r\n"}});
    SayGoodbyeToQuit(peer);
    RelayRig rig(false);
    ArmAgainst(rig, peer, 60);
    QVERIFY(rig.Poll());
    QCOMPARE(rig.written,
             QStringList{"Communication with POP3 server failed: -ERR mailbox locked"});
    QVERIFY(!rig.relay->Client().IsConnected());
    QVERIFY(rig.mailTimer.enabled);
    QVERIFY(rig.Shown().isEmpty());
    QTRY_VERIFY(peer.commands.contains("QUIT"));
  }

  // A whole poll that relays a mail (log-in, sizes, ids, fetch, send, deletion, log-out) runs on
  // the thread's own event loop: nothing in it waits in a loop of its own.
  void pollNeverNestsAnEventLoop() {
    ScriptedPop3Server peer({{"STAT", "+OK 1 100\r\n"},
                             {"LIST", "+OK 1 messages\r\n1 100\r\n.\r\n"},
                             {"UIDL", "+OK\r\n1 first-mail\r\n.\r\n"},
                             {"RETR", "+OK\r\nSubject: Alarm +d\r\n\r\nPump 3 down\r\n.\r\n"}});
    SayGoodbyeToQuit(peer);
    RelayRig rig(false);
    ArmAgainst(rig, peer, 60);
    EventDepthApplication::ResetDeepest();
    QVERIFY(rig.Poll());
    QCOMPARE(EventDepthApplication::Deepest(), 1);
    QCOMPARE(rig.written, QStringList{"Pump 3 down"});
    QCOMPARE(rig.relay->RelayedInLastPoll(), 1);
    QCOMPARE(rig.relay->MailDepth(), 1);
    QCOMPARE(peer.commands,
             (QStringList{"USER", "PASS", "STAT", "LIST", "UIDL", "RETR", "DELE", "QUIT"}));
    QVERIFY(!rig.relay->Client().IsConnected());
    QVERIFY(rig.mailTimer.enabled);
  }

  // While a display operation runs the poll timer stands still. A poll that fell due meanwhile
  // starts when the operation has ended; one that did not waits for the timer again.
  void displayOperationHoldsThePollBack_data() {
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("busyMs");
    QTest::addColumn<int>("polls");
    QTest::newRow("due during the operation") << 1 << 1100 << 1;
    QTest::newRow("not due yet") << 3600 << 0 << 0;
  }
  void displayOperationHoldsThePollBack() {
    QFETCH(int, seconds);
    QFETCH(int, busyMs);
    ScriptedPop3Server peer({{"STAT", "+OK 0 0\r\n"}});
    RelayRig rig(false, false);
    ArmAgainst(rig, peer, seconds);
    QVERIFY(rig.mailTimer.enabled);
    int polls = 0;
    connect(rig.relay.get(), &MailRelay::PollEnded, this, [&polls] { ++polls; });
    rig.relay->SetDisplaysBusy(true);
    QVERIFY(!rig.mailTimer.enabled);
    QTest::qWait(busyMs);  // the operation; the poll interval passes or not
    QVERIFY(!rig.mailTimer.enabled);
    rig.relay->SetDisplaysBusy(false);
    QTRY_VERIFY(rig.mailTimer.enabled);
    QTEST(polls, "polls");
    QCOMPARE(peer.commands.contains("STAT"), polls == 1);
  }

  // A mail over the client's bounds stays in the mailbox, said once in the log, and the mails
  // behind it are relayed: in size it is never downloaded; in lines it is found out during the
  // transfer, and the next poll passes it over.
  void mailTooLargeStaysAndTheOthersGoOn_data() {
    QTest::addColumn<QByteArray>("large");
    const QByteArray line = QByteArray(998, 'x') + '\n';
    QTest::newRow("over 16 MB") << line.repeated(17 * 1024 * 1024 / line.size() + 1);
    QTest::newRow("over 300,000 lines") << QByteArray("x\n").repeated(300001);
  }
  void mailTooLargeStaysAndTheOthersGoOn() {
    QFETCH(QByteArray, large);
    QVERIFY(server_.Deliver(PlainMail("Alarm +d", "A\n")));
    QVERIFY(server_.Deliver(PlainMail("Large +d", large)));
    large.clear();
    QVERIFY(server_.Deliver(PlainMail("Alarm +d", "C\n")));
    RelayRig rig(false);
    rig.relay->Arm(SettingsFor(server_.Options()));
    for (int poll = 0; poll < 3; ++poll) QVERIFY(rig.Poll());
    QCOMPARE(rig.Shown(), (QStringList{"1x A", "1x C"}));
    QCOMPARE(server_.MailCount(), 1);
    QCOMPARE(rig.written.size(), 3);
    QCOMPARE(rig.written.filter("stays in the mailbox").size(), 1);
    QVERIFY2(rig.written.filter("stays in the mailbox")[0].startsWith("Mail 2 "),
             qPrintable(rig.written.join('|')));
    QCOMPARE(rig.written.count("A"), 1);
    QCOMPARE(rig.written.count("C"), 1);
    QVERIFY(rig.mailTimer.enabled);
  }

  // The connection drops in the middle of the second mail: the first was relayed and marked for
  // deletion, but without QUIT it stays on the server. The next poll deletes it without showing
  // it again, and relays the rest.
  void droppedConnectionNeitherLosesNorRepeatsAMail() {
    QVERIFY(server_.Deliver(PlainMail("Alarm +d", "A\n")));
    QByteArray header;
    for (int n = 0; n < 200; ++n) header += "X-Filler-" + QByteArray::number(n) + ": filler\n";
    QVERIFY(server_.Deliver(header + PlainMail("Alarm +d", "B\n")));
    QVERIFY(server_.Deliver(PlainMail("Alarm +d", "C\n")));
    CuttingProxy proxy(server_.PlainPort(), 2000);
    RelayRig rig(false);
    MailRelaySettings settings = SettingsFor(server_.Options());
    settings.Account.Port = proxy.Port();
    rig.relay->Arm(settings);
    QVERIFY(rig.Poll());
    QCOMPARE(proxy.cuts.load(), 1);
    QVERIFY(!rig.relay->Client().IsConnected());
    QCOMPARE(server_.MailCount(), 3);
    QVERIFY(rig.Poll());
    QCOMPARE(rig.Shown(), (QStringList{"1x A", "1x B", "1x C"}));
    QCOMPARE(
        rig.written,
        (QStringList{"A", "Communication with POP3 server failed: Connection closed by the server",
                     "B", "C"}));
    QCOMPARE(server_.MailCount(), 0);
  }

 private:
  DovecotFixture server_;
};

PANNOTAR_EVENT_DEPTH_TEST_MAIN(PollTest)
#include "test_mail_poll.moc"
