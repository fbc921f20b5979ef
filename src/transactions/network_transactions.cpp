/*
 * Runs the program's UDP exchanges with displays: refreshing one display's network settings,
 * sending it new ones, and searching the network for displays. Each exchange begins in
 * StartRequest, which sends the request and sets awaiting_; OnDatagram uses awaiting_ to decide
 * which replies count. replyTimer_ ends a refresh or send as not responding, and searchTimer_
 * steps through the search window. running_ allows one exchange at a time and stays set until the
 * caller's callback has run from the event loop. Reported displays are registered and their
 * settings stored in the config, and an accepted send stores what was sent and moves the display
 * to its new address.
 */
#include "network_transactions.h"

#include <algorithm>
#include <utility>

#include "config/config_store.h"
#include "config/registry_operations.h"
#include "history/history_entry.h"
#include "lang/language_table.h"
#include "model/codepage.h"
#include "model/display_settings.h"
#include "outcome_words.h"

namespace pannotar {

// Fills the placeholders in order: with 3 replies and 1 new display the result is the first text,
// 3, the second text, then "(1" and the third text, a closing parenthesis and a period.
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
  // Lets ReportedDisplay values travel through queued connections, such as those to
  // DisplayReported.
  qRegisterMetaType<ReportedDisplay>();
  // Gives the link a broadcast address and ports before any caller sets its own.
  SetUdpSettings(UdpSettings{});
  connect(&link_, &UdpLink::DatagramReceived, this,
          [this](const QByteArray& bytes) { OnDatagram(bytes); });
  // Precise: a coarse timer may fire a little early, and the reply limit and the search window
  // are minimum times the displays are given.
  for (QTimer* timer : {&replyTimer_, &searchTimer_}) {
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
  }
  connect(&replyTimer_, &QTimer::timeout, this, [this] { OnReplyTimeout(); });
  connect(&searchTimer_, &QTimer::timeout, this, [this] { OnSearchTick(); });
}

NetworkTransactions::~NetworkTransactions() {
  // The windows the busy dialog locked must not stay locked after an exchange that never ends.
  if (awaiting_ != Awaiting::Nothing) reporter_.HideBusy();
}

// The ports are cut to 16 bits, so an out-of-range value wraps: 70000 becomes 4464.
void NetworkTransactions::SetUdpSettings(const UdpSettings& settings) {
  link_.SetBroadcastAddress(QHostAddress(QString::fromLatin1(settings.BroadcastAddress)));
  link_.SetLocalPort(quint16(settings.LocalPort));
  link_.SetRemotePort(quint16(settings.RemotePort));
}

// Without a language table every text is empty, and the boxes and busy texts show nothing.
QString NetworkTransactions::Text(const char* section, const char* key) const {
  return language_ ? language_->Str(section, key) : QString();
}

// The result reaches `done` from the event loop, never from inside the call, so the caller always
// sees the false return first. Both result and callback are copied into the queued lambda.
template <typename Result>
bool NetworkTransactions::Refuse(const Result& result,
                                 const std::function<void(const Result&)>& done) {
  QMetaObject::invokeMethod(
      this,
      [result, done] {
        if (done) done(result);
      },
      Qt::QueuedConnection);
  return false;
}

// lastRequest_ is set before sending so that OnDatagram can recognise the looped-back copy. On
// failure the error is shown and returned, and awaiting_ is left as it was, so no reply is taken.
bool NetworkTransactions::StartRequest(Awaiting awaiting, const QByteArray& request,
                                       QString& error) {
  lastRequest_ = request;
  repliesSinceRequest_ = 0;
  if (const LinkError failed = link_.Send(request)) {
    error = *failed;
    reporter_.MessageBox(IconKind::Error, error);
    return false;
  }
  awaiting_ = awaiting;
  return true;
}

// Clearing awaiting_ here makes any later datagram, timeout or Cancel a no-op for this exchange.
void NetworkTransactions::StopAwaiting() {
  replyTimer_.stop();
  searchTimer_.stop();
  awaiting_ = Awaiting::Nothing;
  // An acceptance after the wait is not taken: the operator was told the display did not answer.
  pendingSend_.reset();
}

