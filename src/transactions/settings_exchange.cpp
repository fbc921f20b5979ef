// The display settings exchange: the S frame that sets a display's clock rules and presentation,
// and the P request that reads them back, over the display's serial or TCP link.

#include "call_later.h"
#include "config/config_store.h"
#include "config/display_settings_store.h"
#include "config/registry_operations.h"
#include "display_protocol.h"
#include "display_transactions.h"
#include "settings_answer_window.h"

namespace pannotar {

// Both are held at 1 or more: (0, 20) becomes one tick of 20 ms.
void DisplayTransactions::SetSettingsAnswerWindow(int ticks, int tickMs) {
  settingsTicks_ = std::max(1, ticks);
  settingsTickMs_ = std::max(1, tickMs);
}

bool DisplayTransactions::SendDisplaySettings(const QByteArray& display,
                                              std::function<void(const SettingsResult&)> done) {
  SettingsResult result;
  result.Display = display;
  // Refused while busy, without a config or for an empty name: `done` still runs from the event
  // loop with only Display set, and the call returns false.
  if (running_ || !context_.Config || display.isEmpty()) {
    CallLater(this, std::move(done), result);
    return false;
  }
  // From here every later call is refused until FinishSettings clears it.
  SetRunning(true);
  exchangeCancelled_ = false;
  settings_ = result;
  settingsDone_ = std::move(done);
  const DisplaySettingsLoad load = LoadDisplaySettings(*context_.Config, display);
  const auto frame = BuildSettingsFrame(load.Settings);
  if (!load.Ok() || !frame) {
    // What the display would be told is not what the operator sees: nothing is sent.
    settings_.Outcome = SettingsOutcome::InvalidSettings;
    // The load's problems joined with "; ": problems "a" and "b" read "a; b". The call still
    // returns true, since `done` follows through FinishSettings.
    settings_.Detail = load.Problems.join(QStringLiteral("; "));
    reporter_.MessageBox(IconKind::Error, settings_.Detail);
    FinishSettings();
    return true;
  }
  settings_.Settings = load.Settings;
  settingsBytes_ = *frame;
  // The stored IP both selects the link and is what the link is opened to.
  const QByteArray ip = LoadDisplayLinkKeys(*context_.Config, display).Ip;
  SelectLink(ip);
  OpenExchangeLink(
      ip, [this] { SettingsFrameOpened(); },
      [this](const QString& reason) {
        settings_.Outcome = SettingsOutcome::LinkFailed;
        settings_.Detail = reason;
        FinishSettings();
      });
  return true;
}

void DisplayTransactions::SettingsFrameOpened() {
  // A Cancel made while the link was opening is honoured here, before the frame goes out; the link
  // is closed first, then `done` follows.
  if (exchangeCancelled_) {
    settings_.Outcome = SettingsOutcome::Cancelled;
    CloseExchangeLink([this] { FinishSettings(); });
    return;
  }
  reporter_.SetBusyText(Text("Messages", "msg14"));
  SendOnExchange(settingsBytes_, [this](LinkError error) {
    // Taken before the close, for choosing the warning shown after it.
    const bool tcp = ExchangeIsTcp();
    CloseExchangeLink([this, error, tcp] {
      // The display does not answer an S frame; a frame that did not leave is the only failure
      // seen.
      if (error) {
        settings_.Outcome = SettingsOutcome::LinkFailed;
        settings_.Detail = *error;
        reporter_.MessageBox(IconKind::Warning, Text("Dialogs", tcp ? "netbusy" : "serialbusy"));
      } else {
        settings_.Outcome = SettingsOutcome::Sent;
      }
      FinishSettings();
    });
  });
}

bool DisplayTransactions::RefreshDisplaySettings(const QByteArray& display,
                                                 const QByteArray& serial,
                                                 std::function<void(const SettingsResult&)> done) {
  SettingsResult result;
  result.Display = display;
  if (running_ || !context_.Config || display.isEmpty()) {
    CallLater(this, std::move(done), result);
    return false;
  }
  SetRunning(true);
  exchangeCancelled_ = false;
  settings_ = result;
  settingsDone_ = std::move(done);
  const DisplayLinkKeys keys = LoadDisplayLinkKeys(*context_.Config, display);
  // A serial passed in overrides the stored one; an empty one uses the registry's.
  const auto request = BuildSettingsRequest(serial.isEmpty() ? keys.Serial : serial);
  // A serial that cannot be put in a request ends as LinkFailed without opening any link;
  // RefreshAnswered then shows msg08 but keeps LinkFailed.
  if (!request) {
    settings_.Outcome = SettingsOutcome::LinkFailed;
    settings_.Detail = QString::fromLatin1(UnaddressableSerial);
    RefreshAnswered({});
    return true;
  }
  settingsBytes_ = *request;
  SelectLink(keys.Ip);
  OpenExchangeLink(
      keys.Ip, [this] { RefreshOpened(); },
      [this](const QString& reason) {
        settings_.Outcome = SettingsOutcome::LinkFailed;
        settings_.Detail = reason;
        RefreshAnswered({});
      });
  return true;
}

void DisplayTransactions::RefreshOpened() {
  if (exchangeCancelled_) {
    settings_.Outcome = SettingsOutcome::Cancelled;
    CloseExchangeLink([this] { FinishSettings(); });
    return;
  }
  reporter_.SetBusyText(Text("Messages", "msg16"));
  // The window listens on the link now open; its ticks drive the busy dialog's progress.
  answerWindow_ =
      std::make_unique<SettingsAnswerWindow>(*exchangeLink_, settingsTicks_, settingsTickMs_);
  connect(answerWindow_.get(), &SettingsAnswerWindow::Tick, this,
          [this](int tick, int ticks) { reporter_.SetProgress(tick, ticks); });
  connect(answerWindow_.get(), &SettingsAnswerWindow::Closed, this, [this] {
    const QByteArray answer = answerWindow_->Answer();
    // Released and deleted later because the window is the sender of this very signal; its answer
    // was copied first, and answerWindow_ is null afterwards.
    answerWindow_.release()->deleteLater();
    CloseExchangeLink([this, answer] { RefreshAnswered(answer); });
  });
  // The window opens once the request has left, whether or not it could.
  SendOnExchange(settingsBytes_, [this](LinkError) { answerWindow_->Start(); });
}

void DisplayTransactions::RefreshAnswered(const QByteArray& answer) {
  // A ddata.ini write the file system refuses is reported and the exchange still finishes, with
  // the outcome it had before the save.
  try {
    const DisplaySettings stored =
        LoadDisplaySettings(*context_.Config, settings_.Display).Settings;
    const auto parsed = ParseSettingsAnswer(answer, stored);
    if (!parsed) {
      // A failure already recorded (unopened link, unaddressable serial) is not turned into
      // NoValidAnswer.
      if (settings_.Outcome != SettingsOutcome::LinkFailed)
        settings_.Outcome = SettingsOutcome::NoValidAnswer;
      HideBusy();
      reporter_.MessageBox(IconKind::Warning, Text("Messages", "msg08"));
    } else {
      SaveDisplaySettings(*context_.Config, settings_.Display, *parsed);
      settings_.Settings = *parsed;
      settings_.Outcome = SettingsOutcome::Received;
    }
  } catch (const ConfigWriteError& error) {
    ReportWriteError(error);
  }
  FinishSettings();
}

void DisplayTransactions::FinishSettings() {
  HideBusy();
  SetRunning(false);
  // `done` is moved into the later call, so it runs from the event loop after running_ is cleared;
  // the member is then reset explicitly, since a moved-from std::function is left in an
  // unspecified state.
  CallLater(this, std::move(settingsDone_), settings_);
  settingsDone_ = nullptr;
}

}  // namespace pannotar
