// The relay's poll against a private dovecot over plain POP3, TLS and STARTTLS, with the display
// simulator on loopback TCP: marked mails reach the display and leave the mailbox, the others stay;
// a wrong CA relays nothing; a server that fails after the log-in is logged and left.
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "dovecot_fixture.h"
#include "mail/mail_relay.h"
#include "mail_test_rig.h"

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

// A POP3 server that logs in anyone, reports one mail and refuses to hand it out.
class RefusingServer : public QObject {
 public:
  RefusingServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      QTcpSocket* client = server_.nextPendingConnection();
      client->write("+OK ready\r\n");
      connect(client, &QTcpSocket::readyRead, client, [this, client] {
        while (client->canReadLine()) {
          const QByteArray line = client->readLine().trimmed();
          commands << QString::fromLatin1(line.left(4));
          if (line.startsWith("STAT"))
            client->write("+OK 1 100\r\n");
          else if (line.startsWith("RETR"))
            client->write("-ERR mailbox locked\r\n");
          else if (line.startsWith("QUIT"))
            client->write("+OK bye\r\n"), client->disconnectFromHost();
          else
            client->write("+OK\r\n");
        }
      });
    });
  }
  quint16 Port() const { return server_.serverPort(); }
  QStringList commands;

 private:
  QTcpServer server_;
};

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
    rig.relay->MailTimerTimer();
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
    rig.relay->MailTimerTimer();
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
    rig.relay->MailTimerTimer();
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
    RefusingServer peer;
    RelayRig rig(false);
    MailRelaySettings settings;
    settings.Account.PopServer = "127.0.0.1";
    settings.Account.Username = "user";
    settings.Account.Password = "secret";
    settings.Account.CheckIntervalSeconds = 60;
    settings.Account.Port = peer.Port();
    rig.relay->Arm(settings);
    rig.relay->MailTimerTimer();
    QCOMPARE(rig.written,
             QStringList{"Communication with POP3 server failed: -ERR mailbox locked"});
    QVERIFY(!rig.relay->Client().IsConnected());
    QVERIFY(rig.mailTimer.enabled);
    QVERIFY(rig.Shown().isEmpty());
    QTRY_VERIFY(peer.commands.contains("QUIT"));
  }

 private:
  DovecotFixture server_;
};

QTEST_GUILESS_MAIN(PollTest)
#include "test_mail_poll.moc"
