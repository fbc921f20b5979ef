#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "config/display_settings_store.h"
#include "config/udp_settings.h"
#include "links/udp_link.h"
#include "model/network_frames.h"
#include "transaction_reporter.h"

namespace pannotar {

class ConfigStore;
class HistoryStore;
class LanguageTable;

// A display that answered with its information reply, as registered and stored.
struct ReportedDisplay {
  QByteArray Name;  // the registry entry it was stored under
  QByteArray Serial;
  QByteArray Ip;
  QByteArray Mac;    // "00-50-C2-00-00-01"
  QByteArray Type;   // as reported, up to its first zero byte
  bool New = false;  // the entry was added for it
};

enum class NetworkOutcome {
  Answered,       // refresh: an information reply came (Reported holds it)
  Accepted,       // send: the display accepted the settings; they were stored
  NotResponding,  // no such answer within the reply limit: msg07
  Invalid,        // nothing sent: msg05, msg06, an address that does not convert, an unknown MAC
  LinkFailed,     // the UDP port could not be opened or the datagram not sent (Detail)
  Busy,           // another exchange of this object is under way
  Cancelled,      // Cancel ended the wait; nothing of this exchange was stored
};

struct NetworkResult {
  QByteArray Display;
  NetworkOutcome Outcome = NetworkOutcome::Busy;
  QString Detail;
  QList<ReportedDisplay> Reported;  // information replies handled during the wait, in order
};

struct SearchResult {
  bool LinkFailed = false;
  bool Cancelled = false;  // Cancel ended the window early; what was found until then is stored
  QString Detail;
  int Replies = 0;      // information replies handled in the window (a display twice: twice)
  int NewDisplays = 0;  // registry entries added in the window
  QList<ReportedDisplay> Found;  // one per reply, in order
};

// The exchanges with networked displays over UDP: refreshing and sending one display's network
// settings, and the network search. It owns the UDP link, opened on first use and kept open for the
// object's life. A datagram is taken only while a request awaits it, and only from the display
// asked: during a refresh, the information reply of the MAC the request was sent to (any display's
// when the MAC is not known and every display was asked); during a send, the acceptance from the
// MAC sent to; during a search's window, every information reply. Anything else (another PC's
// search answered, an answer after its window) is read and dropped: it would otherwise register a
// display nobody looked for, or store another display's values over the one being edited. A taken
// information reply registers its display (AddOrUpdateDisplay by serial) and stores everything it
// reports; an accepted send answer stores the settings that were sent.
//
// Event-driven on the thread that owns it: each exchange starts, returns, and ends later by a
// datagram or a timer of that thread's event loop, never inside an event loop of its own. Every
// exchange calls its `done` exactly once, always from the event loop (also when it was refused:
// then the call returns false); destroying the object drops the callbacks still due. One exchange
// at a time: a call while another runs (until its `done` has been called) is refused as Busy.
// Writes of ddata.ini that the file system refuses are shown as an error box; what was stored
// before stays.
class NetworkTransactions : public QObject {
  Q_OBJECT

 public:
  using NetworkDone = std::function<void(const NetworkResult&)>;
  using SearchDone = std::function<void(const SearchResult&)>;

  static constexpr int ReplyTimeoutMs = 3000;
  static constexpr int SearchTicks = 50;
  static constexpr int MinSearchWindowMs = 500;  // 50 ticks of 10 ms
  // Replies handled per request: a flood of made-up displays must not grow the registry without
  // end. No network has this many displays answering one request.
  static constexpr int MaxRepliesPerRequest = 256;

  NetworkTransactions(TransactionReporter& reporter, ConfigStore& config,
                      const LanguageTable* language, QObject* parent = nullptr);
  ~NetworkTransactions() override;

  // The broadcast address and ports; a change closes the link, which reopens on the next request.
  void SetUdpSettings(const UdpSettings& settings);
  UdpLink& Link() { return link_; }

  // Asks the display for its information (addressed by its stored MAC; every display when none
  // is stored) and waits up to ReplyTimeoutMs for an information reply from that MAC; the first
  // one ends the wait.
  bool RefreshNetworkSettings(const QByteArray& display, NetworkDone done);

