#include <climits>

#include <QDeadlineTimer>

#include "config/config_store.h"
#include "config/message_store.h"
#include "display_transactions.h"
#include "lang/language_table.h"
#include "links/serial_link.h"
#include "links/tcp_link.h"
#include "links/wait.h"
#include "model/record_codec.h"

namespace pannotar {

namespace {

constexpr int SerialReadbackMs = 15000;
constexpr int EndFrameSize = 7;  // 02 4B A1 A2 count check 03
constexpr int ProgressMaximum = 32;
constexpr int ProgressBytesPerStep = 264;
// A complete answer is at most 31 records and the end frame; a peer that sends far more is not a
// display answering a Q request.
constexpr int MaxAnswerBytes = 64 * 1024;

}  // namespace

int ReadbackDeadlineMs(const ReadbackTiming& timing) {
  const qint64 answerBytes = qint64(ReadbackMaxPackets) * ReadbackPacketSize + EndFrameSize;
  const qint64 transferMs =
      (answerBytes * qMax(timing.BitsPerByte, 1) * 1000 + timing.LineBaud - 1) /
      qMax(timing.LineBaud, 1);
  return int(qMin<qint64>(transferMs + qMax(timing.InactivityMs, 0), INT_MAX));
}

ReadbackResult DisplayTransactions::RequestMessages(int display) {
  ReadbackResult result;
  if (display < 0 || display >= context_.CheckedDisplays.size() || !context_.Config) {
    result.Outcome = ReadbackOutcome::NoDisplay;
    return result;
  }
  result.Display = context_.CheckedDisplays.at(display);
  if (running_) return result;
  try {
    RunGuard guard(*this);
    ReadBack(display, result);
  } catch (const ConfigWriteError& error) {
    ReportWriteError(error);
  }
  return result;
}

void DisplayTransactions::ReadBack(int display, ReadbackResult& result) {
  // The readback serves one display with both its own address and its own link, so that what one
  // display holds is never stored under another's name.
  if (!OpenCheckedDisplay(display, true)) {
    result.Outcome = ReadbackOutcome::LinkFailed;
    result.Detail = lastLinkError_;
    return;
  }
  // The serial was read while the link opened, with the event loop turning since; read it once
  // more rather than trust that nothing changed it.
  const auto current = CurrentAddress();
  if (!current) {
    CloseDisplayLink(true);
    result.Outcome = ReadbackOutcome::LinkFailed;
    result.Detail = QStringLiteral("Display serial cannot be addressed");
    return;
  }
  const DisplayAddressBytes address = *current;
  reporter_.SetProgress(0, ProgressMaximum);
  if (tcp_)
    RequestOverTcp(address, result);
  else
    RequestOverSerial(address, result);
  CloseDisplayLink(true);
  if (result.Outcome == ReadbackOutcome::NoAnswer)
    reporter_.MessageBox(IconKind::Warning, Text("Messages", "msg12"));
  else if (result.Outcome == ReadbackOutcome::LinkFailed)
    ReportLinkLost();
}

void DisplayTransactions::StoreReceivedRecord(const QByteArray& packet, DisplayAddressBytes address,
                                              ReadbackResult& result) {
  const DisplayReply reply = ClassifyDisplayReply(packet, address);
  if (reply.Kind == ReplyKind::RecordBadSize) {
    reporter_.MessageBox(IconKind::Error, Text("Messages", "msg11"));
    return;
  }
  // A slot the editor does not have cannot be stored without writing keys nothing reads.
  if (reply.Kind != ReplyKind::Record || reply.Slot < 1 || reply.Slot > MessageSlotCount) return;
  const auto message = DecodeMessageRecord(reply.Record, Days());
  if (!message) return;
  reporter_.SlotSelected(reply.Slot);
  SaveSlot(*context_.Config, result.Display, reply.Slot, *message);
  result.Slots.append(reply.Slot);
  reporter_.RecordReceived(result.Display, reply.Slot, *message);
}

void DisplayTransactions::RequestOverTcp(DisplayAddressBytes address, ReadbackResult& result) {
  // The silence limit starts again with every byte, so on its own it would let a peer that
  // trickles bytes hold the readback for hours; the whole answer has a limit of its own.
  const ReadbackTiming& timing = context_.Readback;
  const QDeadlineTimer deadline(ReadbackDeadlineMs(timing), Qt::PreciseTimer);
  reporter_.SetBusyText(Text("Messages", "msg18"));
  tcpLink_->SendBuffer(BuildRequestFrame(address));
  reporter_.SetBusyText(Text("Messages", "msg19"));
  reporter_.SetProgress(0, ProgressMaximum);

  QByteArray buffer;
  ReadbackAnswer answer;
  const QByteArray endPair("\x02K", 2);
  // Records that can no longer make a whole answer (more than 31, or one cut short): a broken
  // answer, and nothing that follows can mend it.
  const auto brokenRecords = [&] {
    return answer.Kind == ReadbackKind::Malformed && buffer.startsWith(QByteArray("\x02G", 2));
  };
  // Each round waits until data arrives (the inactivity limit starts again) or the answer is
  // decided; the answer's size bound and the overall deadline end the rounds. Something that is
  // not an answer at all (a busy display's text) is still read until an end frame, so that it
  // counts as no answer, not as a broken one.
  for (;;) {
    const qint64 left = deadline.remainingTime();
    if (left <= 0) break;
    bool arrived = false;
    WaitUntil(
        [&] {
          // Never more than one byte past the size bound, which then ends the rounds.
          const QByteArray data = tcpLink_->Read(int(MaxAnswerBytes + 1 - buffer.size())).Data;
          if (!data.isEmpty()) {
            buffer += data;
            arrived = true;
            reporter_.SetProgress(qMin(buffer.size() / ProgressBytesPerStep, ProgressMaximum),
                                  ProgressMaximum);
            answer = ParseReadbackAnswer(buffer);
          }
          return arrived || !tcpLink_->IsConnected();
        },
        int(qMin<qint64>(timing.InactivityMs, left)));
    if (answer.Kind == ReadbackKind::Records || answer.Kind == ReadbackKind::Negative ||
        brokenRecords())
      break;
    if (answer.Kind == ReadbackKind::Malformed && buffer.contains(endPair)) break;
    if (!arrived || buffer.size() > MaxAnswerBytes) break;
  }

  switch (answer.Kind) {
    case ReadbackKind::Records:
      reporter_.SetProgress(ProgressMaximum, ProgressMaximum);
      reporter_.SetBusyText(Text("Messages", "msg17"));
      // Over TCP the answer is the display's whole set: what it did not report it does not hold.
      ClearMessageKeys(*context_.Config, result.Display);
      for (const QByteArray& packet : answer.Packets) StoreReceivedRecord(packet, address, result);
      result.Outcome = ReadbackOutcome::Received;
      reporter_.SlotsChanged(result.Display);
      break;
    case ReadbackKind::Negative:
      ClearMessageKeys(*context_.Config, result.Display);
      result.Outcome = ReadbackOutcome::NoMessages;
      reporter_.SlotsChanged(result.Display);
      break;
    case ReadbackKind::Malformed:
    case ReadbackKind::Incomplete:
      // An end frame that arrived behind something other than whole records, or more records
      // than a display holds, is the layout fault; a display that closed the connection without
      // a byte is a link that failed; otherwise the display did not answer.
      if (buffer.contains(endPair) || brokenRecords()) {
        reporter_.SetBusyText(Text("Messages", "msg17"));
        reporter_.MessageBox(IconKind::Warning, Text("Messages", "msg09"));
        result.Outcome = ReadbackOutcome::BadLayout;
      } else if (const LinkError lost = buffer.isEmpty() ? LinkLost() : LinkError()) {
        result.Outcome = ReadbackOutcome::LinkFailed;
        result.Detail = *lost;
      } else {
        result.Outcome = ReadbackOutcome::NoAnswer;
      }
      break;
  }
}

void DisplayTransactions::RequestOverSerial(DisplayAddressBytes address, ReadbackResult& result) {
  collector_.clear();
  collectorAddress_ = address;
  collectorEnd_.reset();
  collectorNegative_ = false;
  collecting_ = true;
  serial_->Write(BuildRequestFrame(address));
  WaitUntil([this] { return !collecting_ || !serial_->IsOpen(); }, SerialReadbackMs);
  // Collector mode ends with the readback: packets of later sends are acknowledgements again.
  collecting_ = false;
  reporter_.SetProgress(ProgressMaximum, ProgressMaximum);

  if (collectorEnd_) {
    if (collectorEnd_->Count != collector_.size()) {
      reporter_.MessageBox(IconKind::Warning, Text("Messages", "msg10"));
      result.Outcome = ReadbackOutcome::CountMismatch;
      return;
    }
    // The serial readback overwrites the reported slots only; the others keep what they hold.
    for (const QByteArray& packet : std::as_const(collector_))
      StoreReceivedRecord(packet, address, result);
    result.Outcome = ReadbackOutcome::Received;
    reporter_.SlotsChanged(result.Display);
  } else if (collectorNegative_) {
    // The display holds no messages: the same answer as over TCP, with the same consequence.
    ClearMessageKeys(*context_.Config, result.Display);
    result.Outcome = ReadbackOutcome::NoMessages;
    reporter_.SlotsChanged(result.Display);
  } else if (const LinkError lost = collector_.isEmpty() ? LinkLost() : LinkError()) {
    result.Outcome = ReadbackOutcome::LinkFailed;
    result.Detail = *lost;
  } else {
    result.Outcome = ReadbackOutcome::NoAnswer;
  }
}

// Runs inside the wait above, for each packet of the serial link. It only collects: storing and
// message boxes happen after the wait, outside the link's packet delivery.
void DisplayTransactions::OnCollectorPacket(const QByteArray& packet) {
  if (const auto end = FindEndFrame(packet, collectorAddress_)) {
    collectorEnd_ = *end;
    collecting_ = false;
    return;
  }
  if (collector_.isEmpty() &&
      ClassifyDisplayReply(packet, collectorAddress_).Kind == ReplyKind::Negative) {
    collectorNegative_ = true;
    collecting_ = false;
    return;
  }
  // The end frame of another display on the line is no record of ours: counting it would make
  // our own display's count look wrong and lose its whole answer.
  if (!packet.startsWith(QByteArray("\x02G", 2)) && packet.contains(QByteArray("\x02K", 2))) return;
  // One packet per slot a display can report; further packets are not kept.
  if (collector_.size() < ReadbackMaxPackets) collector_.append(packet);
}

}  // namespace pannotar
