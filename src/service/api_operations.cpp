/*
 * Runs display operations asked for through the API, one at a time. Start checks a request,
 * resolves its displays, builds its message and queues a Running with its own config store,
 * history, language and transaction engine. Pump starts the front one once nothing runs and the
 * arbiter lends the displays. Begin waits for the config file's lock, then hands the job to
 * DisplayTransactions. Finish or Refuse writes the result into kept_, the table Find reads, and
 * calls EndTurn, which frees the displays so that the next operation is pumped.
 */
#include "service/api_operations.h"

#include "service/display_arbiter.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTimer>

#include "config/config_location.h"
#include "config/config_store.h"
#include "config/display_registry.h"
#include "config/language_setting.h"
#include "config/message_store.h"
#include "config/program_settings.h"
#include "history/history_store.h"
#include "lang/language_table.h"
#include "model/codepage.h"
#include "transactions/display_link_settings.h"
#include "transactions/display_transactions.h"
#include "transactions/outcome_words.h"

namespace pannotar {

namespace {

QString S(const char* latin1) {
  return QString::fromLatin1(latin1);
}

// Clear is returned after the switch, so every path returns a name.
QString OperationName(ApiOperationKind kind) {
  switch (kind) {
    case ApiOperationKind::Send:
      return QString::fromLatin1(operations::Send);
    case ApiOperationKind::Remove:
      return QString::fromLatin1(operations::Remove);
    case ApiOperationKind::SendAll:
      return QString::fromLatin1(operations::SendAll);
    case ApiOperationKind::Clear:
      break;
  }
  return QString::fromLatin1(operations::Clear);
}

// Whoever runs a transaction hears of it through a reporter; the API's answer is the results, and
// a history row that could not be written.
class QuietReporter : public TransactionReporter {
 public:
  // Finish reports it as history_error; a later failure in the same operation replaces an earlier
  // one.
  void HistoryNotRecorded(const QString& error) override { HistoryError = error; }
  QString HistoryError;
};

}  // namespace

// Everything one operation needs. Transactions is declared after Config, History, Language and
// Reporter, so it is destroyed before the objects it was given.
struct ApiOperations::Running {
  QString Id;
  ApiOperationKind Kind = ApiOperationKind::Send;
  QList<QByteArray> Names;
  int Slot = 0;
  QString Actor;
  std::unique_ptr<ConfigStore> Config;
  std::unique_ptr<HistoryStore> History;
  LanguageTable Language;
  QuietReporter Reporter;
  std::unique_ptr<DisplayTransactions> Transactions;
  MessageRecord Message;
  std::function<void(const QJsonObject&)> Done;
  // Since when its start waits for another program to let go of ddata.ini's lock.
  QElapsedTimer LockWait;
};

ApiOperations::ApiOperations(QString configDir, DisplayArbiter* arbiter, QObject* parent)
    : QObject(parent), configDir_(std::move(configDir)), arbiter_(arbiter) {
  // Each time the arbiter frees the displays, the queue gets another chance.
  if (arbiter_) connect(arbiter_, &DisplayArbiter::Free, this, &ApiOperations::Pump);
}

// The arbiter may be gone before this: what runs is dropped without telling it.
ApiOperations::~ApiOperations() = default;

ApiOperations::Started ApiOperations::Start(ApiOperationKind kind, const OperationRequest& request,
                                            const QString& actor,
                                            std::function<void(const QJsonObject&)> done) {
  // Refused with 503 before any file is read.
  if (waiting_.size() >= MaxWaiting)
    return {503,
            S("%1 operations wait for the displays already; this one was not queued, try again "
              "later")
                .arg(MaxWaiting),
            {}};
  auto run = std::make_unique<Running>();
  run->Kind = kind;
  run->Actor = actor;
  run->Slot = request.Slot;
  run->Done = std::move(done);
  run->Config = std::make_unique<ConfigStore>(ConfigFilePath(configDir_));
  DisplayRegistry registry;
  {
    const ConfigStore::ReadBatch batch(*run->Config);
    if (const QString problem = run->Config->ReadProblem(); !problem.isEmpty())
      return {503, problem, {}};
    registry = DisplayRegistry::Load(*run->Config);
  }
  // Served in registry order, as the window serves its checked displays.
  QList<int> indexes;
  for (const QString& name : request.Displays) {
    const QByteArray bytes = ToCodePage(name);
    // A name that does not come back unchanged from the code page is unknown, rather than looked
    // up in its converted form.
    const int index = FromCodePage(bytes) == name ? registry.IndexOf(bytes) : -1;
    if (index < 0) return {404, S("unknown display: %1").arg(name), {}};
    // A display named twice is served once.
    if (!indexes.contains(index)) indexes.append(index);
  }
  std::sort(indexes.begin(), indexes.end());
  for (int index : indexes) run->Names.append(registry.At(index).Name);
  run->Language.LoadFile(LanguageFilePath(*run->Config));

  MessageRecord message;
  if (kind == ApiOperationKind::Send) {
    // The message the editor would show: the first served display's slot, the fields on top.
    const SlotLoad base =
        LoadSlot(*run->Config, run->Names.first(), request.Slot, QTime::currentTime());
    if (!base.Ok()) return {500, base.Error, {}};
    try {
      // A bad field throws MessageOptionError, answered with 400 and its reason.
      message = ApplyMessageOptions(base.Record, request.Message, run->Language.Days());
    } catch (const MessageOptionError& error) {
      return {400, error.Reason(), {}};
    }
    if (message.Text.isEmpty()) return {400, S("the message text is empty: nothing is sent"), {}};
  } else if (kind == ApiOperationKind::SendAll) {
    bool anyStored = false;
    // Looks only at the first served display, and stops at its first stored slot.
    for (int n = 1; n <= MessageSlotCount && !anyStored; ++n)
      anyStored = IsSlotStored(*run->Config, run->Names.first(), n);
    if (!anyStored)
      return {400,
              S("%1 has no stored messages: nothing is sent").arg(FromCodePage(run->Names.first())),
              {}};
  }

  TransactionContext context;
  context.Config = run->Config.get();
  context.Language = &run->Language;
  context.CheckedDisplays = run->Names;
  context.Link = ReadDisplayLinkSettings(*run->Config);
  run->Transactions = std::make_unique<DisplayTransactions>(run->Reporter, context);
  run->History = HistoryStore::Beside(*run->Config);
  run->Transactions->SetHistory(run->History.get(), run->Actor);
  // Ids count up from next_, so each is unique for this object's life.
  run->Id = QString::number(next_++);
  run->Message = message;
  const QString id = run->Id;
  kept_.insert(
      id,
      QJsonObject{{S("id"), id}, {S("operation"), OperationName(kind)}, {S("state"), S("queued")}});
  order_.append(id);
  while (order_.size() > MaxKept) kept_.remove(order_.takeFirst());
  waiting_.push_back(std::move(run));
  // May begin the operation before returning; either way the caller gets status 0 and the id.
  Pump();
  return {0, {}, id};
}

void ApiOperations::Pump() {
  // At most one operation runs at a time.
  if (running_ || waiting_.empty()) return;
  // The arbiter refuses while the displays are busy elsewhere; its Free signal pumps again.
  if (arbiter_ && !arbiter_->TakeForOperation()) return;
  running_ = std::move(waiting_.front());
  waiting_.pop_front();
  Begin();
}

void ApiOperations::Begin() {
  Running& run = *running_;
  // The engine writes each display's result to ddata.ini as its turn ends, and a write waits for
  // another program's lock on this thread: the service would stop answering meanwhile. So an
  // operation starts only once the lock is free, looking again every LockPollMs; a lock kept
  // longer than the store's own limit refuses the operation with the reason, nothing sent.
  if (run.Config->LockedElsewhere()) {
    // The wait is timed from the first check that found the lock taken, not from Start.
    if (!run.LockWait.isValid()) run.LockWait.start();
    if (run.LockWait.elapsed() < run.Config->LockTimeout()) {
      SetState(run.Id, S("waiting for ddata.ini"));
      // The timer captures the id, so a tick after this operation ended or was dropped does
      // nothing.
      QTimer::singleShot(LockPollMs, this, [this, id = run.Id] {
        if (running_ && running_->Id == id) Begin();
      });
      return;
    }
    // The limit is in milliseconds and is shown in seconds: 2500 reads as 2.5.
    Refuse(S("another program has kept the lock of %1 (%2) for more than %3 s; the operation "
             "was not started")
               .arg(run.Config->Path(), run.Config->LockPath())
               .arg(run.Config->LockTimeout() / 1000.0));
    return;
  }
  SetState(run.Id, S("running"));
  DisplayTransactions& transactions = *run.Transactions;
  const auto finished = [this](const QList<DisplayOutcome>& outcomes) { Finish(outcomes); };
  switch (run.Kind) {
    case ApiOperationKind::Send:
      transactions.SendToCheckedDisplays(run.Message, static_cast<quint8>(run.Slot),
                                         SendMode::Store, false, finished);
      break;
    case ApiOperationKind::Remove:
      // Removal sends an empty record with RemoveAndDelete.
      transactions.SendToCheckedDisplays(MessageRecord{}, static_cast<quint8>(run.Slot),
                                         SendMode::RemoveAndDelete, false, finished);
      break;
    case ApiOperationKind::SendAll:
      transactions.SendAllMessages(finished);
      break;
    case ApiOperationKind::Clear:
      transactions.DeleteAllMessages(finished);
      break;
  }
}

void ApiOperations::Refuse(const QString& reason) {
  // Taken out of running_ before EndTurn, so that the next operation can start; run lives on until
  // Done has its entry.
  std::unique_ptr<Running> run(std::move(running_));
  QJsonObject entry = kept_.value(run->Id);
  entry.insert(S("state"), S("refused"));
  entry.insert(S("error"), reason);
  if (kept_.contains(run->Id)) kept_.insert(run->Id, entry);
  EndTurn();
  if (run->Done) run->Done(entry);
}

void ApiOperations::EndTurn() {
  // Without an arbiter the pump is queued, so the next operation does not begin inside this one's
  // end.
  if (arbiter_)
    arbiter_->OperationEnded();
  else
    QMetaObject::invokeMethod(this, &ApiOperations::Pump, Qt::QueuedConnection);
}

void ApiOperations::SetState(const QString& id, const QString& state) {
  if (!kept_.contains(id)) return;
  // The entry is a copy: changed, then written back.
  QJsonObject entry = kept_.value(id);
  entry.insert(S("state"), state);
  kept_.insert(id, entry);
}

void ApiOperations::DropAll() {
  // Queued operations are dropped without calling their Done; only a running one is reported to
  // the arbiter.
  waiting_.clear();
  if (!running_) return;
  running_.reset();
  if (arbiter_) arbiter_->OperationEnded();
}

void ApiOperations::Finish(const QList<DisplayOutcome>& outcomes) {
  if (!running_) return;
  // The transactions called from inside themselves: they go once this call is over.
  std::shared_ptr<Running> run(std::move(running_));
  // A zero-delay timer holds the last reference, so the Running and the engine that is calling
  // this are destroyed on a later turn of the event loop, not inside its own call.
  QTimer::singleShot(0, this, [run] {});

  QJsonArray results;
  // One result per served display, in registry order, with the outcome text for that name.
  for (const QByteArray& name : run->Names)
    results.append(QJsonObject{{S("display"), FromCodePage(name)},
                               {S("outcome"), DisplayResultText(name, outcomes)}});
  QJsonObject entry = kept_.value(run->Id);
  entry.insert(S("state"), S("done"));
  entry.insert(S("results"), results);
  // The history is advice: an operation whose row could not be written has still happened.
  if (!run->Reporter.HistoryError.isEmpty())
    entry.insert(S("history_error"), run->Reporter.HistoryError);
  // Written back only while the id is still kept; Done below gets the entry either way.
  if (kept_.contains(run->Id)) kept_.insert(run->Id, entry);
  EndTurn();
  if (run->Done) run->Done(entry);
}

QJsonObject ApiOperations::Find(const QString& id) const {
  // An unknown or dropped id gives an empty object.
  return kept_.value(id);
}

}  // namespace pannotar
