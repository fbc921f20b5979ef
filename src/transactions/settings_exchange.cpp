// The display settings exchange: the S frame that sets a display's clock rules and presentation,
// and the P request that reads them back, over the display's serial or TCP link.

#include <QObject>

#include "config/config_store.h"
#include "config/display_settings_store.h"
#include "config/registry_operations.h"
#include "display_transactions.h"
#include "links/serial_link.h"
#include "links/tcp_link.h"
#include "links/wait.h"

namespace pannotar {

void DisplayTransactions::SetSettingsAnswerWindow(int ticks, int tickMs) {
  settingsTicks_ = std::max(1, ticks);
  settingsTickMs_ = std::max(1, tickMs);
}

SettingsResult DisplayTransactions::SendDisplaySettings(const QByteArray& display) {
  SettingsResult result;
  result.Display = display;
  if (running_ || !context_.Config || display.isEmpty()) return result;
  try {
    RunGuard guard(*this);
    SendSettings(result);
  } catch (const ConfigWriteError& error) {
    ReportWriteError(error);
  }
  return result;
}

void DisplayTransactions::SendSettings(SettingsResult& result) {
  const DisplaySettingsLoad load = LoadDisplaySettings(*context_.Config, result.Display);
  const auto frame = BuildSettingsFrame(load.Settings);
  if (!load.Ok() || !frame) {
    // What the display would be told is not what the operator sees: nothing is sent.
    result.Outcome = SettingsOutcome::InvalidSettings;
    result.Detail = load.Problems.join(QStringLiteral("; "));
    reporter_.MessageBox(IconKind::Error, result.Detail);
    return;
  }
  result.Settings = load.Settings;
  SelectLink(LoadDisplayLinkKeys(*context_.Config, result.Display).Ip);
  if (!OpenDisplayLink(true)) {
    result.Outcome = SettingsOutcome::LinkFailed;
    result.Detail = lastLinkError_;
    return;
  }
  reporter_.SetBusyText(Text("Messages", "msg14"));
  const LinkError error = tcp_ ? tcpLink_->SendBuffer(*frame) : serial_->Write(*frame);
  CloseDisplayLink(true);
  // The display does not answer an S frame; a frame that did not leave is the only failure seen.
  if (error) {
    result.Outcome = SettingsOutcome::LinkFailed;
    result.Detail = *error;
    reporter_.MessageBox(IconKind::Warning, Text("Dialogs", tcp_ ? "netbusy" : "serialbusy"));
    return;
  }
  result.Outcome = SettingsOutcome::Sent;
}

SettingsResult DisplayTransactions::RefreshDisplaySettings(const QByteArray& display,
                                                           const QByteArray& serial) {
  SettingsResult result;
  result.Display = display;
  if (running_ || !context_.Config || display.isEmpty()) return result;
  try {
    RunGuard guard(*this);
    RefreshSettings(result, serial);
  } catch (const ConfigWriteError& error) {
    ReportWriteError(error);
  }
  return result;
}

QByteArray DisplayTransactions::CollectSettingsAnswer(const QByteArray& request) {
  QByteArray received;
  // Serial packets of the window; the link's own handler sees them too and finds nothing to do.
  QObject collector;
  if (!tcp_) {
    QObject::connect(serial_.get(), &SerialLink::PacketReceived, &collector,
                     [&received](const QByteArray& packet) {
                       if (received.size() < SettingsFrameSize) received += packet;
                     });
  }
  if (tcp_)
    tcpLink_->SendBuffer(request);
  else
    serial_->Write(request);
  reporter_.SetProgress(0, settingsTicks_);
  for (int tick = 1; tick <= settingsTicks_; ++tick) {
    WaitFor(settingsTickMs_);
    reporter_.SetProgress(tick, settingsTicks_);
  }
  // One read of whatever is pending, its errors ignored: a missing answer says the rest.
  if (tcp_) received = tcpLink_->Read().Data;
  return received.left(SettingsFrameSize);
}

void DisplayTransactions::RefreshSettings(SettingsResult& result, const QByteArray& serial) {
  const DisplayLinkKeys keys = LoadDisplayLinkKeys(*context_.Config, result.Display);
  const auto request = BuildSettingsRequest(serial.isEmpty() ? keys.Serial : serial);
  QByteArray answer;
  if (!request) {
    result.Outcome = SettingsOutcome::LinkFailed;
    result.Detail = QStringLiteral("Display serial cannot be addressed");
  } else {
    SelectLink(keys.Ip);
    if (OpenDisplayLink(true)) {
      reporter_.SetBusyText(Text("Messages", "msg16"));
      answer = CollectSettingsAnswer(*request);
      CloseDisplayLink(true);
    } else {
      result.Outcome = SettingsOutcome::LinkFailed;
      result.Detail = lastLinkError_;
    }
  }
  const DisplaySettings stored = LoadDisplaySettings(*context_.Config, result.Display).Settings;
  const auto settings = ParseSettingsAnswer(answer, stored);
  if (!settings) {
    if (result.Outcome != SettingsOutcome::LinkFailed)
      result.Outcome = SettingsOutcome::NoValidAnswer;
    HideBusy();
    reporter_.MessageBox(IconKind::Warning, Text("Messages", "msg08"));
    return;
  }
  SaveDisplaySettings(*context_.Config, result.Display, *settings);
  result.Settings = *settings;
  result.Outcome = SettingsOutcome::Received;
}

}  // namespace pannotar