  // Sends `settings` (the network page's texts) to the display with its stored MAC and waits up to
  // ReplyTimeoutMs for its acceptance. Refused before sending: IP, mask or gateway 0.0.0.0
  // (msg05, also with DHCP on), no NTP server (msg06), a field that does not convert, and a display
  // whose MAC is not known, since six zero bytes would set every display on the network to the
  // same address. On acceptance the settings are stored and the sent IP becomes the display's
  // registry address.
  bool SendNetworkSettings(const QByteArray& display, const StoredNetworkSettings& settings,
                           NetworkDone done);

  // Asks every display for its information and collects the replies for `windowMs` (at least
  // MinSearchWindowMs), in SearchTicks progress steps; then reports the counts (msg02-msg04).
  // Replies after the window are dropped.
  bool SearchDisplays(int windowMs, SearchDone done);

  // Where each refresh and send that went out is recorded when it ends, and in whose name (as
  // DisplayTransactions::SetHistory); without a history nothing is recorded.
  void SetHistory(HistoryStore* history, const QString& actor);

  // Ends the exchange under way at once: nothing more is taken from the link, the busy dialog goes
  // and no message box follows; its `done` reports Cancelled (a search: what it found until then,
  // which is stored, each display whole). Harmless when nothing runs.
  void Cancel();

  bool IsRunning() const { return running_; }

 signals:
  // An information reply was registered and stored; the settings dialog shows that display.
  void DisplayReported(const pannotar::ReportedDisplay& display);
  // A display accepted network settings; they are stored.
  void NetworkSettingsAccepted(const QByteArray& display);

 private:
  struct PendingSend {
    QByteArray Display;
    MacAddress Mac{};
    StoredNetworkSettings Settings;  // normalised texts, stored on acceptance
  };

  // What the request under way awaits; nothing is taken from the link outside these windows.
  enum class Awaiting { Nothing, Information, SendAnswer, Search };

  // Starts awaiting `awaiting` after sending `request`; false (the error shown) when it could not
  // be sent.
  bool StartRequest(Awaiting awaiting, const QByteArray& request, QString& error);
  // Refused or over before anything was sent: `done` follows from the event loop.
  template <typename Result>
  bool Refuse(const Result& result, const std::function<void(const Result&)>& done);
  void EndExchange(NetworkOutcome outcome);
  void EndSearch(bool cancelled);
  void StopAwaiting();
  void OnReplyTimeout();
  void OnSearchTick();
  void OnDatagram(const QByteArray& bytes);
  // Whether the display was registered (and its reply stored).
  bool HandleInformation(const DisplayInformation& information);
  void HandleSendAnswer(const NetworkReply& reply);
  QString Text(const char* section, const char* key) const;

  TransactionReporter& reporter_;
  ConfigStore& config_;
  const LanguageTable* language_;
  UdpLink link_;
  QTimer replyTimer_;   // the ReplyTimeoutMs of a refresh or a send
  QTimer searchTimer_;  // one tick of a search's window

  bool running_ = false;  // from the call until its `done` has been called
  Awaiting awaiting_ = Awaiting::Nothing;
  MacAddress awaitedMac_{};  // Information: the MAC asked (every display when zero)
  std::optional<PendingSend> pendingSend_;
  QByteArray lastRequest_;  // our own request echoed back is no answer
  int repliesSinceRequest_ = 0;
  int searchTick_ = 0;

  // The exchange under way: what it reports and whom.
  QByteArray display_;
  const char* operation_ = "";  // the history's name of the running exchange
  HistoryStore* history_ = nullptr;
  QString actor_;
  NetworkDone networkDone_;
  SearchDone searchDone_;
  QList<ReportedDisplay> collected_;
};

// The search report: msg02 " " replies " " msg03 " (" new " " msg04 ")."
QString SearchReportText(const QString& msg02, int replies, const QString& msg03, int newDisplays,
                         const QString& msg04);

}  // namespace pannotar

Q_DECLARE_METATYPE(pannotar::ReportedDisplay)
