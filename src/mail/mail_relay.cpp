#include "mail/mail_relay.h"

#include <memory>
#include <utility>

#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include "config/config_store.h"
#include "history/history_entry.h"
#include "lang/language_table.h"
#include "mail/mail_account_options.h"
#include "mail/mail_log.h"
#include "mail/relayed_mails.h"
#include "model/codepage.h"
#include "model/editor_rows.h"
#include "transactions/display_transactions.h"

namespace pannotar {

RelayTimer::~RelayTimer() = default;
MailRelayFace::~MailRelayFace() = default;

QString ConfirmResultText(ConfirmResult result) {
  switch (result) {
    case ConfirmResult::Confirmed:
      return QStringLiteral("confirmed");
    case ConfirmResult::Deferred:
      return QStringLiteral("queued");
    case ConfirmResult::NothingToConfirm:
      break;
  }
  return QStringLiteral("nothing to confirm");
}

QtRelayTimer::QtRelayTimer(QTimer* timer, std::function<void()> onTick) : timer_(timer) {
  QObject::connect(timer_, &QTimer::timeout, timer_, std::move(onTick));
}

void QtRelayTimer::SetInterval(int ms) {
  // A QTimer with interval 0 would tick at every turn of the event loop.
  const bool running = timer_->isActive();
  timer_->setInterval(ms);
  if (ms <= 0)
    timer_->stop();
  else if (running)
    timer_->start();
}

int QtRelayTimer::Interval() const {
  return timer_->interval();
}

void QtRelayTimer::SetEnabled(bool on) {
  if (on && timer_->interval() > 0) {
    if (!timer_->isActive()) timer_->start();
  } else {
    timer_->stop();
  }
}

bool QtRelayTimer::Enabled() const {
  return timer_->isActive();
}

MailRelay::MailRelay(DisplayTransactions& transactions, MailRelayFace& face, RelayTimer& mailTimer,
                     RelayTimer& repeatTimer, std::function<void(const QString&)> log,
                     QObject* parent)
    : QObject(parent),
      transactions_(transactions),
      face_(face),
      mailTimer_(mailTimer),
      repeatTimer_(repeatTimer),
      log_(std::move(log)) {}

MailRelay::~MailRelay() = default;

bool MailRelay::Busy() const {
  return busy_ || displaysBusy_ || transactions_.IsRunning();
}

QString MailRelay::Text(const char* section, const char* key) const {
  const LanguageTable* language = transactions_.Context().Language;
  return language ? language->Str(section, key) : QString();
}

void MailRelay::Arm(const MailRelaySettings& settings) {
  settings_ = settings;
  // An account made incomplete stops the polling rather than failing at every tick.
  const int seconds = qBound(0, settings.Account.CheckIntervalSeconds, 86400);
  mailTimer_.SetInterval(settings.Account.Complete() ? seconds * 1000 : 0);
  EnableMailTimer();
}

void MailRelay::PausePolling(bool on) {
  pollPaused_ = on;
  if (on) {
    mailTimer_.SetEnabled(false);
  } else {
    EnableMailTimer();
  }
}

void MailRelay::EnableMailTimer() {
  const bool was = mailTimer_.Enabled();
  const bool on = !pollPaused_ && !polling_ && !displaysBusy_ && mailTimer_.Interval() != 0;
  mailTimer_.SetEnabled(on);
  if (on && !was) pollClock_.start();
}

void MailRelay::SetDisplaysBusy(bool busy) {
  if (busy == displaysBusy_) return;
  displaysBusy_ = busy;
  if (busy) {
    mailTimer_.SetEnabled(false);
    return;
  }
  // After the handler that reported the end: the operation may still be finishing there.
  QMetaObject::invokeMethod(this, &MailRelay::DisplaysIdle, Qt::QueuedConnection);
}

void MailRelay::DisplaysIdle() {
  if (displaysBusy_) return;
  if (PollOverdue()) pollDue_ = true;
  if (!pollDue_) EnableMailTimer();
  // A repeat tick, a confirmation or a poll that came during the operation is due now.
  ProcessDeferred();
  if (pollDue_ && !Busy()) {
    pollDue_ = false;
    MailTimerTimer();
  }
}

bool MailRelay::PollOverdue() const {
  const int interval = mailTimer_.Interval();
  return interval > 0 && !pollPaused_ && !polling_ && pollClock_.isValid() &&
         pollClock_.elapsed() >= interval;
}

MessageRecord MailRelay::PendingMessage(int depth) const {
  return depth >= 1 && depth <= stack_.size() ? stack_.at(depth - 1).Message : MessageRecord{};
}

void MailRelay::Log(const QString& text) {
  if (log_) log_(text);
  face_.LogLine(text);
}

void MailRelay::LogFailure(const QString& error) {
  // Reply lines come with their CR LF; the entry ends with its own.
  QString reason = error;
  while (reason.endsWith(QLatin1Char('\n')) || reason.endsWith(QLatin1Char('\r'))) reason.chop(1);
  lastPollError_ = reason;
  Log(ConnectionFailureText(reason));
}

ComposeRules MailRelay::Rules() const {
  ComposeRules rules;
  rules.FromSubject = settings_.DisplayMode;
  rules.BeepMatch = FromCodePage(settings_.BeepMatch);
  rules.SoundMatch = FromCodePage(settings_.SoundMatch);
  rules.SlideMatch = FromCodePage(settings_.SlideMatch);
  rules.RepeatMatch = FromCodePage(settings_.RepeatMatch);
  if (!rules.FromSubject && transactions_.Context().Config)
    rules.Fixed = LoadFixedMailOptions(*transactions_.Context().Config);
  return rules;
}

MessageRecord MailRelay::ComposeBase() const {
  // The fields a mail does not set keep what the editor holds; without an editor they are those
  // of a new message.
  if (const auto snapshot = face_.CaptureEditor()) return snapshot->Message;
  return NewMessageRecord(QTime::currentTime());
}

bool MailRelay::Picks(const MailMessage& mail) const {
  return settings_.DisplayAllMessages ||
         SubjectHasToken(mail.Subject, FromCodePage(settings_.SubjectMatch));
}

QList<QByteArray> MailRelay::Resolved(const QList<QByteArray>& displays) const {
  return displays.isEmpty() ? transactions_.Context().CheckedDisplays : displays;
}

void MailRelay::Send(const MessageRecord& message, SendMode mode, bool showBusy,
                     const Pending& target, Next then) {
  Send(message, mode, showBusy, target.Displays, target.Actor, std::move(then));
}

void MailRelay::Send(const MessageRecord& message, SendMode mode, bool showBusy,
                     const QList<QByteArray>& displays, const QString& actor, Next then) {
  face_.BeforeSend();
  const QList<QByteArray> checked = transactions_.Context().CheckedDisplays;
  const QList<QByteArray> targets = displays.isEmpty() ? checked : displays;
  for (const QByteArray& name : targets) {
    if (mode == SendMode::RemoveAndDelete)
      shown_.removeAll(name);
    else if (!shown_.contains(name))
      shown_.append(name);
  }
  // Each entry goes to its own displays; the transactions get their checked displays back when
  // the send has ended.
  if (targets != checked) {
    TransactionContext context = transactions_.Context();
    context.CheckedDisplays = targets;
    transactions_.SetContext(context);
    restoreDisplays_ = checked;
  }
  // The send reports the message it sent as the current one (an immediate message takes the
  // display's time), and an editor would show it. While the operator has the editor, their work
  // stays what it was.
  editorBeforeSend_ = locked_ ? std::nullopt : face_.CaptureEditor();
  afterSend_ = std::move(then);
  // The history names the relay (or the notification's source) for its sends, whoever else uses
  // the transactions.
  const QString before = transactions_.Actor();
  transactions_.SetActor(actor.isEmpty() ? QLatin1String(actors::Relay) : actor);
  transactions_.SendToCheckedDisplays(
      message, 0, mode, showBusy,
      [self = QPointer<MailRelay>(this)](const QList<DisplayOutcome>& outcomes) {
        if (self) self->SendDone(outcomes);
      });
  transactions_.SetActor(before);
}

// The outcomes change nothing for the relay: a display that missed a mail gets the next batch.
void MailRelay::SendDone(const QList<DisplayOutcome>& outcomes) {
  (void)outcomes;
  if (const std::optional<QList<QByteArray>> checked = std::exchange(restoreDisplays_, {})) {
    TransactionContext context = transactions_.Context();
    context.CheckedDisplays = *checked;
    transactions_.SetContext(context);
  }
  if (const std::optional<EditorSnapshot> before = std::exchange(editorBeforeSend_, {})) {
    const std::optional<EditorSnapshot> after = face_.CaptureEditor();
    if (!after || !(after->Message == before->Message)) face_.RestoreEditor(*before);
  }
  if (const Next then = std::exchange(afterSend_, {})) then();
}

// ---------------------------------------------------------------------------------------------
// Events, one at a time

void MailRelay::Begin() {
  busy_ = true;
  face_.SetRelayBusy(true);
}

void MailRelay::End() {
  busy_ = false;
  face_.SetRelayBusy(false);
  ProcessDeferred();
  if (pollDue_ && !Busy()) {
    pollDue_ = false;
    MailTimerTimer();
  }
}

bool MailRelay::MailTimerTimer() {
  pollClock_.start();
  // A poll tick is never held back: the timer starts again when the poll or send has ended.
  if (Busy()) return false;
  Begin();
  Poll([this] {
    End();
    emit PollEnded();
  });
  return true;
}

void MailRelay::RepeatMailTimerTimer() {
  // Ticks that pile up behind a long poll are one tick: the mail on top is due once.
  if (Busy()) {
    if (deferred_.isEmpty() || deferred_.last() != Event::Tick) deferred_.append(Event::Tick);
    return;
  }
  Run(Event::Tick);
}

ConfirmResult MailRelay::ConfirmButtonClick() {
  // Only a mail already shown can be confirmed: one that a running poll is about to bring is not
  // what the operator meant.
  if (!AwaitingConfirmation()) return ConfirmResult::NothingToConfirm;
  if (Busy()) {
    deferred_.append(Event::Confirm);
    return ConfirmResult::Deferred;
  }
  Run(Event::Confirm);
  return ConfirmResult::Confirmed;
}

void MailRelay::Stop(std::function<void()> done) {
  stopDone_ = std::move(done);
  if (Busy()) {
    deferred_.append(Event::Stop);
    return;
  }
  Run(Event::Stop);
}

void MailRelay::ProcessDeferred() {
  // Each event's chain ends in End(), which comes back here for the next one.
  if (!Busy() && !deferred_.isEmpty()) Run(deferred_.takeFirst());
}

void MailRelay::Run(Event event) {
  Begin();
  const Next end = [this] { End(); };
  switch (event) {
    case Event::Tick:
      return Step(end);
    case Event::Confirm:
      // Held back while another mail came on top in counted mode: nothing waits then.
      if (AwaitingConfirmation()) return Confirm(end);
      return end();
    case Event::Stop:
      return StopNow(end);
    case Event::Notify:
      return PushNotification(end);
  }
}

// ---------------------------------------------------------------------------------------------
// The poll

void MailRelay::Poll(Next done) {
  polling_ = true;
  abortPoll_ = false;
  face_.SetMailStatus(Text("SettingsDialog", "CheckingMail"));
  mailTimer_.SetEnabled(false);
  relayedInLastPoll_ = 0;
  lastPollError_.clear();
  // The log-out makes this poll's deletions happen; an error of it changes nothing for the relay.
  const Next logOut = [this, done] {
    pop_.Disconnect([this, done](bool) {
      polling_ = false;
      EnableMailTimer();
      done();
    });
  };
  const Next logIn = [this, logOut] {
    pop_.SetOptions(MailAccountOptions(settings_.Account));
    pop_.Connect([this, logOut](bool ok) {
      int count = 0;
      if (ok)
        count = pop_.MailCount();
      else
        LogFailure(pop_.LastError());
      face_.SetMailStatus(QString());
      if (count > 0) return PollMails(count, logOut);
      logOut();
    });
  };
  // Every poll is a connection of its own: one that broke in the last poll is not used again.
  if (pop_.IsConnected()) return void(pop_.Disconnect([logIn](bool) { logIn(); }));
  logIn();
}

QString MailRelay::MemoryPath() const {
  const ConfigStore* config = transactions_.Context().Config;
  return config ? RelayedMailsPath(QFileInfo(config->Path()).absolutePath()) : QString();
}

// One poll's walk through the mailbox.
struct MailRelay::PollRun {
  int Count = 0;
  int Next = 1;  // the mail to look at next
  Pop3Options Limits;
  std::optional<QMap<int, qint64>> Sizes;
  std::optional<QMap<int, QByteArray>> Ids;
  std::unique_ptr<RelayedMails> Memory;
  bool SawAll = true;
  MailRelay::Next Done;
};

// The mails of one poll, in mailbox order. A failure after the log-in (a refused command, a
// dropped connection) ends the poll like a failed log-in: logged, the connection closed, the next
// poll armed. Where the server has unique ids, the next poll deletes what this one relayed but
// could not delete, without relaying it again, and goes on with the rest.
void MailRelay::PollMails(int count, Next done) {
  auto run = std::make_shared<PollRun>();
  run->Count = count;
  run->Limits = pop_.Options();
  run->Done = std::move(done);
  // Sizes first: a mail over the limit is never downloaded, so that it cannot stop the mails
  // behind it. A server that refuses LIST has its mails fetched as they come.
  pop_.MailSizes([this, run](const std::optional<QMap<int, qint64>>& sizes) {
    if (!sizes && !pop_.IsConnected()) return PollFailed(run);
    run->Sizes = sizes;
    // A server without UIDL keeps no memory: its mails are handled poll by poll.
    pop_.UniqueIds([this, run](const std::optional<QMap<int, QByteArray>>& ids) {
      if (!ids && !pop_.IsConnected()) return PollFailed(run);
      run->Ids = ids;
      run->Memory = std::make_unique<RelayedMails>(ids ? MemoryPath() : QString());
      NextMail(run);
    });
  });
}

// The conversation broke or the poll was aborted: the mails behind stay for the next poll.
void MailRelay::PollFailed(const std::shared_ptr<PollRun>& run) {
  if (abortPoll_)
    Log(QStringLiteral("Mail check aborted"));
  else
    LogFailure(pop_.LastError());
  run->SawAll = false;
  EndMails(run);
}

void MailRelay::NextMail(const std::shared_ptr<PollRun>& run) {
  const auto failed = [this, run] { PollFailed(run); };
  // The next mail whose handling asks the server something; those decided here are passed over.
  for (;;) {
    if (run->Next > run->Count) return EndMails(run);
    const int i = run->Next++;
    if (abortPoll_) {
      Log(QStringLiteral("Mail check aborted"));
      run->SawAll = false;
      return EndMails(run);
    }
    const QByteArray id = run->Ids ? run->Ids->value(i) : QByteArray();
    if (!id.isEmpty() && run->Memory->WasRelayed(id)) {
      // Relayed by an earlier poll whose log-out did not happen.
      pop_.DeleteMailMessage(i, [this, run, failed](bool ok) {
        if (!ok) return failed();
        NextMail(run);
      });
      return;
    }
    if (!id.isEmpty() && run->Memory->WasSkipped(id)) continue;
    const qint64 size = run->Sizes ? run->Sizes->value(i, -1) : -1;
    if (size > run->Limits.MaxMailBytes) {
      Log(QStringLiteral("Mail %1 (%2 bytes) is larger than %3 bytes: it stays in the mailbox")
              .arg(i)
              .arg(size)
              .arg(run->Limits.MaxMailBytes));
      if (!id.isEmpty()) run->Memory->AddSkipped(id);
      continue;
    }
    pop_.GetMailMessage(i, [this, run, failed, i, id](bool ok) {
      if (!ok) {
        if (pop_.LastError() == QLatin1String(MailTooLargeError) && !abortPoll_) {
          // Too many lines for its size: the transfer was cut, and so was the connection.
          Log(QStringLiteral("Mail %1 has more than %2 lines: it stays in the mailbox")
                  .arg(i)
                  .arg(run->Limits.MaxMailLines));
          if (!id.isEmpty()) run->Memory->AddSkipped(id);
          run->SawAll = false;
          return EndMails(run);
        }
        return failed();
      }
      const MailMessage mail = pop_.Message();
      if (!Picks(mail)) return NextMail(run);
      if (stack_.size() + notifications_.size() >= MaxPendingMails) {
        lastPollError_ =
            QStringLiteral("%1 mails are pending: mail %2 and those after it stay in the mailbox")
                .arg(MaxPendingMails)
                .arg(i);
        Log(lastPollError_);
        run->SawAll = false;
        return EndMails(run);
      }
      // Remembered before the deletion is asked for: whatever becomes of the deletion, the mail
      // is not relayed a second time.
      if (!id.isEmpty()) run->Memory->AddRelayed(id);
      Relay(mail, [this, run, failed, i] {
        ++relayedInLastPoll_;
        pop_.DeleteMailMessage(i, [this, run, failed](bool ok) {
          if (!ok) return failed();
          NextMail(run);
        });
      });
    });
    return;
  }
}

void MailRelay::EndMails(const std::shared_ptr<PollRun>& run) {
  if (run->Ids && run->SawAll) {
    const QList<QByteArray> present = run->Ids->values();
    run->Memory->KeepOnly(QSet<QByteArray>(present.begin(), present.end()));
  }
  const Next done = std::exchange(run->Done, {});
  done();
}

void MailRelay::AbortPoll() {
  if (!polling_) return;
  abortPoll_ = true;
  if (pop_.IsBusy()) pop_.Abort();
}

bool MailRelay::RelayMail(const MailMessage& mail) {
  if (Busy() || stack_.size() + notifications_.size() >= MaxPendingMails) return false;
  Begin();
  return Relay(mail, [this] { End(); });
}

bool MailRelay::Relay(const MailMessage& mail, Next then) {
  if (stack_.size() >= MaxPendingMails) return false;
  const QString mailText = BuildMailText(mail, settings_.DisplaySender);
  const ComposedMail composed =
      ComposeMail(mailText, mail.Subject, settings_.InitialRepeats(), Rules(), ComposeBase());
  Pending entry;
  entry.Text = mailText;
  Push(std::move(entry), composed, [this, mail, mailText, then = std::move(then)] {
    Log(mailText);
    face_.MailRelayed(mail, mailText);
    then();
  });
  return true;
}

quint64 MailRelay::Notify(const Notification& notification) {
  if (stack_.size() + notifications_.size() >= MaxPendingMails) return 0;
  const quint64 id = nextId_++;
  notifications_.append({id, notification});
  deferred_.append(Event::Notify);
  ProcessDeferred();
  return id;
}

void MailRelay::PushNotification(Next done) {
  if (notifications_.isEmpty()) return done();
  const auto [id, notification] = notifications_.takeFirst();
  // The relay's repetition and confirmation with the notification's own options; the fields it
  // does not set are those of a new message, whatever the settings give mails.
  ComposeRules rules;
  rules.FromSubject = false;
  rules.Fixed.Sound = notification.Sound;
  rules.Fixed.Scrolling = notification.Sliding;
  const ComposedMail composed =
      ComposeMail(notification.Text, QString(), qBound(0, notification.Repeat, MaxRepeatTotal),
                  rules, NewMessageRecord(QTime::currentTime()));
  Pending entry;
  entry.Id = id;
  entry.Text = notification.Text;
  entry.Displays = notification.Displays;
  entry.Actor = notification.Source;
  Push(std::move(entry), composed, std::move(done));
}

QList<PendingEntry> MailRelay::PendingEntries() const {
  QList<PendingEntry> list;
  for (auto it = notifications_.crbegin(); it != notifications_.crend(); ++it) {
    const Notification& n = it->second;
    list.append({it->first, n.Text, n.Displays, n.Repeat == 0, n.Repeat, false, false, n.Source});
  }
  for (qsizetype i = stack_.size() - 1; i >= 0; --i) {
    const Pending& p = stack_.at(i);
    const bool top = i == stack_.size() - 1;
    const int left = top ? repeatsLeft_ : p.SavedRepeatsLeft;
    list.append({p.Id, p.Text, Resolved(p.Displays), p.UntilConfirmed,
                 p.UntilConfirmed ? 0 : qMax(0, left), top && AwaitingConfirmation(), true,
                 p.Actor.isEmpty() ? QString::fromLatin1(actors::Relay) : p.Actor});
  }
  return list;
}

// A new entry on top of the stack: the one below keeps its counter and interval for later, and
// the new one is sent at once.
void MailRelay::Push(Pending entry, const ComposedMail& composed, Next shown) {
  if (!stack_.isEmpty()) {
    stack_.last().SavedRepeatsLeft = repeatsLeft_;
    stack_.last().SavedIntervalMs = repeatTimer_.Interval();
  }
  if (entry.Id == 0) entry.Id = nextId_++;
  entry.Message = composed.Message;
  entry.UntilConfirmed = composed.RepeatsLeft == 0;
  repeatsLeft_ = composed.RepeatsLeft;
  stack_.append(std::move(entry));

  // One batch goes out now: at most 9 repetitions of the total.
  if (repeatsLeft_ != 0) {
    repeatsLeft_ -= BatchRepetitions;
    if (repeatsLeft_ == 0) repeatsLeft_ = -1;
  }
  int interval = composed.IntervalMs;
  if (interval == 0) {
    // A static message without lines shows nothing: a counted one is finished at the next step.
    interval = EmptyMessageStepMs;
    if (repeatsLeft_ != 0) repeatsLeft_ = -1;
  }
  repeatTimer_.SetInterval(interval);

  // The editor shows the mail before the displays get it.
  UpdateLock();
  Send(composed.Message, SendMode::WithoutStoring, true, stack_.last(),
       [this, shown = std::move(shown)] {
         TookDisplays();
         shown();
       });
}

// ---------------------------------------------------------------------------------------------
// Repetition and confirmation

void MailRelay::Step(Next done) {
  mailTimer_.SetEnabled(false);
  const Next end = [this, done = std::move(done)] {
    EnableMailTimer();
    done();
  };
  if (stack_.isEmpty()) {
    repeatTimer_.SetEnabled(false);
    return end();
  }
  if (repeatsLeft_ > 0) {
    MessageRecord message = stack_.last().Message;
    if (repeatsLeft_ < BatchRepetitions) {
      // The last, partial batch.
      message.Repetition = repeatsLeft_;
      repeatsLeft_ = -10;
      repeatTimer_.SetInterval(qMax(DisplayTimeMs(message), EmptyMessageStepMs));
    } else {
      repeatsLeft_ -= BatchRepetitions;
      if (repeatsLeft_ == 0) repeatsLeft_ = -1;
    }
    Send(message, SendMode::WithoutStoring, true, stack_.last(), end);
  } else if (repeatsLeft_ == 0) {
    Send(stack_.last().Message, SendMode::WithoutStoring, true, stack_.last(), end);
  } else {
    FinishTop(end);
  }
}

// Another mail took the displays: its display time starts now, and ticks held back meanwhile
// belonged to the mail before it.
void MailRelay::TookDisplays() {
  deferred_.removeAll(Event::Tick);
  repeatTimer_.SetEnabled(false);
  repeatTimer_.SetEnabled(true);
}

void MailRelay::FinishTop(Next done) {
  const Pending finished = stack_.takeLast();
  if (stack_.isEmpty()) {
    repeatTimer_.SetEnabled(false);
    UpdateLock();
    return Send(MessageRecord{}, SendMode::RemoveAndDelete, false, finished, std::move(done));
  }
  LeaveDisplays(finished, [this, done = std::move(done)] { ResumeTop(true, done); });
}

void MailRelay::LeaveDisplays(const Pending& finished, Next then) {
  const QList<QByteArray> below = Resolved(stack_.last().Displays);
  QList<QByteArray> left;
  for (const QByteArray& name : Resolved(finished.Displays))
    if (!below.contains(name)) left.append(name);
  if (left.isEmpty()) return then();
  Send(MessageRecord{}, SendMode::RemoveAndDelete, false, left, finished.Actor, std::move(then));
}

// The mail below the finished one comes back with the counter and interval it had; its send puts
// it on the displays again and does not count against its total.
void MailRelay::ResumeTop(bool showBusy, Next done) {
  const Pending& top = stack_.last();
  repeatsLeft_ = top.SavedRepeatsLeft;
  repeatTimer_.SetInterval(top.SavedIntervalMs > 0 ? top.SavedIntervalMs : EmptyMessageStepMs);
  MessageRecord message = top.Message;
  message.PeriodTime = PeriodForInterval(repeatTimer_.Interval());
  stack_.last().Message = message;
  // Shown before it is sent: a confirmation given meanwhile must be for the mail on view.
  UpdateLock();
  Send(message, SendMode::WithoutStoring, showBusy, stack_.last(), [this, done = std::move(done)] {
    TookDisplays();
    done();
  });
}

void MailRelay::Confirm(Next done) {
  const Next confirmed = [this, done = std::move(done)] {
    Log(QStringLiteral("Mail Confirmed"));
    done();
  };
  const Pending confirmedEntry = stack_.takeLast();
  const MessageRecord& last = confirmedEntry.Message;
  if (!stack_.isEmpty())
    return LeaveDisplays(confirmedEntry, [this, confirmed] { ResumeTop(false, confirmed); });
  repeatTimer_.SetEnabled(false);
  MessageRecord message = last;
  message.LongText = false;
  message.SoftEnd = false;
  message.Text = ToCodePage(Text("SettingsDialog", "MsgConfirm"));
  message.Repetition = 1;
  message.LineTimes.clear();
  message.LineModes.clear();
  for (qsizetype r = 0; r < EditorRows(message.Text).size(); ++r) {
    // The second row of the confirmation goes by after one second.
    message.LineTimes.append(r == 1 ? 1 : last.LineTimes.value(r, DefaultLineTime));
    message.LineModes.append(last.LineModes.value(r, LineMode::First));
  }
  Send(message, SendMode::WithoutStoring, false, confirmedEntry, [this, confirmedEntry, confirmed] {
    UpdateLock();
    Send(MessageRecord{}, SendMode::RemoveAndDelete, false, confirmedEntry, confirmed);
  });
}

void MailRelay::StopNow(Next done) {
  mailTimer_.SetEnabled(false);
  mailTimer_.SetInterval(0);
  repeatTimer_.SetEnabled(false);
  stack_.clear();
  notifications_.clear();
  repeatsLeft_ = 0;
  pollDue_ = false;
  UpdateLock();
  deferred_.clear();
  // The relay's own end comes first: whoever waits for the stop may destroy it.
  const Next stopped = [this, done = std::move(done)] {
    const std::function<void()> told = std::exchange(stopDone_, {});
    done();
    if (told) told();
  };
  // Nobody is left to repeat or confirm what stays on the displays.
  if (!shown_.isEmpty())
    return Send(MessageRecord{}, SendMode::RemoveAndDelete, false, shown_, QString(), stopped);
  stopped();
}

// The editor belongs to the relay exactly while the mail on top waits for confirmation. The
// operator's work is taken when the relay takes the editor and given back when it lets go, so
// that nothing the relay shows in between can overwrite it.
void MailRelay::UpdateLock() {
  if (AwaitingConfirmation()) {
    if (!locked_) {
      operatorWork_ = face_.CaptureEditor();
      locked_ = true;
      face_.SetAwaitingConfirmation(true);
    }
    face_.RestoreEditor({stack_.last().Message});
  } else if (locked_) {
    locked_ = false;
    face_.SetAwaitingConfirmation(false);
    if (operatorWork_) face_.RestoreEditor(*operatorWork_);
    operatorWork_.reset();
  }
}

}  // namespace pannotar
