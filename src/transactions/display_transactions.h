#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTime>

#include "display_turn.h"
#include "history/history_entry.h"
#include "links/link_result.h"
#include "model/display_settings.h"
#include "model/frames.h"
#include "model/message_record.h"
#include "pause_clock.h"
#include "transaction_context.h"
#include "transaction_reporter.h"

namespace pannotar {

class ConfigWriteError;
class HistoryStore;
class ReadbackCollector;
class SerialLink;
class SettingsAnswerWindow;

// What SendToCheckedDisplays does besides sending.
enum class SendMode {
  WithoutStoring,   // the e-mail relay's slot 0; operation 1 with the record
  Store,            // the send button; operation 2 with the record, then SaveSlot
  RemoveAndDelete,  // the remove button; operation 0 alone, then DeleteSlot
};

// Operation byte of the G header for a send mode: 1, 2 and 0 in the order above.
quint8 OperationForMode(SendMode mode);

enum class ReadbackOutcome {
  Received,       // a K frame ended the reply; the reported slots were stored
  NoMessages,     // the display answered N: its stored messages were cleared
  NoAnswer,       // no K (or N) within the limit, or the peer closed after something that is no
                  // answer: Messages/msg12
  BadLayout,      // TCP: records that cannot make a whole answer (the K frame does not follow
                  // whole records, or more than 31 came): Messages/msg09
  CountMismatch,  // serial: the K frame's count differs from the records received: Messages/msg10
  LinkFailed,     // the link could not be opened, or it went away before any answer came
                  // (Detail holds the reason): Dialogs/netbusy or Dialogs/serialbusy
  NoDisplay,      // no display is checked
  Cancelled,      // cancelled before the display was asked
};

struct ReadbackResult {
  QByteArray Display;
  ReadbackOutcome Outcome = ReadbackOutcome::NoAnswer;
  QList<int> Slots;  // slots stored from the reply, in the order received
  QString Detail;
};

// The window in which a display's settings answer is collected: 50 progress steps of 10 ms, so at
// least 500 ms. Steps of 1 ms would give a display on a real network 50 ms to answer, which it
// does not make.
inline constexpr int SettingsAnswerTicks = 50;
inline constexpr int SettingsAnswerTickMs = 10;

enum class SettingsOutcome {
  Sent,             // the S frame went out; displays do not answer it
  Received,         // a valid answer came and was stored as the display's settings
  NoValidAnswer,    // none, or a wrong check byte or values the settings cannot hold: msg08
  LinkFailed,       // the link did not open, or the frame could not be sent (Detail)
  InvalidSettings,  // the stored settings cannot be sent (Detail lists why)
  NoDisplay,        // no display named, or another transaction runs
  Cancelled,        // cancelled before the display was asked
};

struct SettingsResult {
  QByteArray Display;
  SettingsOutcome Outcome = SettingsOutcome::NoDisplay;
  DisplaySettings Settings;  // Sent: what was sent; Received: what was stored
  QString Detail;
};

// The conversations with the displays: choosing a display's link, slot commands with
// acknowledgement and retries, sending one message to every checked display, sending or clearing a
// display's whole set, and reading a display's messages back. Runs on the thread that owns it (the
// GUI thread) and never waits inside a call: every operation starts, returns, and calls its `done`
// exactly once, later, from the event loop (also when it was refused: then with the refused
// result). Destroying the object closes its links and drops every pending `done`.
//
// Send, remove, send all and clear are a queue of display turns (DisplayTurn, one per checked
// display, the same for TCP and serial). TCP turns run side by side up to Link.Parallel
// connections, never two at once to one network address (one network module takes one client at
// a time); serial turns take the line one at a time. Every display gets the same commands,
// attempts and waits however many others are served at the same time, and the outcomes come back
// in the order of CheckedDisplays. What the operator sees depends on how the displays are served:
// - one after the other (one display, Link.Parallel 1, or fewer than two networked displays): the
//   busy dialog names the display being sent to or counts its slots, each failure has its message
//   box, the retry countdown shows, and each display's result comes as it ends;
// - side by side: the busy dialog counts the displays done and names those that failed, and one
//   box at the end lists them. An immediate message goes to every display as the editor holds it
//   (each display's reported time is stored for that display only), and the editor shows the time
//   the first display in the list reported.
//
// One operation at a time: an entry point called while another runs returns false and calls back
// with the refused result (IsRunning tells). A write of ddata.ini that the file system refuses ends
// the operation with an error box ("Unable to write to ..."): no display turn begins after it, what
// was stored before stays.
class DisplayTransactions : public QObject {
  Q_OBJECT

