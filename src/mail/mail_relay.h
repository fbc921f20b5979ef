#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include "config/mail_relay_settings.h"
#include "mail/mail_compose.h"
#include "mail/mail_message.h"
#include "mail/pop3_client.h"
#include "model/message_record.h"

class QTimer;

namespace pannotar {

class DisplayTransactions;
struct DisplayOutcome;
enum class SendMode;

// At most this many mails are pending at once. A mail that finds the stack full is left in the
// mailbox and relayed by a later poll, once a pending mail has finished or been confirmed: an
// alarm must neither be lost nor take the place of an older one nobody has confirmed yet.
inline constexpr int MaxPendingMails = 19;

// The two timers of the relay: the poll timer and the repeat timer. A timer with interval 0 never
// ticks, whether it is enabled or not. The faces hand their QTimer over (QtRelayTimer); tests
// drive the ticks themselves.
class RelayTimer {
 public:
  virtual ~RelayTimer();
  virtual void SetInterval(int ms) = 0;
  virtual int Interval() const = 0;
  virtual void SetEnabled(bool on) = 0;
  virtual bool Enabled() const = 0;
};

// A RelayTimer on a QTimer that stays its owner's (the main window's MailTimer and
// RepeatMailTimer): its state is the QTimer's, so that whoever else stops it (the window while
// its editor is locked) is seen. Its ticks call onTick.
class QtRelayTimer : public RelayTimer {
 public:
  QtRelayTimer(QTimer* timer, std::function<void()> onTick);
  void SetInterval(int ms) override;
  int Interval() const override;
  void SetEnabled(bool on) override;
  bool Enabled() const override;

 private:
  QTimer* timer_;
};

// The editor's fields as one value: the message the editor shows. The per-line grid is part of it
// only as the line times and modes of the rows.
struct EditorSnapshot {
  MessageRecord Message;
};

// Whoever runs the relay: the main window shows what the relay does in its editor; the command
// line prints it; tests record it. Every call comes on the relay's thread. The defaults do
// nothing, so a face implements what it shows.
class MailRelayFace {
 public:
  virtual ~MailRelayFace();
  // The operator's work in the editor; nothing where there is no editor.
  virtual std::optional<EditorSnapshot> CaptureEditor() { return std::nullopt; }
  // Shows a message in the editor: a mail that waits for confirmation, or the operator's own
  // work given back.
  virtual void RestoreEditor(const EditorSnapshot& snapshot) { (void)snapshot; }
  // On: a mail waits for confirmation; the editor is locked and the confirm button shown. Off:
  // the operator has the editor again.
  virtual void SetAwaitingConfirmation(bool on) { (void)on; }
  // The mail status ("Checking mail..." while a poll logs in; empty afterwards).
  virtual void SetMailStatus(const QString& text) { (void)text; }
  // A send to the displays is about to start: the face brings the checked displays up to date.
  virtual void BeforeSend() {}
  // A mail was relayed: sent once to the displays and logged.
  virtual void MailRelayed(const MailMessage& mail, const QString& mailText) {
    (void)mail, (void)mailText;
  }
  // A line was written to the e-mail log.
  virtual void LogLine(const QString& text) { (void)text; }
  // On: the relay polls or sends (a confirmation now would be held back); off: it is idle again.
  virtual void SetRelayBusy(bool on) { (void)on; }
};

// A text for the displays from another source than the mailbox (the HTTP API): it goes onto the
// relay's stack as a relayed mail does, with its own displays and options.
struct Notification {
  QString Text;
  QList<QByteArray> Displays;  // in registry order; empty: the relay's checked displays
  int Repeat = 1;              // the total to show, 1-MaxRepeatTotal; 0: until confirmed
  bool Sliding = false;
  bool Sound = false;
  QString Source;  // the history's actor for its sends, such as "api:alarm"
};

// One entry of the pending stack as the service lists it.
struct PendingEntry {
  quint64 Id = 0;
  QString Text;
  QList<QByteArray> Displays;  // empty: the relay's checked displays
  bool UntilConfirmed = false;
  int RepeatsLeft = 0;  // counted entries: the repetitions still to be shown
  bool AwaitingConfirmation = false;
  bool Shown = false;  // false: queued behind a running chain, not on the stack yet
  QString Source;      // "relay" for a mail
};

enum class ConfirmResult {
  Confirmed,         // the mail on top was confirmed
  Deferred,          // a poll or a send is running; the confirmation follows when it has ended
  NothingToConfirm,  // no mail waits for confirmation
};

// The word the faces answer a confirmation with: "confirmed", "queued" or "nothing to confirm".
QString ConfirmResultText(ConfirmResult result);

// The e-mail relay: polls the mailbox, turns the picked mails into display messages for slot 0
// of the checked displays, repeats them in counted batches or until an operator confirms them,
// serves the newest pending mail first and resumes older ones, and logs every arrival,
// confirmation and mailbox failure. Works on message values: the displays get what the relay
// composed, and the face's editor is only shown it. Runs on the thread of its transactions, driven
// by its timers, the mailbox client's and the displays' completions; it never waits in an event
// loop of its own. A poll, a repetition, a confirmation and a stop each run as one chain of steps
// (Busy() meanwhile); a repeat tick or a confirmation that comes while one runs is held back and
// handled when it has ended, in the order they came.
class MailRelay : public QObject {
  Q_OBJECT
 public:
  // `log` appends one entry to the e-mail log (the face's MailLog); `transactions` carries the
  // checked displays, ddata.ini and the language texts in its context.
  MailRelay(DisplayTransactions& transactions, MailRelayFace& face, RelayTimer& mailTimer,
            RelayTimer& repeatTimer, std::function<void(const QString&)> log,
            QObject* parent = nullptr);
  ~MailRelay() override;

