#pragma once

#include <functional>
#include <map>
#include <optional>

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include "service/api_operations.h"
#include "service/http_server.h"

namespace pannotar {

// A request matched to its route, with the route's {parameters} filled in.
struct ApiCall {
  const HttpRequest& Request;
  QHash<QString, QString> Params;
};

// One entry of the table the server dispatches on and the OpenAPI document describes.
struct ApiRoute {
  QByteArray Method;  // GET or POST
  QString Pattern;    // "/api/v1/displays/{name}/slots/{n}"
  QString Summary;
  QStringList QueryParameters;  // the query's arguments it takes; any other is a 400
  std::function<void(const ApiCall&, const HttpReply&)> Handle;
};

// The route's parameters when `path` fits `pattern` segment by segment; nothing otherwise.
std::optional<QHash<QString, QString>> MatchRoute(const QString& pattern, const QString& path);

// The HTTP API of one configuration folder: the route table and its handlers. ddata.ini and the
// history are read anew for every request, so that what the window or pannotarctl changed is seen
// at once. The operations on the displays run on this thread's event loop, one at a time.
class MailRelay;
class DisplayArbiter;
class HealthMonitor;

class ApiService {
 public:
  // `statusCounts`: the server's answers by status, for /metrics. `relay` takes the
  // notifications (without it they are refused); `arbiter` shares the displays between it and
  // the operations.
  ApiService(QString configDir, std::function<std::map<int, quint64>()> statusCounts,
             MailRelay* relay = nullptr, DisplayArbiter* arbiter = nullptr);

  const QList<ApiRoute>& Routes() const { return routes_; }
  // The operations on the displays, for a service that ends.
  ApiOperations& Operations() { return operations_; }
  // Unknown path 404, known path with another method 405 (with Allow), else the route's answer.
  void Handle(const HttpRequest& request, const HttpReply& reply);
  // Where the displays' health comes from; without a monitor every display's is "unknown".
  void SetHealth(const HealthMonitor* health) { health_ = health; }
  // An OpenAPI 3 document of the routes.
  QJsonObject OpenApi() const;
  // The relay's pending mails and notifications, newest first, as GET /api/v1/notifications
  // answers them.
  QJsonArray PendingJson() const;

 private:
  HttpResponse Displays(const ApiCall& call) const;
  HttpResponse Slot(const ApiCall& call) const;
  HttpResponse History(const ApiCall& call) const;
  HttpResponse Metrics(const ApiCall& call) const;
  QByteArray HealthMetrics() const;
  HttpResponse Operation(const ApiCall& call) const;
  HttpResponse Notify(const ApiCall& call);
  HttpResponse Notifications(const ApiCall& call) const;
  HttpResponse Confirm(const ApiCall& call);
  void Run(ApiOperationKind kind, const ApiCall& call, const HttpReply& reply);

  QString configDir_;
  // The metrics count the operations recorded from this moment on.
  QDateTime startedAt_ = QDateTime::currentDateTimeUtc();
  std::function<std::map<int, quint64>()> statusCounts_;
  QList<ApiRoute> routes_;
  MailRelay* relay_;
  const HealthMonitor* health_ = nullptr;
  ApiOperations operations_;
};

// A JSON answer: `{"error": reason}` with `status`.
HttpResponse ApiError(int status, const QString& reason);

}  // namespace pannotar