 public:
  using OutcomesDone = std::function<void(const QList<DisplayOutcome>&)>;

  explicit DisplayTransactions(TransactionReporter& reporter, TransactionContext context = {},
                               QObject* parent = nullptr);
  ~DisplayTransactions() override;
  DisplayTransactions(const DisplayTransactions&) = delete;
  DisplayTransactions& operator=(const DisplayTransactions&) = delete;

  // The checked displays, settings, texts and ddata.ini to work with. Applied between
  // operations; closes an open link.
  void SetContext(TransactionContext context);
  const TransactionContext& Context() const { return context_; }

  bool IsRunning() const { return running_; }

  // The link a display's turn would use, for the status panel: serial when ip is empty
  // ("Com<port> 9600"), else TCP to the normalised address ("IP: <host>"). Refused (nothing
  // changes) while an operation runs: the link under a running send is the send's.
  void SelectDisplayLink(const QByteArray& ip);
  QByteArray LinkHost() const { return host_; }

  // --- Operations ---

  // The message (with its Central European letters replaced) to slot `slot` of every checked
  // display, in order; mode SendMode::Store stores it (SaveSlot), SendMode::RemoveAndDelete
  // deletes the slot (DeleteSlot), for each display that acknowledged. Nothing is sent when the
  // text is empty, except for SendMode::RemoveAndDelete. One outcome per display.
  bool SendToCheckedDisplays(const MessageRecord& message, quint8 slot, SendMode mode,
                             bool showBusy, OutcomesDone done);

  // Send multiple: every non-empty stored slot of the first checked display to every checked
  // display, operation 1, stopping a display's turn at its first failure. Stores nothing. One
  // outcome per slot command (and per display whose link failed).
  bool SendAllMessages(OutcomesDone done);

  // Clear all: operation 0 for slots 1..31 of every checked display, stopping a display's turn at
  // its first failure; a display that acknowledged all 31 has its section reset (ClearSlots).
  bool DeleteAllMessages(OutcomesDone done);

  // Reads back every message the checked display at position `display` holds and stores them as
  // its slots, over that display's own link (TCP: the display's stored slots are replaced;
  // serial: reported slots overwrite, the others stay; an N answer clears them on either link).
  // A malformed answer changes nothing in ddata.ini.
  bool RequestMessages(int display, std::function<void(const ReadbackResult&)> done);

  // The display settings exchange (settings_exchange.cpp), with the display named `display` over
  // its own link, whether it is checked or not.
  // Send: the stored clock settings of the display in one S frame; no answer is awaited.
  bool SendDisplaySettings(const QByteArray& display,
                           std::function<void(const SettingsResult&)> done);
  // Refresh: the P request, then the answer collected for the answer window (TCP: one read after
  // it; serial: every packet within it). A valid answer is stored as the display's clock settings
  // (the time format stays as stored); anything else shows Messages/msg08 and changes nothing.
  // The request is addressed by `serial` when one is given (the settings page's Serial field,
  // which may not be saved yet), else by the display's stored serial.
  bool RefreshDisplaySettings(const QByteArray& display, const QByteArray& serial,
                              std::function<void(const SettingsResult&)> done);
  // The answer window: `ticks` progress steps of `tickMs` each (50 of 10 ms unless changed).
  void SetSettingsAnswerWindow(int ticks, int tickMs);

  // Send, remove, send all, clear: displays whose turn has not begun are not served (each reported
  // Cancelled with slot 0); turns under way finish the command they are in, close their link and
  // report what happened. Readback and settings exchange: cancelled before the display is asked,
  // the result says Cancelled; once asked, the answer is awaited as usual. Nothing is half-stored.
  // Harmless when idle.
  void Cancel();

  // Where every operation that reached a display is recorded when it ends (one row: the
  // operation, each display's result in the command line's words, the slot and the text), and in
  // whose name (actors::Window, actors::Cli, ...). Without a history nothing is recorded. The actor
  // in force when an operation starts is the one recorded for it, so a caller may lend the
  // transactions for one operation under its own name (the mail relay). A history that cannot
  // record goes to the reporter's HistoryNotRecorded; the operation is not affected.
  void SetHistory(HistoryStore* history, const QString& actor);
  QString Actor() const { return actor_; }
  void SetActor(const QString& actor) { actor_ = actor; }

