#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "links/tcp_link.h"
#include "support/event_depth.h"

using namespace pannotar;

namespace {

constexpr int kGuardMs = 10000;  // only against a hang; no result depends on it

// A listening socket on 127.0.0.1 with a free port; returns the descriptor, -1 on failure.
int ListenOnLoopback(int backlog, sockaddr_in* address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  *address = {};
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof *address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(address), length) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A listener on loopback whose accept queue is full, so that a further connection attempt gets no
// answer at all: the loopback way to make a connect time out.
class SilentListener {
 public:
  SilentListener() {
    sockaddr_in address;
    listener_ = ListenOnLoopback(0, &address);
    if (listener_ < 0) return;
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 4; ++i) {
      const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
      fillers_.append(filler);
    }
  }
  ~SilentListener() {
    for (int fd : fillers_) ::close(fd);
    if (listener_ >= 0) ::close(listener_);
  }
  quint16 Port() const { return port_; }

 private:
  int listener_ = -1;
  quint16 port_ = 0;
  QList<int> fillers_;
};

// A peer in another thread with plain blocking sockets: answers each line it gets with
// "+OK " and the line, and hangs up after "QUIT".
class ThreadPeer {
 public:
  ThreadPeer() {
    sockaddr_in address;
    listener_ = ListenOnLoopback(1, &address);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ThreadPeer() {
    thread_.join();
    ::close(listener_);
  }
  quint16 Port() const { return port_; }

 private:
  void Serve() {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, kGuardMs) <= 0) return;
    const int peer = ::accept(listener_, nullptr, nullptr);
    const char greeting[] = "+OK ready\r\n";
    ::send(peer, greeting, sizeof greeting - 1, MSG_NOSIGNAL);
    QByteArray pending;
    for (int round = 0; round < 100; ++round) {
      pollfd q{peer, POLLIN, 0};
      if (::poll(&q, 1, kGuardMs) <= 0) break;
      char buffer[512];
      const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.append(buffer, n);
      qsizetype end;
      bool quit = false;
      while ((end = pending.indexOf("\r\n")) >= 0) {
        const QByteArray line = pending.left(end);
        pending.remove(0, end + 2);
        const QByteArray reply = "+OK " + line + "\r\n";
        ::send(peer, reply.constData(), reply.size(), MSG_NOSIGNAL);
        quit = quit || line == "QUIT";
      }
      if (quit) break;
    }
    ::close(peer);
  }

  int listener_ = -1;
  quint16 port_ = 0;
  std::thread thread_;
};

// Records the link's signals in order, and the deepest event nesting any of them came at.
class AsyncProbe : public QObject {
 public:
  explicit AsyncProbe(TcpLink& link) {
    const auto note = [this](const QString& what) {
      events.append(what);
      deepest = qMax(deepest, EventDepthApplication::Depth());
    };
    const auto ended = [this, note](const QString& what) {
      note(what);
      outcomes.append(what);
    };
    connect(&link, &TcpLink::Opened, this, [ended] { ended("opened"); });
    connect(&link, &TcpLink::Sent, this, [ended] { ended("sent"); });
    connect(&link, &TcpLink::Failed, this,
            [ended](const QString& why) { ended("failed: " + why); });
    connect(&link, &TcpLink::DataReady, this, [note] { note("data"); });
    connect(&link, &TcpLink::Closed, this, [note] { note("closed"); });
  }
  // Waits until `count` signals came.
  bool Await(int count) {
    return RunLoopUntil([this, count] { return events.size() >= count; });
  }
  // Waits for the end of the next Open or Send not yet looked at: "opened", "sent" or
  // "failed: REASON"; empty when none came.
  QString NextOutcome() {
    if (!RunLoopUntil([this] { return outcomes.size() > taken_; })) return {};
    return outcomes[taken_++];
  }
  QStringList events;
  QStringList outcomes;
  int deepest = 0;

 private:
  int taken_ = 0;
};

}  // namespace

