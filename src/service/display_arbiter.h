#pragma once

#include <QObject>

namespace pannotar {

class MailRelay;

// A display takes one client at a time: the service's relay (its mails and notifications) and the
// API's operations take turns through this. A relay chain that runs holds queued operations off
// until it has ended; an operation that runs holds the relay off (MailRelay::SetDisplaysBusy), and
// when it ends the relay has the first turn at what it held back, the next operation the second.
// The health monitor's probes take their turn as an operation does (TakeForOperation), after the
// API's operations that wait for the same Free.
class DisplayArbiter : public QObject {
  Q_OBJECT

 public:
  // Without a relay every operation may start at once.
  explicit DisplayArbiter(MailRelay* relay, QObject* parent = nullptr);

  // Whether an operation may start now; when it may, the relay is held off until OperationEnded.
  bool TakeForOperation();
  void OperationEnded();
  bool OperationRunning() const { return operation_; }

 public slots:
  // The relay let go of the displays (its chain ended, or its transactions went idle).
  void RelayIdle();

 signals:
  // An operation waiting for its turn may try again. Always from the event loop.
  void Free();

 private:
  void TellFree();

  MailRelay* relay_;
  bool operation_ = false;
};

}  // namespace pannotar
