/*
 * Runs an authenticated HTTP(S) front end on libmicrohttpd inside the Qt event loop, with no
 * threads of its own. Start binds the daemon and watches its epoll descriptor with a socket
 * notifier; Run drives the daemon and re-arms a single-shot timer from the daemon's own timeout.
 * Each connection gets an Exchange, kept in the library's per-request state slot. OnAccess admits
 * it through Admit, collects its bounded body and hands a finished request to the handler,
 * suspending the connection until the handler replies. OnCompleted releases the exchange, returns
 * its in-flight slot and writes the log line. Failed authentications are counted per peer address
 * in failures_, which Admit checks before looking at the token.
 */
#include "service/http_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

namespace pannotar {

// Per-request state shared between libmicrohttpd's calls for one connection and the reply closure
// given to the handler. It is owned through a heap-held shared_ptr in the library's state slot, so
// the closure's weak_ptr expires once OnCompleted drops that holder.
struct HttpServer::Exchange {
  MHD_Connection* Connection = nullptr;
  QByteArray Method;
  QString Path;
  QString Peer;
  QElapsedTimer Started;
  QByteArray Body;
  qint64 Received = 0;
  bool TooLarge = false;
  bool Admitted = false;  // counted among the requests in flight
  bool Dispatched = false;
  bool Answered = false;
  bool InHandler = false;
  std::optional<HttpResponse> Early;  // an answer given inside the handler
  TokenIdentity Caller;
  // The status last queued by Answer; OnCompleted logs it only when Answered is set.
  int Status = 0;
};

namespace {

// Builds a compact JSON body such as {"error":"unknown token"} followed by a newline; the content
// type stays the HttpResponse default.
HttpResponse ErrorResponse(int status, const QString& reason) {
  HttpResponse response;
  response.Status = status;
  response.Body =
      QJsonDocument(QJsonObject{{QStringLiteral("error"), reason}}).toJson(QJsonDocument::Compact) +
      '\n';
  return response;
}

// An IPv4-mapped IPv6 address is turned into its plain IPv4 form, so one client gets a single key
// in failures_ whichever way the daemon saw it.
QString PeerOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return QStringLiteral("unknown");
  QHostAddress address(info->client_addr);
  bool mapped = false;
  const quint32 v4 = address.toIPv4Address(&mapped);
  if (mapped) address = QHostAddress(v4);
  return address.toString();
}

// The path as the log shows it: whatever a client put there stays on one line and prints.
QString LoggedPath(const QString& path) {
  // Paths are cut to 512 characters before encoding, so one log line grows to at most three times
  // that.
  constexpr int MaxLogged = 512;
  return QString::fromLatin1(QUrl::toPercentEncoding(path.left(MaxLogged), "/{}:@!$&'()*+,;=-._~"));
}

// Iteration callback for MHD_get_connection_values: cls is the request's query hash, and returning
// MHD_YES keeps the iteration going. A key without a value is stored as an empty string.
MHD_Result CollectArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* query = static_cast<QHash<QString, QString>*>(cls);
  // The first of repeated arguments counts, as everywhere else in the API.
  const QString name = QString::fromUtf8(key);
  if (!query->contains(name))
    query->insert(name, value != nullptr ? QString::fromUtf8(value) : QString());
  return MHD_YES;
}

}  // namespace

// Static trampolines for libmicrohttpd: the void* is the HttpServer passed as the callback
// argument in Start. As a friend, this struct reaches the private handlers.
struct HttpCallbacks {
  static MHD_Result Access(void* self, MHD_Connection* connection, const char* url,
                           const char* method, const char*, const char* uploadData,
                           size_t* uploadSize, void** state) {
    return static_cast<HttpServer*>(self)->OnAccess(connection, url, method, uploadData, uploadSize,
                                                    state)
               ? MHD_YES
               : MHD_NO;
  }
  static void Completed(void* self, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    static_cast<HttpServer*>(self)->OnCompleted(state);
  }
};

bool HttpTlsAvailable() {
  return MHD_is_feature_supported(MHD_FEATURE_TLS) == MHD_YES;
}

// The timer is single-shot because Run re-arms it after each pass with the daemon's next timeout.
HttpServer::HttpServer(const TokenStore& tokens, HttpHandler handler,
                       std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent), tokens_(tokens), handler_(std::move(handler)), log_(std::move(log)) {
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  connect(timer_, &QTimer::timeout, this, &HttpServer::Run);
  clock_.start();
}

