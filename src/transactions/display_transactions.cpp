#include "display_transactions.h"

#include <algorithm>
#include <deque>
#include <vector>

#include <QDateTime>
#include <QSet>

#include "config/config_store.h"
#include "config/message_store.h"
#include "config/program_settings.h"
#include "display_protocol.h"
#include "lang/language_table.h"
#include "links/serial_link.h"
#include "links/tcp_link.h"
#include "links/wait.h"
#include "model/codepage.h"
#include "model/record_codec.h"
#include "tcp_conversation.h"

namespace pannotar {

namespace {

// Waits of the serial line (the TCP ones are in display_protocol.h).
constexpr int SerialAcknowledgeMs = 1000;
constexpr int SerialSettleMs = 100;
constexpr int SerialBaud = 9600;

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

// A refused write of ddata.ini throws through a transaction; the guard still closes its link.
DisplayTransactions::RunGuard::RunGuard(DisplayTransactions& owner) : Owner(owner) {
  Owner.running_ = true;
  Owner.BeginMailPause();
}

DisplayTransactions::RunGuard::~RunGuard() {
  Owner.collecting_ = false;
  if (Owner.serial_->IsOpen()) Owner.serial_->ComClose();
  if (Owner.tcpLink_->IsConnected()) Owner.tcpLink_->Disconnect();
  Owner.HideBusy();
  Owner.EndMailPause();
  Owner.running_ = false;
}

DisplayTransactions::DisplayTransactions(TransactionReporter& reporter, TransactionContext context)
    : reporter_(reporter),
      context_(std::move(context)),
      serial_(std::make_unique<SerialLink>()),
      tcpLink_(std::make_unique<TcpLink>()) {
  QObject::connect(serial_.get(), &SerialLink::PacketReceived, serial_.get(),
                   [this](const QByteArray& packet) { OnSerialPacket(packet); });
}

DisplayTransactions::~DisplayTransactions() = default;

void DisplayTransactions::SetContext(TransactionContext context) {
  if (serial_->IsOpen()) serial_->ComClose();
  tcpLink_->Disconnect();
  context_ = std::move(context);
}

QByteArray DisplayTransactions::CurrentDisplayName() const {
  if (currentDisplay_ < 0 || currentDisplay_ >= context_.CheckedDisplays.size()) return {};
  return context_.CheckedDisplays.at(currentDisplay_);
}

QString DisplayTransactions::Text(const char* section, const char* key) const {
  return context_.Language ? context_.Language->Str(section, key) : QString();
}

DayNames DisplayTransactions::Days() const {
  return context_.Language ? context_.Language->Days() : BuiltInDayNames();
}

std::optional<DisplayAddressBytes> DisplayTransactions::CurrentAddress() const {
  const QByteArray name = CurrentDisplayName();
  if (name.isEmpty() || !context_.Config) return std::nullopt;
  return DisplayAddress(LoadDisplaySerial(*context_.Config, name));
}

void DisplayTransactions::BeginMailPause() {
  if (mailPauseDepth_++ == 0) reporter_.SuspendMailPoll();
}

void DisplayTransactions::EndMailPause() {
  if (mailPauseDepth_ > 0 && --mailPauseDepth_ == 0) reporter_.ResumeMailPoll();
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
    tcp_ = false;
    host_.clear();
    reporter_.SetLinkStatus(QStringLiteral("Com%1 %2").arg(context_.Link.ComPort).arg(SerialBaud));
    return;
  }
  host_ = NormaliseDisplayHost(ip);
  tcp_ = true;
  reporter_.SetLinkStatus(QStringLiteral("IP: ") + QString::fromLatin1(host_));
}

bool DisplayTransactions::OpenDisplayLink(bool showBusy) {
  if (showBusy) ShowBusy();
  lastLinkError_.clear();
  LinkError error;
  if (tcp_) {
    tcpLink_->Disconnect();
    if (showBusy) reporter_.SetBusyText(Text("Dialogs", "netopen"));
    tcpLink_->SetHost(QString::fromLatin1(host_));
    tcpLink_->SetPort(context_.Link.Port);
    tcpLink_->SetTimeOut(context_.ConnectTimeoutMs);
    error = tcpLink_->Connect();
  } else {
    if (showBusy) reporter_.SetBusyText(Text("Dialogs", "serialopen"));
    serial_->ComClose();
    error = serial_->SetDevice(context_.Link.SerialDevice);
    if (!error) {
      serial_->SetPort(context_.Link.ComPort);
      serial_->SetBaud(SerialBaud);
      serial_->SetTransferMode(context_.Link.Transfermode);
      serial_->SetPacketSize(ReadbackPacketSize);
      serial_->SetTimeout(SerialAcknowledgeMs);
      error = serial_->ComInit();
    }
    // A line without modem control (a pty, some adapters) cannot raise DTR; the display on the
    // other end does not need it then.
    if (!error) serial_->SetDtr(true);
  }
  if (error) {
    lastLinkError_ = *error;
    if (!concurrent_) HideBusy();
    WarnAboutDisplay(IconKind::Warning, Text("Dialogs", tcp_ ? "netbusy" : "serialbusy"));
    return false;
  }
  if (!tcp_) WaitFor(SerialSettleMs);
  return true;
}

void DisplayTransactions::CloseDisplayLink(bool hideBusy) {
  if (tcp_) {
    tcpLink_->Disconnect();
    // The displays' network modules need this long before they accept the next client.
    WaitFor(TcpCloseMs);
  } else {
    WaitFor(SerialSettleMs);
    serial_->ComClose();
  }
  if (hideBusy) HideBusy();
}

void DisplayTransactions::ApplyTimeReport(const DisplayReply& reply) {
  if (!ApplyReportedTime(message_, reply, Days())) return;
  timeReported_ = true;
  if (!concurrent_) reporter_.CurrentMessageChanged(message_);
}

void DisplayTransactions::ReportResult(const DisplayOutcome& outcome) {
  if (!concurrent_) reporter_.DisplayResult(outcome);
}

void DisplayTransactions::WarnAboutDisplay(IconKind icon, const QString& text) {
  if (!concurrent_) reporter_.MessageBox(icon, text);
}

void DisplayTransactions::AcceptReply(const QByteArray& bytes) {
  const auto address = CurrentAddress();
  if (!address) return;
  // During a send only the acknowledgement matters: a stray G record or N frame must neither
  // store anything nor raise a message box on every poll of the growing reply.
  const DisplayReply reply = ClassifyDisplayReply(bytes, *address);
  if (reply.Kind != ReplyKind::Acknowledge || acknowledged_) return;
  ApplyTimeReport(reply);
  acknowledged_ = true;
}

LinkError DisplayTransactions::LinkLost() const {
  if (tcp_) return tcpLink_->ConnectionLost();
  if (serial_->IsOpen()) return {};
  return serial_->LastError().isEmpty() ? QStringLiteral("Com not initialized.")
                                        : serial_->LastError();
}

void DisplayTransactions::ReportLinkLost() {
  WarnAboutDisplay(IconKind::Warning, Text("Dialogs", tcp_ ? "netbusy" : "serialbusy"));
}

void DisplayTransactions::OnSerialPacket(const QByteArray& packet) {
  if (collecting_)
    OnCollectorPacket(packet);
  else
    AcceptReply(packet);
}

bool DisplayTransactions::SendMessageSlot(quint8 slot, quint8 operation) {
  BeginMailPause();
  const auto address = CurrentAddress();
  const bool wait = context_.Link.WaitForAcknowledge();
  bool busy = false;
  // Set when the link went away under the command (the display closed the connection, the serial
  // adapter was pulled): no further attempt can reach the display, and "not responding" would
  // send the operator to the wrong end.
  LinkError lost;
  // An acknowledgement that arrived before this command's first header belongs to an earlier one.
  acknowledged_ = false;
  QByteArray reply = " ";
  DispatchPending();

  for (int n = context_.Link.Attempts(); n > 0 && address; --n) {
    WaitFor(PauseBeforeHeaderMs);
    const QByteArray header = BuildCommandHeader(*address, slot, operation);
    // A failed header send needs no handling of its own: the display cannot answer it, and the
    // wait below runs out; only a link that is gone ends the attempts (below).
    const LinkError headerError = tcp_ ? tcpLink_->SendBuffer(header) : serial_->Write(header);
    WaitFor(PauseBeforeRecordMs);

    bool recordSent = true;
    if (operation != ClearSlotOperation) {
      const QByteArray record = BuildMessageRecord(message_, Days());
      if (tcp_) {
        // A display that already serves another client says so once, right after the connect.
        for (int reads = 0; !reply.isEmpty() && reads < MaxDrainReads; ++reads) {
          reply = tcpLink_->Read().Data;
          if (reply == BusyText) busy = true;
        }
        if (!busy) recordSent = !tcpLink_->SendBuffer(record).has_value();
      } else {
        recordSent = !serial_->Write(record).has_value();
      }
    }
    if (busy) continue;

    // A record that did not leave cannot be acknowledged: the attempt has failed without waiting.
    if (wait && recordSent) {
      if (tcp_) {
        reply.clear();
        WaitUntil(
            [&] {
              reply += tcpLink_->Read().Data;
              AcceptReply(reply);
              if (reply.size() > AckWindowBytes) reply.remove(0, reply.size() - AckWindowBytes);
              return acknowledged_ || !tcpLink_->IsConnected();
            },
            context_.TcpAcknowledgeMs);
      } else {
        WaitUntil([this] { return acknowledged_ || !serial_->IsOpen(); }, SerialAcknowledgeMs);
      }
    }
    if (acknowledged_) break;
    // Without waiting, a command that left counts as sent even if the link closes after it.
    if (wait || headerError || !recordSent) {
      lost = LinkLost();
      if (lost) break;
    }
    reporter_.SetRetryStatus(Text("Dialogs", "notresponding") + Text("Main", "retry") +
                             QString::number(n - 1));
    DispatchPending();
    if (n == 1 && wait) WarnAboutDisplay(IconKind::Plain, Text("Dialogs", "notresponding"));
  }
  reporter_.SetRetryStatus(QString());

  bool result = wait ? acknowledged_ : true;
  if (busy) {
    lastOutcome_ = SendOutcome::Busy;
    WarnAboutDisplay(IconKind::Plain, Text("Dialogs", "netbusy"));
    result = false;
  } else if (!address) {
    lastOutcome_ = SendOutcome::NotResponding;
    result = false;
  } else if (lost) {
    lastOutcome_ = SendOutcome::LinkFailed;
    lastLinkError_ = *lost;
    ReportLinkLost();
    result = false;
  } else if (!wait) {
    lastOutcome_ = SendOutcome::Unverified;
  } else {
    lastOutcome_ = acknowledged_ ? SendOutcome::Acknowledged : SendOutcome::NotResponding;
  }
  acknowledged_ = false;
  EndMailPause();
  return result;
}

bool DisplayTransactions::OpenCheckedDisplay(int k, bool showBusy) {
  currentDisplay_ = k;
  const QByteArray name = CurrentDisplayName();
  SelectLink(context_.Config ? LoadDisplayIp(*context_.Config, name) : QByteArray());
  if (!CurrentAddress()) {
    // The registry keeps serials at eight hexadecimal digits; a hand-edited one that cannot be
    // addressed would make every frame go to the wrong display.
    lastLinkError_ = QStringLiteral("Display serial cannot be addressed");
    ReportResult({name, 0, SendOutcome::LinkFailed, lastLinkError_});
    return false;
  }
  if (OpenDisplayLink(showBusy)) return true;
  ReportResult({name, 0, SendOutcome::LinkFailed, lastLinkError_});
  return false;
}

// One display's turn begins. The busy dialog is shown again for every display: a failed open of
// the one before hid it, and the windows must stay locked for the displays that follow.
bool DisplayTransactions::BeginTurn(int k, bool showBusy, QList<DisplayOutcome>& outcomes) {
  if (showBusy) ShowBusy();
  if (OpenCheckedDisplay(k, false)) return true;
  outcomes.append({CurrentDisplayName(), 0, SendOutcome::LinkFailed, lastLinkError_});
  CloseDisplayLink(false);
  return false;
}

bool DisplayTransactions::SendAndRecord(quint8 slot, quint8 operation,
                                        QList<DisplayOutcome>& outcomes) {
  const bool ok = SendMessageSlot(slot, operation);
  const DisplayOutcome outcome{
      CurrentDisplayName(), slot, lastOutcome_,
      lastOutcome_ == SendOutcome::LinkFailed ? lastLinkError_ : QString()};
  outcomes.append(outcome);
  ReportResult(outcome);
  return ok;
}

QList<DisplayOutcome> DisplayTransactions::SendToCheckedDisplays(const MessageRecord& message,
                                                                 quint8 slot, SendMode mode,
                                                                 bool showBusy) {
  QList<DisplayOutcome> outcomes;
  if (running_ || !context_.Config) return outcomes;
  try {
    RunGuard guard(*this);
    SendToEach(message, slot, mode, showBusy, outcomes);
  } catch (const ConfigWriteError& error) {
    ReportWriteError(error);
  }
  return outcomes;
}

void DisplayTransactions::SendToEach(const MessageRecord& message, quint8 slot, SendMode mode,
                                     bool showBusy, QList<DisplayOutcome>& outcomes) {
  message_ = message;
  message_.Text = ReplaceWeirdCharacters(message.Text);
  if (message_.Text != message.Text) reporter_.CurrentMessageChanged(message_);
  if (message_.Text.isEmpty() && mode != SendMode::RemoveAndDelete) return;

  if (UseConcurrentTurns()) {
    SendConcurrently(slot, mode, showBusy, outcomes);
    return;
  }
  for (int k = 0; k < context_.CheckedDisplays.size(); ++k)
    SendTurn(k, slot, mode, showBusy, outcomes);
}

void DisplayTransactions::SendTurn(int k, quint8 slot, SendMode mode, bool showBusy,
                                   QList<DisplayOutcome>& outcomes) {
  if (!BeginTurn(k, showBusy, outcomes)) return;
  const QByteArray name = CurrentDisplayName();
  if (showBusy && !concurrent_)
    reporter_.SetBusyText(Text("Main", "sending") + QStringLiteral(" %1 -> ").arg(slot) +
                          FromCodePage(name));
  const bool ok = SendAndRecord(slot, OperationForMode(mode), outcomes);
  try {
    StoreSlotResult(name, slot, mode, ok, message_);
  } catch (const ConfigWriteError&) {
    outcomes.last().StoreFailed = true;
    throw;
  }
  CloseDisplayLink(false);
}

QList<DisplayOutcome> DisplayTransactions::SendAllMessages() {
  QList<DisplayOutcome> outcomes;
  if (running_ || !context_.Config || context_.CheckedDisplays.isEmpty()) return outcomes;
  try {
    RunGuard guard(*this);
    SendAllToEach(outcomes);
  } catch (const ConfigWriteError& error) {
    ReportWriteError(error);
  }
  return outcomes;
}

void DisplayTransactions::SendAllToEach(QList<DisplayOutcome>& outcomes) {
  const QTime now = QTime::currentTime();
  if (UseConcurrentTurns()) {
    SendAllConcurrently(now, outcomes);
    return;
  }
  for (int k = 0; k < context_.CheckedDisplays.size(); ++k) SendAllTurn(k, now, outcomes);
  reporter_.SetProgress(0, MessageSlotCount);
}

void DisplayTransactions::SendAllTurn(int k, QTime now, QList<DisplayOutcome>& outcomes) {
  ConfigStore& config = *context_.Config;
  // The slots sent are those listed in the editor: the first checked display's.
  const QByteArray source = context_.CheckedDisplays.first();
  if (!concurrent_) reporter_.SetProgress(0, MessageSlotCount);
  if (!BeginTurn(k, true, outcomes)) return;
  for (int i = 1; i <= MessageSlotCount; ++i) {
    if (!concurrent_) reporter_.SetProgress(i, MessageSlotCount);
    // Empty means never stored; a message whose text happens to contain the empty-slot label
    // is still a message.
    if (!IsSlotStored(config, source, i)) continue;
    const SlotLoad load = LoadSlot(config, source, i, now);
    if (!load.Ok()) {
      // A hand-edited value that does not convert: half a message must not reach the display.
      // Served side by side, the displays share one report of it (SendAllConcurrently).
      if (!concurrent_) reporter_.MessageBox(IconKind::Error, load.Error);
      continue;
    }
    if (!concurrent_) reporter_.SlotSelected(i);
    message_ = load.Record;
    if (!SendAndRecord(static_cast<quint8>(i), WriteSlotOperation, outcomes)) break;
  }
  CloseDisplayLink(false);
}

QList<DisplayOutcome> DisplayTransactions::DeleteAllMessages() {
  QList<DisplayOutcome> outcomes;
  if (running_ || !context_.Config) return outcomes;
  try {
    RunGuard guard(*this);
    DeleteAllOnEach(outcomes);
  } catch (const ConfigWriteError& error) {
    ReportWriteError(error);
  }
  return outcomes;
}

void DisplayTransactions::DeleteAllOnEach(QList<DisplayOutcome>& outcomes) {
  if (UseConcurrentTurns()) {
    ClearConcurrently(outcomes);
    return;
  }
  for (int k = 0; k < context_.CheckedDisplays.size(); ++k) ClearTurn(k, outcomes);
  reporter_.SetProgress(0, MessageSlotCount);
}

void DisplayTransactions::ClearTurn(int k, QList<DisplayOutcome>& outcomes) {
  if (!BeginTurn(k, true, outcomes)) return;
  const QByteArray name = CurrentDisplayName();
  if (!concurrent_) reporter_.SetProgress(0, MessageSlotCount);
  int cleared = 0;
  for (int i = 1; i <= MessageSlotCount; ++i) {
    if (!concurrent_) reporter_.SetProgress(i, MessageSlotCount);
    if (!SendAndRecord(static_cast<quint8>(i), ClearSlotOperation, outcomes)) break;
    ++cleared;
  }
  CloseDisplayLink(false);
  if (cleared == MessageSlotCount) {
    ClearSlots(*context_.Config, name);
    reporter_.SlotsChanged(name);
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

// --- Serving TCP displays side by side ---

bool DisplayTransactions::UseConcurrentTurns() const {
  if (context_.Link.Parallel <= 1 || !context_.Config) return false;
  int networked = 0;
  for (const QByteArray& name : context_.CheckedDisplays)
    if (!LoadDisplayIp(*context_.Config, name).isEmpty() && ++networked >= 2) return true;
  return false;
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

void DisplayTransactions::RunConcurrentTurns(const QList<SlotCommand>& commands, bool showBusy,
                                             const SerialTurn& serialTurn,
                                             const AfterTcpTurn& afterTcpTurn,
                                             QList<DisplayOutcome>& outcomes) {
  ConfigStore& config = *context_.Config;
  const int count = static_cast<int>(context_.CheckedDisplays.size());
  struct Turn {
    QList<DisplayOutcome> Outcomes;
    std::unique_ptr<TcpConversation> Tcp;
    bool Started = false;
    bool Done = false;
  };
  std::vector<Turn> turns(count);
  std::deque<int> waiting;
  // Several displays may sit behind one network module (one address): the module takes one client
  // at a time and needs its pause after each, so turns to one address never overlap.
  QSet<QString> hostsInUse;
  QStringList hosts;  // of each checked display, normalised; empty for a serial one
  QList<int> serialTurns;
  int done = 0;
  int released = 0;  // turns whose results went out, in order
  int open = 0;      // TCP connections open (or opening)
  bool stopped = false;
  bool launching = false;

  // Results are held back per display and reported in the order of the list, each as soon as
  // every display before it is done.
  const auto release = [&](bool all) {
    for (; released < count && (all || turns[released].Done); ++released) {
      for (const DisplayOutcome& outcome : turns[released].Outcomes) {
        outcomes.append(outcome);
        reporter_.DisplayResult(outcome);
      }
    }
  };
  const auto failedDisplays = [&] {
    QList<QByteArray> failed;
    for (int k = 0; k < count; ++k) {
      if (!turns[k].Done) continue;
      for (const DisplayOutcome& outcome : turns[k].Outcomes) {
        if (outcome.Succeeded()) continue;
        failed << context_.CheckedDisplays.at(k);
        break;
      }
    }
    return failed;
  };
  const auto finish = [&](int k) {
    turns[k].Done = true;
    ++done;
    if (showBusy) {
      reporter_.SetProgress(done, count);
      reporter_.SetBusyText(ProgressText(done, count, failedDisplays()));
    }
    release(false);
  };

  std::function<void()> launch = [&] {
    if (launching) return;
    launching = true;
    while (!stopped && open < context_.Link.Parallel) {
      auto next = std::find_if(waiting.begin(), waiting.end(),
                               [&](int k) { return !hostsInUse.contains(hosts.at(k)); });
      if (next == waiting.end()) break;
      const int k = *next;
      waiting.erase(next);
      const QByteArray name = context_.CheckedDisplays.at(k);
      hostsInUse.insert(hosts.at(k));
      TcpTurnPlan plan;
      plan.Display = name;
      plan.Host = hosts.at(k);
      plan.Port = context_.Link.Port;
      plan.ConnectTimeoutMs = context_.ConnectTimeoutMs;
      plan.Address = *DisplayAddress(LoadDisplaySerial(config, name));
      plan.Attempts = context_.Link.Attempts();
      plan.WaitForAcknowledge = context_.Link.WaitForAcknowledge();
      plan.AcknowledgeMs = context_.TcpAcknowledgeMs;
      plan.Days = Days();
      plan.Commands = commands;
      turns[k].Tcp = std::make_unique<TcpConversation>(std::move(plan));
      turns[k].Started = true;
      TcpConversation* turn = turns[k].Tcp.get();
      QObject::connect(turn, &TcpConversation::LinkReleased, turn, [&] {
        --open;
        launch();
      });
      QObject::connect(turn, &TcpConversation::Finished, turn, [&, k, turn] {
        turns[k].Outcomes = turn->Outcomes();
        try {
          afterTcpTurn(k, *turn, turns[k].Outcomes);
        } catch (const ConfigWriteError& error) {
          // As when served alone: the display keeps its outcome, marked, and no display that has
          // not begun its turn is served; those already talking finish theirs.
          if (!stopped) ReportWriteError(error);
          stopped = true;
        }
        hostsInUse.remove(hosts.at(k));
        finish(k);
        launch();
      });
      ++open;
      turn->Start();
    }
    launching = false;
  };

  concurrent_ = true;
  struct ConcurrentScope {
    bool& flag;
    ~ConcurrentScope() { flag = false; }
  } scope{concurrent_};
  if (showBusy) {
    ShowBusy();
    reporter_.SetProgress(0, count);
    reporter_.SetBusyText(ProgressText(0, count, {}));
  }

  for (int k = 0; k < count; ++k) {
    const QByteArray name = context_.CheckedDisplays.at(k);
    const QByteArray ip = LoadDisplayIp(config, name);
    hosts << QString::fromLatin1(NormaliseDisplayHost(ip)).trimmed();
    if (ip.isEmpty()) {
      serialTurns << k;
    } else if (!DisplayAddress(LoadDisplaySerial(config, name))) {
      // The registry keeps serials at eight hexadecimal digits; a hand-edited one that cannot be
      // addressed would make every frame go to the wrong display.
      turns[k].Outcomes.append(
          {name, 0, SendOutcome::LinkFailed, QStringLiteral("Display serial cannot be addressed")});
      turns[k].Started = true;
      finish(k);
    } else {
      waiting.push_back(k);
    }
  }
  launch();

  // The serial line is one bus: its displays take their turns one after the other while the
  // network turns run in the waits of theirs.
  for (int k : serialTurns) {
    if (stopped) break;
    turns[k].Started = true;
    try {
      serialTurn(k, turns[k].Outcomes);
    } catch (const ConfigWriteError& error) {
      ReportWriteError(error);
      stopped = true;
    }
    finish(k);
  }

  const auto settled = [&] {
    if (!stopped && !waiting.empty()) return false;
    for (const Turn& turn : turns)
      if (turn.Started && !turn.Done) return false;
    return true;
  };
  // Every turn ends by its own time limits; this wait only hands the thread to them.
  while (!settled()) WaitUntil(settled, 60000);

  // Displays left unserved after a refused write have nothing to report; those after them that
  // were served still do.
  for (Turn& turn : turns) turn.Done = turn.Done || !turn.Started;
  release(true);
  if (const QList<QByteArray> failed = failedDisplays(); !failed.isEmpty()) {
    QStringList names;
    for (const QByteArray& name : failed) names << FromCodePage(name);
    reporter_.MessageBox(IconKind::Plain,
                         Text("Main", "failed") + names.join(QStringLiteral(", ")));
  }
}

void DisplayTransactions::SendConcurrently(quint8 slot, SendMode mode, bool showBusy,
                                           QList<DisplayOutcome>& outcomes) {
  // Every display is sent the message as the editor holds it; an immediate message one display
  // placed at its own time is stored for that display alone.
  const MessageRecord sent = message_;
  QList<std::optional<MessageRecord>> reports(context_.CheckedDisplays.size());
  const SerialTurn serialTurn = [&](int k, QList<DisplayOutcome>& turnOutcomes) {
    message_ = sent;
    timeReported_ = false;
    SendTurn(k, slot, mode, false, turnOutcomes);
    if (timeReported_) reports[k] = message_;
    message_ = sent;
  };
  const AfterTcpTurn afterTcpTurn = [&](int k, const TcpConversation& turn,
                                        QList<DisplayOutcome>& turnOutcomes) {
    if (turn.TimeReported(0)) reports[k] = turn.Commands().first().Message;
    // A turn whose link failed has its one outcome with slot 0.
    if (turnOutcomes.isEmpty() || turnOutcomes.first().Slot == 0) return;
    try {
      StoreSlotResult(turn.Display(), slot, mode, turnOutcomes.first().Succeeded(),
                      turn.Commands().first().Message);
    } catch (const ConfigWriteError&) {
      turnOutcomes.last().StoreFailed = true;
      throw;
    }
  };
  RunConcurrentTurns({{slot, OperationForMode(mode), sent}}, showBusy, serialTurn, afterTcpTurn,
                     outcomes);
  // The editor shows the time the first display in the list reported.
  for (const auto& report : reports) {
    if (!report) continue;
    message_ = *report;
    reporter_.CurrentMessageChanged(message_);
    break;
  }
}

void DisplayTransactions::SendAllConcurrently(QTime now, QList<DisplayOutcome>& outcomes) {
  ConfigStore& config = *context_.Config;
  const QByteArray source = context_.CheckedDisplays.first();
  QList<SlotCommand> commands;
  for (int i = 1; i <= MessageSlotCount; ++i) {
    if (!IsSlotStored(config, source, i)) continue;
    const SlotLoad load = LoadSlot(config, source, i, now);
    if (!load.Ok()) {
      // A hand-edited value that does not convert: half a message must not reach a display.
      reporter_.MessageBox(IconKind::Error, load.Error);
      continue;
    }
    commands.append({static_cast<quint8>(i), WriteSlotOperation, load.Record});
  }
  RunConcurrentTurns(
      commands, true,
      [&](int k, QList<DisplayOutcome>& turnOutcomes) { SendAllTurn(k, now, turnOutcomes); },
      [](int, const TcpConversation&, QList<DisplayOutcome>&) {}, outcomes);
  reporter_.SetProgress(0, MessageSlotCount);
}

void DisplayTransactions::ClearConcurrently(QList<DisplayOutcome>& outcomes) {
  QList<SlotCommand> commands;
  for (int i = 1; i <= MessageSlotCount; ++i)
    commands.append({static_cast<quint8>(i), ClearSlotOperation, MessageRecord{}});
  RunConcurrentTurns(
      commands, true,
      [&](int k, QList<DisplayOutcome>& turnOutcomes) { ClearTurn(k, turnOutcomes); },
      [&](int, const TcpConversation& turn, QList<DisplayOutcome>& turnOutcomes) {
        int cleared = 0;
        for (const DisplayOutcome& outcome : turnOutcomes)
          if (outcome.Slot != 0 && outcome.Succeeded()) ++cleared;
        if (cleared != MessageSlotCount) return;
        ClearSlots(*context_.Config, turn.Display());
        reporter_.SlotsChanged(turn.Display());
      },
      outcomes);
  reporter_.SetProgress(0, MessageSlotCount);
}

void DisplayTransactions::ReportWriteError(const ConfigWriteError& error) {
  // "Unable to write to <path>": the transaction stops here; what it stored before stays.
  reporter_.MessageBox(IconKind::Error, QString::fromUtf8(error.what()));
}

}  // namespace pannotar
