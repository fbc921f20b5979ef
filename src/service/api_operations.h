#pragma once

#include <deque>
#include <functional>
#include <memory>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include "service/api_requests.h"
#include "transactions/transaction_reporter.h"

namespace pannotar {

class DisplayArbiter;

// The operations the API runs on the displays, one at a time in the order they came: a display
// takes one client at a time, and an operator's burst of sends must all be served. At most
// MaxWaiting wait behind the running one; beyond that an operation is refused (503) rather than
// held for minutes. Each is recorded in the history under its token's name, and its state and
// results are kept for GET /api/v1/operations/{id} (the latest MaxKept).
class ApiOperations : public QObject {
  Q_OBJECT

 public:
  static constexpr int MaxKept = 100;
  static constexpr int MaxWaiting = 32;
  // How often a start that waits for ddata.ini's lock looks again.
  static constexpr int LockPollMs = 100;

  // `arbiter` (may be null) gives the turns on the displays shared with the relay.
  explicit ApiOperations(QString configDir, DisplayArbiter* arbiter = nullptr,
                         QObject* parent = nullptr);
  ~ApiOperations() override;

  struct Started {
    int Status = 0;  // 0: it started; otherwise the HTTP status of the refusal
    QString Error;
    QString Id;
  };
  // Resolves the displays and the message, and queues the operation. `done` gets the operation's
  // JSON (id, operation, state, results: one {display, outcome} per display in the command line's
  // words) once every display was served; it is not called when the start was refused. An
  // operation that could not start when its turn came (ddata.ini's lock kept by another program)
  // ends in state "refused" with its "error".
  Started Start(ApiOperationKind kind, const OperationRequest& request, const QString& actor,
                std::function<void(const QJsonObject&)> done);
  // The operation's JSON so far; empty for an unknown id.
  QJsonObject Find(const QString& id) const;
  bool IsRunning() const { return running_ != nullptr; }
  // Drops the waiting operations and the running one (its links closed, nothing half-stored by
  // the engine); none of their `done` is called. For a service that ends.
  void DropAll();

 private:
  struct Running;
  // Starts the next waiting operation when the displays are free.
  void Pump();
  void Begin();
  void Finish(const QList<DisplayOutcome>& outcomes);
  // The running operation ends without having started: its state "refused" with the reason.
  void Refuse(const QString& reason);
  // The displays are free for the relay or the next operation.
  void EndTurn();
  void SetState(const QString& id, const QString& state);

  QString configDir_;
  DisplayArbiter* arbiter_;
  std::unique_ptr<Running> running_;
  std::deque<std::unique_ptr<Running>> waiting_;
  QHash<QString, QJsonObject> kept_;
  QList<QString> order_;
  quint64 next_ = 1;
};

}  // namespace pannotar
