// The displays' health in the main window: probes on Global/ProbeSeconds against simulated TCP
// displays, the marks and tooltips in the display selector, and probes and the window's commands
// taking turns on a display.

#include <chrono>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "history/history_store.h"
#include "service/health_monitor.h"
#include "sim/display_simulator.h"
#include "support_ui.h"
#include "ui/check_combo_box.h"
#include "ui/memo_edit.h"
#include "ui/settings_dialog.h"

using namespace pannotar;
using namespace pannotar::testing;

namespace {

// Probes of a short interval and displays that answer at once come well within this.
constexpr int HealthLimitMs = 60000;

// The colour of an entry's mark as the operator sees it: "green", "red", "grey", or "none" for no
// mark at all.
QString Mark(const CheckComboBox& selector, int index) {
  const QIcon icon = selector.EntryIcon(index);
  if (icon.isNull()) return QStringLiteral("none");
  const QColor c = icon.pixmap(16, 16).toImage().pixelColor(8, 8);
  if (c.green() > 120 && c.red() < 80) return QStringLiteral("green");
  if (c.red() > 150 && c.green() < 80) return QStringLiteral("red");
  if (qAbs(c.red() - c.green()) < 20 && qAbs(c.green() - c.blue()) < 20)
    return QStringLiteral("grey");
  return c.name();
}

int SettingsRequests(const DisplaySimulator& sim) {
  int count = 0;
  for (const ReceivedFrame& frame : sim.Frames()) count += frame.Kind == FrameKind::SettingsRequest;
  return count;
}

}  // namespace

class HealthTest : public QObject {
  Q_OBJECT

 private slots:
  // First and Second, both checked (StartTwoTcpDisplays).
  void init() {
    ws_ = std::make_unique<UiWorkspace>();
    QVERIFY(StartTwoTcpDisplays(*ws_, first_, second_));
  }
  void cleanup() {
    ws_.reset();
    first_.reset();
    second_.reset();
  }

  // Each display's mark follows whether it answers: online, offline with the reason while its
  // simulator is gone (and a history row by "health"), online again when it is back.
  void marksFollowTheDisplays() {
    ws_->Set("Global", "ProbeSeconds", "1");
    TForm1& form = ws_->Open();
    QVERIFY(form.Health());
    auto* selector = Find<CheckComboBox>(form, "ComboBox1");
    const LanguageTable& words = form.Language();
    const auto online = [&](int i) {
      return Mark(*selector, i) == QLatin1String("green") &&
             selector->EntryToolTip(i).startsWith(words.Str("Main", "healthonline") + '\n');
    };
    QTRY_VERIFY_WITH_TIMEOUT(online(0) && online(1), HealthLimitMs);
    QVERIFY(!selector->EntryToolTip(1).contains(words.Str("Main", "healthnever")));

    const quint16 port = second_->TcpPort();
    second_.reset();
    QTRY_VERIFY_WITH_TIMEOUT(Mark(*selector, 1) == QLatin1String("red"), HealthLimitMs);
    const QString tip = selector->EntryToolTip(1);
    QVERIFY2(tip.startsWith(words.Str("Main", "healthoffline") + '\n'), qPrintable(tip));
    QVERIFY2(tip.contains('\n' + words.Str("Main", "healthreason") + ' ' +
                          words.Str("Main", "healthlinkfailed")),
             qPrintable(tip));
    QCOMPARE(Mark(*selector, 0), QStringLiteral("green"));
    HistoryFilter filter;
    filter.Display = QStringLiteral("Second");
    const HistoryRows rows = HistoryStore::Beside(form.Config())->Query(filter);
    QVERIFY(rows.Ok());
    QVERIFY(!rows.Entries.isEmpty());
    QCOMPARE(rows.Entries.first().Actor, QStringLiteral("health"));
    QVERIFY(rows.Entries.first().Displays.value(0).Outcome.startsWith("offline"));

    second_ = std::make_unique<DisplaySimulator>("00002222");
    QVERIFY(second_->ListenTcp(QHostAddress("127.0.0.2"), port));
    QTRY_VERIFY_WITH_TIMEOUT(online(1), HealthLimitMs);
  }

  // A send the operator starts while a probe holds the display waits for it, says so, and then
  // goes through: the display never has the probe's connection and the send's at once.
  void sendWaitsForTheProbe() {
    ws_->Set("Global", "ProbeSeconds", "1");
    ws_->Set("Global", "SelectedDisplays", "[First]");
    // The answer to P comes late, so that a send beside the probe would be seen before it.
    Behaviour slow;
    slow.ReplyDelayMs = 300;
    first_->SetBehaviour(slow);
    std::chrono::steady_clock::time_point answered{};
    connect(first_.get(), &DisplaySimulator::ReplyWritten, this, [&](const QByteArray& bytes) {
      if (bytes.size() == 32) answered = std::chrono::steady_clock::now();
    });
    TForm1& form = ws_->Open();
    auto* memo = Find<MemoEdit>(form, "Memo1");
    memo->setFocus();
    QTest::keyClicks(memo, "HELLO");
    bool clicked = false;
    bool waited = false;
    connect(form.Health(), &HealthMonitor::ProbeStarted, this, [&](const QByteArray& name) {
      if (clicked || name != "First") return;
      clicked = true;
      QTest::mouseClick(Find<QPushButton>(form, "Button4"), Qt::LeftButton);
      waited = form.WaitingForDisplays() &&
               form.StatusText(RetryStatusPanel) == form.Language().Str("Main", "probewait");
    });
    QTRY_VERIFY_WITH_TIMEOUT(clicked, HealthLimitMs);
    QVERIFY(waited);
    QVERIFY(ws_->WaitIdle());
    QVERIFY(!form.WaitingForDisplays());
    QCOMPARE(ws_->Read("First", "Message1"), QByteArray("HELLO"));
    QCOMPARE(first_->SlotMessage(1)->Text.trimmed(), QByteArray("HELLO"));
    QVERIFY(ws_->boxes.isEmpty());
    QCOMPARE(form.StatusText(RetryStatusPanel), QString());

    // The probe's exchange, then the send's: each connection's frames together, and the send's
    // first frame only after the probe had its answer.
    const QList<ReceivedFrame> frames = first_->Frames();
    QList<int> order;
    bool sawProbe = false;
    bool sawSend = false;
    for (const ReceivedFrame& frame : frames) {
      if (order.isEmpty() || order.last() != frame.Connection) {
        QVERIFY2(!order.contains(frame.Connection), "two connections interleaved");
        order << frame.Connection;
      }
      if (frame.Kind == FrameKind::SettingsRequest) sawProbe = true;
      if (frame.Kind == FrameKind::CommandHeader && !sawSend) {
        sawSend = true;
        QVERIFY(sawProbe);
        QVERIFY(answered != std::chrono::steady_clock::time_point{});
        QVERIFY(frame.FirstByteAt > answered);
      }
    }
    QVERIFY(sawSend);
  }

