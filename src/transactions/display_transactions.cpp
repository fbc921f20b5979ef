#include "display_transactions.h"

#include <algorithm>
#include <deque>
#include <vector>

#include <QMap>
#include <QSet>

#include "call_later.h"
#include "config/config_store.h"
#include "config/message_store.h"
#include "config/program_settings.h"
#include "display_protocol.h"
#include "lang/language_table.h"
#include "links/serial_link.h"
#include "model/codepage.h"
#include "model/record_codec.h"
#include "outcome_words.h"
#include "readback_collector.h"
#include "settings_answer_window.h"

namespace pannotar {

namespace {

// How long a display on the serial line has to acknowledge a slot command.
constexpr int SerialAcknowledgeMs = 1000;
constexpr int SerialBaud = TurnLink::SerialBaud;

}  // namespace

TransactionReporter::~TransactionReporter() = default;

quint8 OperationForMode(SendMode mode) {
  switch (mode) {
    case SendMode::WithoutStoring:
      return WriteSlotOperation;
    case SendMode::Store:
      return WriteSingleSlotOperation;
    case SendMode::RemoveAndDelete:
      break;
  }
  return ClearSlotOperation;
}

// --- One operation: its turns and what they came to ---

enum class OperationKind { Send, SendAll, Clear };

struct DisplayTransactions::TurnSlot {
  QByteArray Name;
  QByteArray Ip;
  QString Host;  // normalised; empty for a serial display
  QList<DisplayOutcome> Outcomes;
  DisplayTurn* Turn = nullptr;
  bool Started = false;
  bool Done = false;
  bool Failed = false;  // done, and one of its outcomes did not succeed
  // Send, side by side: the message as this display placed it (an immediate one).
  std::optional<MessageRecord> Report;
  // Send all, one after the other: the last slot the progress went through.
  int ProgressSlot = 0;
};

struct DisplayTransactions::Run {
  OperationKind Kind = OperationKind::Send;
  quint8 Slot = 0;
  SendMode Mode = SendMode::Store;
  bool ShowBusy = true;
  // Send: the message as it goes out. One display after the other, an immediate message carries
  // the time the display before reported.
  MessageRecord Message;
  // Send all: the commands, and the slots that could not be loaded, with why.
  QList<SlotCommand> Commands;
  QMap<int, QString> LoadErrors;
  bool SideBySide = false;
  std::vector<TurnSlot> Turns;
  std::deque<int> Waiting;
  QSet<QString> HostsInUse;
  int Active = 0;
  int OpenTcp = 0;
  bool SerialInUse = false;
  int DoneCount = 0;
  int Released = 0;
  bool Stopped = false;
  bool WriteFailed = false;
  bool Pumping = false;
  bool PumpAgain = false;
  QList<DisplayOutcome> Outcomes;
  OutcomesDone Callback;
};

DisplayTransactions::DisplayTransactions(TransactionReporter& reporter, TransactionContext context,
                                         QObject* parent)
    : QObject(parent),
      reporter_(reporter),
      context_(std::move(context)),
      serial_(std::make_unique<SerialLink>()) {}

DisplayTransactions::~DisplayTransactions() {
  // The turns are children: they go with this object, closing their links; no callback follows.
  run_.reset();
  collector_.reset();
  answerWindow_.reset();
  exchangeLink_.reset();
  // Their pauses run on this object's clock, which goes before the children would.
  qDeleteAll(findChildren<DisplayTurn*>(Qt::FindDirectChildrenOnly));
}

void DisplayTransactions::SetContext(TransactionContext context) {
  if (!running_ && serial_->IsOpen()) serial_->ComClose();
  context_ = std::move(context);
}

void DisplayTransactions::SetRunning(bool running) {
  if (running_ == running) return;
  running_ = running;
  if (running) operationActor_ = actor_;
  emit RunningChanged(running);
}

// --- Starting an operation ---

bool DisplayTransactions::SendToCheckedDisplays(const MessageRecord& message, quint8 slot,
                                                SendMode mode, bool showBusy, OutcomesDone done) {
  if (running_ || !context_.Config) {
    CallLater<QList<DisplayOutcome>>(this, std::move(done), {});
    return false;
  }
  auto run = std::make_unique<Run>();
  run->Kind = OperationKind::Send;
  run->Slot = slot;
  run->Mode = mode;
  run->ShowBusy = showBusy;
  run->Callback = std::move(done);
  run->Message = message;
  run->Message.Text = ReplaceWeirdCharacters(message.Text);
  SetRunning(true);
  if (run->Message.Text != message.Text) reporter_.CurrentMessageChanged(run->Message);
  // Nothing to send: the operation ends without a turn.
  if (run->Message.Text.isEmpty() && mode != SendMode::RemoveAndDelete) {
    run_ = std::move(run);
    End();
    return true;
  }
  return Begin(std::move(run));
}

bool DisplayTransactions::SendAllMessages(OutcomesDone done) {
  if (running_ || !context_.Config || context_.CheckedDisplays.isEmpty()) {
    CallLater<QList<DisplayOutcome>>(this, std::move(done), {});
    return false;
  }
  auto run = std::make_unique<Run>();
  run->Kind = OperationKind::SendAll;
  run->Callback = std::move(done);
  SetRunning(true);
  ConfigStore& config = *context_.Config;
  // The slots sent are those listed in the editor: the first checked display's.
  const QByteArray source = context_.CheckedDisplays.first();
  const QTime now = QTime::currentTime();
  const DayNames days = Days();
  for (int i = 1; i <= MessageSlotCount; ++i) {
    // Empty means never stored; a message whose text happens to contain the empty-slot label
    // is still a message.
    if (!IsSlotStored(config, source, i)) continue;
    const SlotLoad load = LoadSlot(config, source, i, now);
    // A hand-edited value that does not convert: half a message must not reach a display.
    if (!load.Ok())
      run->LoadErrors.insert(i, load.Error);
    else
      // Built here once: every display of a fleet takes the same records.
      run->Commands.append({static_cast<quint8>(i), WriteSlotOperation, load.Record,
                            BuildMessageRecord(load.Record, days)});
  }
  return Begin(std::move(run));
}

bool DisplayTransactions::DeleteAllMessages(OutcomesDone done) {
  if (running_ || !context_.Config) {
    CallLater<QList<DisplayOutcome>>(this, std::move(done), {});
    return false;
  }
  auto run = std::make_unique<Run>();
  run->Kind = OperationKind::Clear;
  run->Callback = std::move(done);
  for (int i = 1; i <= MessageSlotCount; ++i)
    run->Commands.append({static_cast<quint8>(i), ClearSlotOperation, MessageRecord{}, {}});
  SetRunning(true);
  return Begin(std::move(run));
}

bool DisplayTransactions::Begin(std::unique_ptr<Run> started) {
  run_ = std::move(started);
  Run& run = *run_;
  ConfigStore& config = *context_.Config;
  const int count = static_cast<int>(context_.CheckedDisplays.size());
  run.Turns.resize(count);
  int networked = 0;
  for (int k = 0; k < count; ++k) {
    TurnSlot& turn = run.Turns[k];
    turn.Name = context_.CheckedDisplays.at(k);
    turn.Ip = LoadDisplayIp(config, turn.Name);
    if (!turn.Ip.isEmpty()) {
      turn.Host = QString::fromLatin1(NormaliseDisplayHost(turn.Ip)).trimmed();
      ++networked;
    }
    run.Waiting.push_back(k);
  }
  run.SideBySide = context_.Link.Parallel > 1 && networked >= 2;
  if (run.SideBySide) {
    if (run.ShowBusy) {
      ShowBusy();
      reporter_.SetProgress(0, count);
      reporter_.SetBusyText(ProgressText(0, count, {}));
    }
    // Served side by side, the displays share one report of a slot that does not load.
    for (auto it = run.LoadErrors.cbegin(); it != run.LoadErrors.cend(); ++it)
      reporter_.MessageBox(IconKind::Error, it.value());
  }
  Pump();
  return true;
}

// --- The queue ---

void DisplayTransactions::Pump() {
  if (!run_) return;
  Run& run = *run_;
  // A turn that ends at once (no address) asks for the next from inside this loop.
  if (run.Pumping) {
    run.PumpAgain = true;
    return;
  }
  run.Pumping = true;
  do {
    run.PumpAgain = false;
    if (run.Stopped) break;
    if (!run.SideBySide) {
      while (run.Active == 0 && !run.Waiting.empty() && !run.Stopped) {
        const int k = run.Waiting.front();
        run.Waiting.pop_front();
        StartTurn(k);
      }
      continue;
    }
    // Several displays may sit behind one network module (one address): the module takes one
    // client at a time and needs its pause after each, so turns to one address never overlap.
    // The serial line is one bus: its displays take their turns one after the other meanwhile.
    for (auto it = run.Waiting.begin(); it != run.Waiting.end() && !run.Stopped;) {
      const int k = *it;
      const TurnSlot& turn = run.Turns[k];
      const bool tcp = !turn.Host.isEmpty();
      const bool free =
          tcp ? run.OpenTcp < context_.Link.Parallel && !run.HostsInUse.contains(turn.Host)
              : !run.SerialInUse;
      if (!free) {
        ++it;
        continue;
      }
      it = run.Waiting.erase(it);
      StartTurn(k);
      // Starting may have changed the queue.
      it = run.Waiting.begin();
    }
  } while (run.PumpAgain);
  run.Pumping = false;
  if (run.Active == 0 && (run.Waiting.empty() || run.Stopped)) End();
}

TurnPlan DisplayTransactions::PlanFor(int k, const QByteArray& serialText) const {
  const Run& run = *run_;
  const TurnSlot& turn = run.Turns[k];
  TurnPlan plan;
  plan.Display = turn.Name;
  plan.Link.Tcp = !turn.Ip.isEmpty();
  plan.Link.Host = turn.Host;
  plan.Link.Port = context_.Link.Port;
  plan.Link.ConnectTimeoutMs = context_.ConnectTimeoutMs;
  plan.Link.SerialDevice = context_.Link.SerialDevice;
  plan.Link.ComPort = context_.Link.ComPort;
  plan.Link.Transfermode = context_.Link.Transfermode;
  plan.Address = *DisplayAddress(serialText);
  plan.Attempts = context_.Link.Attempts();
  plan.WaitForAcknowledge = context_.Link.WaitForAcknowledge();
  plan.AcknowledgeMs = plan.Link.Tcp ? context_.TcpAcknowledgeMs : SerialAcknowledgeMs;
  plan.Days = Days();
  if (run.Kind == OperationKind::Send)
    plan.Commands = {{run.Slot, OperationForMode(run.Mode), run.Message, {}}};
  else
    plan.Commands = run.Commands;
  return plan;
}

void DisplayTransactions::StartTurn(int k) {
  Run& run = *run_;
  TurnSlot& slot = run.Turns[k];
  slot.Started = true;
  const bool alone = !run.SideBySide;
  if (alone) {
    if (run.Kind == OperationKind::SendAll) reporter_.SetProgress(0, MessageSlotCount);
    // Shown again for every display: a failed open of the one before hid it, and the windows
    // must stay locked for the displays that follow.
    if (run.ShowBusy) ShowBusy();
    SelectLink(slot.Ip);
  }
  const QByteArray serialText = LoadDisplaySerial(*context_.Config, slot.Name);
  if (!DisplayAddress(serialText)) {
    // The registry keeps serials at eight hexadecimal digits; a hand-edited one that cannot be
    // addressed would make every frame go to the wrong display.
    slot.Outcomes.append(
        {slot.Name, 0, SendOutcome::LinkFailed, QString::fromLatin1(UnaddressableSerial)});
    if (alone) ReportResult(slot.Outcomes.last());
    FinishTurn(k);
    return;
  }
  auto* turn = new DisplayTurn(PlanFor(k, serialText), serial_.get(), pauses_, this);
  slot.Turn = turn;
  ++run.Active;
  if (turn->IsTcp()) {
    ++run.OpenTcp;
    run.HostsInUse.insert(slot.Host);
  } else {
    run.SerialInUse = true;
  }
  connect(turn, &DisplayTurn::LinkOpenFailed, this, [this, k] { OnLinkOpenFailed(k); });
  connect(turn, &DisplayTurn::LinkOpened, this, [this, k] { OnLinkOpened(k); });
  // Side by side the operator sees each display's results as a whole, and its progress by the
  // displays: what a turn says of each command is for one display at a time, and a signal with
  // no receiver costs nothing for the thousands of commands of a fleet.
  if (!run.SideBySide) {
    connect(turn, &DisplayTurn::CommandStarting, this,
            [this, k](int index) { OnCommandStarting(k, index); });
    connect(turn, &DisplayTurn::AttemptFailed, this,
            [this](int attemptsLeft) { OnAttemptFailed(attemptsLeft); });
    connect(turn, &DisplayTurn::CommandEnded, this,
            [this, k](const DisplayOutcome& outcome) { OnCommandEnded(k, outcome); });
  }
  connect(turn, &DisplayTurn::TimeReportedFor, this,
          [this, k](int index) { OnTimeReported(k, index); });
  connect(turn, &DisplayTurn::LinkReleased, this, [this, turn] {
    if (!run_ || !turn->IsTcp()) return;
    --run_->OpenTcp;
    Pump();
  });
  connect(turn, &DisplayTurn::Finished, this, [this, k] { OnTurnFinished(k); });
  turn->Start();
}

// --- What a turn says, and what the operator sees of it ---

void DisplayTransactions::OnLinkOpenFailed(int k) {
  const Run& run = *run_;
  if (run.SideBySide) return;
  const DisplayTurn* turn = run.Turns[k].Turn;
  HideBusy();
  reporter_.MessageBox(IconKind::Warning,
                       Text("Dialogs", turn->IsTcp() ? "netbusy" : "serialbusy"));
  ReportResult(turn->Outcomes().last());
}

void DisplayTransactions::OnLinkOpened(int k) {
  const Run& run = *run_;
  if (run.SideBySide) return;
  if (run.Kind == OperationKind::Send && run.ShowBusy)
    reporter_.SetBusyText(Text("Main", "sending") + QStringLiteral(" %1 -> ").arg(run.Slot) +
                          FromCodePage(run.Turns[k].Name));
  if (run.Kind == OperationKind::Clear) reporter_.SetProgress(0, MessageSlotCount);
}

void DisplayTransactions::SendAllProgressTo(int k, int slot) {
  Run& run = *run_;
  TurnSlot& turn = run.Turns[k];
  for (int i = turn.ProgressSlot + 1; i <= slot && i <= MessageSlotCount; ++i) {
    reporter_.SetProgress(i, MessageSlotCount);
    if (const auto error = run.LoadErrors.constFind(i); error != run.LoadErrors.cend())
      reporter_.MessageBox(IconKind::Error, error.value());
  }
  turn.ProgressSlot = qMax(turn.ProgressSlot, slot);
}

// One display at a time only (the turn's signals are not heard side by side).
void DisplayTransactions::OnCommandStarting(int k, int index) {
  const Run& run = *run_;
  const int slot = run.Turns[k].Turn->Commands().at(index).Slot;
  if (run.Kind == OperationKind::SendAll) {
    SendAllProgressTo(k, slot);
    reporter_.SlotSelected(slot);
  } else if (run.Kind == OperationKind::Clear) {
    reporter_.SetProgress(slot, MessageSlotCount);
  }
}

// One display at a time only.
void DisplayTransactions::OnAttemptFailed(int attemptsLeft) {
  reporter_.SetRetryStatus(Text("Dialogs", "notresponding") + Text("Main", "retry") +
                           QString::number(attemptsLeft));
  if (attemptsLeft == 0 && context_.Link.WaitForAcknowledge())
    reporter_.MessageBox(IconKind::Plain, Text("Dialogs", "notresponding"));
}

void DisplayTransactions::OnTimeReported(int k, int index) {
  Run& run = *run_;
  TurnSlot& turn = run.Turns[k];
  const MessageRecord& placed = turn.Turn->Commands().at(index).Message;
  if (run.SideBySide) {
    if (run.Kind == OperationKind::Send) turn.Report = placed;
    return;
  }
  if (run.Kind == OperationKind::Send) run.Message = placed;
  reporter_.CurrentMessageChanged(placed);
}

// One display at a time only.
void DisplayTransactions::OnCommandEnded(int k, const DisplayOutcome& outcome) {
  const Run& run = *run_;
  if (outcome.Outcome != SendOutcome::Cancelled) {
    reporter_.SetRetryStatus(QString());
    if (outcome.Outcome == SendOutcome::Busy)
      reporter_.MessageBox(IconKind::Plain, Text("Dialogs", "netbusy"));
    else if (outcome.Outcome == SendOutcome::LinkFailed)
      reporter_.MessageBox(IconKind::Warning,
                           Text("Dialogs", run.Turns[k].Turn->IsTcp() ? "netbusy" : "serialbusy"));
  }
  ReportResult(outcome);
}

void DisplayTransactions::OnTurnFinished(int k) {
  Run& run = *run_;
  TurnSlot& slot = run.Turns[k];
  DisplayTurn* turn = slot.Turn;
  slot.Outcomes = turn->Outcomes();
  --run.Active;
  if (turn->IsTcp())
    run.HostsInUse.remove(slot.Host);
  else
    run.SerialInUse = false;
  // Send all, one after the other: the progress goes through the slots after the last one sent,
  // as it does when the display took them all.
  const bool completed = slot.Outcomes.isEmpty() || slot.Outcomes.last().Succeeded();
  if (!run.SideBySide && run.Kind == OperationKind::SendAll && completed)
    SendAllProgressTo(k, MessageSlotCount);
  StoreTurn(k);
  FinishTurn(k);
  slot.Turn = nullptr;
  turn->deleteLater();
  Pump();
}

void DisplayTransactions::StoreTurn(int k) {
  Run& run = *run_;
  TurnSlot& slot = run.Turns[k];
  const DisplayTurn& turn = *slot.Turn;
  try {
    if (run.Kind == OperationKind::Send && !slot.Outcomes.isEmpty()) {
      try {
        StoreSlotResult(slot.Name, run.Slot, run.Mode, slot.Outcomes.first().Succeeded(),
                        turn.Commands().first().Message);
      } catch (const ConfigWriteError&) {
        slot.Outcomes.last().StoreFailed = true;
        throw;
      }
    } else if (run.Kind == OperationKind::Clear) {
      int cleared = 0;
      for (const DisplayOutcome& outcome : slot.Outcomes)
        if (outcome.Slot != 0 && outcome.Succeeded()) ++cleared;
      if (cleared == MessageSlotCount) {
        ClearSlots(*context_.Config, slot.Name);
        reporter_.SlotsChanged(slot.Name);
      }
    }
  } catch (const ConfigWriteError& error) {
    // The display keeps its outcome, marked, and no display that has not begun its turn is
    // served; those already talking finish theirs.
    if (!run.WriteFailed) ReportWriteError(error);
    run.WriteFailed = true;
    run.Stopped = true;
  }
}

void DisplayTransactions::StoreSlotResult(const QByteArray& display, quint8 slot, SendMode mode,
                                          bool ok, const MessageRecord& sent) {
  // Slot 0 is the e-mail relay's and is never kept in the store.
  const bool storable = slot >= 1 && slot <= MessageSlotCount;
  if (!ok || !storable) return;
  if (mode == SendMode::Store) {
    SaveSlot(*context_.Config, display, slot, sent);
    reporter_.SlotsChanged(display);
  } else if (mode == SendMode::RemoveAndDelete) {
    DeleteSlot(*context_.Config, display, slot);
    reporter_.SlotsChanged(display);
  }
}

void DisplayTransactions::FinishTurn(int k) {
  Run& run = *run_;
  TurnSlot& turn = run.Turns[k];
  turn.Done = true;
  turn.Failed = std::any_of(turn.Outcomes.cbegin(), turn.Outcomes.cend(),
                            [](const DisplayOutcome& outcome) { return !outcome.Succeeded(); });
  ++run.DoneCount;
  if (run.SideBySide && run.ShowBusy) {
    const int count = static_cast<int>(run.Turns.size());
    reporter_.SetProgress(run.DoneCount, count);
    reporter_.SetBusyText(ProgressText(run.DoneCount, count, FailedDisplays()));
  }
  ReleaseResults(false);
}

// Results are held back per display and handed on in the order of the list, each as soon as
// every display before it is done.
void DisplayTransactions::ReleaseResults(bool all) {
  Run& run = *run_;
  const int count = static_cast<int>(run.Turns.size());
  for (; run.Released < count && (all || run.Turns[run.Released].Done); ++run.Released) {
    for (const DisplayOutcome& outcome : run.Turns[run.Released].Outcomes) {
      run.Outcomes.append(outcome);
      if (run.SideBySide) reporter_.DisplayResult(outcome);
    }
  }
}

QList<QByteArray> DisplayTransactions::FailedDisplays() const {
  QList<QByteArray> failed;
  // Told after every display that ends: a flag per display, not its outcomes, so that a fleet's
  // progress costs displays, not displays x commands.
  for (const TurnSlot& turn : run_->Turns)
    if (turn.Failed) failed << turn.Name;
  return failed;
}

void DisplayTransactions::Cancel() {
  // A readback or settings exchange: the display is not asked once the link is open.
  if (exchangeLink_) exchangeCancelled_ = true;
  if (!run_) return;
  Run& run = *run_;
  run.Stopped = true;
  for (const int k : run.Waiting) {
    TurnSlot& turn = run.Turns[k];
    turn.Started = true;
    turn.Outcomes = {{turn.Name, 0, SendOutcome::Cancelled, QString()}};
    if (!run.SideBySide) ReportResult(turn.Outcomes.last());
    FinishTurn(k);
  }
  run.Waiting.clear();
  for (TurnSlot& turn : run.Turns)
    if (turn.Turn) turn.Turn->Cancel();
  // Ends from the event loop, never inside the caller's call.
  QMetaObject::invokeMethod(this, &DisplayTransactions::Pump, Qt::QueuedConnection);
}

void DisplayTransactions::End() {
  Run& run = *run_;
  ReleaseResults(true);
  if (run.SideBySide) {
    if (const QList<QByteArray> failed = FailedDisplays(); !failed.isEmpty()) {
      QStringList names;
      for (const QByteArray& name : failed) names << FromCodePage(name);
      reporter_.MessageBox(IconKind::Plain,
                           Text("Main", "failed") + names.join(QStringLiteral(", ")));
    }
    // The editor shows the time the first display in the list reported.
    for (const TurnSlot& turn : run.Turns) {
      if (!turn.Report) continue;
      reporter_.CurrentMessageChanged(*turn.Report);
      break;
    }
  }
  if (run.Kind != OperationKind::Send && !run.WriteFailed)
    reporter_.SetProgress(0, MessageSlotCount);
  HideBusy();
  if (!run.Turns.empty()) {
    QList<HistoryTarget> displays;
    // Each display's own outcomes: looking them up in the run's would cost displays x commands.
    for (const TurnSlot& turn : run.Turns)
      displays.append({FromCodePage(turn.Name), DisplayResultText(turn.Name, turn.Outcomes)});
    if (run.Kind == OperationKind::Send)
      Record(run.Mode == SendMode::RemoveAndDelete ? operations::Remove : operations::Send,
             displays, run.Slot,
             run.Mode == SendMode::RemoveAndDelete ? QByteArray() : run.Message.Text);
    else
      Record(run.Kind == OperationKind::SendAll ? operations::SendAll : operations::Clear, displays,
             std::nullopt, {});
  }
  const std::unique_ptr<Run> ended = std::move(run_);
  SetRunning(false);
  CallLater<QList<DisplayOutcome>>(this, std::move(ended->Callback), ended->Outcomes);
}

void DisplayTransactions::SetHistory(HistoryStore* history, const QString& actor) {
  history_ = history;
  actor_ = actor;
}

void DisplayTransactions::Record(const char* operation, const QList<HistoryTarget>& displays,
                                 std::optional<int> slot, const QByteArray& text) {
  RecordInHistory(history_, reporter_, operationActor_, operation, displays, slot, text);
}

QString DisplayTransactions::ProgressText(int done, int total,
                                          const QList<QByteArray>& failed) const {
  QString format = Text("Main", "progress");
  if (!format.contains(QLatin1String("%1"))) format = QStringLiteral("%1 / %2");
  QString text = format.arg(done).arg(total);
  if (failed.isEmpty()) return text;
  // The dialog names a few; the box at the end lists them all.
  constexpr int MaxNamed = 5;
  QStringList names;
  for (int i = 0; i < failed.size() && i < MaxNamed; ++i) names << FromCodePage(failed.at(i));
  if (failed.size() > MaxNamed) names << QStringLiteral("(+%1)").arg(failed.size() - MaxNamed);
  return text + QLatin1Char('\n') + Text("Main", "failed") + names.join(QStringLiteral(", "));
}

void DisplayTransactions::ReportResult(const DisplayOutcome& outcome) {
  reporter_.DisplayResult(outcome);
}

void DisplayTransactions::ReportWriteError(const ConfigWriteError& error) {
  // "Unable to write to <path>": the operation stops here; what it stored before stays.
  reporter_.MessageBox(IconKind::Error, QString::fromUtf8(error.what()));
}

// --- Shared by every operation ---

QString DisplayTransactions::Text(const char* section, const char* key) const {
  return context_.Language ? context_.Language->Str(section, key) : QString();
}

DayNames DisplayTransactions::Days() const {
  return context_.Language ? context_.Language->Days() : BuiltInDayNames();
}

void DisplayTransactions::ShowBusy() {
  if (busyShown_) return;
  busyShown_ = true;
  reporter_.ShowBusy();
}

void DisplayTransactions::HideBusy() {
  if (!busyShown_) return;
  busyShown_ = false;
  reporter_.HideBusy();
}

void DisplayTransactions::SelectDisplayLink(const QByteArray& ip) {
  if (running_) return;
  SelectLink(ip);
}

void DisplayTransactions::SelectLink(const QByteArray& ip) {
  if (ip.isEmpty()) {
    host_.clear();
    reporter_.SetLinkStatus(QStringLiteral("Com%1 %2").arg(context_.Link.ComPort).arg(SerialBaud));
    return;
  }
  host_ = NormaliseDisplayHost(ip);
  reporter_.SetLinkStatus(QStringLiteral("IP: ") + QString::fromLatin1(host_));
}

// --- The link of a readback or settings exchange ---

bool DisplayTransactions::ExchangeIsTcp() const {
  return exchangeLink_ && exchangeLink_->IsTcp();
}

void DisplayTransactions::OpenExchangeLink(const QByteArray& ip, std::function<void()> opened,
                                           std::function<void(const QString&)> failed) {
  LinkTarget target;
  target.Tcp = !ip.isEmpty();
  target.Host = QString::fromLatin1(NormaliseDisplayHost(ip)).trimmed();
  target.Port = context_.Link.Port;
  target.ConnectTimeoutMs = context_.ConnectTimeoutMs;
  target.SerialDevice = context_.Link.SerialDevice;
  target.ComPort = context_.Link.ComPort;
  target.Transfermode = context_.Link.Transfermode;
  ShowBusy();
  reporter_.SetBusyText(Text("Dialogs", target.Tcp ? "netopen" : "serialopen"));
  exchangeLink_ = std::make_unique<TurnLink>(target, serial_.get(), pauses_);
  TurnLink* link = exchangeLink_.get();
  connect(link, &TurnLink::Opened, this, [opened = std::move(opened)] { opened(); });
  connect(link, &TurnLink::OpenFailed, this,
          [this, link, failed = std::move(failed)](const QString& reason) {
            // Nothing was opened, so nothing needs the close's pause.
            exchangeLink_.release()->deleteLater();
            HideBusy();
            reporter_.MessageBox(IconKind::Warning,
                                 Text("Dialogs", link->IsTcp() ? "netbusy" : "serialbusy"));
            failed(reason);
          });
  link->Open();
}

void DisplayTransactions::SendOnExchange(const QByteArray& bytes,
                                         std::function<void(LinkError)> next) {
  struct Once {
    QMetaObject::Connection Sent;
    QMetaObject::Connection Failed;
    std::function<void(LinkError)> Next;
    void Settle(LinkError error) {
      QObject::disconnect(Sent);
      QObject::disconnect(Failed);
      const auto go = std::move(Next);
      if (go) go(error);
    }
  };
  auto once = std::make_shared<Once>();
  once->Next = std::move(next);
  TurnLink* link = exchangeLink_.get();
  once->Sent = connect(link, &TurnLink::Sent, this, [once] { once->Settle({}); });
  once->Failed = connect(link, &TurnLink::SendFailed, this,
                         [once](const QString& reason) { once->Settle(reason); });
  link->Send(bytes);
}

void DisplayTransactions::CloseExchangeLink(std::function<void()> next) {
  TurnLink* link = exchangeLink_.get();
  connect(link, &TurnLink::Closed, this, [this, next = std::move(next)] {
    exchangeLink_.release()->deleteLater();
    HideBusy();
    next();
  });
  link->Close();
}

}  // namespace pannotar
