#include "network_transactions.h"

#include <algorithm>

#include "config/config_store.h"
#include "config/registry_operations.h"
#include "lang/language_table.h"
#include "links/wait.h"
#include "model/display_settings.h"

namespace pannotar {

namespace {

// Sets a value for the length of a scope and puts `after` in its place, however it is left.
template <typename T>
struct ValueScope {
  ValueScope(T& value, T during, T after) : Value(value), After(after) { Value = during; }
  ~ValueScope() { Value = After; }
  ValueScope(const ValueScope&) = delete;
  ValueScope& operator=(const ValueScope&) = delete;
  T& Value;
  T After;
};

struct FlagScope : ValueScope<bool> {
  explicit FlagScope(bool& flag) : ValueScope<bool>(flag, true, false) {}
};

}  // namespace

QString SearchReportText(const QString& msg02, int replies, const QString& msg03, int newDisplays,
                         const QString& msg04) {
  return QStringLiteral("%1 %2 %3 (%4 %5).")
      .arg(msg02)
      .arg(replies)
      .arg(msg03)
      .arg(newDisplays)
      .arg(msg04);
}

NetworkTransactions::NetworkTransactions(TransactionReporter& reporter, ConfigStore& config,
                                         const LanguageTable* language, QObject* parent)
    : QObject(parent), reporter_(reporter), config_(config), language_(language) {
  qRegisterMetaType<ReportedDisplay>();
  SetUdpSettings(UdpSettings{});
  connect(&link_, &UdpLink::DatagramReceived, this,
          [this](const QByteArray& bytes) { OnDatagram(bytes); });
}

NetworkTransactions::~NetworkTransactions() = default;

void NetworkTransactions::SetUdpSettings(const UdpSettings& settings) {
  link_.SetBroadcastAddress(QHostAddress(QString::fromLatin1(settings.BroadcastAddress)));
  link_.SetLocalPort(quint16(settings.LocalPort));
  link_.SetRemotePort(quint16(settings.RemotePort));
}

QString NetworkTransactions::Text(const char* section, const char* key) const {
  return language_ ? language_->Str(section, key) : QString();
}

bool NetworkTransactions::SendRequest(const QByteArray& request, QString& error) {
  lastRequest_ = request;
  repliesSinceRequest_ = 0;
  if (const LinkError failed = link_.Send(request)) {
    error = *failed;
    reporter_.MessageBox(IconKind::Error, error);
    return false;
  }
  return true;
}

bool NetworkTransactions::WaitForAnswer() {
  reporter_.ShowBusy();
  const bool answered = WaitUntil([this] { return answered_; }, ReplyTimeoutMs);
  reporter_.HideBusy();
  if (!answered) reporter_.MessageBox(IconKind::Warning, Text("Messages", "msg07"));
  return answered;
}

NetworkResult NetworkTransactions::RefreshNetworkSettings(const QByteArray& display) {
  NetworkResult result;
  result.Display = display;
  if (running_) return result;
  FlagScope running(running_);
  // An unknown MAC ("unknown" on the page, nothing stored) is six zero bytes: every display.
  const MacAddress mac = MacFromText(LoadNetworkSettings(config_, display).Mac);
  answered_ = false;
  collected_.clear();
  awaitedMac_ = mac;
  const ValueScope awaiting(awaiting_, Awaiting::Information, Awaiting::Nothing);
  if (!SendRequest(BuildNetworkRefreshRequest(mac), result.Detail)) {
    result.Outcome = NetworkOutcome::LinkFailed;
    return result;
  }
  result.Outcome = WaitForAnswer() ? NetworkOutcome::Answered : NetworkOutcome::NotResponding;
  result.Reported = collected_;
  return result;
}

NetworkResult NetworkTransactions::SendNetworkSettings(const QByteArray& display,
                                                       const StoredNetworkSettings& settings) {
  NetworkResult result;
  result.Display = display;
  if (running_) return result;
  FlagScope running(running_);
  result.Outcome = NetworkOutcome::Invalid;
  const NetworkSettingsConversion converted = ToNetworkSettings(settings);
  if (!converted.Ok()) {
    result.Detail = converted.Error;
    reporter_.MessageBox(IconKind::Error, result.Detail);
    return result;
  }
  const NetworkSettings& n = converted.Settings;
  // Checked with DHCP on too: the display keeps these for when DHCP is switched off.
  if (IsZeroAddress(n.Ip) || IsZeroAddress(n.Mask) || IsZeroAddress(n.Gateway)) {
    result.Detail = Text("Messages", "msg05");
    reporter_.MessageBox(IconKind::Error, result.Detail);
    return result;
  }
  if (IsZeroAddress(n.Ntp1) && IsZeroAddress(n.Ntp2) && IsZeroAddress(n.Ntp3)) {
    result.Detail = Text("Messages", "msg06");
    reporter_.MessageBox(IconKind::Error, result.Detail);
    return result;
  }
  const MacAddress mac = MacFromText(LoadNetworkSettings(config_, display).Mac);
  if (mac == EveryDisplayMac) {
    result.Detail = QStringLiteral(
        "The MAC address of this display is not known. Refresh its network settings first: "
        "sent without it, the settings would reach every display on the network.");
    reporter_.MessageBox(IconKind::Error, result.Detail);
    return result;
  }

  PendingSend pending;
  pending.Display = display;
  pending.Mac = mac;
  pending.Settings = settings;
  SetAddressTexts(pending.Settings, n);
  pendingSend_ = pending;
  answered_ = false;
  collected_.clear();
  const ValueScope awaiting(awaiting_, Awaiting::SendAnswer, Awaiting::Nothing);
  const bool sent = SendRequest(BuildNetworkSendRequest(mac, n), result.Detail);
  // A refusal is no answer: the time-out message follows it.
  if (sent)
    result.Outcome = WaitForAnswer() ? NetworkOutcome::Accepted : NetworkOutcome::NotResponding;
  else
    result.Outcome = NetworkOutcome::LinkFailed;
  // An acceptance after the wait is not taken: the operator was told the display did not answer.
  pendingSend_.reset();
  return result;
}

SearchResult NetworkTransactions::SearchDisplays(int windowMs) {
  SearchResult result;
  if (running_) {
    result.LinkFailed = true;
    result.Detail = QStringLiteral("another network exchange is under way");
    return result;
  }
  FlagScope running(running_);
  collected_.clear();
  {
    const ValueScope awaiting(awaiting_, Awaiting::Search, Awaiting::Nothing);
    if (!SendRequest(BuildNetworkRefreshRequest(EveryDisplayMac), result.Detail)) {
      result.LinkFailed = true;
      return result;
    }
    reporter_.ShowBusy();
    reporter_.SetProgress(0, SearchTicks);
    reporter_.SetBusyText(Text("Messages", "msg15"));
    const int tickMs = std::max(MinSearchWindowMs, windowMs) / SearchTicks;
    for (int tick = 1; tick <= SearchTicks; ++tick) {
      WaitFor(tickMs);
      reporter_.SetProgress(tick, SearchTicks);
    }
  }
  reporter_.HideBusy();
  result.Found = collected_;
  result.Replies = int(result.Found.size());
  result.NewDisplays = int(std::count_if(result.Found.begin(), result.Found.end(),
                                         [](const ReportedDisplay& d) { return d.New; }));
  reporter_.MessageBox(
      IconKind::Information,
      SearchReportText(Text("Messages", "msg02"), result.Replies, Text("Messages", "msg03"),
                       result.NewDisplays, Text("Messages", "msg04")));
  return result;
}

void NetworkTransactions::OnDatagram(const QByteArray& bytes) {
  if (awaiting_ == Awaiting::Nothing) return;
  if (bytes == lastRequest_) return;  // our own broadcast, looped back to us
  const NetworkReply reply = ParseNetworkReply(bytes);
  if (reply.Kind == NetworkReplyKind::Ignored) return;
  const bool information = reply.Kind == NetworkReplyKind::Information;
  const bool awaited = information
                           ? awaiting_ == Awaiting::Search ||
                                 (awaiting_ == Awaiting::Information && !answered_ &&
                                  (awaitedMac_ == EveryDisplayMac || reply.Mac == awaitedMac_))
                           : awaiting_ == Awaiting::SendAnswer;
  if (!awaited) return;
  if (++repliesSinceRequest_ > MaxRepliesPerRequest) return;
  try {
    if (reply.Kind == NetworkReplyKind::Information)
      HandleInformation(reply.Information);
    else
      HandleSendAnswer(reply);
  } catch (const ConfigWriteError& error) {
    reporter_.MessageBox(IconKind::Error, QString::fromUtf8(error.what()));
  }
}

void NetworkTransactions::HandleInformation(const DisplayInformation& info) {
  const StoredNetworkSettings stored = StoredFromInformation(info);
  const RegistryResult registered = RegisterReportedDisplay(config_, info.Serial, stored.Ip);
  if (!registered.Ok()) {
    reporter_.MessageBox(IconKind::Error, registered.Error);
    return;
  }
  SaveNetworkSettings(config_, registered.Name, stored);
  // Clock settings the page cannot hold are not stored; what the display reported about its
  // network still is.
  const DisplaySettings base = LoadDisplaySettings(config_, registered.Name).Settings;
  if (const auto clock = DecodeSettingBytes(info.SettingBytes, base))
    SaveDisplaySettings(config_, registered.Name, *clock);

  ReportedDisplay reported{registered.Name, info.Serial, stored.Ip,
                           stored.Mac,      stored.Type, registered.Created};
  collected_.append(reported);
  if (awaiting_ == Awaiting::Information) answered_ = true;
  emit DisplayReported(reported);
}

void NetworkTransactions::HandleSendAnswer(const NetworkReply& reply) {
  // A refusal changes nothing; an answer for another display than the one sent to is not ours.
  if (!reply.Accepted || !pendingSend_ || reply.Mac != pendingSend_->Mac) return;
  const PendingSend pending = *pendingSend_;
  pendingSend_.reset();
  answered_ = true;
  StoredNetworkSettings stored = LoadNetworkSettings(config_, pending.Display);
  const StoredNetworkSettings& sent = pending.Settings;
  stored.Dhcp = sent.Dhcp;
  stored.Ip = sent.Ip;
  stored.Mask = sent.Mask;
  stored.Gateway = sent.Gateway;
  stored.Ntp1 = sent.Ntp1;
  stored.Ntp2 = sent.Ntp2;
  stored.Ntp3 = sent.Ntp3;
  stored.Stratum = sent.Stratum;
  stored.NtpInterval = sent.NtpInterval;
  SaveNetworkSettings(config_, pending.Display, stored);
  // The display is reached at its new address from now on.
  const RegistryResult moved = SetDisplayAddress(config_, pending.Display, sent.Ip);
  if (!moved.Ok()) reporter_.MessageBox(IconKind::Error, moved.Error);
  reporter_.MessageBox(IconKind::Information, Text("Messages", "msg01"));
  emit NetworkSettingsAccepted(pending.Display);
}

}  // namespace pannotar