  // Without ProbeSeconds, or with 0, the window sends the displays nothing of its own and shows
  // no marks.
  void noProbesWhenOff_data() {
    QTest::addColumn<QByteArray>("seconds");
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("zero") << QByteArray("0");
  }
  void noProbesWhenOff() {
    QFETCH(QByteArray, seconds);
    if (!seconds.isEmpty()) ws_->Set("Global", "ProbeSeconds", seconds);
    TForm1& form = ws_->Open();
    QVERIFY(!form.Health());
    // Longer than a few intervals of the shortest setting.
    QTest::qWait(3000);
    QCOMPARE(SettingsRequests(*first_) + SettingsRequests(*second_), 0);
    auto* selector = Find<CheckComboBox>(form, "ComboBox1");
    for (int i = 0; i < selector->EntryCount(); ++i) {
      QCOMPARE(Mark(*selector, i), QStringLiteral("none"));
      QCOMPARE(selector->EntryToolTip(i), QString());
    }
  }

  // The settings dialog turns the probes on and off: the window reads the setting again when it
  // closes. Opened while a probe holds the displays, it waits for it, and no probe begins while it
  // is open.
  void settingsDialogTurnsProbesOnAndOff() {
    TForm1& form = ws_->Open();
    QVERIFY(!form.Health());
    auto* selector = Find<CheckComboBox>(form, "ComboBox1");
    SetProbeSeconds(form, 1, false);
    QCOMPARE(ws_->Read("Global", "ProbeSeconds"), QByteArray("1"));
    QVERIFY(form.Health());
    QTRY_VERIFY_WITH_TIMEOUT(Mark(*selector, 0) == QLatin1String("green"), HealthLimitMs);
    SetProbeSeconds(form, 0, true);
    QVERIFY(!form.Health());
    QCOMPARE(Mark(*selector, 0), QStringLiteral("none"));
    const int before = SettingsRequests(*first_) + SettingsRequests(*second_);
    QTest::qWait(2500);
    QCOMPARE(SettingsRequests(*first_) + SettingsRequests(*second_), before);
  }

 private:
  // Program settings from the window's menu (as a probe begins, when `whileProbing`), kept open
  // for longer than an interval, the probe interval set, OK.
  void SetProbeSeconds(TForm1& form, int seconds, bool whileProbing) {
    int started = 0;
    int startedWhileOpen = -1;
    bool waited = false;
    bool done = false;
    if (form.Health())
      connect(form.Health(), &HealthMonitor::ProbeStarted, this, [&] {
        if (++started > 1 || !whileProbing) return;
        // From the event loop, as the operator's click comes: the probe has its connection to make
        // and its answer to wait for.
        QTimer::singleShot(0, this, [&] {
          Find<QAction>(form, "N61")->trigger();
          waited = form.WaitingForDisplays();
        });
      });
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
      auto* dialog = qobject_cast<TSettingsDlg*>(QApplication::activeModalWidget());
      if (!dialog || startedWhileOpen >= 0) return;
      QVERIFY(!form.Health() || !form.Health()->HoldsDisplays());
      const int atOpening = started;
      startedWhileOpen = 0;
      Find<QSpinBox>(*dialog, "ProbeSpin")->setValue(seconds);
      QTimer::singleShot(1500, dialog, [&, dialog, atOpening] {
        startedWhileOpen = started - atOpening;
        QTest::mouseClick(Find<QPushButton>(*dialog, "OKBtn"), Qt::LeftButton);
        done = true;
      });
    });
    poll.start();
    if (!whileProbing) Find<QAction>(form, "N61")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(done && !QApplication::activeModalWidget(), HealthLimitMs);
    QCOMPARE(startedWhileOpen, 0);
    QCOMPARE(waited, whileProbing);
    // The page's TCP port field goes to 20000, the simulators' free port is higher: OK wrote the
    // field's value. The probes take the port from the file at every round.
    ws_->Set("Global", "Port", QByteArray::number(first_->TcpPort()));
  }

  std::unique_ptr<UiWorkspace> ws_;
  std::unique_ptr<DisplaySimulator> first_;
  std::unique_ptr<DisplaySimulator> second_;
};

QTEST_MAIN(HealthTest)
#include "test_ui_health.moc"
