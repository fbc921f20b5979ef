#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include "service/token_store.h"

class QSocketNotifier;
class QTimer;
struct MHD_Daemon;
struct MHD_Connection;

namespace pannotar {

// One request as a handler sees it: authenticated, its body complete and within bounds.
struct HttpRequest {
  QByteArray Method;
  QString Path;                   // percent-decoded, without the query
  QHash<QString, QString> Query;  // the query's arguments, decoded
  QByteArray Body;                // at most HttpLimits::MaxBodyBytes
  QString Peer;                   // the client's address
  TokenIdentity Caller;           // whose token came with it
  // Who the history names for what the request does; empty: "api:" and the token's name. A
  // request that came another way than HTTP (the MQTT bridge) names its own face.
  QString Actor;
};

struct HttpResponse {
  int Status = 200;
  QByteArray ContentType = "application/json; charset=utf-8";
  QByteArray Body;
  QList<QPair<QByteArray, QByteArray>> Headers;
};

// Hands the answer to a request. May be called at once, inside the handler, or later from the
// event loop (the connection waits, suspended); only the first call counts, and a call after the
// server is gone does nothing.
using HttpReply = std::function<void(const HttpResponse&)>;
using HttpHandler = std::function<void(const HttpRequest&, HttpReply)>;

struct HttpLimits {
  static constexpr qint64 MaxBodyBytes = 64 * 1024;
  static constexpr int MaxInFlight = 32;
  // Beyond the requests in flight, so that the ones over that bound still hear 503.
  static constexpr int MaxConnections = 64;
  // Headers and the read buffer of one connection; the body is handed over in pieces.
  static constexpr size_t ConnectionMemory = 32 * 1024;
  static constexpr int IdleTimeoutSeconds = 30;
  // More than this many failed authentications from one address within a minute are answered
  // 429 for a minute.
  static constexpr int MaxAuthFailures = 10;
  static constexpr qint64 AuthWindowMs = 60 * 1000;
  // Addresses remembered for that; beyond it the quietest are forgotten first.
  static constexpr int MaxTrackedAddresses = 4096;
};

struct HttpServerOptions {
  QHostAddress Address = QHostAddress::LocalHost;
  quint16 Port = 8642;    // 0: any free port (Port() tells which)
  QByteArray TlsCertPem;  // both set: HTTPS
  QByteArray TlsKeyPem;
  bool Tls() const { return !TlsCertPem.isEmpty() && !TlsKeyPem.isEmpty(); }
};

// Whether this libmicrohttpd was built with TLS.
bool HttpTlsAvailable();

// An HTTP(S) server on GNU libmicrohttpd, run by this thread's Qt event loop: the daemon's epoll
// descriptor is watched by a socket notifier and its timeouts by a timer, so handlers run on the
// same thread as the engine and never need a lock. Every request carries `Authorization: Bearer
// TOKEN` checked against the token store; bodies are bounded while they arrive (413), so a large
// body costs no memory, and at most HttpLimits::MaxInFlight requests are open at once (503).
// Logs one line per request through `log`; never a token.
class HttpServer : public QObject {
  Q_OBJECT

 public:
  HttpServer(const TokenStore& tokens, HttpHandler handler, std::function<void(const QString&)> log,
             QObject* parent = nullptr);
  ~HttpServer() override;

  // Listens; false with Error() when the address is taken, TLS is missing or the key is refused.
  bool Start(const HttpServerOptions& options);
  void Stop();
  quint16 Port() const { return port_; }
  QString Error() const { return error_; }

  // Answers sent, by status code.
  const std::map<int, quint64>& StatusCounts() const { return statusCounts_; }

 private:
  struct Exchange;
  friend struct HttpCallbacks;
  struct Failures {
    QList<qint64> Times;  // of the failures within the window, oldest first
    qint64 BlockedUntil = -1;
  };

  // false: the connection is closed without an answer.
  bool OnAccess(MHD_Connection* connection, const char* url, const char* method,
                const char* uploadData, size_t* uploadSize, void** state);
  void OnCompleted(void** state);
  // Queues `response` on the connection; the exchange's log line is written when it completes.
  bool Answer(Exchange& exchange, const HttpResponse& response);
  std::optional<HttpResponse> Admit(Exchange& exchange);
  bool Blocked(const QString& peer);
  // Records a failed authentication; true when it crossed the bound (the address is now blocked).
  bool RecordFailure(const QString& peer);
  void Run();
  void ScheduleRun();

  const TokenStore& tokens_;
  HttpHandler handler_;
  std::function<void(const QString&)> log_;
  MHD_Daemon* daemon_ = nullptr;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer* timer_ = nullptr;
  QByteArray certPem_;
  QByteArray keyPem_;
  quint16 port_ = 0;
  QString error_;
  int inFlight_ = 0;
  bool running_ = false;  // inside MHD_run: a resumed connection is served by the run under way
  QList<MHD_Connection*> suspended_;
  QHash<QString, Failures> failures_;
  QElapsedTimer clock_;
  std::map<int, quint64> statusCounts_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pannotar
