// Reading a display's messages back: the Q request over the display's own link, the answer
// gathered by a ReadbackCollector, and what it holds stored as the display's slots.

#include <climits>

#include "call_later.h"
#include "config/config_store.h"
#include "config/message_store.h"
#include "config/program_settings.h"
#include "display_protocol.h"
#include "display_transactions.h"
#include "model/record_codec.h"
#include "readback_collector.h"

namespace pannotar {

namespace {

constexpr int EndFrameSize = 7;  // 02 4B A1 A2 count check 03
constexpr int ProgressMaximum = 32;
constexpr int ProgressBytesPerStep = 264;

}  // namespace

int ReadbackDeadlineMs(const ReadbackTiming& timing) {
  const qint64 answerBytes = qint64(ReadbackMaxPackets) * ReadbackPacketSize + EndFrameSize;
  const qint64 transferMs =
      (answerBytes * qMax(timing.BitsPerByte, 1) * 1000 + timing.LineBaud - 1) /
      qMax(timing.LineBaud, 1);
  return int(qMin<qint64>(transferMs + qMax(timing.InactivityMs, 0), INT_MAX));
}

bool DisplayTransactions::RequestMessages(int display,
                                          std::function<void(const ReadbackResult&)> done) {
  ReadbackResult result;
  result.Outcome = ReadbackOutcome::NoDisplay;
  if (display < 0 || display >= context_.CheckedDisplays.size() || !context_.Config) {
    CallLater(this, std::move(done), result);
    return false;
  }
  result.Display = context_.CheckedDisplays.at(display);
  if (running_) {
    CallLater(this, std::move(done), result);
    return false;
  }
  SetRunning(true);
  exchangeCancelled_ = false;
  readback_ = result;
  readback_.Outcome = ReadbackOutcome::NoAnswer;
  readbackDone_ = std::move(done);
  // The readback serves one display with both its own address and its own link, so that what one
  // display holds is never stored under another's name.
  const QByteArray name = readback_.Display;
  const QByteArray ip = LoadDisplayIp(*context_.Config, name);
  SelectLink(ip);
  const auto address = DisplayAddress(LoadDisplaySerial(*context_.Config, name));
  if (!address) {
    readback_.Outcome = ReadbackOutcome::LinkFailed;
    readback_.Detail = QString::fromLatin1(UnaddressableSerial);
    ReportResult({name, 0, SendOutcome::LinkFailed, readback_.Detail});
    FinishReadback();
    return true;
  }
  exchangeAddress_ = *address;
  OpenExchangeLink(
      ip, [this] { ReadbackOpened(); },
      [this, name](const QString& reason) {
        readback_.Outcome = ReadbackOutcome::LinkFailed;
        readback_.Detail = reason;
        ReportResult({name, 0, SendOutcome::LinkFailed, reason});
        FinishReadback();
      });
  return true;
}

void DisplayTransactions::ReadbackOpened() {
  if (exchangeCancelled_) {
    readback_.Outcome = ReadbackOutcome::Cancelled;
    CloseExchangeLink([this] { FinishReadback(); });
    return;
  }
  reporter_.SetProgress(0, ProgressMaximum);
  const bool tcp = ExchangeIsTcp();
  collector_ =
      std::make_unique<ReadbackCollector>(*exchangeLink_, exchangeAddress_, context_.Readback);
  connect(collector_.get(), &ReadbackCollector::Progress, this, [this](int bytes) {
    reporter_.SetProgress(qMin(bytes / ProgressBytesPerStep, ProgressMaximum), ProgressMaximum);
  });
  connect(collector_.get(), &ReadbackCollector::Decided, this, [this] {
    // Handled from the event loop, not from inside the collector's own signal.
    QMetaObject::invokeMethod(this, &DisplayTransactions::ReadbackDecided, Qt::QueuedConnection);
  });
  if (tcp) reporter_.SetBusyText(Text("Messages", "msg18"));
  // Serial packets of the answer count from the request on.
  if (!tcp) collector_->Start();
  SendOnExchange(BuildRequestFrame(exchangeAddress_), [this, tcp](LinkError) {
    // A request that did not leave gets no answer: the wait says the rest.
    if (!tcp || !collector_) return;
    reporter_.SetBusyText(Text("Messages", "msg19"));
    reporter_.SetProgress(0, ProgressMaximum);
    collector_->Start();
  });
}

void DisplayTransactions::ReadbackDecided() {
  if (!collector_) return;
  bool writeFailed = false;
  try {
    if (ExchangeIsTcp())
      StoreTcpAnswer();
    else
      StoreSerialAnswer();
  } catch (const ConfigWriteError& error) {
    ReportWriteError(error);
    writeFailed = true;
  }
  collector_.release()->deleteLater();
  const bool tcp = ExchangeIsTcp();
  CloseExchangeLink([this, writeFailed, tcp] {
    if (!writeFailed && readback_.Outcome == ReadbackOutcome::NoAnswer)
      reporter_.MessageBox(IconKind::Warning, Text("Messages", "msg12"));
    else if (!writeFailed && readback_.Outcome == ReadbackOutcome::LinkFailed)
      reporter_.MessageBox(IconKind::Warning, Text("Dialogs", tcp ? "netbusy" : "serialbusy"));
    FinishReadback();
  });
}

void DisplayTransactions::StoreReceivedRecord(const QByteArray& packet) {
  const DisplayReply reply = ClassifyDisplayReply(packet, exchangeAddress_);
  if (reply.Kind == ReplyKind::RecordBadSize) {
    reporter_.MessageBox(IconKind::Error, Text("Messages", "msg11"));
    return;
  }
  // A slot the editor does not have cannot be stored without writing keys nothing reads.
  if (reply.Kind != ReplyKind::Record || reply.Slot < 1 || reply.Slot > MessageSlotCount) return;
  const auto message = DecodeMessageRecord(reply.Record, Days());
  if (!message) return;
  reporter_.SlotSelected(reply.Slot);
  SaveSlot(*context_.Config, readback_.Display, reply.Slot, *message);
  readback_.Slots.append(reply.Slot);
  reporter_.RecordReceived(readback_.Display, reply.Slot, *message);
}

void DisplayTransactions::StoreTcpAnswer() {
  const ReadbackCollector& collector = *collector_;
  const ReadbackAnswer& answer = collector.Answer();
  switch (answer.Kind) {
    case ReadbackKind::Records:
      reporter_.SetProgress(ProgressMaximum, ProgressMaximum);
      reporter_.SetBusyText(Text("Messages", "msg17"));
      // Over TCP the answer is the display's whole set: what it did not report it does not hold.
      ClearMessageKeys(*context_.Config, readback_.Display);
      for (const QByteArray& packet : answer.Packets) StoreReceivedRecord(packet);
      readback_.Outcome = ReadbackOutcome::Received;
      reporter_.SlotsChanged(readback_.Display);
      break;
    case ReadbackKind::Negative:
      ClearMessageKeys(*context_.Config, readback_.Display);
      readback_.Outcome = ReadbackOutcome::NoMessages;
      reporter_.SlotsChanged(readback_.Display);
      break;
    case ReadbackKind::Malformed:
    case ReadbackKind::Incomplete:
      // An end frame that arrived behind something other than whole records, or more records
      // than a display holds, is the layout fault; a display that closed the connection without
      // a byte is a link that failed; otherwise the display did not answer.
      if (collector.EndFrameSeen() || collector.BrokenRecords()) {
        reporter_.SetBusyText(Text("Messages", "msg17"));
        reporter_.MessageBox(IconKind::Warning, Text("Messages", "msg09"));
        readback_.Outcome = ReadbackOutcome::BadLayout;
      } else if (const LinkError lost =
                     collector.Bytes().isEmpty() ? exchangeLink_->Lost() : LinkError()) {
        readback_.Outcome = ReadbackOutcome::LinkFailed;
        readback_.Detail = *lost;
      } else {
        readback_.Outcome = ReadbackOutcome::NoAnswer;
      }
      break;
  }
}

void DisplayTransactions::StoreSerialAnswer() {
  const ReadbackCollector& collector = *collector_;
  reporter_.SetProgress(ProgressMaximum, ProgressMaximum);
  if (const auto& end = collector.End()) {
    if (end->Count != collector.Packets().size()) {
      reporter_.MessageBox(IconKind::Warning, Text("Messages", "msg10"));
      readback_.Outcome = ReadbackOutcome::CountMismatch;
      return;
    }
    // The serial readback overwrites the reported slots only; the others keep what they hold.
    for (const QByteArray& packet : collector.Packets()) StoreReceivedRecord(packet);
    readback_.Outcome = ReadbackOutcome::Received;
    reporter_.SlotsChanged(readback_.Display);
  } else if (collector.Negative()) {
    // The display holds no messages: the same answer as over TCP, with the same consequence.
    ClearMessageKeys(*context_.Config, readback_.Display);
    readback_.Outcome = ReadbackOutcome::NoMessages;
    reporter_.SlotsChanged(readback_.Display);
  } else if (const LinkError lost =
                 collector.Packets().isEmpty() ? exchangeLink_->Lost() : LinkError()) {
    readback_.Outcome = ReadbackOutcome::LinkFailed;
    readback_.Detail = *lost;
  } else {
    readback_.Outcome = ReadbackOutcome::NoAnswer;
  }
}

void DisplayTransactions::FinishReadback() {
  HideBusy();
  SetRunning(false);
  CallLater(this, std::move(readbackDone_), readback_);
  readbackDone_ = nullptr;
}

}  // namespace pannotar