 signals:
  // An operation started / the last one ended. Whoever polls for work that would need the link
  // (the mail relay) pauses meanwhile.
  void RunningChanged(bool running);

 private:
  struct Run;
  struct TurnSlot;

  // --- The queue of display turns ---
  bool Begin(std::unique_ptr<Run> run);
  void Pump();
  void StartTurn(int k);
  TurnPlan PlanFor(int k, const QByteArray& name) const;
  void OnLinkOpenFailed(int k);
  void OnLinkOpened(int k);
  void OnCommandStarting(int k, int index);
  void OnAttemptFailed(int attemptsLeft);
  void OnTimeReported(int k, int index);
  void OnCommandEnded(int k, const DisplayOutcome& outcome);
  void OnTurnFinished(int k);
  void StoreTurn(int k);
  // Stores (SendMode::Store) or deletes (SendMode::RemoveAndDelete) the slot of a display that took
  // the command; throws ConfigWriteError.
  void StoreSlotResult(const QByteArray& display, quint8 slot, SendMode mode, bool ok,
                       const MessageRecord& sent);
  void FinishTurn(int k);
  void ReleaseResults(bool all);
  QList<QByteArray> FailedDisplays() const;
  void SendAllProgressTo(int k, int slot);
  void End();
  QString ProgressText(int done, int total, const QList<QByteArray>& failed) const;

  // --- The readback and the settings exchange: one display over its own link ---
  void SelectLink(const QByteArray& ip);
  // Opens the display's link: the busy dialog with Dialogs/netopen or Dialogs/serialopen, then
  // `opened`; on failure the busy dialog is hidden, Dialogs/netbusy or Dialogs/serialbusy is
  // shown with a warning icon, and `failed` gets the link's reason.
  void OpenExchangeLink(const QByteArray& ip, std::function<void()> opened,
                        std::function<void(const QString&)> failed);
  // Sends over the open link; `next` gets the send's error, if any.
  void SendOnExchange(const QByteArray& bytes, std::function<void(LinkError)> next);
  // Closes the link with its pause, hides the busy dialog, then `next`.
  void CloseExchangeLink(std::function<void()> next);
  bool ExchangeIsTcp() const;
  void ReadbackOpened();
  void ReadbackDecided();
  void StoreTcpAnswer();
  void StoreSerialAnswer();
  void StoreReceivedRecord(const QByteArray& packet);
  void FinishReadback();
  void SettingsFrameOpened();
  void RefreshOpened();
  void RefreshAnswered(const QByteArray& answer);
  void FinishSettings();

  void ReportResult(const DisplayOutcome& outcome);
  void ReportWriteError(const ConfigWriteError& error);
  void SetRunning(bool running);
  void ShowBusy();
  void HideBusy();
  QString Text(const char* section, const char* key) const;
  DayNames Days() const;

  void Record(const char* operation, const QList<HistoryTarget>& displays, std::optional<int> slot,
              const QByteArray& text);

  TransactionReporter& reporter_;
  TransactionContext context_;
  HistoryStore* history_ = nullptr;
  QString actor_;
  QString operationActor_;  // actor_ when the running operation started
  const char* settingsOperation_ = "";
  // The program's one serial line, lent to the turn or exchange that holds it.
  std::unique_ptr<SerialLink> serial_;
  // The pauses of every turn and exchange: one timer for all of them.
  PauseClock pauses_;
  std::unique_ptr<Run> run_;

  bool running_ = false;
  bool busyShown_ = false;
  QByteArray host_;

  // The readback or settings exchange under way.
  std::unique_ptr<TurnLink> exchangeLink_;
  bool exchangeCancelled_ = false;
  DisplayAddressBytes exchangeAddress_{};
  std::unique_ptr<ReadbackCollector> collector_;
  ReadbackResult readback_;
  std::function<void(const ReadbackResult&)> readbackDone_;
  std::unique_ptr<SettingsAnswerWindow> answerWindow_;
  QByteArray settingsBytes_;  // the S frame or the P request
  SettingsResult settings_;
  std::function<void(const SettingsResult&)> settingsDone_;

  // Settings answer window.
  int settingsTicks_ = SettingsAnswerTicks;
  int settingsTickMs_ = SettingsAnswerTickMs;
};

}  // namespace pannotar
