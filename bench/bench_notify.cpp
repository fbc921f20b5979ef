// The time from POST /api/v1/notify on `pannotarctl serve` to the message 0 record arriving at the
// simulated display, beside the protocol's floor: the same one-display send of message 0 made
// directly by the engine in this process, measured to the same frame. The aim is the floor plus
// under 50 ms. Each notification is confirmed and taken off before the next. Where mosquitto is
// installed, the same through a broker of the bench's own: a notify published on
// pannotar/bench/notify to the record on the display. Everything stays on 127.0.0.1; the rounds
// may be given as the first argument.
#include <mosquitto.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include "config/config_store.h"
#include "lang/language_table.h"
#include "model/codepage.h"
#include "model/frames.h"
#include "model/record_codec.h"
#include "sim/display_simulator.h"
#include "transactions/display_link_settings.h"
#include "transactions/display_protocol.h"
#include "transactions/display_transactions.h"
#include "transactions/transaction_reporter.h"

using namespace pannotar;
using Clock = std::chrono::steady_clock;

namespace {

// The bound on every wait in this program: each Await, the token command, and the broker's and
// service's shutdown all give up after 30 s.
constexpr int LimitMs = 30000;

// pannotarctl is expected in the same folder as this bench's executable.
QString Program() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/pannotarctl");
}

// Turns the loop until `done` holds or LimitMs passed; whether it holds.
bool Await(const std::function<bool()>& done) {
  // Conditions are polled by a 1 ms timer rather than signalled, so a wait can overrun its event
  // by about a tick. The timings therefore come from the frame's own ReceivedAt, not from when
  // Await returns. Checking `done` before exec skips the loop when it already holds. The result is
  // `done` checked once more, so a timeout counts as a failure unless the condition became true at
  // the very end.
  QEventLoop loop;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(LimitMs, &loop, &QEventLoop::quit);
  tick.start(1);
  if (!done()) loop.exec();
  return done();
}

// When the simulator got the record of message 0 holding `text`.
class RecordClock : public QObject {
 public:
  // Only the first matching record after Expect is kept; later frames are ignored while arrived_
  // is set. The decoded text is compared after simplified(), so line breaks or doubled spaces in
  // the record still match the expected text.
  explicit RecordClock(DisplaySimulator& sim) {
    connect(&sim, &DisplaySimulator::FrameReceived, this, [this](const ReceivedFrame& frame) {
      if (frame.Kind != FrameKind::Record || arrived_) return;
      const auto m = DecodeMessageRecord(frame.Bytes, BuiltInDayNames());
      if (m && FromCodePage(m->Text).simplified() == text_) arrived_ = frame.ReceivedAt;
    });
  }
  // Call this before starting a send. The reset stops the previous round's arrival from satisfying
  // the next wait.
  void Expect(const QString& text) {
    text_ = text;
    arrived_.reset();
  }
  std::optional<Clock::time_point> Arrived() const { return arrived_; }

 private:
  QString text_;
  std::optional<Clock::time_point> arrived_;
};

// A private mosquitto on a free loopback port, ended with the bench; none where it is missing.
class Broker {
 public:
  bool Start(const QString& folder) {
    const QString program = QStringLiteral("/usr/sbin/mosquitto");
    if (!QFile::exists(program)) return false;
    QTcpServer free;
    if (!free.listen(QHostAddress::LocalHost, 0)) return false;
    port_ = free.serverPort();
    free.close();
    QFile conf(folder + QStringLiteral("/mosquitto.conf"));
    if (!conf.open(QIODevice::WriteOnly)) return false;
    conf.write("listener " + QByteArray::number(port_) +
               " 127.0.0.1\nallow_anonymous true\npersistence false\n");
    conf.close();
    // PR_SET_PDEATHSIG makes the kernel send mosquitto SIGTERM if the bench dies, so no broker
    // outlives it.
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process_.start(program, {QStringLiteral("-c"), conf.fileName()});
    // The probe returns true once a connection is accepted, or early if mosquitto has exited.
    // Checking the Running state afterwards tells those two outcomes apart.
    return Await([&] {
             QTcpSocket probe;
             probe.connectToHost(QHostAddress::LocalHost, port_);
             return probe.waitForConnected(200) || process_.state() == QProcess::NotRunning;
           }) &&
           process_.state() == QProcess::Running;
  }
  // A broker that never started, or already exited, is left alone; otherwise it gets SIGTERM and
  // up to LimitMs to finish.
  ~Broker() {
    if (process_.state() == QProcess::NotRunning) return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
    process_.waitForFinished(LimitMs);
  }
  quint16 Port() const { return port_; }