  // At every configuration load: takes the settings and arms the poll. A complete account polls
  // every CheckIntervalSeconds (none for 0); an incomplete one does not poll at all. Pending mails
  // keep their own counts; the settings apply to the mails that come next.
  void Arm(const MailRelaySettings& settings);
  const MailRelaySettings& Settings() const { return settings_; }
  // While paused (the settings dialog is open) no poll starts; the repeat timer keeps going.
  void PausePolling(bool on);

  // The poll timer's tick: log in, relay the picked mails in mailbox order, delete them, log out;
  // PollEnded() says when it is over. False (and no poll) while a poll, a send or a display
  // operation runs.
  bool MailTimerTimer();
  // The repeat timer's tick: the next batch of the mail on top, or its end.
  void RepeatMailTimerTimer();
  // The operator confirms the mail on top. Held back while a poll or a send runs; nothing when no
  // mail waits for confirmation now.
  ConfirmResult ConfirmButtonClick();
  // Ends a running poll early: no further mail is fetched, and a wait for the mailbox ends at
  // once (without QUIT: what this poll relayed is deleted by the next one). A send to the
  // displays that runs is finished first. For a program that closes.
  void AbortPoll();
  // The headless relay ends: after a running poll or send, the timers stop and message 0 is taken
  // off the displays if the relay had put it there; then `done` runs.
  void Stop(std::function<void()> done);

  // Whether the mail's subject picks it for relaying.
  bool Picks(const MailMessage& mail) const;
  // Relays one fetched mail: composes it, pushes it onto the stack, sends it once and logs it
  // (the send ends later: Busy() until then). False (and nothing done) when the stack is full or
  // the relay is busy.
  bool RelayMail(const MailMessage& mail);

  // Puts a notification on the stack as a relayed mail (served first, repeated, confirmed, the
  // older entries resumed after it). While a chain runs it waits for it, in the order given. Its
  // id, or 0 when MaxPendingMails entries are pending or waiting already.
  quint64 Notify(const Notification& notification);
  // The pending entries, newest first (the waiting notifications before them).
  QList<PendingEntry> PendingEntries() const;

  // Runs the held-back ticks and confirmations when nothing runs any more.
  void ProcessDeferred();
  // Starts the poll timer when polling is armed and nothing holds it back.
  void EnableMailTimer();

  int MailDepth() const { return static_cast<int>(stack_.size()); }
  int RepeatsLeft() const { return repeatsLeft_; }
  bool AwaitingConfirmation() const { return !stack_.isEmpty() && repeatsLeft_ == 0; }
  // A confirmation waits for a running poll or send to end.
  bool ConfirmationHeldBack() const { return deferred_.contains(Event::Confirm); }
  // A chain runs, the displays are busy, or another client holds them (SetDisplaysBusy).
  bool Busy() const;
  // The message of the mail at depth d (1 = oldest).
  MessageRecord PendingMessage(int depth) const;
  // Mails relayed by the last poll.
  int RelayedInLastPoll() const { return relayedInLastPoll_; }
  // Why the last poll failed to log in or stopped early; empty when it went through.
  QString LastPollError() const { return lastPollError_; }
  Pop3Client& Client() { return pop_; }

