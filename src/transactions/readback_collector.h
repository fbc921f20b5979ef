#pragma once

#include <optional>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include "model/frames.h"
#include "transaction_context.h"

namespace pannotar {

class TurnLink;

// What a display sends back to a Q request, gathered until the answer is decided, over either
// link:
// - serial: packet by packet as the line cuts them, until this display's K frame or an N frame
//   before any record, within 15000 ms; at most 31 records are kept, and a K frame of another
//   display on the line is not taken for a record;
// - TCP: the bytes as they come, until they make a whole answer (records and K frame, or N), can
//   no longer make one, or pass MaxAnswerBytes; the wait ends after Readback.InactivityMs of
//   silence, and the whole answer has its own limit (ReadbackDeadlineMs), so that a peer that
//   trickles bytes cannot hold it.
// It also ends when the link goes away. It only gathers: storing and telling the operator are the
// caller's, once Decided has come.
class ReadbackCollector : public QObject {
  Q_OBJECT

 public:
  static constexpr int SerialWaitMs = 15000;
  // A complete answer is at most 31 records and the end frame; a peer that sends far more is not
  // a display answering a Q request.
  static constexpr int MaxAnswerBytes = 64 * 1024;

  ReadbackCollector(TurnLink& link, DisplayAddressBytes address, const ReadbackTiming& timing,
                    QObject* parent = nullptr);

  // Starts waiting; the request has just gone out.
  void Start();
  bool IsDecided() const { return decided_; }

  // TCP: every byte kept so far, and the answer they make.
  const QByteArray& Bytes() const { return buffer_; }
  const ReadbackAnswer& Answer() const { return answer_; }
  // Records that cannot make a whole answer any more (more than 31, or one cut short).
  bool BrokenRecords() const;
  // An end frame came behind something other than whole records.
  bool EndFrameSeen() const;

  // Serial: the records collected, and the end frame or N frame that ended the wait.
  const QList<QByteArray>& Packets() const { return packets_; }
  const std::optional<EndFrame>& End() const { return end_; }
  bool Negative() const { return negative_; }

 signals:
  // TCP: bytes came; `bytes` kept so far.
  void Progress(int bytes);
  void Decided();

 private:
  void OnPacket(const QByteArray& packet);
  void OnData();
  void OnDown();
  void Decide();
  void StartInactivity();

  TurnLink& link_;
  DisplayAddressBytes address_;
  ReadbackTiming timing_;
  QTimer timer_;
  QDeadlineTimer deadline_;
  bool started_ = false;
  bool decided_ = false;

  QByteArray buffer_;
  ReadbackAnswer answer_;

  QList<QByteArray> packets_;
  std::optional<EndFrame> end_;
  bool negative_ = false;
};

}  // namespace pannotar