 private:
  QProcess process_;
  quint16 port_ = 0;
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The list is taken by value, so sorting leaves the caller's samples untouched. With an even count
// the median is the upper middle: for 4 samples, index 2, the third smallest.
void Print(const char* what, QList<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.isEmpty()) return void(std::printf("%s: no samples\n", what));
  std::printf("%s: median %.1f ms, min %.1f ms, max %.1f ms (%lld rounds)\n", what,
              ms[ms.size() / 2], ms.first(), ms.last(), static_cast<long long>(ms.size()));
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  // The first argument is clamped to 1–200; a non-number reads as 0 and becomes 1. Without an
  // argument there are 20 rounds.
  const int rounds = argc > 1 ? qBound(1, QByteArray(argv[1]).toInt(), 200) : 20;
  // The serial must match the `serial` entry written to the ini below, and the port picked here
  // becomes the ini's Port.
  DisplaySimulator sim("00001234");
  if (!sim.ListenTcp(QHostAddress::LocalHost, 0)) return 1;
  RecordClock clock(sim);
  QTemporaryDir dir;
  QFile ini(dir.filePath(QStringLiteral("ddata.ini")));
  if (!ini.open(QIODevice::WriteOnly)) return 1;
  ini.write("[Global]\r\nNofDisplays=1\r\nPort=" + QByteArray::number(sim.TcpPort()) +
            "\r\nRepeat=1\r\nSelectedDisplays=[Lobby]\r\n[Displays]\r\nDisplay1=Lobby\r\n"
            "[Lobby]\r\nserial=00001234\r\nIP=127.0.0.1\r\n");
  ini.close();

  // The floor: the engine's own send of message 0 to the one display.
  QList<double> floor;
  {
    // This scope ends the engine's objects before the service is started on the same config
    // folder.
    ConfigStore config(ini.fileName());
    LanguageTable language;
    TransactionReporter reporter;
    TransactionContext context;
    context.Config = &config;
    context.Language = &language;
    context.CheckedDisplays = {"Lobby"};
    context.Link = ReadDisplayLinkSettings(config);
    DisplayTransactions transactions(reporter, context);
    for (int i = 0; i < rounds; ++i) {
      // Each round uses distinct text, so a late record from an earlier round cannot match. The
      // clock starts just before the send, and the arrival is the simulator's own timestamp.
      MessageRecord message = NewMessageRecord(QTime::currentTime());
      message.Text = ToCodePage(QStringLiteral("Floor %1").arg(i));
      message.Immediate = true;
      clock.Expect(QStringLiteral("Floor %1").arg(i));
      bool done = false;
      const Clock::time_point start = Clock::now();
      transactions.SendToCheckedDisplays(message, 0, SendMode::WithoutStoring, false,
                                         [&](const QList<DisplayOutcome>&) { done = true; });
      // The round fails if either the completion callback or the matching record is missing within
      // LimitMs.
      if (!Await([&] { return done; }) || !clock.Arrived()) {
        std::fprintf(stderr, "the direct send did not reach the simulator\n");
        return 1;
      }
      floor << Ms(*clock.Arrived() - start);
    }
  }

  // `token add` writes an operator token into the config folder; its trimmed stdout is used as the
  // bearer secret. An empty secret stops the bench once the service is up.
  QProcess token;
  token.start(Program(), {QStringLiteral("--config-dir"), dir.path(), QStringLiteral("token"),
                          QStringLiteral("add"), QStringLiteral("bench"), QStringLiteral("--role"),
                          QStringLiteral("operator")});
  token.waitForFinished(LimitMs);
  const QByteArray secret = token.readAllStandardOutput().trimmed();
  Broker broker;
  const bool mqtt = broker.Start(dir.path());
  // Port 0 lets the service choose its HTTP port, which is then read from its stderr.
  QStringList arguments{QStringLiteral("--config-dir"), dir.path(),
                        QStringLiteral("serve"),        QStringLiteral("--no-mail"),
                        QStringLiteral("--http"),       QStringLiteral("127.0.0.1:0")};
  if (mqtt)
    arguments << QStringLiteral("--mqtt") << QStringLiteral("127.0.0.1:%1").arg(broker.Port())
              << QStringLiteral("--site") << QStringLiteral("bench");
  else
    std::printf("mosquitto is not installed: the MQTT figure is left out\n");
  QProcess service;
  service.start(Program(), arguments);
  QByteArray err;
  // stderr is collected across reads because the "listening on" line may arrive in pieces.
  static const QRegularExpression listening(QStringLiteral("listening on http://127.0.0.1:(\\d+)"));
  quint16 port = 0;
  Await([&] {
    err += service.readAllStandardError();
    const QRegularExpressionMatch m = listening.match(QString::fromUtf8(err));
    if (m.hasMatch()) port = static_cast<quint16>(m.captured(1).toUInt());
    return port != 0 || service.state() == QProcess::NotRunning;
  });
  // On failure the service is killed and reaped before exiting, so no child is left running.
  if (port == 0 || secret.isEmpty()) {
    std::fprintf(stderr, "the service did not start: %s\n", err.constData());
    service.kill();
    service.waitForFinished(LimitMs);
    return 1;
  }

