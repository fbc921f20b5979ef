// The time from POST /api/v1/notify on `pannotarctl serve` to the message 0 record arriving at the
// simulated display, beside the protocol's floor: the same one-display send of message 0 made
// directly by the engine in this process, measured to the same frame. The aim is the floor plus
// under 50 ms. Each notification is confirmed and taken off before the next. Everything stays on
// 127.0.0.1; the rounds may be given as the first argument.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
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

constexpr int LimitMs = 30000;

QString Program() {
  return QCoreApplication::applicationDirPath() + QStringLiteral("/pannotarctl");
}

// Turns the loop until `done` holds or LimitMs passed; whether it holds.
bool Await(const std::function<bool()>& done) {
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
  explicit RecordClock(DisplaySimulator& sim) {
    connect(&sim, &DisplaySimulator::FrameReceived, this, [this](const ReceivedFrame& frame) {
      if (frame.Kind != FrameKind::Record || arrived_) return;
      const auto m = DecodeMessageRecord(frame.Bytes, BuiltInDayNames());
      if (m && FromCodePage(m->Text).simplified() == text_) arrived_ = frame.ReceivedAt;
    });
  }
  void Expect(const QString& text) {
    text_ = text;
    arrived_.reset();
  }
  std::optional<Clock::time_point> Arrived() const { return arrived_; }

 private:
  QString text_;
  std::optional<Clock::time_point> arrived_;
};

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void Print(const char* what, QList<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.isEmpty()) return void(std::printf("%s: no samples\n", what));
  std::printf("%s: median %.1f ms, min %.1f ms, max %.1f ms (%lld rounds)\n", what,
              ms[ms.size() / 2], ms.first(), ms.last(), static_cast<long long>(ms.size()));
}

}  // namespace

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const int rounds = argc > 1 ? qBound(1, QByteArray(argv[1]).toInt(), 200) : 20;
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
      MessageRecord message = NewMessageRecord(QTime::currentTime());
      message.Text = ToCodePage(QStringLiteral("Floor %1").arg(i));
      message.Immediate = true;
      clock.Expect(QStringLiteral("Floor %1").arg(i));
      bool done = false;
      const Clock::time_point start = Clock::now();
      transactions.SendToCheckedDisplays(message, 0, SendMode::WithoutStoring, false,
                                         [&](const QList<DisplayOutcome>&) { done = true; });
      if (!Await([&] { return done; }) || !clock.Arrived()) {
        std::fprintf(stderr, "the direct send did not reach the simulator\n");
        return 1;
      }
      floor << Ms(*clock.Arrived() - start);
    }
  }

  QProcess token;
  token.start(Program(), {QStringLiteral("--config-dir"), dir.path(), QStringLiteral("token"),
                          QStringLiteral("add"), QStringLiteral("bench"), QStringLiteral("--role"),
                          QStringLiteral("operator")});
  token.waitForFinished(LimitMs);
  const QByteArray secret = token.readAllStandardOutput().trimmed();
  QProcess service;
  service.start(Program(), {QStringLiteral("--config-dir"), dir.path(), QStringLiteral("serve"),
                            QStringLiteral("--no-mail"), QStringLiteral("--http"),
                            QStringLiteral("127.0.0.1:0")});
  QByteArray err;
  static const QRegularExpression listening(QStringLiteral("listening on http://127.0.0.1:(\\d+)"));
  quint16 port = 0;
  Await([&] {
    err += service.readAllStandardError();
    const QRegularExpressionMatch m = listening.match(QString::fromUtf8(err));
    if (m.hasMatch()) port = static_cast<quint16>(m.captured(1).toUInt());
    return port != 0 || service.state() == QProcess::NotRunning;
  });
  if (port == 0 || secret.isEmpty()) {
    std::fprintf(stderr, "the service did not start: %s\n", err.constData());
    service.kill();
    service.waitForFinished(LimitMs);
    return 1;
  }

  QNetworkAccessManager manager;
  const auto post = [&](const QString& path, const QByteArray& body) {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    request.setRawHeader("Authorization", "Bearer " + secret);
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    return std::unique_ptr<QNetworkReply>(manager.post(request, body));
  };
  QList<double> notify;
  for (int i = 0; i < rounds; ++i) {
    const QString text = QStringLiteral("Notify %1").arg(i);
    clock.Expect(text);
    const Clock::time_point start = Clock::now();
    const auto reply = post(QStringLiteral("/api/v1/notify"),
                            QStringLiteral(R"({"text":"%1","repeat":0})").arg(text).toUtf8());
    if (!Await([&] { return clock.Arrived().has_value(); })) {
      std::fprintf(stderr, "the notification did not reach the simulator\n");
      return 1;
    }
    notify << Ms(*clock.Arrived() - start);
    Await([&] { return reply->isFinished(); });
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
    Await([&] { return removals() > before; });
    Await([&] { return confirm->isFinished(); });
    // The removal's connection closes and the display settles (TcpCloseMs) before the relay is
    // idle: each round starts from idle, as each direct send does.
    QElapsedTimer settle;
    settle.start();
    Await([&] { return settle.elapsed() > TcpCloseMs + 200; });
  }
  Print("direct one-display send of message 0 (the floor)", floor);
  Print("POST /api/v1/notify to message 0 on the display", notify);
  QList<double> sortedFloor = floor;
  QList<double> sortedNotify = notify;
  std::sort(sortedFloor.begin(), sortedFloor.end());
  std::sort(sortedNotify.begin(), sortedNotify.end());
  std::printf("service overhead (medians): %.1f ms (aim: under 50 ms over the floor)\n",
              sortedNotify[sortedNotify.size() / 2] - sortedFloor[sortedFloor.size() / 2]);
  ::kill(static_cast<pid_t>(service.processId()), SIGTERM);
  service.waitForFinished(LimitMs);
  return 0;
}