class TestLinksTcp : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTcpServer> server_;
  QPointer<QTcpSocket> peer_;  // the server's end of the link's connection
  std::unique_ptr<TcpLink> link_;
  std::unique_ptr<AsyncProbe> probe_;

  // Connects the link to the test's own server, served by this same thread.
  bool ConnectToServer() {
    link_->SetHost("127.0.0.1");
    link_->SetPort(server_->serverPort());
    link_->Open();
    if (probe_->NextOutcome() != "opened") return false;
    if (!RunLoopUntil([this] { return server_->hasPendingConnections(); })) return false;
    peer_ = server_->nextPendingConnection();
    return peer_;
  }
  QString SendAndWait(const QByteArray& bytes) {
    link_->Send(bytes);
    return probe_->NextOutcome();
  }
  QByteArray PeerReceives(int count) {
    QByteArray got;
    RunLoopUntil([&] {
      got += peer_->readAll();
      return got.size() >= count;
    });
    return got;
  }
  void PeerSends(const QByteArray& bytes) {
    peer_->write(bytes);
    peer_->flush();
  }
  // What the link reads until `end` has come (or the connection is gone and nothing more is left).
  QByteArray LinkReadsUpTo(const QByteArray& end) {
    QByteArray got;
    RunLoopUntil([&] {
      got += link_->Read().Data;
      return got.endsWith(end) || (!link_->IsConnected() && link_->Pending() == 0);
    });
    return got;
  }

 private slots:
  void init() {
    server_ = std::make_unique<QTcpServer>();
    QVERIFY(server_->listen(QHostAddress::LocalHost, 0));
    link_ = std::make_unique<TcpLink>();
    probe_ = std::make_unique<AsyncProbe>(*link_);
    EventDepthApplication::ResetDeepest();
  }
  void cleanup() {
    // Nothing the link did, nor anything done to it, ran an event loop inside another.
    QCOMPARE(EventDepthApplication::Deepest(), 1);
    probe_.reset();
    link_.reset();
    server_.reset();
  }

  void connectSendAndRead() {
    QVERIFY(ConnectToServer());
    link_->Open();
    QCOMPARE(probe_->NextOutcome(), QString("failed: Already connected"));
    QVERIFY(link_->IsConnected());

    // Nothing pending: an empty text at once, not an error.
    LinkRead nothing = link_->Read(0);
    QVERIFY(nothing.Ok());
    QVERIFY(nothing.Data.isEmpty());

    QByteArray header("G\x01\x02\x03\x00\x02\xFF\x0D", 8);
    QCOMPARE(SendAndWait(header), QString("sent"));
    QCOMPARE(PeerReceives(8), header);

    // Two replies that arrive between two reads come back together.
    PeerSends("\x02R first");
    PeerSends(QByteArray("\x02R\x00second", 9));
    QVERIFY(RunLoopUntil([this] { return link_->Pending() == 17; }));
    LinkRead both = link_->Read(0);
    QVERIFY(both.Ok());
    QCOMPARE(both.Data, QByteArray("\x02R first\x02R\x00second", 17));
    QVERIFY(link_->Read(0).Data.isEmpty());

    // Read takes at most the limit it is given; the rest stays pending.
    PeerSends("abcdef");
    QVERIFY(RunLoopUntil([this] { return link_->Pending() == 6; }));
    QCOMPARE(link_->Read(4).Data, QByteArray("abcd"));
    QCOMPARE(link_->Read(0).Data, QByteArray("ef"));

    link_->Close();
    QVERIFY(!link_->IsConnected());
    QCOMPARE(SendAndWait("x"), QString("failed: Not connected"));
    link_->Close();  // harmless twice
    // Ready for the next display's turn.
    QVERIFY(ConnectToServer());
    QVERIFY(!probe_->events.contains("closed"));
  }

  void largeSendArrivesWhole() {
    QVERIFY(ConnectToServer());
    QByteArray big(300000, '\0');
    for (int i = 0; i < big.size(); ++i) big[i] = char(i * 7);
    QCOMPARE(SendAndWait(big), QString("sent"));
    QCOMPARE(PeerReceives(big.size()), big);
  }

  void peerClosing() {
    QVERIFY(ConnectToServer());
    PeerSends("bye\r\nnot a whole li");
    peer_->disconnectFromHost();
    QVERIFY(RunLoopUntil([this] { return probe_->events.contains("closed"); }));
    QVERIFY(!link_->IsConnected());
    // What came before the close is still delivered; after it, empty texts and no error.
    LinkRead rest = link_->Read(0);
    QVERIFY(rest.Ok());
    QCOMPARE(rest.Data, QByteArray("bye\r\nnot a whole li"));
    LinkRead read = link_->Read(0);
    QVERIFY(read.Ok());
    QVERIFY(read.Data.isEmpty());
  }

  // A peer that floods: the link holds no more than MaxPending of what was not read, and what it
  // left on the connection comes in order once it is read.
  void floodIsHeldBackUntilRead() {
    QVERIFY(ConnectToServer());
    QByteArray flood(1 << 20, '\0');
    for (int i = 0; i < flood.size(); ++i) flood[i] = char(i * 13 / 7);
    peer_->write(flood);
    // Events turn while the link does not read: the connection takes what it can.
    QVERIFY(RunLoopUntil([this] { return link_->Pending() >= TcpLink::MaxPending; }));
    RunLoopFor(300);
    QVERIFY2(link_->Pending() <= TcpLink::MaxPending,
             qPrintable(QString::number(link_->Pending())));
    QByteArray got;
    RunLoopUntil([&] {
      got += link_->Read().Data;
      return got.size() >= flood.size();
    });
    QCOMPARE(got.size(), flood.size());
    QVERIFY(got == flood);
  }

  // A connection the peer closed says why; one that stands says nothing.
  void connectionLostSaysWhy() {
    QVERIFY(ConnectToServer());
    QVERIFY(!link_->ConnectionLost());
    peer_->abort();
    QVERIFY(RunLoopUntil([this] { return probe_->events.contains("closed"); }));
    QVERIFY(!link_->IsConnected());
    const LinkError lost = link_->ConnectionLost();
    QVERIFY(lost);
    QVERIFY(!lost->isEmpty());
  }

  // A conversation with a peer that runs in another thread and never touches Qt: its bytes come
  // as the network delivers them, not as this thread's loop hands them over.
  void peerInAnotherThread() {
    ThreadPeer peer;
    link_->SetHost("127.0.0.1");
    link_->SetPort(peer.Port());
    link_->Open();
    QCOMPARE(probe_->NextOutcome(), QString("opened"));
    QCOMPARE(LinkReadsUpTo("\r\n"), QByteArray("+OK ready\r\n"));
    QCOMPARE(SendAndWait("USER someone\r\n"), QString("sent"));
    QCOMPARE(LinkReadsUpTo("\r\n"), QByteArray("+OK USER someone\r\n"));
    QCOMPARE(SendAndWait("QUIT\r\n"), QString("sent"));
    QCOMPARE(LinkReadsUpTo("\r\n"), QByteArray("+OK QUIT\r\n"));
    QVERIFY(RunLoopUntil([this] { return probe_->events.contains("closed"); }));
    LinkRead after = link_->Read();
    QVERIFY(after.Ok());
    QVERIFY(after.Data.isEmpty());
  }

  // A fleet of links on one thread, more than enough for the answers to be gathered before they
  // are handled: every link gets its own answer, a link deleted in its own handler takes nothing
  // of the others with it, and a host given by name is looked up.
  void fleetOfLinks() {
    constexpr int Count = 48;
    QList<QTcpSocket*> peers;
    connect(server_.get(), &QTcpServer::newConnection, this, [&] {
      while (QTcpSocket* peer = server_->nextPendingConnection()) {
        peers << peer;
        connect(peer, &QTcpSocket::readyRead, peer, [peer] { peer->write(peer->readAll()); });
      }
    });
    std::vector<std::unique_ptr<TcpLink>> links;
    QList<QByteArray> got(Count);
    int opened = 0;
    for (int i = 0; i < Count; ++i) {
      links.push_back(std::make_unique<TcpLink>());
      TcpLink* link = links.back().get();
      link->SetHost(i == 0 ? "localhost" : "127.0.0.1");
      link->SetPort(server_->serverPort());
      const QByteArray hello = "hello " + QByteArray::number(i);
      connect(link, &TcpLink::Opened, this, [link, hello, &opened] {
        ++opened;
        link->Send(hello);
      });
      connect(link, &TcpLink::DataReady, this, [&, i, link] {
        got[i] += link->Read().Data;
        // Every other link goes in its own handler once it has its answer.
        if (got[i] == "hello " + QByteArray::number(i) && i % 2 == 1) links[size_t(i)].reset();
      });
      link->Open();
    }
    QVERIFY(RunLoopUntil([&] {
      for (int i = 0; i < Count; ++i)
        if (got[i] != "hello " + QByteArray::number(i)) return false;
      return true;
    }));
    QCOMPARE(opened, Count);
    for (int i = 0; i < Count; ++i) QCOMPARE(bool(links[size_t(i)]), i % 2 == 0);
    links.clear();
    qDeleteAll(peers);
  }

  // Every outcome is a signal from the thread's own loop, never from a nested one, and never from
  // inside the call that started it.

  void asyncOpenFailures_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");  // -1: the silent listener's
    QTest::addColumn<QString>("reason");
    QTest::newRow("refused") << "127.0.0.1" << 0 << "Connection Failed";
    QTest::newRow("no address") << "  " << 8000 << "Null Remote Address";
    QTest::newRow("no answer") << "127.0.0.1" << -1 << "Connection Timed out";
  }
  void asyncOpenFailures() {
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, reason);
    SilentListener silent;
    // A port that was just free: nothing listens there.
    quint16 refused = 0;
    {
      QTcpServer probe;
      QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
      refused = probe.serverPort();
    }
    link_->SetHost(host);
    link_->SetPort(port < 0 ? silent.Port() : port == 0 ? refused : quint16(port));
    link_->SetTimeOut(300);
    AsyncProbe probe(*link_);
    link_->Open();
    QVERIFY(probe.events.isEmpty());
    QVERIFY(probe.Await(1));
    QCOMPARE(probe.events, QStringList{"failed: " + reason});
    QCOMPARE(probe.deepest, 1);
    QVERIFY(!link_->IsConnected());
  }

  void asyncConversation() {
    AsyncProbe probe(*link_);
    link_->SetHost("127.0.0.1");
    link_->SetPort(server_->serverPort());
    link_->Open();
    QVERIFY(probe.Await(1));
    QCOMPARE(probe.events.last(), QString("opened"));
    QVERIFY(RunLoopUntil([this] { return server_->hasPendingConnections(); }));
    peer_ = server_->nextPendingConnection();

    link_->Open();  // a second Open on a standing connection
    QVERIFY(probe.Await(2));
    QCOMPARE(probe.events.last(), QString("failed: Already connected"));

    const QByteArray header = "\x01G12345678\x05\x02";
    link_->Send(header);
    QCOMPARE(probe.events.size(), 2);
    QVERIFY(probe.Await(3));
    QCOMPARE(probe.events.last(), QString("sent"));
    QByteArray got;
    QVERIFY(RunLoopUntil([&] {
      got += peer_->readAll();
      return got.size() >= header.size();
    }));
    QCOMPARE(got, header);

    PeerSends("R1");
    QVERIFY(probe.Await(4));
    QCOMPARE(probe.events.last(), QString("data"));
    QCOMPARE(link_->Read().Data, QByteArray("R1"));

    peer_->disconnectFromHost();
    QVERIFY(RunLoopUntil([&] { return probe.events.contains("closed"); }));
    QVERIFY(!link_->IsConnected());
    QCOMPARE(link_->ConnectionLost(), LinkError("The remote host closed the connection"));
    link_->Send("after");
    QVERIFY(RunLoopUntil([&] { return probe.events.last() == "failed: Not connected"; }));
    QCOMPARE(probe.deepest, 1);
  }

  // Close forgets what was pending: neither the Open's end nor a Closed follows it, and the link
  // is ready for the next Open at once.
  void asyncCloseForgetsPending() {
    AsyncProbe probe(*link_);
    link_->SetHost("127.0.0.1");
    link_->SetPort(server_->serverPort());
    link_->Open();
    link_->Close();
    link_->Open();
    QVERIFY(probe.Await(1));
    QVERIFY(RunLoopUntil([this] { return server_->hasPendingConnections(); }));
    link_->Close();
    // The first Open's connection reached the server too; the link took neither end of it.
    QVERIFY(RunLoopUntil([this] {
      while (server_->hasPendingConnections()) server_->nextPendingConnection()->close();
      return true;
    }));
    link_->SetPort(0);
    link_->Open();  // refused at once: its Failed comes after anything still queued
    QVERIFY(probe.Await(2));
    QCOMPARE(probe.events, (QStringList{"opened", "failed: Connection Failed"}));
  }

  // A peer that takes nothing: the kernel's buffers fill, the rest cannot leave within the limit.
  void asyncSendTimesOut() {
    AsyncProbe probe(*link_);
    link_->SetHost("127.0.0.1");
    link_->SetPort(server_->serverPort());
    link_->Open();
    QVERIFY(probe.Await(1));
    QVERIFY(RunLoopUntil([this] { return server_->hasPendingConnections(); }));
    peer_ = server_->nextPendingConnection();
    peer_->setReadBufferSize(1);
    link_->SetTimeOut(300);
    link_->Send(QByteArray(64 * 1024 * 1024, 'x'));
    QVERIFY(probe.Await(2));
    QCOMPARE(probe.events.last(), QString("failed: Socket send aborted"));
    QCOMPARE(probe.deepest, 1);
  }
};

PANNOTAR_EVENT_DEPTH_TEST_MAIN(TestLinksTcp)
#include "test_links_tcp.moc"