HttpServer::~HttpServer() {
  Stop();
}

bool HttpServer::Start(const HttpServerOptions& options) {
  // A second Start first tears down the running daemon, so the new options and port take effect
  // cleanly.
  Stop();
  error_.clear();
  // Epoll mode without internal threads makes the daemon run only when Run calls MHD_run. Suspend
  // and resume let a request wait for a handler that answers later.
  unsigned int flags = MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
  if (options.Tls()) {
    if (!HttpTlsAvailable()) {
      error_ = QStringLiteral("this libmicrohttpd was built without TLS");
      return false;
    }
    flags |= MHD_USE_TLS;
    // The library keeps pointers to these for as long as it runs.
    certPem_ = options.TlsCertPem;
    keyPem_ = options.TlsKeyPem;
  }
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr* address = nullptr;
  if (options.Address.protocol() == QAbstractSocket::IPv6Protocol) {
    flags |= MHD_USE_IPv6;
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(options.Port);
    const Q_IPV6ADDR bytes = options.Address.toIPv6Address();
    std::memcpy(&v6.sin6_addr, bytes.c, sizeof bytes.c);
    address = reinterpret_cast<const sockaddr*>(&v6);
  } else {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(options.Port);
    v4.sin_addr.s_addr = htonl(options.Address.toIPv4Address());
    address = reinterpret_cast<const sockaddr*>(&v4);
  }

  // errno is cleared so that a failure reports only what this start attempt set; a zero code adds
  // no system text to error_.
  errno = 0;
  const MHD_OptionItem tls[] = {
      {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(certPem_.constData())},
      {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(keyPem_.constData())},
      {MHD_OPTION_END, 0, nullptr}};
  const MHD_OptionItem none[] = {{MHD_OPTION_END, 0, nullptr}};
  // The port argument is overridden by MHD_OPTION_SOCK_ADDR, which carries both the address and
  // the port. The TLS memory options are passed only when both the PEM certificate and the key are
  // set.
  daemon_ = MHD_start_daemon(
      flags, options.Port, nullptr, nullptr, &HttpCallbacks::Access, this,
      MHD_OPTION_NOTIFY_COMPLETED, &HttpCallbacks::Completed, this, MHD_OPTION_SOCK_ADDR, address,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<size_t>(HttpLimits::ConnectionMemory),
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned int>(HttpLimits::MaxConnections),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned int>(HttpLimits::IdleTimeoutSeconds),
      MHD_OPTION_ARRAY, options.Tls() ? tls : none, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    const int code = errno;
    error_ = QStringLiteral("cannot listen on %1 port %2")
                 .arg(options.Address.toString())
                 .arg(options.Port);
    if (code != 0) error_ += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code));
    if (options.Tls()) error_ += QStringLiteral(" (or the TLS certificate or key was refused)");
    return false;
  }
  // Without the epoll descriptor nothing could wake the Qt loop for this daemon. Without the bound
  // port, Port() could not report the port picked when 0 was asked for.
  const MHD_DaemonInfo* epoll = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
  const MHD_DaemonInfo* port = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  if (epoll == nullptr || port == nullptr) {
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    error_ = QStringLiteral("libmicrohttpd offers no epoll descriptor");
    return false;
  }
  port_ = port->port;
  *alive_ = true;
  // The epoll descriptor becomes readable whenever any of the daemon's sockets has work, so one
  // notifier covers the listening socket and all connections.
  notifier_ = std::make_unique<QSocketNotifier>(epoll->epoll_fd, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &HttpServer::Run);
  // This first pass accepts anything already pending and arms the timer with the daemon's initial
  // timeout.
  Run();
  return true;
}

