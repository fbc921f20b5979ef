#include "mail/mail_relay.h"

#include <QScopeGuard>
#include <QTimer>

#include "lang/language_table.h"
#include "mail/mail_account_options.h"
#include "mail/mail_log.h"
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

void MailRelay::Send(const MessageRecord& message, quint8 mode, bool showBusy) {
  face_.BeforeSend();
  onDisplays_ = mode != RemoveAndDelete;
  // The send reports the message it sent as the current one (an immediate message takes the
  // display's time), and an editor would show it. While the operator has the editor, their work
  // stays what it was.
  const std::optional<EditorSnapshot> before = locked_ ? std::nullopt : face_.CaptureEditor();
  transactions_.SendToCheckedDisplays(message, 0, mode, showBusy);
  if (before) {
    const std::optional<EditorSnapshot> after = face_.CaptureEditor();
    if (!after || !(after->Message == before->Message)) face_.RestoreEditor(*before);
  }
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
  face_.SetMailStatus(Text("SettingsDialog", "CheckingMail"));
  mailTimer_.SetEnabled(false);
  const auto end = qScopeGuard([this] {
    polling_ = false;
    EnableMailTimer();
  });
  relayedInLastPoll_ = 0;
  lastPollError_.clear();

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

  for (int i = 1; i <= count; ++i) {
    // A failure after the log-in (a refused RETR or DELE, a dropped connection) ends this poll
    // like a failed log-in: logged, the connection closed, the next poll armed. The mails relayed
    // so far are deleted by the QUIT of the log-out when the connection still stands.
    if (!pop_.GetMailMessage(i)) {
      LogFailure(pop_.LastError());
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
      break;
    }
    Relay(mail);
    ++relayedInLastPoll_;
    if (!pop_.DeleteMailMessage(i)) {
      LogFailure(pop_.LastError());
      break;
    }
  }
  // An error of the log-out changes nothing for the relay.
  pop_.Disconnect();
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

  Send(composed.Message, SendWithoutStoring, true);
  repeatTimer_.SetEnabled(true);
  UpdateLock();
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
    Send(message, SendWithoutStoring, true);
  } else if (repeatsLeft_ == 0) {
    Send(stack_.last().Message, SendWithoutStoring, true);
  } else {
    FinishTop();
  }
}

void MailRelay::FinishTop() {
  stack_.removeLast();
  if (stack_.isEmpty()) {
    repeatTimer_.SetEnabled(false);
    UpdateLock();
    Send(MessageRecord{}, RemoveAndDelete, false);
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
  Send(message, SendWithoutStoring, showBusy);
  UpdateLock();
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
    Send(message, SendWithoutStoring, false);
    UpdateLock();
    Send(MessageRecord{}, RemoveAndDelete, false);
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
  if (onDisplays_) Send(MessageRecord{}, RemoveAndDelete, false);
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