  QNetworkAccessManager manager;
  // The returned unique_ptr owns the reply; it must be kept alive until the request finishes.
  const auto post = [&](const QString& path, const QByteArray& body) {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    request.setRawHeader("Authorization", "Bearer " + secret);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    return std::unique_ptr<QNetworkReply>(manager.post(request, body));
  };
  // One notification per round, started by `notifyOne`, timed to its record on the display, then
  // confirmed and taken off.
  const auto measure = [&](const QString& word,
                           const std::function<void(const QString&)>& notifyOne) {
    // The first round that times out returns an empty list, discarding earlier samples. The caller
    // exits on an empty notify list; an empty MQTT list prints "no samples".
    QList<double> times;
    for (int i = 0; i < rounds; ++i) {
      const QString text = QStringLiteral("%1 %2").arg(word).arg(i);
      clock.Expect(text);
      const Clock::time_point start = Clock::now();
      notifyOne(text);
      if (!Await([&] { return clock.Arrived().has_value(); })) {
        std::fprintf(stderr, "the notification did not reach the simulator\n");
        return QList<double>{};
      }
      times << Ms(*clock.Arrived() - start);
      // Confirmed and taken off: the next one starts on an idle relay.
      const QByteArray removal = BuildCommandHeader(*sim.Address(), 0, 0);
      const auto removals = [&] {
        const QList<ReceivedFrame> frames = sim.Frames();
        return std::count_if(frames.begin(), frames.end(), [&](const ReceivedFrame& frame) {
          return frame.Kind == FrameKind::CommandHeader && frame.Bytes == removal;
        });
      };
      const auto before = removals();
      const auto confirm = post(QStringLiteral("/api/v1/confirm"), "{}");
      // Neither wait's result is checked: a missing removal or reply just costs LimitMs, and the
      // round goes on.
      Await([&] { return removals() > before; });
      Await([&] { return confirm->isFinished(); });
      // The removal's connection closes and the display settles (TcpCloseMs) before the relay is
      // idle: each round starts from idle, as each direct send does.
      QElapsedTimer settle;
      settle.start();
      // 200 ms beyond TcpCloseMs leaves margin for the display to settle after the close.
      Await([&] { return settle.elapsed() > TcpCloseMs + 200; });
    }
    return times;
  };
  // Each notify reply is kept in this vector until the end of main, so none is destroyed while its
  // request is in flight.
  std::vector<std::unique_ptr<QNetworkReply>> replies;
  const QList<double> notify = measure(QStringLiteral("Notify"), [&](const QString& text) {
    replies.push_back(post(QStringLiteral("/api/v1/notify"),
                           QStringLiteral(R"({"text":"%1","repeat":0})").arg(text).toUtf8()));
  });
  if (notify.isEmpty()) return 1;
  QList<double> published;
  if (mqtt) {
    mosquitto_lib_init();
    // A null id with clean session lets the library choose a client id. loop_start runs the
    // network loop on its own thread, which is what carries the publishes out.
    mosquitto* client = mosquitto_new(nullptr, true, nullptr);
    if (client != nullptr &&
        mosquitto_connect(client, "127.0.0.1", broker.Port(), 30) == MOSQ_ERR_SUCCESS &&
        mosquitto_loop_start(client) == MOSQ_ERR_SUCCESS) {
      published = measure(QStringLiteral("Published"), [&](const QString& text) {
        const QByteArray payload = QStringLiteral(R"({"text":"%1","repeat":0})").arg(text).toUtf8();
        // QoS 1 and not retained, so a later subscriber never receives an old notify.
        mosquitto_publish(client, nullptr, "pannotar/bench/notify", int(payload.size()),
                          payload.constData(), 1, false);
      });
      // Disconnecting first lets loop_stop(…, false) end the loop thread without forcing it.
      mosquitto_disconnect(client);
      mosquitto_loop_stop(client, false);
    }
    if (client != nullptr) mosquitto_destroy(client);
    mosquitto_lib_cleanup();
  }
  // This median matches Print's. An empty list gives 0, which the overhead figures below then
  // subtract from or compare against.
  const auto median = [](QList<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms.isEmpty() ? 0.0 : ms[ms.size() / 2];
  };
  Print("direct one-display send of message 0 (the floor)", floor);
  Print("POST /api/v1/notify to message 0 on the display", notify);
  std::printf("service overhead (medians): %.1f ms (aim: under 50 ms over the floor)\n",
              median(notify) - median(floor));
  if (mqtt) {
    Print("MQTT publish on pannotar/bench/notify to message 0 on the display", published);
    std::printf("bridge overhead (medians): %.1f ms (aim: under 50 ms over the floor)\n",
                median(published) - median(floor));
  }
  ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
  service.waitForFinished(LimitMs);
  return 0;
}