void NetworkTransactions::SetHistory(HistoryStore* history, const QString& actor) {
  history_ = history;
  actor_ = actor;
}

// Every refresh or send that got as far as its wait ends here, with a history entry, whatever the
// outcome.
void NetworkTransactions::EndExchange(NetworkOutcome outcome) {
  StopAwaiting();
  reporter_.HideBusy();
  if (outcome == NetworkOutcome::NotResponding)
    reporter_.MessageBox(IconKind::Warning, Text("Messages", "msg07"));
  NetworkResult result;
  result.Display = display_;
  result.Outcome = outcome;
  result.Reported = collected_;
  RecordInHistory(history_, reporter_, actor_, operation_,
                  {{FromCodePage(display_), NetworkText(result)}}, std::nullopt, {});
  // Still running until the caller has heard of it: a new exchange cannot slip in before.
  QMetaObject::invokeMethod(
      this,
      [this, result] {
        running_ = false;
        // networkDone_ is emptied before the call, so a callback that starts a new exchange keeps
        // its own callback.
        const NetworkDone done = std::exchange(networkDone_, nullptr);
        if (done) done(result);
      },
      Qt::QueuedConnection);
}

// Replies counts every collected display and NewDisplays only those the registry created. A
// cancelled search shows no box, and a search writes no history entry.
void NetworkTransactions::EndSearch(bool cancelled) {
  StopAwaiting();
  reporter_.HideBusy();
  SearchResult result;
  result.Cancelled = cancelled;
  result.Found = collected_;
  result.Replies = int(result.Found.size());
  result.NewDisplays = int(std::count_if(result.Found.begin(), result.Found.end(),
                                         [](const ReportedDisplay& d) { return d.New; }));
  if (!cancelled) {
    reporter_.MessageBox(
        IconKind::Information,
        SearchReportText(Text("Messages", "msg02"), result.Replies, Text("Messages", "msg03"),
                         result.NewDisplays, Text("Messages", "msg04")));
  }
  QMetaObject::invokeMethod(
      this,
      [this, result] {
        running_ = false;
        const SearchDone done = std::exchange(searchDone_, nullptr);
        if (done) done(result);
      },
      Qt::QueuedConnection);
}

// running_ is taken before anything else, and it is released again on each failure path before
// Refuse.
bool NetworkTransactions::RefreshNetworkSettings(const QByteArray& display, NetworkDone done) {
  NetworkResult result;
  result.Display = display;
  if (running_) return Refuse(result, done);
  running_ = true;
  // An unknown MAC ("unknown" on the page, nothing stored) is six zero bytes: every display.
  const MacAddress mac = MacFromText(LoadNetworkSettings(config_, display).Mac);
  collected_.clear();
  awaitedMac_ = mac;
  if (!StartRequest(Awaiting::Information, BuildNetworkRefreshRequest(mac), result.Detail)) {
    running_ = false;
    result.Outcome = NetworkOutcome::LinkFailed;
    return Refuse(result, done);
  }
  display_ = display;
  networkDone_ = std::move(done);
  operation_ = operations::NetworkRefresh;
  reporter_.ShowBusy();
  replyTimer_.start(ReplyTimeoutMs);
  return true;
}