void HttpServer::Stop() {
  if (daemon_ == nullptr) return;
  // Stopping the daemon with a suspended connection leaks it: each hears why and is let go.
  for (MHD_Connection* connection : std::as_const(suspended_)) {
    const HttpResponse stopping = ErrorResponse(503, QStringLiteral("the service is stopping"));
    MHD_Response* response = MHD_create_response_from_buffer(
        static_cast<size_t>(stopping.Body.size()), const_cast<char*>(stopping.Body.constData()),
        MHD_RESPMEM_MUST_COPY);
    MHD_queue_response(connection, 503, response);
    MHD_destroy_response(response);
    MHD_resume_connection(connection);
  }
  // Cleared here because MHD_stop_daemon below would otherwise leave stale connection pointers in
  // the list.
  suspended_.clear();
  *alive_ = false;
  // Replies still held by handlers lock the old flag, now false, and do nothing. A later Start
  // gets a fresh flag.
  alive_ = std::make_shared<bool>(true);
  notifier_.reset();
  timer_->stop();
  // A last pass lets the daemon act on the connections just resumed with their 503 before it
  // stops.
  MHD_run(daemon_);
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
}

// Called from the epoll notifier, from the timer and from ScheduleRun. Each pass handles whatever
// is ready, then asks the daemon when it next needs attention.
void HttpServer::Run() {
  if (daemon_ == nullptr) return;
  MHD_run(daemon_);
  // The wait is capped at 60 s. For example, a reported timeout of 30000 ms arms the timer for 30
  // s, and 90000 ms arms it for 60 s. When the daemon has no timeout, the timer stops and only
  // socket activity wakes it.
  MHD_UNSIGNED_LONG_LONG timeout = 0;
  if (MHD_get_timeout(daemon_, &timeout) == MHD_YES)
    timer_->start(static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(timeout, 60000)));
  else
    timer_->stop();
}

// Queued rather than direct, so that a reply given from inside another Run or callback does not
// re-enter MHD_run.
void HttpServer::ScheduleRun() {
  QMetaObject::invokeMethod(this, &HttpServer::Run, Qt::QueuedConnection);
}

// A peer is blocked only while its BlockedUntil lies ahead on clock_. The default of -1 never
// blocks.
bool HttpServer::Blocked(const QString& peer) {
  const auto it = failures_.constFind(peer);
  return it != failures_.cend() && it->BlockedUntil > clock_.elapsed();
}

// With the defaults, the 11th failure within 60 s blocks the peer for 60 s from that failure. The
// failure list is emptied, so counting starts afresh after the block.
bool HttpServer::RecordFailure(const QString& peer) {
  const qint64 now = clock_.elapsed();
  // The eviction runs only when a new address would push the table past MaxTrackedAddresses. Known
  // addresses are always recorded.
  if (!failures_.contains(peer) && failures_.size() >= HttpLimits::MaxTrackedAddresses) {
    // Addresses with nothing recent go first; then the one whose last failure is oldest.
    for (auto it = failures_.begin(); it != failures_.end();) {
      const bool recent = !it->Times.isEmpty() && it->Times.last() > now - HttpLimits::AuthWindowMs;
      it = (recent || it->BlockedUntil > now) ? std::next(it) : failures_.erase(it);
    }
    // When every remembered address is recent or blocked, the single entry with the oldest last
    // failure goes. An empty Times list reads as time 0 here and so goes first.
    if (failures_.size() >= HttpLimits::MaxTrackedAddresses) {
      auto oldest = failures_.begin();
      for (auto it = failures_.begin(); it != failures_.end(); ++it)
        if (it->Times.value(it->Times.size() - 1) < oldest->Times.value(oldest->Times.size() - 1))
          oldest = it;
      failures_.erase(oldest);
    }
  }
  // Failures older than the window are dropped before counting. So the test below counts only
  // failures within the last AuthWindowMs.
  Failures& entry = failures_[peer];
  while (!entry.Times.isEmpty() && entry.Times.first() <= now - HttpLimits::AuthWindowMs)
    entry.Times.removeFirst();
  entry.Times.append(now);
  if (entry.Times.size() > HttpLimits::MaxAuthFailures) {
    entry.BlockedUntil = now + HttpLimits::AuthWindowMs;
    entry.Times.clear();
    return true;
  }
  return false;
}

