// POP3 servers that misbehave on purpose, written here as a peer on loopback: endless lines,
// endless mails, trickling, silence, a connection dropped mid-mail, refusals, a STARTTLS that is
// not offered. Every case ends with its stated error within its limit, holds the connection no
// longer than the error, and never sends the password where it must not.
#include <functional>
#include <memory>

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include "mail/pop3_client.h"
#include "support/event_depth.h"
#include "support_mail.h"

using namespace pannotar;
using namespace pannotar::mailtest;

namespace {

constexpr int TimeOutMs = 1000;

// How the peer goes on after a reply.
enum class Stream {
  None,          // nothing more
  EndlessLine,   // one line that never ends, as fast as the client reads
  EndlessMail,   // complete lines, as fast as the client reads, and never the end marker
  TinyLines,     // "a" lines, as fast as the client reads
  TrickleLine,   // one byte every 50 ms, never a line end
  TrickleLines,  // a complete line every 100 ms, never the end marker
  Drop,          // a few lines of the mail, then the connection is closed
  Close,         // the connection is closed at once
};

// A POP3 server for one test. It greets with `greeting` (then streams `greetingStream`), answers
// every command line through `answer` (a reply and what to stream after it), and records the
// commands.
class ScriptedPeer {
 public:
  using Answer = std::function<std::pair<QByteArray, Stream>(const QByteArray& command)>;

  ScriptedPeer(QByteArray greeting, Stream greetingStream, Answer answer)
      : greeting_(std::move(greeting)),
        greetingStream_(greetingStream),
        answer_(std::move(answer)) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] { Accept(); });
    QObject::connect(&timer_, &QTimer::timeout, [this] { Feed(); });
  }

  quint16 Port() const { return server_.serverPort(); }
  const QList<QByteArray>& Commands() const { return commands_; }
  int Connections() const { return connections_; }

 private:
  void Accept() {
    while (QTcpSocket* s = server_.nextPendingConnection()) {
      ++connections_;
      socket_ = s;
      QObject::connect(s, &QTcpSocket::readyRead, [this] { Read(); });
      s->write(greeting_);
      Start(greetingStream_);
    }
  }

  void Read() {
    while (socket_ && socket_->canReadLine()) {
      QByteArray line = socket_->readLine();
      line.chop(line.endsWith("\r\n") ? 2 : 1);
      commands_ << line;
      const auto [reply, stream] = answer_(line);
      socket_->write(reply);
      Start(stream);
    }
  }

  void Start(Stream stream) {
    stream_ = stream;
    fed_ = 0;
    switch (stream) {
      case Stream::None:
        timer_.stop();
        return;
      case Stream::TrickleLine:
        timer_.start(50);
        return;
      case Stream::TrickleLines:
        timer_.start(100);
        return;
      default:
        timer_.start(1);
    }
  }

  // Writes only while the client keeps up, so that the peer's own memory stays small.
  void Feed() {
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
      timer_.stop();
      return;
    }
    if (socket_->bytesToWrite() > 64 * 1024) return;
    ++fed_;
    switch (stream_) {
      case Stream::EndlessLine:
        socket_->write(QByteArray(16 * 1024, 'A'));
        break;
      case Stream::EndlessMail:
        socket_->write((QByteArray(62, 'x') + "\r\n").repeated(256));
        break;
      case Stream::TinyLines:
        socket_->write(QByteArray("a\r\n").repeated(1024));
        break;
      case Stream::TrickleLine:
        socket_->write("+");
        break;
      case Stream::TrickleLines:
        socket_->write("still coming\r\n");
        break;
      case Stream::Drop:
        socket_->write("Subject: cut\r\n\r\nfirst line\r\n");
        socket_->flush();
        socket_->disconnectFromHost();
        timer_.stop();
        break;
      case Stream::Close:
        socket_->disconnectFromHost();
        timer_.stop();
        break;
      case Stream::None:
        timer_.stop();
        break;
    }
  }

  QTcpServer server_;
  QPointer<QTcpSocket> socket_;
  QTimer timer_;
  QByteArray greeting_;
  Stream greetingStream_;
  Answer answer_;
  Stream stream_ = Stream::None;
  int fed_ = 0;
  int connections_ = 0;
  QList<QByteArray> commands_;
};

