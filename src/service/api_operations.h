#pragma once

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

// The operations the API runs on the displays, one at a time: a second one while one runs is
// refused (503), not queued, so that a caller learns at once that its send did not start. Each is
// recorded in the history under its token's name, and its results are kept for
// GET /api/v1/operations/{id} (the latest MaxKept).
class ApiOperations : public QObject {
  Q_OBJECT

 public:
  static constexpr int MaxKept = 100;

  explicit ApiOperations(QString configDir, QObject* parent = nullptr);
  ~ApiOperations() override;

  struct Started {
    int Status = 0;  // 0: it started; otherwise the HTTP status of the refusal
    QString Error;
    QString Id;
  };
  // Resolves the displays and the message, and starts. `done` gets the operation's JSON (id,
  // operation, state, results: one {display, outcome} per display in the command line's words)
  // once every display was served; it is not called when the start was refused.
  Started Start(ApiOperationKind kind, const OperationRequest& request, const QString& actor,
                std::function<void(const QJsonObject&)> done);
  // The operation's JSON so far; empty for an unknown id.
  QJsonObject Find(const QString& id) const;
  bool IsRunning() const { return running_ != nullptr; }

 private:
  struct Running;
  void Finish(const QList<DisplayOutcome>& outcomes);

  QString configDir_;
  std::unique_ptr<Running> running_;
  QHash<QString, QJsonObject> kept_;
  QList<QString> order_;
  quint64 next_ = 1;
};

}  // namespace pannotar