 public slots:
  // A display operation runs (on) or has ended (off), whoever started it: the poll timer pauses
  // meanwhile, so that no poll starts in the middle of it; a poll that fell due meanwhile runs
  // when it has ended, and so do the ticks and confirmations held back.
  void SetDisplaysBusy(bool busy);

 signals:
  // A poll has ended: logged out, its mails relayed (RelayedInLastPoll, LastPollError).
  void PollEnded();

 private:
  enum class Event { Tick, Confirm, Stop, Notify };
  // What comes after a step of a chain.
  using Next = std::function<void()>;
  struct Pending {
    MessageRecord Message;
    quint64 Id = 0;
    QString Text;
    QList<QByteArray> Displays;  // empty: the checked displays of the moment
    QString Actor;
    bool UntilConfirmed = false;
    // The counter and the repeat interval of this mail while newer mails are served.
    int SavedRepeatsLeft = 0;
    int SavedIntervalMs = 0;
  };
  struct PollRun;

  // A chain starts and ends: the face hears of it, and what was held back runs after it.
  void Begin();
  void End();
  void Run(Event event);
  void Poll(Next done);
  void PollMails(int count, Next done);
  void NextMail(const std::shared_ptr<PollRun>& run);
  void PollFailed(const std::shared_ptr<PollRun>& run);
  void EndMails(const std::shared_ptr<PollRun>& run);
  bool Relay(const MailMessage& mail, Next then);
  void Push(Pending entry, const ComposedMail& composed, Next shown);
  void PushNotification(Next done);
  // Message 0 goes from the displays the finished entry had and the one now on top has not.
  void LeaveDisplays(const Pending& finished, Next then);
  QList<QByteArray> Resolved(const QList<QByteArray>& displays) const;
  void TookDisplays();
  QString MemoryPath() const;
  void Step(Next done);
  void Confirm(Next done);
  void StopNow(Next done);
  void FinishTop(Next done);
  void ResumeTop(bool showBusy, Next done);
  void UpdateLock();
  void Send(const MessageRecord& message, SendMode mode, bool showBusy, const Pending& target,
            Next then);
  void Send(const MessageRecord& message, SendMode mode, bool showBusy,
            const QList<QByteArray>& displays, const QString& actor, Next then);
  // What follows a send to the displays, with its outcomes.
  void SendDone(const QList<DisplayOutcome>& outcomes);
  void DisplaysIdle();
  bool PollOverdue() const;
  void Log(const QString& text);
  void LogFailure(const QString& error);
  ComposeRules Rules() const;
  MessageRecord ComposeBase() const;
  QString Text(const char* section, const char* key) const;

  DisplayTransactions& transactions_;
  MailRelayFace& face_;
  RelayTimer& mailTimer_;
  RelayTimer& repeatTimer_;
  std::function<void(const QString&)> log_;
  Pop3Client pop_;
  MailRelaySettings settings_;

  QList<Pending> stack_;
  int repeatsLeft_ = 0;
  bool busy_ = false;
  bool polling_ = false;
  bool abortPoll_ = false;
  bool pollPaused_ = false;
  bool displaysBusy_ = false;
  bool pollDue_ = false;     // a poll fell due while it could not start
  QElapsedTimer pollClock_;  // since the poll timer last started or ticked
  bool locked_ = false;
  QList<QByteArray> shown_;  // the displays message 0 may be on
  // The checked displays to give back to the transactions once a send to others has ended.
  std::optional<QList<QByteArray>> restoreDisplays_;
  QList<std::pair<quint64, Notification>> notifications_;  // waiting for the stack
  quint64 nextId_ = 1;
  std::optional<EditorSnapshot> operatorWork_;
  QList<Event> deferred_;
  std::function<void()> stopDone_;
  // The send in progress: the editor before it, and what follows it.
  std::optional<EditorSnapshot> editorBeforeSend_;
  Next afterSend_;
  int relayedInLastPoll_ = 0;
  QString lastPollError_;
};

}  // namespace pannotar
