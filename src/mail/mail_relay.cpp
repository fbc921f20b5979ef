#include "mail/mail_relay.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>

#include "config/config_store.h"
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
                     RelayTimer& repeatTimer, std::function<void(const QString&)> log)
    : transactions_(transactions),
      face_(face),
      mailTimer_(mailTimer),
      repeatTimer_(repeatTimer),
      log_(std::move(log)) {}

MailRelay::~MailRelay() = default;

bool MailRelay::Busy() const {
  return busy_ || transactions_.IsRunning();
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
  mailTimer_.SetEnabled(!pollPaused_ && !polling_ && mailTimer_.Interval() != 0);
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

void MailRelay::Send(const MessageRecord& message, SendMode mode, bool showBusy) {
  face_.BeforeSend();
  onDisplays_ = mode != SendMode::RemoveAndDelete;
  // The send reports the message it sent as the current one (an immediate message takes the
  // display's time), and an editor would show it. While the operator has the editor, their work
  // stays what it was.
  const std::optional<EditorSnapshot> before = locked_ ? std::nullopt : face_.CaptureEditor();
  transactions_.SendToCheckedDisplays(
      message, 0, mode, showBusy, [this, before](const QList<DisplayOutcome>&) {
        if (!before) return;
        const std::optional<EditorSnapshot> after = face_.CaptureEditor();
        if (!after || !(after->Message == before->Message)) face_.RestoreEditor(*before);
      });
}

// ---------------------------------------------------------------------------------------------
// Events, one at a time

void MailRelay::MailTimerTimer() {
  // A poll tick is never held back: the timer starts again when the poll or send has ended.
  if (Busy()) return;
  {
    BusyScope scope(*this);
    Poll();
  }
  ProcessDeferred();
}

void MailRelay::RepeatMailTimerTimer() {
  // Ticks that pile up behind a long poll are one tick: the mail on top is due once.
  if (Busy()) {
    if (deferred_.isEmpty() || deferred_.last() != Event::Tick) deferred_.append(Event::Tick);
    return;
  }
  Run(Event::Tick);
  ProcessDeferred();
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
  ProcessDeferred();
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
  while (!Busy() && !deferred_.isEmpty()) Run(deferred_.takeFirst());
}

void MailRelay::Run(Event event) {
  BusyScope scope(*this);
  switch (event) {
    case Event::Tick:
      Step();
      break;
    case Event::Confirm:
      // Held back while another mail came on top in counted mode: nothing waits then.
      if (AwaitingConfirmation()) Confirm();
      break;
    case Event::Stop:
      StopNow();
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// The poll

void MailRelay::Poll() {
  polling_ = true;
  abortPoll_ = false;
  face_.SetMailStatus(Text("SettingsDialog", "CheckingMail"));
  mailTimer_.SetEnabled(false);
  const auto end = qScopeGuard([this] {
    polling_ = false;
    EnableMailTimer();
  });
  relayedInLastPoll_ = 0;
  lastPollError_.clear();

  // Every poll is a connection of its own: one that broke in the last poll is not used again.
  if (pop_.IsConnected()) pop_.Disconnect();
  pop_.SetOptions(MailAccountOptions(settings_.Account));
  int count = 0;
  if (pop_.Connect()) {
    count = pop_.MailCount();
  } else {
    LogFailure(pop_.LastError());
    pop_.Disconnect();
  }
  face_.SetMailStatus(QString());
  if (count > 0) PollMails(count);
  // The log-out makes this poll's deletions happen; an error of it changes nothing for the relay.
  pop_.Disconnect();
}

QString MailRelay::MemoryPath() const {
  const ConfigStore* config = transactions_.Context().Config;
  return config ? RelayedMailsPath(QFileInfo(config->Path()).absolutePath()) : QString();
}

// The mails of one poll, in mailbox order. A failure after the log-in (a refused command, a
// dropped connection) ends the poll like a failed log-in: logged, the connection closed, the next
// poll armed. Where the server has unique ids, the next poll deletes what this one relayed but
// could not delete, without relaying it again, and goes on with the rest.
void MailRelay::PollMails(int count) {
  const Pop3Options limits = pop_.Options();
  const auto failed = [this] {
    if (abortPoll_)
      Log(QStringLiteral("Mail check aborted"));
    else
      LogFailure(pop_.LastError());
  };
  // Sizes first: a mail over the limit is never downloaded, so that it cannot stop the mails
  // behind it. A server that refuses LIST has its mails fetched as they come.
  const std::optional<QMap<int, qint64>> sizes = pop_.MailSizes();
  if (!sizes && !pop_.IsConnected()) return failed();
  // A server without UIDL keeps no memory: its mails are handled poll by poll.
  const std::optional<QMap<int, QByteArray>> ids = pop_.UniqueIds();
  if (!ids && !pop_.IsConnected()) return failed();
  RelayedMails memory(ids ? MemoryPath() : QString());

  bool sawAll = true;
  for (int i = 1; i <= count; ++i) {
    if (abortPoll_) {
      Log(QStringLiteral("Mail check aborted"));
      sawAll = false;
      break;
    }
    const QByteArray id = ids ? ids->value(i) : QByteArray();
    if (!id.isEmpty() && memory.WasRelayed(id)) {
      // Relayed by an earlier poll whose log-out did not happen.
      if (!pop_.DeleteMailMessage(i)) {
        failed();
        sawAll = false;
        break;
      }
      continue;
    }
    if (!id.isEmpty() && memory.WasSkipped(id)) continue;
    const qint64 size = sizes ? sizes->value(i, -1) : -1;
    if (size > limits.MaxMailBytes) {
      Log(QStringLiteral("Mail %1 (%2 bytes) is larger than %3 bytes: it stays in the mailbox")
              .arg(i)
              .arg(size)
              .arg(limits.MaxMailBytes));
      if (!id.isEmpty()) memory.AddSkipped(id);
      continue;
    }
    if (!pop_.GetMailMessage(i)) {
      if (pop_.LastError() == QLatin1String(MailTooLargeError) && !abortPoll_) {
        // Too many lines for its size: the transfer was cut, and so was the connection.
        Log(QStringLiteral("Mail %1 has more than %2 lines: it stays in the mailbox")
                .arg(i)
                .arg(limits.MaxMailLines));
        if (!id.isEmpty()) memory.AddSkipped(id);
      } else {
        failed();
      }
      sawAll = false;
      break;
    }
    const MailMessage mail = pop_.Message();
    if (!Picks(mail)) continue;
    if (stack_.size() >= MaxPendingMails) {
      lastPollError_ =
          QStringLiteral("%1 mails are pending: mail %2 and those after it stay in the mailbox")
              .arg(MaxPendingMails)
              .arg(i);
      Log(lastPollError_);
      sawAll = false;
      break;
    }
    // Remembered before the deletion is asked for: whatever becomes of the deletion, the mail is
    // not relayed a second time.
    if (!id.isEmpty()) memory.AddRelayed(id);
    Relay(mail);
    ++relayedInLastPoll_;
    if (!pop_.DeleteMailMessage(i)) {
      failed();
      sawAll = false;
      break;
    }
  }
  if (ids && sawAll) {
    const QList<QByteArray> present = ids->values();
    memory.KeepOnly(QSet<QByteArray>(present.begin(), present.end()));
  }
}

void MailRelay::AbortPoll() {
  if (!polling_) return;
  abortPoll_ = true;
  if (pop_.IsBusy()) pop_.Abort();
}

bool MailRelay::RelayMail(const MailMessage& mail) {
  bool relayed = false;
  {
    BusyScope scope(*this);
    relayed = Relay(mail);
  }
  ProcessDeferred();
  return relayed;
}

bool MailRelay::Relay(const MailMessage& mail) {
  if (stack_.size() >= MaxPendingMails) return false;
  const QString mailText = BuildMailText(mail, settings_.DisplaySender);
  if (!stack_.isEmpty()) {
    stack_.last().SavedRepeatsLeft = repeatsLeft_;
    stack_.last().SavedIntervalMs = repeatTimer_.Interval();
  }
  ComposedMail composed =
      ComposeMail(mailText, mail.Subject, settings_.InitialRepeats(), Rules(), ComposeBase());
  repeatsLeft_ = composed.RepeatsLeft;
  stack_.append({composed.Message, 0, 0});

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
  Send(composed.Message, SendMode::WithoutStoring, true);
  TookDisplays();
  Log(mailText);
  face_.MailRelayed(mail, mailText);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Repetition and confirmation

void MailRelay::Step() {
  mailTimer_.SetEnabled(false);
  const auto end = qScopeGuard([this] { EnableMailTimer(); });
  if (stack_.isEmpty()) {
    repeatTimer_.SetEnabled(false);
    return;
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
    Send(message, SendMode::WithoutStoring, true);
  } else if (repeatsLeft_ == 0) {
    Send(stack_.last().Message, SendMode::WithoutStoring, true);
  } else {
    FinishTop();
  }
}

// Another mail took the displays: its display time starts now, and ticks held back meanwhile
// belonged to the mail before it.
void MailRelay::TookDisplays() {
  deferred_.removeAll(Event::Tick);
  repeatTimer_.SetEnabled(false);
  repeatTimer_.SetEnabled(true);
}

void MailRelay::FinishTop() {
  stack_.removeLast();
  if (stack_.isEmpty()) {
    repeatTimer_.SetEnabled(false);
    UpdateLock();
    Send(MessageRecord{}, SendMode::RemoveAndDelete, false);
    return;
  }
  ResumeTop(true);
}

// The mail below the finished one comes back with the counter and interval it had; its send puts
// it on the displays again and does not count against its total.
void MailRelay::ResumeTop(bool showBusy) {
  const Pending& top = stack_.last();
  repeatsLeft_ = top.SavedRepeatsLeft;
  repeatTimer_.SetInterval(top.SavedIntervalMs > 0 ? top.SavedIntervalMs : EmptyMessageStepMs);
  MessageRecord message = top.Message;
  message.PeriodTime = PeriodForInterval(repeatTimer_.Interval());
  stack_.last().Message = message;
  // Shown before it is sent: a confirmation given meanwhile must be for the mail on view.
  UpdateLock();
  Send(message, SendMode::WithoutStoring, showBusy);
  TookDisplays();
}

void MailRelay::Confirm() {
  const MessageRecord confirmed = stack_.takeLast().Message;
  if (stack_.isEmpty()) {
    repeatTimer_.SetEnabled(false);
    MessageRecord message = confirmed;
    message.LongText = false;
    message.SoftEnd = false;
    message.Text = ToCodePage(Text("SettingsDialog", "MsgConfirm"));
    message.Repetition = 1;
    message.LineTimes.clear();
    message.LineModes.clear();
    for (qsizetype r = 0; r < EditorRows(message.Text).size(); ++r) {
      // The second row of the confirmation goes by after one second.
      message.LineTimes.append(r == 1 ? 1 : confirmed.LineTimes.value(r, DefaultLineTime));
      message.LineModes.append(confirmed.LineModes.value(r, LineMode::First));
    }
    Send(message, SendMode::WithoutStoring, false);
    UpdateLock();
    Send(MessageRecord{}, SendMode::RemoveAndDelete, false);
  } else {
    ResumeTop(false);
  }
  Log(QStringLiteral("Mail Confirmed"));
}

void MailRelay::StopNow() {
  mailTimer_.SetEnabled(false);
  mailTimer_.SetInterval(0);
  repeatTimer_.SetEnabled(false);
  stack_.clear();
  repeatsLeft_ = 0;
  UpdateLock();
  deferred_.clear();
  // Nobody is left to repeat or confirm what stays on the displays.
  if (onDisplays_) Send(MessageRecord{}, SendMode::RemoveAndDelete, false);
  if (const auto done = std::exchange(stopDone_, {})) done();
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