// A server that logs everyone in, has one mail, and answers RETR with `retr`.
ScriptedPeer::Answer Mailbox(QByteArray retr, Stream retrStream) {
  return [retr, retrStream](const QByteArray& command) -> std::pair<QByteArray, Stream> {
    if (command.startsWith("RETR")) return {retr, retrStream};
    if (command.startsWith("STAT")) return {"+OK 1 120\r\n", Stream::None};
    if (command.startsWith("DELE")) return {"-ERR no such message\r\n", Stream::None};
    return {"+OK\r\n", Stream::None};
  };
}

Pop3Options Options(quint16 port) {
  Pop3Options o;
  o.Host = QStringLiteral("127.0.0.1");
  o.Port = port;
  o.UserId = "user";
  o.Password = "secret";
  o.TimeOutMs = TimeOutMs;
  o.MaxLineBytes = 4096;
  o.MaxMailBytes = 256 * 1024;
  o.MaxMailLines = 10000;
  o.FetchTimeOutMs = 1500;
  return o;
}

}  // namespace

Q_DECLARE_METATYPE(Stream)

class TestMailHostile : public QObject {
  Q_OBJECT

 private slots:
  void badGreeting_data() {
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<Stream>("stream");
    QTest::addColumn<QString>("error");
    QTest::newRow("-ERR busy") << QByteArray("-ERR busy\r\n") << Stream::None
                               << QStringLiteral("-ERR busy\r\n");
    QTest::newRow("endless line") << QByteArray("+OK ") << Stream::EndlessLine
                                  << QStringLiteral("Line too long");
    QTest::newRow("trickle without a line end")
        << QByteArray("+OK") << Stream::TrickleLine << QStringLiteral("Socket readln aborted");
    QTest::newRow("silence") << QByteArray() << Stream::None
                             << QStringLiteral("Socket readln aborted");
    QTest::newRow("closed at once")
        << QByteArray() << Stream::Close << QStringLiteral("Connection closed by the server");
  }
  void badGreeting() {
    QFETCH(QByteArray, greeting);
    QFETCH(Stream, stream);
    QFETCH(QString, error);
    ScriptedPeer peer(greeting, stream, Mailbox({}, Stream::None));
    Pop3Client client;
    client.SetOptions(Options(peer.Port()));
    QVERIFY(!AwaitConnect(client));
    QCOMPARE(client.LastError(), error);
    QVERIFY(!client.IsConnected());
    QCOMPARE(client.MailCount(), 0);
    QVERIFY(!peer.Commands().contains("PASS secret"));
  }