bool NetworkTransactions::SendNetworkSettings(const QByteArray& display,
                                              const StoredNetworkSettings& settings,
                                              NetworkDone done) {
  NetworkResult result;
  result.Display = display;
  if (running_) return Refuse(result, done);
  running_ = true;
  // Captures result and done by reference and shows the detail in a box; a link failure needs no
  // box here because StartRequest already showed one.
  const auto refuse = [&](NetworkOutcome outcome, const QString& detail) {
    result.Outcome = outcome;
    result.Detail = detail;
    reporter_.MessageBox(IconKind::Error, detail);
    running_ = false;
    return Refuse(result, done);
  };
  const NetworkSettingsConversion converted = ToNetworkSettings(settings);
  if (!converted.Ok()) return refuse(NetworkOutcome::Invalid, converted.Error);
  const NetworkSettings& n = converted.Settings;
  // Checked with DHCP on too: the display keeps these for when DHCP is switched off.
  if (IsZeroAddress(n.Ip) || IsZeroAddress(n.Mask) || IsZeroAddress(n.Gateway))
    return refuse(NetworkOutcome::Invalid, Text("Messages", "msg05"));
  if (IsZeroAddress(n.Ntp1) && IsZeroAddress(n.Ntp2) && IsZeroAddress(n.Ntp3))
    return refuse(NetworkOutcome::Invalid, Text("Messages", "msg06"));
  const MacAddress mac = MacFromText(LoadNetworkSettings(config_, display).Mac);
  // The every-display MAC would be a broadcast, so settings are never sent with it.
  if (mac == EveryDisplayMac) {
    return refuse(
        NetworkOutcome::Invalid,
        QStringLiteral(
            "The MAC address of this display is not known. Refresh its network settings first: "
            "sent without it, the settings would reach every display on the network."));
  }

  PendingSend pending;
  pending.Display = display;
  pending.Mac = mac;
  pending.Settings = settings;
  SetAddressTexts(pending.Settings, n);
  collected_.clear();
  if (!StartRequest(Awaiting::SendAnswer, BuildNetworkSendRequest(mac, n), result.Detail)) {
    running_ = false;
    result.Outcome = NetworkOutcome::LinkFailed;
    return Refuse(result, done);
  }
  // Recorded only after the request left; HandleSendAnswer takes an acceptance only while this is
  // set and its MAC matches.
  pendingSend_ = pending;
  display_ = display;
  networkDone_ = std::move(done);
  operation_ = operations::NetworkSend;
  reporter_.ShowBusy();
  replyTimer_.start(ReplyTimeoutMs);
  return true;
}

bool NetworkTransactions::SearchDisplays(int windowMs, SearchDone done) {
  SearchResult result;
  if (running_) {
    result.LinkFailed = true;
    result.Detail = QStringLiteral("another network exchange is under way");
    return Refuse(result, done);
  }
  running_ = true;
  collected_.clear();
  // A search is a refresh request addressed to every display, and every information reply counts.
  if (!StartRequest(Awaiting::Search, BuildNetworkRefreshRequest(EveryDisplayMac), result.Detail)) {
    running_ = false;
    result.LinkFailed = true;
    return Refuse(result, done);
  }
  searchDone_ = std::move(done);
  reporter_.ShowBusy();
  reporter_.SetProgress(0, SearchTicks);
  reporter_.SetBusyText(Text("Messages", "msg15"));
  searchTick_ = 0;
  // Each tick waits its full share after the one before, so the window is never shorter.
  searchTimer_.setInterval(std::max(MinSearchWindowMs, windowMs) / SearchTicks);
  searchTimer_.start();
  return true;
}

// Does nothing once HandleSendAnswer has stopped the wait, so the settings being stored cannot be
// cut short.
void NetworkTransactions::Cancel() {
  switch (awaiting_) {
    case Awaiting::Nothing:
      return;
    case Awaiting::Search:
      EndSearch(true);
      return;
    case Awaiting::Information:
    case Awaiting::SendAnswer:
      EndExchange(NetworkOutcome::Cancelled);
      return;
  }
}

// A timeout that fires after the exchange ended, or during a search, changes nothing.
void NetworkTransactions::OnReplyTimeout() {
  if (awaiting_ == Awaiting::Information || awaiting_ == Awaiting::SendAnswer)
    EndExchange(NetworkOutcome::NotResponding);
}

// The timer is single-shot and restarted after each tick, so a late tick delays the rest rather
// than crowding them; after SearchTicks ticks the search ends with its report.
void NetworkTransactions::OnSearchTick() {
  if (awaiting_ != Awaiting::Search) return;
  ++searchTick_;
  reporter_.SetProgress(searchTick_, SearchTicks);
  if (searchTick_ >= SearchTicks)
    EndSearch(false);
  else
    searchTimer_.start();
}

