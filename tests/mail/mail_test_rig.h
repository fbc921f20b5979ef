#pragma once

// The relay with a manual poll and repeat timer, an editor that holds one message, and one
// simulated display on loopback TCP, for the relay's tests.
#include <memory>

#include <QStringList>

#include "mail/mail_relay.h"
#include "model/codepage.h"
#include "model/frames.h"
#include "model/record_codec.h"
#include "sim/display_simulator.h"
#include "support/await_result.h"
#include "support/slot_zero_log.h"
#include "transactions/display_transactions.h"
#include "transactions/support_transactions.h"

namespace pannotar::testing {

inline constexpr char RigSerial[] = "0012A3F1";

// A timer whose ticks the test gives.
class ManualTimer : public RelayTimer {
 public:
  void SetInterval(int ms) override { interval = ms; }
  int Interval() const override { return interval; }
  void SetEnabled(bool on) override { enabled = on; }
  bool Enabled() const override { return enabled; }
  int interval = 0;
  bool enabled = false;
};

// An editor that holds one message, and the log.
class RecordingFace : public MailRelayFace {
 public:
  std::optional<EditorSnapshot> CaptureEditor() override { return editor; }
  void RestoreEditor(const EditorSnapshot& snapshot) override { editor = snapshot; }
  void SetAwaitingConfirmation(bool on) override { locked = on; }
  void SetMailStatus(const QString& text) override { status << text; }
  void LogLine(const QString& text) override { log << text; }
  EditorSnapshot editor{TestMessage("OPERATOR")};
  bool locked = false;
  QStringList log;
  QStringList status;
};

// Everything the relay and its display need, with one simulated display on loopback TCP.
struct RelayRig {
  explicit RelayRig(bool untilConfirmed, bool withDisplay = true) {
    if (withDisplay) {
      sim.ListenTcp(QHostAddress::LocalHost, 0);
      config.AddSimDisplay("Hall", sim);
    }
    TransactionContext context =
        config.Context(withDisplay ? QList<QByteArray>{"Hall"} : QList<QByteArray>{});
    context.Language = &language;
    transactions = std::make_unique<DisplayTransactions>(reporter, context);
    relay = std::make_unique<MailRelay>(*transactions, face, mailTimer, repeatTimer,
                                        [this](const QString& line) { written << line; });
    MailRelaySettings settings;
    settings.RepeatMode = untilConfirmed;
    relay->Arm(settings);
  }

  // What the display was given, one entry per slot command to slot 0: "9x TEXT" for a message
  // shown 9 times, "remove" for the removal.
  QStringList Shown() const { return SlotZeroLog(sim); }

  // One poll, as the poll timer starts it, run to its end; false when the relay refused to start
  // it.
  bool Poll() {
    return AwaitResult<bool>([this](std::function<void(const bool&)> done) {
      const QMetaObject::Connection ended = QObject::connect(
          relay.get(), &MailRelay::PollEnded, relay.get(), [done] { done(true); },
          Qt::SingleShotConnection);
      if (relay->MailTimerTimer()) return;
      QObject::disconnect(ended);
      done(false);
    });
  }

  // Each gives the relay one event and waits until it has done with it, its sends to the display
  // included.
  bool RelayMail(const MailMessage& mail) {
    const bool relayed = relay->RelayMail(mail);
    WaitIdle();
    return relayed;
  }
  void Tick() {
    relay->RepeatMailTimerTimer();
    WaitIdle();
  }
  ConfirmResult Confirm() {
    const ConfirmResult result = relay->ConfirmButtonClick();
    WaitIdle();
    return result;
  }
  // Until the relay is idle; the limit only stops a relay that never ends its chain.
  void WaitIdle() {
    if (!QTest::qWaitFor([this] { return !relay->Busy(); }, 60000))
      qWarning("RelayRig: the relay stayed busy");
  }

  // Ticks the repeat timer until the stack is empty (at most `limit` ticks); the intervals the
  // timer had after each tick.
  QList<int> TickToEnd(int limit = 10) {
    QList<int> intervals;
    for (int n = 0; n < limit && relay->MailDepth() > 0; ++n) {
      Tick();
      intervals << repeatTimer.interval;
    }
    return intervals;
  }

  DisplaySimulator sim{RigSerial};
  TestConfig config;
  LanguageTable language = LanguageTable::FromBytes(
      "[SettingsDialog]\r\nMsgConfirm=CONFIRMED\r\nCheckingMail=CHECKING\r\n");
  RecordingReporter reporter;
  std::unique_ptr<DisplayTransactions> transactions;
  ManualTimer mailTimer;
  ManualTimer repeatTimer;
  RecordingFace face;
  QStringList written;
  std::unique_ptr<MailRelay> relay;
};

}  // namespace pannotar::testing