// Checks run in a fixed order: in-flight cap (503), peer block (429), token (401, or 429 once the
// failure count crosses the bound), viewer role (403), declared body length (413). Returns nullopt
// when the request may proceed.
std::optional<HttpResponse> HttpServer::Admit(Exchange& exchange) {
  MHD_Connection* connection = exchange.Connection;
  // The cap is checked before authentication, so an overloaded server spends nothing on token
  // checks.
  if (inFlight_ >= HttpLimits::MaxInFlight)
    return ErrorResponse(
        503,
        QStringLiteral("too many requests in flight (at most %1)").arg(HttpLimits::MaxInFlight));
  if (Blocked(exchange.Peer))
    return ErrorResponse(429, QStringLiteral("too many failed authentications; try again later"));

  const char* authorization =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
  const QByteArray header = authorization != nullptr ? QByteArray(authorization) : QByteArray();
  std::optional<TokenIdentity> caller;
  // The scheme must be followed by at least one character and is matched without regard to case. A
  // header of just "Bearer " therefore counts as a failure like any other.
  static const QByteArray scheme = "Bearer ";
  if (header.size() > scheme.size() &&
      header.left(scheme.size()).compare(scheme, Qt::CaseInsensitive) == 0)
    caller = tokens_.Verify(QString::fromLatin1(header.mid(scheme.size()).trimmed()));
  if (!caller) {
    // A missing header and a wrong token both count toward the peer's block.
    if (RecordFailure(exchange.Peer))
      return ErrorResponse(429, QStringLiteral("too many failed authentications; try again later"));
    HttpResponse response = ErrorResponse(
        401, authorization == nullptr ? QStringLiteral("an Authorization: Bearer token is needed")
                                      : QStringLiteral("unknown token"));
    response.Headers.append({QByteArray("WWW-Authenticate"), QByteArray("Bearer")});
    return response;
  }
  exchange.Caller = *caller;
  // Viewers are held to GET and HEAD; any other method is refused even when the path would only
  // read.
  if (caller->Role == TokenRole::Viewer && exchange.Method != "GET" && exchange.Method != "HEAD")
    return ErrorResponse(403, QStringLiteral("the token's role is viewer: it may only read"));

  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (length != nullptr) {
    bool ok = false;
    const qlonglong bytes = QByteArray(length).trimmed().toLongLong(&ok);
    // A length that does not parse as a number is answered 413 like one over the bound. Chunked
    // bodies without a length are bounded in OnAccess instead.
    if (!ok || bytes > HttpLimits::MaxBodyBytes)
      return ErrorResponse(
          413, QStringLiteral("the body is larger than %1 bytes").arg(HttpLimits::MaxBodyBytes));
  }
  return std::nullopt;
}