void NetworkTransactions::OnDatagram(const QByteArray& bytes) {
  if (awaiting_ == Awaiting::Nothing) return;
  if (bytes == lastRequest_) return;  // our own broadcast, looped back to us
  const NetworkReply reply = ParseNetworkReply(bytes);
  if (reply.Kind == NetworkReplyKind::Ignored) return;
  // Information replies count during a search, or during a refresh when they come from the awaited
  // MAC or every display was asked. All other kinds count only while a send answer is awaited.
  const bool information = reply.Kind == NetworkReplyKind::Information;
  const bool awaited = information
                           ? awaiting_ == Awaiting::Search ||
                                 (awaiting_ == Awaiting::Information &&
                                  (awaitedMac_ == EveryDisplayMac || reply.Mac == awaitedMac_))
                           : awaiting_ == Awaiting::SendAnswer;
  if (!awaited) return;
  // Counts only replies that passed the checks above; once more than MaxRepliesPerRequest have
  // arrived since the request, the rest are dropped.
  if (++repliesSinceRequest_ > MaxRepliesPerRequest) return;
  // Kept because the handler may change awaiting_: an accepted send answer stops the wait itself.
  const Awaiting awaiting = awaiting_;
  bool registered = false;
  try {
    if (information)
      registered = HandleInformation(reply.Information);
    else
      HandleSendAnswer(reply);
  } catch (const ConfigWriteError& error) {
    reporter_.MessageBox(IconKind::Error, QString::fromUtf8(error.what()));
  }
  // A refusal or an answer from another MAC leaves the wait running until its limit or a further
  // answer.
  if (awaiting == Awaiting::SendAnswer) {
    // Accepted once the handler ended the wait, also when storing then failed (a box said so).
    if (awaiting_ == Awaiting::Nothing) EndExchange(NetworkOutcome::Accepted);
    return;
  }
  // A refresh ends with the first answer of the display asked; a search goes on to its end.
  if (registered && awaiting == Awaiting::Information && awaiting_ == Awaiting::Information)
    EndExchange(NetworkOutcome::Answered);
}

// Returns false when the registry refuses the display, and then nothing is stored or reported.
// Otherwise the network settings go under the registered name, the display is appended and
// announced, and true is returned.
bool NetworkTransactions::HandleInformation(const DisplayInformation& info) {
  const StoredNetworkSettings stored = StoredFromInformation(info);
  const RegistryResult registered = RegisterReportedDisplay(config_, info.Serial, stored.Ip);
  if (!registered.Ok()) {
    reporter_.MessageBox(IconKind::Error, registered.Error);
    return false;
  }
  SaveNetworkSettings(config_, registered.Name, stored);
  // Clock settings the page cannot hold are not stored; what the display reported about its
  // network still is.
  const DisplaySettings base = LoadDisplaySettings(config_, registered.Name).Settings;
  // Decoded on top of the stored settings; when decoding yields nothing, the display settings stay
  // as stored.
  if (const auto clock = DecodeSettingBytes(info.SettingBytes, base))
    SaveDisplaySettings(config_, registered.Name, *clock);

  ReportedDisplay reported{registered.Name, info.Serial, stored.Ip,
                           stored.Mac,      stored.Type, registered.Created};
  collected_.append(reported);
  emit DisplayReported(reported);
  return true;
}

void NetworkTransactions::HandleSendAnswer(const NetworkReply& reply) {
  // A refusal changes nothing; an answer for another display than the one sent to is not ours.
  if (!reply.Accepted || !pendingSend_ || reply.Mac != pendingSend_->Mac) return;
  const PendingSend pending = *pendingSend_;
  // The wait is over: neither its limit nor Cancel can end it while the settings are stored.
  StopAwaiting();
  // Only the network fields are replaced; the stored MAC and type keep their values.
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
  // A failed address change is shown, but the send still counts as accepted: the information box
  // follows, and OnDatagram ends the exchange as Accepted.
  if (!moved.Ok()) reporter_.MessageBox(IconKind::Error, moved.Error);
  reporter_.MessageBox(IconKind::Information, Text("Messages", "msg01"));
  emit NetworkSettingsAccepted(pending.Display);
}

}  // namespace pannotar