  void badMail_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<Stream>("stream");
    QTest::addColumn<QString>("error");
    QTest::newRow("endless line") << QByteArray("+OK\r\nSubject: ") << Stream::EndlessLine
                                  << QStringLiteral("Line too long");
    QTest::newRow("endless mail") << QByteArray("+OK\r\n") << Stream::EndlessMail
                                  << QStringLiteral("Mail too large");
    QTest::newRow("endless empty-ish lines")
        << QByteArray("+OK\r\n") << Stream::TinyLines << QStringLiteral("Mail too large");
    QTest::newRow("a line at a time, never the end")
        << QByteArray("+OK\r\n") << Stream::TrickleLines
        << QStringLiteral("Mail transfer aborted: not complete within the time-out");
    QTest::newRow("silence after +OK") << QByteArray("+OK\r\nSubject: x\r\n") << Stream::None
                                       << QStringLiteral("Socket readln aborted");
    QTest::newRow("dropped mid-mail") << QByteArray("+OK\r\n") << Stream::Drop
                                      << QStringLiteral("Connection closed by the server");
  }
  // The fetch fails with its error and the connection is closed: what the server sends next can
  // no longer be told apart from the mail.
  void badMail() {
    QFETCH(QByteArray, reply);
    QFETCH(Stream, stream);
    QFETCH(QString, error);
    ScriptedPeer peer("+OK POP3\r\n", Stream::None, Mailbox(reply, stream));
    Pop3Client client;
    client.SetOptions(Options(peer.Port()));
    QVERIFY2(AwaitConnect(client), qPrintable(client.LastError()));
    QCOMPARE(client.MailCount(), 1);
    QVERIFY(!AwaitFetch(client, 1));
    QCOMPARE(client.LastError(), error);
    QVERIFY(!client.IsConnected());
    QVERIFY(AwaitDisconnect(client));  // nothing left to log out from
    QVERIFY(!peer.Commands().contains("QUIT"));
  }

  // Replies that refuse: the error is the server's line, and whether the connection stays
  // follows the command. The whole session runs without a nested event loop.
  void refusals() {
    ScriptedPeer peer("+OK POP3\r\n", Stream::None,
                      [](const QByteArray& command) -> std::pair<QByteArray, Stream> {
                        if (command == "STAT") return {"+OK many messages\r\n", Stream::None};
                        if (command == "RETR 7") return {"-ERR no such message\r\n", Stream::None};
                        if (command == "DELE 7") return {"-ERR no such message\r\n", Stream::None};
                        if (command == "DELE 1") return {"+OK but odd\r\n", Stream::None};
                        if (command == "QUIT") return {"-ERR cannot commit\r\n", Stream::None};
                        return {"+OK\r\n", Stream::None};
                      });
    EventDepthApplication::ResetDeepest();
    Pop3Client client;
    client.SetOptions(Options(peer.Port()));
    QVERIFY(AwaitConnect(client));
    QCOMPARE(client.MailCount(), 0);  // "many" is no number
    QVERIFY(!AwaitFetch(client, 7));
    QCOMPARE(client.LastError(), QStringLiteral("-ERR no such message\r\n"));
    QVERIFY(!AwaitDelete(client, 7));
    QCOMPARE(client.LastError(), QStringLiteral("-ERR no such message\r\n"));
    QVERIFY(client.IsConnected());
    QVERIFY(AwaitDelete(client, 1));
    QVERIFY(!AwaitDisconnect(client));
    QCOMPARE(client.LastError(), QStringLiteral("-ERR cannot commit\r\n"));
    QVERIFY(!client.IsConnected());
    QCOMPARE(peer.Commands(), QList<QByteArray>({"USER user", "PASS secret", "STAT", "RETR 7",
                                                 "DELE 7", "DELE 1", "QUIT"}));
    // Every step ran on the test's own event loop: none waited in a loop of its own.
    QCOMPARE(EventDepthApplication::Deepest(), 1);
  }

  void refusedLogin_data() {
    QTest::addColumn<QByteArray>("refused");
    QTest::addColumn<QString>("error");
    QTest::newRow("USER") << QByteArray("USER") << QStringLiteral("Authentication failed");
    QTest::newRow("PASS") << QByteArray("PASS") << QStringLiteral("Authentication failed");
    QTest::newRow("STAT") << QByteArray("STAT") << QStringLiteral("-ERR mailbox locked\r\n");
  }
  void refusedLogin() {
    QFETCH(QByteArray, refused);
    QFETCH(QString, error);
    ScriptedPeer peer("+OK POP3\r\n", Stream::None,
                      [refused](const QByteArray& command) -> std::pair<QByteArray, Stream> {
                        if (command.startsWith(refused))
                          return {"-ERR mailbox locked\r\n", Stream::None};
                        return {"+OK 3 300\r\n", Stream::None};
                      });
    Pop3Client client;
    client.SetOptions(Options(peer.Port()));
    QVERIFY(!AwaitConnect(client));
    QCOMPARE(client.LastError(), error);
    QVERIFY(!client.IsConnected());
    QCOMPARE(client.MailCount(), 0);
    // The conversation still stands: it ends with a goodbye.
    QCOMPARE(peer.Commands().last(), QByteArray("QUIT"));
  }

  // Nothing reaches the server when the account cannot be sent as one command line each.
  void unusableAccountIsRefusedBeforeConnecting_data() {
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("password");
    QTest::newRow("no user") << QByteArray() << QByteArray("secret");
    QTest::newRow("no password") << QByteArray("user") << QByteArray();
    QTest::newRow("a command in the password") << QByteArray("user") << QByteArray("x\r\nDELE 1");
    QTest::newRow("NUL in the user") << QByteArray("us\0er", 5) << QByteArray("secret");
  }
  void unusableAccountIsRefusedBeforeConnecting() {
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, password);
    ScriptedPeer peer("+OK POP3\r\n", Stream::None, Mailbox({}, Stream::None));
    Pop3Options options = Options(peer.Port());
    options.UserId = user;
    options.Password = password;
    Pop3Client client;
    client.SetOptions(options);
    QVERIFY(!AwaitConnect(client));
    QCOMPARE(client.LastError(), QStringLiteral("Authentication failed"));
    QCoreApplication::processEvents();
    QCOMPARE(peer.Connections(), 0);
  }

  void connectionRefused() {
    quint16 port = 0;
    {
      QTcpServer closed;
      QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
      port = closed.serverPort();
    }
    Pop3Client client;
    client.SetOptions(Options(port));
    QVERIFY(!AwaitConnect(client));
    QCOMPARE(client.LastError(), QStringLiteral("Connection Failed"));
  }

  // STARTTLS never falls back to clear text: not when the server refuses STLS, and not when
  // clear-text bytes follow its reply (they would be taken as protected).
  void startTlsNeverGoesOnInClear_data() {
    QTest::addColumn<QByteArray>("stlsReply");
    QTest::addColumn<QString>("error");
    QTest::newRow("refused") << QByteArray("-ERR STLS not offered\r\n")
                             << QStringLiteral(
                                    "TLS failed: the server refused STLS: -ERR STLS not offered");
    QTest::newRow("clear text after the reply")
        << QByteArray("+OK begin TLS\r\n+OK injected\r\n")
        << QStringLiteral("TLS failed: clear text after the STLS reply");
    QTest::newRow("no handshake") << QByteArray("+OK begin TLS\r\n")
                                  << QStringLiteral("TLS failed: no handshake within the time-out");
  }
  void startTlsNeverGoesOnInClear() {
    QFETCH(QByteArray, stlsReply);
    QFETCH(QString, error);
    // After STLS the peer says nothing more: what comes is the client's handshake.
    auto stlsSeen = std::make_shared<bool>(false);
    ScriptedPeer peer(
        "+OK POP3\r\n", Stream::None,
        [stlsReply, stlsSeen](const QByteArray& command) -> std::pair<QByteArray, Stream> {
          if (*stlsSeen) return {};
          if (command == "STLS") {
            *stlsSeen = true;
            return {stlsReply, Stream::None};
          }
          return {"+OK\r\n", Stream::None};
        });
    Pop3Options options = Options(peer.Port());
    options.Security = Pop3Security::StartTls;
    Pop3Client client;
    client.SetOptions(options);
    QVERIFY(!AwaitConnect(client));
    QCOMPARE(client.LastError(), error);
    QVERIFY(!client.IsConnected());
    QCOMPARE(peer.Commands().first(), QByteArray("STLS"));
    QVERIFY(!peer.Commands().contains("PASS secret"));
  }

  // A server on the TLS port that never starts the handshake.
  void implicitTlsWithoutAHandshake() {
    ScriptedPeer peer({}, Stream::None,
                      [](const QByteArray&) -> std::pair<QByteArray, Stream> { return {}; });
    Pop3Options options = Options(peer.Port());
    options.Security = Pop3Security::Tls;
    Pop3Client client;
    client.SetOptions(options);
    QVERIFY(!AwaitConnect(client));
    QCOMPARE(client.LastError(), QStringLiteral("TLS failed: no handshake within the time-out"));
    QVERIFY(!client.IsConnected());
  }

  // A call made while a step runs does nothing: it says so at once and calls back with a failure;
  // the step in progress ends as it would have.
  void callsDuringAWaitAreRefused() {
    ScriptedPeer peer("+OK POP3\r\n", Stream::None,
                      Mailbox("+OK\r\nSubject: slow\r\n\r\nbody\r\n", Stream::TrickleLine));
    Pop3Client client;
    client.SetOptions(Options(peer.Port()));
    QVERIFY(AwaitConnect(client));
    QList<bool> results;
    QList<bool> calledBack;
    const auto note = [&calledBack](bool ok) { calledBack << ok; };
    bool busySeen = false;
    QTimer::singleShot(100, &client, [&] {
      busySeen = client.IsBusy();
      results << client.DeleteMailMessage(1, note) << client.GetMailMessage(1, note)
              << client.Connect(note) << client.Disconnect(note);
      QVERIFY(calledBack.isEmpty());  // later, from the event loop
    });
    QVERIFY(!AwaitFetch(client, 1));  // the trickle never ends its line
    QCOMPARE(client.LastError(), QStringLiteral("Socket readln aborted"));
    QVERIFY(busySeen);
    QCOMPARE(results, QList<bool>({false, false, false, false}));
    QCOMPARE(calledBack, QList<bool>({false, false, false, false}));
    QVERIFY(!client.IsBusy());
    QCOMPARE(peer.Commands(), QList<QByteArray>({"USER user", "PASS secret", "STAT", "RETR 1"}));
  }
};

PANNOTAR_EVENT_DEPTH_TEST_MAIN(TestMailHostile)
#include "test_mail_hostile.moc"