bool HttpServer::OnAccess(MHD_Connection* connection, const char* url, const char* method,
                          const char* uploadData, size_t* uploadSize, void** state) {
  // The first call for a connection brings only the headers. Later calls bring body pieces and
  // finally a call with a zero upload size.
  if (*state == nullptr) {
    auto exchange = std::make_shared<Exchange>();
    exchange->Connection = connection;
    exchange->Method = QByteArray(method);
    exchange->Path = QString::fromUtf8(url);
    exchange->Peer = PeerOf(connection);
    exchange->Started.start();
    *state = new std::shared_ptr<Exchange>(exchange);
    // A refused request is answered right away and never counted in inFlight_, so OnCompleted does
    // not decrement for it.
    if (const std::optional<HttpResponse> refusal = Admit(*exchange))
      return Answer(*exchange, *refusal);
    // Returning true without an answer tells the library to go on reading the body.
    exchange->Admitted = true;
    ++inFlight_;
    return true;
  }
  // A copy of the shared pointer keeps the exchange alive for this call even if a reply completes
  // the connection meanwhile.
  const std::shared_ptr<Exchange> exchange = *static_cast<std::shared_ptr<Exchange>*>(*state);
  // Once an answer is queued, further calls, such as body pieces after an early refusal, have
  // nothing to add.
  if (exchange->Answered) return true;

  if (*uploadSize > 0) {
    // A chunked body has no length to refuse up front: what goes beyond the bound is read and
    // dropped, so that the connection still hears its 413.
    const qint64 piece = static_cast<qint64>(*uploadSize);
    // With MaxBodyBytes at 65536, pieces of 40000 and then 30000 bytes reach 70000 on the second.
    // The flag is set, the collected body is freed, and that piece and all later ones are only
    // counted.
    if (!exchange->TooLarge && exchange->Received + piece > HttpLimits::MaxBodyBytes) {
      exchange->TooLarge = true;
      exchange->Body = QByteArray();
    }
    if (!exchange->TooLarge) exchange->Body.append(uploadData, static_cast<qsizetype>(piece));
    exchange->Received += piece;
    *uploadSize = 0;
    return true;
  }
  // A call after dispatch, while the handler's answer is still pending, does nothing.
  if (exchange->Dispatched) return true;
  if (exchange->TooLarge)
    return Answer(
        *exchange,
        ErrorResponse(
            413, QStringLiteral("the body is larger than %1 bytes").arg(HttpLimits::MaxBodyBytes)));

  // Set before the handler runs so that no later call dispatches the same request twice.
  exchange->Dispatched = true;
  HttpRequest request;
  request.Method = exchange->Method;
  request.Path = exchange->Path;
  // The query comes from the library's decoded GET arguments, and only the first of repeated keys
  // is kept.
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, &CollectArgument, &request.Query);
  request.Body = exchange->Body;
  request.Peer = exchange->Peer;
  request.Caller = exchange->Caller;

  // The closure holds weak references only, so a reply kept after the connection ended or the
  // server stopped finds nothing and returns.
  const std::weak_ptr<Exchange> weak = exchange;
  const std::weak_ptr<bool> alive = alive_;
  HttpReply reply = [this, weak, alive](const HttpResponse& response) {
    const std::shared_ptr<bool> serverAlive = alive.lock();
    const std::shared_ptr<Exchange> target = weak.lock();
    // Only the first reply counts; Early also blocks a second reply given inside the handler.
    if (!serverAlive || !*serverAlive || !target || target->Answered || target->Early) return;
    // A reply given inside the handler is stored rather than queued, because the connection is not
    // yet suspended and must not be resumed.
    if (target->InHandler) {
      target->Early = response;
      return;
    }
    // Answer and resume happen in this order so the resumed connection finds its response queued.
    // ScheduleRun then gets it sent without waiting for the next socket event.
    Answer(*target, response);
    suspended_.removeOne(target->Connection);
    MHD_resume_connection(target->Connection);
    ScheduleRun();
  };
  // InHandler brackets the call so the closure can tell an immediate reply from a later one.
  exchange->InHandler = true;
  handler_(request, reply);
  exchange->InHandler = false;
  // An immediate answer skips suspension altogether.
  if (exchange->Early) return Answer(*exchange, *exchange->Early);
  // Suspended connections are listed so that Stop can answer and resume each one before the daemon
  // stops.
  MHD_suspend_connection(connection);
  suspended_.append(connection);
  return true;
}

// Answered and the status count are set even if the response cannot be built. A false return makes
// OnAccess return MHD_NO, and the library then closes the connection.
bool HttpServer::Answer(Exchange& exchange, const HttpResponse& answer) {
  exchange.Answered = true;
  exchange.Status = answer.Status;
  ++statusCounts_[answer.Status];
  // MUST_COPY has the library copy the body, so the response does not depend on answer outliving
  // this call.
  MHD_Response* response = MHD_create_response_from_buffer(
      static_cast<size_t>(answer.Body.size()), const_cast<char*>(answer.Body.constData()),
      MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return false;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType.constData());
  for (const auto& [name, value] : answer.Headers)
    MHD_add_response_header(response, name.constData(), value.constData());
  const MHD_Result queued =
      MHD_queue_response(exchange.Connection, static_cast<unsigned int>(answer.Status), response);
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

// Called by the library when a request ends, whether answered, refused or closed by the peer or a
// timeout. A null state means this request never reached OnAccess.
void HttpServer::OnCompleted(void** state) {
  if (*state == nullptr) return;
  auto* holder = static_cast<std::shared_ptr<Exchange>*>(*state);
  const std::shared_ptr<Exchange> exchange = *holder;
  delete holder;
  *state = nullptr;
  // Only admitted exchanges were counted in inFlight_, so refusals leave the counter untouched.
  if (exchange->Admitted) --inFlight_;
  suspended_.removeOne(exchange->Connection);
  if (log_) {
    // An exchange that ended without an answer logs "closed" instead of a status. The method is
    // cut to 16 characters for the log.
    const QString status =
        exchange->Answered ? QString::number(exchange->Status) : QStringLiteral("closed");
    log_(
        QStringLiteral("%1 %2 %3 %4 ms")
            .arg(QString::fromLatin1(exchange->Method).left(16), LoggedPath(exchange->Path), status)
            .arg(exchange->Started.elapsed()));
  }
}

}  // namespace pannotar
