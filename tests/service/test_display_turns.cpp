// The relay and the API's operations in one process, as the service runs them: notifications on
// their own displays, and the turns the two take on a display through DisplayArbiter. Two
// simulated displays on loopback TCP; nothing may wait in a nested event loop.

#include <memory>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include "config/config_store.h"
#include "lang/language_table.h"
#include "mail/mail_relay.h"
#include "mail/mail_test_rig.h"
#include "service/api_operations.h"
#include "service/display_arbiter.h"
#include "sim/display_simulator.h"
#include "support/event_depth.h"
#include "support/slot_zero_log.h"
#include "transactions/support_transactions.h"

using namespace pannotar;
using namespace pannotar::testing;

namespace {

// The service's face: no editor; the operations may go whenever a chain has ended.
class ArbiterFace : public MailRelayFace {
 public:
  void SetRelayBusy(bool on) override {
    if (!on && arbiter) arbiter->RelayIdle();
  }
  DisplayArbiter* arbiter = nullptr;
};

Notification Note(const QString& text, QList<QByteArray> displays, int repeat) {
  Notification n;
  n.Text = text;
  n.Displays = std::move(displays);
  n.Repeat = repeat;
  n.Source = QStringLiteral("api:test");
  return n;
}

}  // namespace

class TestDisplayTurns : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    hall_ = std::make_unique<DisplaySimulator>("00001234");
    gate_ = std::make_unique<DisplaySimulator>("0000abcd");
    config_ = std::make_unique<TestConfig>();
    QVERIFY(hall_->ListenTcp(QHostAddress::LocalHost, 0));
    // One port for every networked display: the second listens on another loopback address.
    QVERIFY(gate_->ListenTcp(QHostAddress(QStringLiteral("127.0.0.2")), hall_->TcpPort()));
    config_->AddSimDisplay("Hall", *hall_);
    config_->AddDisplay("Gate", gate_->Serial(), "127.0.0.2");
    TransactionContext context = config_->Context({"Hall"});
    context.Language = &language_;
    transactions_ = std::make_unique<DisplayTransactions>(reporter_, context);
    relay_ = std::make_unique<MailRelay>(*transactions_, face_, mailTimer_, repeatTimer_,
                                         [](const QString&) {});
    relay_->Arm(MailRelaySettings{});
    arbiter_ = std::make_unique<DisplayArbiter>(relay_.get());
    face_.arbiter = arbiter_.get();
    connect(transactions_.get(), &DisplayTransactions::RunningChanged, arbiter_.get(),
            [this](bool running) {
              if (!running) arbiter_->RelayIdle();
            });
    operations_ =
        std::make_unique<ApiOperations>(QFileInfo(config_->Path()).absolutePath(), arbiter_.get());
    EventDepthApplication::ResetDeepest();
  }

  // Each entry goes to its own displays; when one ends, message 0 leaves the displays the entry
  // below does not have, and that one comes back on its own.
  void notificationsKeepToTheirDisplays() {
    QVERIFY(relay_->Notify(Note(QStringLiteral("Gate open"), {"Gate"}, 0)) != 0);
    WaitIdle();
    QVERIFY(relay_->Notify(Note(QStringLiteral("Both"), {"Gate", "Hall"}, 1)) != 0);
    WaitIdle();
    relay_->RepeatMailTimerTimer();  // the counted one has been shown: it ends
    WaitIdle();
    QCOMPARE(SlotZeroLog(*hall_), (QStringList{"1x Both", "remove"}));
    QCOMPARE(SlotZeroLog(*gate_), (QStringList{"9x Gate open", "1x Both", "9x Gate open"}));
    QCOMPARE(relay_->ConfirmButtonClick(), ConfirmResult::Confirmed);
    WaitIdle();
    QCOMPARE(SlotZeroLog(*gate_),
             (QStringList{"9x Gate open", "1x Both", "9x Gate open", "1x CONFIRMED", "remove"}));
    // The relay's own checked displays are what they were.
    QCOMPARE(transactions_->Context().CheckedDisplays, QList<QByteArray>{"Hall"});
    QCOMPARE(EventDepthApplication::Deepest(), 1);
  }

  // An operation that comes while a relay chain sends waits for it; a repeat tick that comes while
  // the operation runs waits for that. Nothing is refused, nothing meets a busy display.
  void relayAndOperationsTakeTurns() {
    QVERIFY(relay_->Notify(Note(QStringLiteral("Alarm"), {"Hall"}, 0)) != 0);
    QVERIFY(relay_->Busy());
    OperationRequest request;
    request.Displays = {QStringLiteral("Hall")};
    request.Slot = 3;
    request.Message.Text = QStringLiteral("Op");
    QJsonObject result;
    const ApiOperations::Started started =
        operations_->Start(ApiOperationKind::Send, request, QStringLiteral("api:test"),
                           [&](const QJsonObject& done) { result = done; });
    QCOMPARE(started.Status, 0);
    QCOMPARE(operations_->Find(started.Id).value(QLatin1String("state")).toString(),
             QStringLiteral("queued"));
    QVERIFY(RunLoopUntil([&] { return operations_->IsRunning(); }, 30000));
    // The repeat timer ticks while the operation has the display: the tick waits for it.
    relay_->RepeatMailTimerTimer();
    QVERIFY(RunLoopUntil([&] { return !result.isEmpty(); }, 30000));
    QCOMPARE(result.value(QLatin1String("results")).toArray(),
             (QJsonArray{QJsonObject{{"display", "Hall"}, {"outcome", "acknowledged"}}}));
    // The notification, the operation, then the repetition the tick asked for.
    QVERIFY(RunLoopUntil([this] { return Records().size() >= 3; }, 30000));
    WaitIdle();
    QCOMPARE(Records(), (QStringList{"Alarm", "Op", "Alarm"}));
    QCOMPARE(EventDepthApplication::Deepest(), 1);
  }

  void cleanup() {
    operations_.reset();
    face_.arbiter = nullptr;
    arbiter_.reset();
    relay_.reset();
    transactions_.reset();
    config_.reset();
    gate_.reset();
    hall_.reset();
  }

 private:
  // The texts of the records the hall display was sent, in order.
  QStringList Records() const {
    QStringList records;
    for (const ReceivedFrame& frame : hall_->Frames())
      if (frame.Kind == FrameKind::Record)
        records
            << FromCodePage(DecodeMessageRecord(frame.Bytes, BuiltInDayNames())->Text).simplified();
    return records;
  }
  void WaitIdle() {
    QVERIFY(RunLoopUntil([this] { return !relay_->Busy() && !operations_->IsRunning(); }, 30000));
  }

  std::unique_ptr<DisplaySimulator> hall_;
  std::unique_ptr<DisplaySimulator> gate_;
  std::unique_ptr<TestConfig> config_;
  LanguageTable language_ =
      LanguageTable::FromBytes("[SettingsDialog]\r\nMsgConfirm=CONFIRMED\r\n");
  RecordingReporter reporter_;
  std::unique_ptr<DisplayTransactions> transactions_;
  ManualTimer mailTimer_;
  ManualTimer repeatTimer_;
  ArbiterFace face_;
  std::unique_ptr<MailRelay> relay_;
  std::unique_ptr<DisplayArbiter> arbiter_;
  std::unique_ptr<ApiOperations> operations_;
};

PANNOTAR_EVENT_DEPTH_TEST_MAIN(TestDisplayTurns)
#include "test_display_turns.moc"
