#include "display_transactions.h"

#include <QDateTime>

#include "config/config_store.h"
#include "config/message_store.h"
#include "config/program_settings.h"
#include "lang/language_table.h"
#include "links/serial_link.h"
#include "links/tcp_link.h"
#include "links/wait.h"
#include "model/codepage.h"
#include "model/record_codec.h"

namespace pannotar {

namespace {

// Waits of the display protocol. The displays were built against these; shorter ones lose frames.
constexpr int PauseBeforeHeaderMs = 20;
constexpr int PauseBeforeRecordMs = 100;
constexpr int SerialAcknowledgeMs = 1000;
constexpr int TcpAcknowledgeMs = 6000;
constexpr int SerialSettleMs = 100;
constexpr int TcpCloseMs = 1000;
constexpr int SerialBaud = 9600;

// Bounds the drain of stale replies before a record: a peer that keeps talking must not hold the
// send forever.
constexpr int MaxDrainReads = 16;

// What the acknowledgement wait keeps of a TCP reply: the R frame is 12 bytes, and a display may
// put a stale record or two in front of it. Older bytes go as new ones come, so a peer that
// floods the wait costs no memory beyond this.
constexpr int AckWindowBytes = 2 * ReadbackPacketSize;

}  // namespace

TransactionReporter::~TransactionReporter() = default;

quint8 OperationForMode(quint8 mode) {
  return mode == SendWithoutStoring ? WriteSlotOperation : static_cast<quint8>(mode + 1);
}

// A refused write of ddata.ini throws through a transaction; the guard still closes its link.
DisplayTransactions::RunGuard::RunGuard(DisplayTransactions& owner) : t(owner) {
  t.running_ = true;
  t.BeginMailPause();
}

DisplayTransactions::RunGuard::~RunGuard() {
  t.collecting_ = false;
  if (t.serial_->IsOpen()) t.serial_->ComClose();
  if (t.tcpLink_->IsConnected()) t.tcpLink_->Disconnect();
  t.HideBusy();
  t.EndMailPause();
  t.running_ = false;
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
    reporter_.SetStatusText(LinkStatusPanel,
                            QStringLiteral("Com%1 %2").arg(context_.Link.ComPort).arg(SerialBaud));
    return;
  }
  host_ = NormaliseDisplayHost(ip);
  tcp_ = true;
  reporter_.SetStatusText(LinkStatusPanel, QStringLiteral("IP: ") + QString::fromLatin1(host_));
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
    HideBusy();
    reporter_.MessageBox(IconKind::Warning, Text("Dialogs", tcp_ ? "netbusy" : "serialbusy"));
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
  if (!message_.Immediate || !reply.timeReported) return;
  message_.DayCode = DayCodeFromByte(static_cast<quint8>(reply.day), Days());
  message_.NextTime = QTime(reply.hour, reply.minute, reply.second);
  reporter_.CurrentMessageChanged(message_);
}

void DisplayTransactions::AcceptReply(const QByteArray& bytes) {
  const auto address = CurrentAddress();
  if (!address) return;
  // During a send only the acknowledgement matters: a stray G record or N frame must neither
  // store anything nor raise a message box on every poll of the growing reply.
  const DisplayReply reply = ClassifyDisplayReply(bytes, *address);
  if (reply.kind != ReplyKind::Acknowledge || acknowledged_) return;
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
  reporter_.MessageBox(IconKind::Warning, Text("Dialogs", tcp_ ? "netbusy" : "serialbusy"));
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
          reply = tcpLink_->Read().data;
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
              reply += tcpLink_->Read().data;
              AcceptReply(reply);
              if (reply.size() > AckWindowBytes) reply.remove(0, reply.size() - AckWindowBytes);
              return acknowledged_ || !tcpLink_->IsConnected();
            },
            TcpAcknowledgeMs);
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
    reporter_.SetStatusText(RetryStatusPanel, Text("Dialogs", "notresponding") +
                                                  Text("Main", "retry") + QString::number(n - 1));
    DispatchPending();
    if (n == 1 && wait) reporter_.MessageBox(IconKind::Plain, Text("Dialogs", "notresponding"));
  }
  reporter_.SetStatusText(RetryStatusPanel, QString());

  bool result = wait ? acknowledged_ : true;
  if (busy) {
    lastOutcome_ = SendOutcome::Busy;
    reporter_.MessageBox(IconKind::Plain, Text("Dialogs", "netbusy"));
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
    reporter_.DisplayResult({name, 0, SendOutcome::LinkFailed, lastLinkError_});
    return false;
  }
  if (OpenDisplayLink(showBusy)) return true;
  reporter_.DisplayResult({name, 0, SendOutcome::LinkFailed, lastLinkError_});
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
  reporter_.DisplayResult(outcome);
  return ok;
}

QList<DisplayOutcome> DisplayTransactions::SendToCheckedDisplays(const MessageRecord& message,
                                                                 quint8 slot, quint8 mode,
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

void DisplayTransactions::SendToEach(const MessageRecord& message, quint8 slot, quint8 mode,
                                     bool showBusy, QList<DisplayOutcome>& outcomes) {
  message_ = message;
  message_.Text = ReplaceWeirdCharacters(message.Text);
  if (message_.Text != message.Text) reporter_.CurrentMessageChanged(message_);
  if (message_.Text.isEmpty() && mode != RemoveAndDelete) return;

  const quint8 operation = OperationForMode(mode);
  // Slot 0 is the e-mail relay's and is never kept in the store.
  const bool storable = slot >= 1 && slot <= MessageSlotCount;
  for (int k = 0; k < context_.CheckedDisplays.size(); ++k) {
    if (!BeginTurn(k, showBusy, outcomes)) continue;
    const QByteArray name = CurrentDisplayName();
    if (showBusy)
      reporter_.SetBusyText(Text("Main", "sending") + QStringLiteral(" %1 -> ").arg(slot) +
                            FromCodePage(name));
    const bool ok = SendAndRecord(slot, operation, outcomes);
    try {
      if (ok && storable && mode == SendAndStore) {
        SaveSlot(*context_.Config, name, slot, message_);
        reporter_.SlotsChanged(name);
      } else if (ok && storable && mode == RemoveAndDelete) {
        DeleteSlot(*context_.Config, name, slot);
        reporter_.SlotsChanged(name);
      }
    } catch (const ConfigWriteError&) {
      outcomes.last().StoreFailed = true;
      throw;
    }
    CloseDisplayLink(false);
  }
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
  ConfigStore& config = *context_.Config;
  // The slots sent are those listed in the editor: the first checked display's.
  const QByteArray source = context_.CheckedDisplays.first();
  const QTime now = QTime::currentTime();

  for (int k = 0; k < context_.CheckedDisplays.size(); ++k) {
    reporter_.SetProgress(0, MessageSlotCount);
    if (!BeginTurn(k, true, outcomes)) continue;
    for (int i = 1; i <= MessageSlotCount; ++i) {
      reporter_.SetProgress(i, MessageSlotCount);
      // Empty means never stored; a message whose text happens to contain the empty-slot label
      // is still a message.
      if (!IsSlotStored(config, source, i)) continue;
      const SlotLoad load = LoadSlot(config, source, i, now);
      if (!load.Ok()) {
        // A hand-edited value that does not convert: half a message must not reach the display.
        reporter_.MessageBox(IconKind::Error, load.Error);
        continue;
      }
      reporter_.SlotSelected(i);
      message_ = load.Record;
      if (!SendAndRecord(static_cast<quint8>(i), WriteSlotOperation, outcomes)) break;
    }
    CloseDisplayLink(false);
  }
  reporter_.SetProgress(0, MessageSlotCount);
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
  for (int k = 0; k < context_.CheckedDisplays.size(); ++k) {
    if (!BeginTurn(k, true, outcomes)) continue;
    const QByteArray name = CurrentDisplayName();
    reporter_.SetProgress(0, MessageSlotCount);
    int cleared = 0;
    for (int i = 1; i <= MessageSlotCount; ++i) {
      reporter_.SetProgress(i, MessageSlotCount);
      if (!SendAndRecord(static_cast<quint8>(i), ClearSlotOperation, outcomes)) break;
      ++cleared;
    }
    CloseDisplayLink(false);
    if (cleared == MessageSlotCount) {
      ClearSlots(*context_.Config, name);
      reporter_.SlotsChanged(name);
    }
  }
  reporter_.SetProgress(0, MessageSlotCount);
}

void DisplayTransactions::ReportWriteError(const ConfigWriteError& error) {
  // "Unable to write to <path>": the transaction stops here; what it stored before stays.
  reporter_.MessageBox(IconKind::Error, QString::fromUtf8(error.what()));
}

}  // namespace pannotar
