#include "mail/pop3_client.h"

#include <functional>
#include <memory>
#include <utility>

#include <QDeadlineTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include "links/link_result.h"
#include "mail/attachment_files.h"
#include "mail/mime_decoding.h"

namespace pannotar {

namespace {

// What the socket holds of the server's bytes that nobody has read yet. Beyond it the socket stops
// reading, so a server that floods meets TCP's flow control instead of the program's memory.
constexpr qint64 ReadBufferBytes = 64 * 1024;
// How much of it a line search looks at at once: lines are short, the buffer is not.
constexpr qint64 PeekBytes = 4096;

const QString AuthenticationFailed = QStringLiteral("Authentication failed");
const QString NotConnected = QStringLiteral("Not Connected");
const QString ReadAborted = QStringLiteral("Socket readln aborted");
const QString ConnectionClosed = QStringLiteral("Connection closed by the server");
const QString Aborted = QStringLiteral("Aborted");

QByteArray FirstWord(const QByteArray& line) {
  const QByteArray trimmed = line.left(line.indexOf('\n')).trimmed();
  const qsizetype space = trimmed.indexOf(' ');
  return space < 0 ? trimmed : trimmed.left(space);
}

bool Positive(const QByteArray& line) {
  return FirstWord(line).contains("+OK");
}

// A reply's second word as a count; 0 when it is not a decimal number.
int SecondWordNumber(const QByteArray& line) {
  const QList<QByteArray> words = line.simplified().split(' ');
  if (words.size() < 2) return 0;
  bool ok = false;
  const qint64 value = words[1].toLongLong(&ok);
  return ok && value >= 0 && value <= std::numeric_limits<int>::max() ? int(value) : 0;
}

// A line of the mail without its line end: the LF, and the CR before it.
QByteArray WithoutLineEnd(QByteArray line) {
  if (line.endsWith('\n')) line.chop(1);
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

// A user name or password that would end the command line early and smuggle in a second command.
bool BreaksTheLine(const QByteArray& text) {
  return text.contains('\r') || text.contains('\n') || text.contains('\0');
}

QString TlsFailure(const QString& reason) {
  return QStringLiteral("TLS failed: ") + reason;
}

}  // namespace

quint16 DefaultPop3Port(Pop3Security security) {
  return security == Pop3Security::Tls ? 995 : 110;
}

namespace {

// What the client waits for between two events: the connection (and the implicit TLS
// handshake), a STARTTLS handshake, a command written out, or the server's lines. At most one
// wait runs; its time limit is the client's one timer.
enum class Wait { None, Open, Encryption, Send, Lines };

// What a reader of lines says of each line: whether another is wanted, or the failure that ends
// the conversation (it closes the connection).
struct LineVerdict {
  bool More = false;
  LinkError Failure;
};

}  // namespace

struct Pop3Client::Impl {
  explicit Impl(Pop3Client* owner) : q(owner) {
    timer.setSingleShot(true);
    // A coarse timer may fire a little early; the whole transfer's deadline must have passed when
    // the limit that ends at it fires, or the error would name the wrong limit.
    timer.setTimerType(Qt::PreciseTimer);
    socket.setReadBufferSize(ReadBufferBytes);
  }

  using Then = std::function<void(LinkError)>;
  using End = std::function<void(bool ok)>;

  Pop3Client* q;
  Pop3Options options;  // as last set
  Pop3Options active;   // of the step in progress: options set meanwhile wait for the next step
  MailMessage message;
  QString error = NotConnected;
  QSslSocket socket;
  QList<QSslError> sslErrors;
  QTimer timer;  // the limit of the wait in progress
  int mailCount = 0;
  bool busy = false;  // a step runs: its callback has not come yet
  bool loggedIn = false;
  bool aborted = false;  // by Abort, during the step in progress

  // The wait in progress and what follows it.
  Wait wait = Wait::None;
  bool pumping = false;
  bool implicitTls = false;                          // of Wait::Open
  QDeadlineTimer deadline{QDeadlineTimer::Forever};  // of Wait::Lines, beyond each line's limit
  QByteArray line;                                   // of Wait::Lines: the line read so far
  std::function<LineVerdict(const QByteArray&)> eachLine;
  Then then;

  bool Connected() const { return socket.state() == QAbstractSocket::ConnectedState; }

  void Close() {
    loggedIn = false;
    socket.abort();
  }

  bool Fail(const QString& text) {
    error = text;
    return false;
  }

  bool FailAndClose(const QString& text) {
    Close();
    return Fail(text);
  }

  // The end of a step: its callback comes from the event loop, never from inside the call that
  // started the step, and not at all once the client is gone.
  void Complete(std::function<void()> deliver) {
    QMetaObject::invokeMethod(
        q,
        [this, deliver = std::move(deliver)] {
          busy = false;
          deliver();
        },
        Qt::QueuedConnection);
  }

  // Starts a wait. Bytes the socket already holds are looked at from the event loop too, so that
  // a conversation of many short steps never grows the stack.
  void StartWait(Wait kind, int limitMs, Then next) {
    wait = kind;
    then = std::move(next);
    timer.start(qMax(limitMs, 0));
    QMetaObject::invokeMethod(
        q, [this] { Pump(false); }, Qt::QueuedConnection);
  }

  // Ends the wait in progress with its outcome; what follows may start the next wait.
  void EndWait(LinkError outcome) {
    timer.stop();
    wait = Wait::None;
    eachLine = {};
    const Then next = std::exchange(then, {});
    if (next) next(outcome);
  }

  // Looks at the wait in progress after an event of the socket, or at its time limit.
  void Pump(bool timedOut) {
    // Closing the socket in a step reports its state at once; the wait that caused it has ended.
    if (pumping || wait == Wait::None) return;
    pumping = true;
    const auto done = qScopeGuard([this] { pumping = false; });
    switch (wait) {
      case Wait::Open:
        return PumpOpen(timedOut);
      case Wait::Encryption:
        return PumpEncryption(timedOut);
      case Wait::Send:
        return PumpSend(timedOut);
      case Wait::Lines:
        return PumpLines(timedOut);
      case Wait::None:
        return;
    }
  }

  // The TLS settings: the system's certificate authorities and the optional CA file, the peer's
  // certificate and name always verified.
  LinkError PrepareTls() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setProtocol(QSsl::SecureProtocols);
    if (!active.CaFile.isEmpty()) {
      if (!QFile::exists(active.CaFile))
        return TlsFailure(QStringLiteral("CA file not found: ") + active.CaFile);
      const QList<QSslCertificate> authorities = QSslCertificate::fromPath(
          active.CaFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
      if (authorities.isEmpty())
        return TlsFailure(QStringLiteral("no PEM certificate in CA file ") + active.CaFile);
      // The system's authorities are otherwise loaded on demand, which any CA list of our own
      // turns off: they are named here with the file's, so that both are trusted.
      configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + authorities);
    }
    socket.setSslConfiguration(configuration);
    socket.setPeerVerifyName(active.Host.trimmed());
    sslErrors.clear();
    return {};
  }

  QString HandshakeFailure() const {
    QStringList reasons;
    for (const QSslError& e : sslErrors) reasons << e.errorString();
    if (reasons.isEmpty()) reasons << socket.errorString();
    return TlsFailure(reasons.join(QStringLiteral("; ")));
  }

  // The TLS handshake begun on a connected socket.
  void AwaitEncryption(Then next) {
    StartWait(Wait::Encryption, active.TimeOutMs, std::move(next));
  }

  void PumpEncryption(bool timedOut) {
    const bool settled = socket.isEncrypted() || !Connected();
    if (!settled && !timedOut) return;
    if (socket.isEncrypted()) return EndWait({});
    QString failure = aborted ? Aborted
                      : settled || !sslErrors.isEmpty()
                          ? HandshakeFailure()
                          : TlsFailure(QStringLiteral("no handshake within the time-out"));
    wait = Wait::None;
    socket.abort();
    EndWait(failure);
  }

  void Open(Then next) {
    if (active.Host.trimmed().isEmpty()) return next(QStringLiteral("Null Remote Address"));
    socket.abort();
    if (active.Security != Pop3Security::None)
      if (LinkError problem = PrepareTls()) return next(problem);
    const QString host = active.Host.trimmed();
    implicitTls = active.Security == Pop3Security::Tls;
    StartWait(Wait::Open, active.TimeOutMs, std::move(next));
    if (implicitTls)
      socket.connectToHostEncrypted(host, active.Port);
    else
      socket.connectToHost(host, active.Port);
  }

  void PumpOpen(bool timedOut) {
    const auto state = socket.state();
    const bool settled =
        state == QAbstractSocket::UnconnectedState ||
        (state == QAbstractSocket::ConnectedState && (!implicitTls || socket.isEncrypted()));
    if (!settled && !timedOut) return;
    if (Connected() && (!implicitTls || socket.isEncrypted())) return EndWait({});
    const auto socketError = socket.error();
    // The socket reports its state as it closes: the wait ends here, not there.
    wait = Wait::None;
    if (aborted) {
      socket.abort();
      return EndWait(Aborted);
    }
    if (implicitTls && (state == QAbstractSocket::ConnectedState || !sslErrors.isEmpty() ||
                        socketError == QAbstractSocket::SslHandshakeFailedError)) {
      const QString failure = settled
                                  ? HandshakeFailure()
                                  : TlsFailure(QStringLiteral("no handshake within the time-out"));
      socket.abort();
      return EndWait(failure);
    }
    socket.abort();
    if (!settled)
      return EndWait(state == QAbstractSocket::HostLookupState
                         ? QStringLiteral("Host Lookup Timed Out")
                         : QStringLiteral("Connection Timed out"));
    if (socketError == QAbstractSocket::HostNotFoundError)
      return EndWait(QStringLiteral("Host Lookup Failed"));
    EndWait(QStringLiteral("Connection Failed"));
  }

  void SendLine(const QByteArray& text, Then next) {
    if (!Connected()) return next(NotConnected);
    const QByteArray bytes = text + "\r\n";
    if (socket.write(bytes) != bytes.size()) return next(socket.errorString());
    StartWait(Wait::Send, active.TimeOutMs, std::move(next));
  }

  void PumpSend(bool timedOut) {
    if (!Connected()) return EndWait(aborted ? Aborted : ConnectionClosed);
    if (socket.bytesToWrite() == 0 && socket.encryptedBytesToWrite() == 0) return EndWait({});
    if (timedOut) EndWait(QStringLiteral("Socket send aborted"));
  }

  // The server's lines, LF included, each within the time-out and all before `until`: every
  // complete line goes to `each`, which says whether another is wanted. A line longer than
  // MaxLineBytes, no line in time, a closed connection or a failure that `each` names ends the
  // conversation: the stream can no longer be trusted, so the connection is closed, and `next`
  // gets the error.
  void ReadLines(QDeadlineTimer until, std::function<LineVerdict(const QByteArray&)> each,
                 Then next) {
    deadline = until;
    line.clear();
    eachLine = std::move(each);
    StartWait(Wait::Lines, LineLimitMs(), std::move(next));
  }

  // One line, as ReadLines.
  void ReadLine(std::function<void(LinkRead)> next) {
    auto got = std::make_shared<QByteArray>();
    ReadLines(
        QDeadlineTimer(QDeadlineTimer::Forever),
        [got](const QByteArray& text) {
          *got = text;
          return LineVerdict{};
        },
        [got, next = std::move(next)](LinkError problem) {
          next({*got, problem});
        });
  }

  int LineLimitMs() const {
    if (deadline.isForever()) return active.TimeOutMs;
    // Rounded up, so that the timer never fires before the deadline has passed.
    const qint64 left = (qMax<qint64>(deadline.remainingTimeNSecs(), 0) + 999999) / 1000000;
    return int(qMin<qint64>(active.TimeOutMs, left));
  }

  void PumpLines(bool timedOut) {
    const qint64 most = qMax<qint64>(active.MaxLineBytes, 1);
    for (;;) {
      // Closed by Abort, or by the server.
      if (!socket.isOpen()) return EndLines(aborted ? Aborted : ConnectionClosed);
      // A small piece at a time, and never more than the line may still grow by: a server that
      // sends no LF must not fill memory until the time limit.
      const qint64 room = most - line.size() + 1;
      const QByteArray piece = socket.peek(qMin<qint64>(room, PeekBytes));
      if (piece.isEmpty()) break;
      const qsizetype lf = piece.indexOf('\n');
      line += socket.read(lf >= 0 ? lf + 1 : piece.size());
      if (lf < 0) {
        if (line.size() > most) return EndLines(QStringLiteral("Line too long"));
        continue;
      }
      const LineVerdict verdict = eachLine(std::exchange(line, {}));
      if (verdict.Failure) return EndLines(*verdict.Failure);
      if (!verdict.More) return EndWait({});
      // Each line has the whole time-out again, within the deadline.
      timer.start(LineLimitMs());
    }
    if (!Connected()) return EndLines(aborted ? Aborted : ConnectionClosed);
    if (!timedOut) return;
    EndLines(deadline.hasExpired()
                 ? QStringLiteral("Mail transfer aborted: not complete within the time-out")
                 : ReadAborted);
  }

  void EndLines(const QString& failure) {
    wait = Wait::None;
    Close();
    EndWait(failure);
  }

  // The command, and its reply line.
  void Command(const QByteArray& text, std::function<void(LinkRead)> next) {
    SendLine(text, [this, next = std::move(next)](LinkError problem) {
      if (problem) {
        Close();
        return next({{}, problem});
      }
      ReadLine(next);
    });
  }

  // A refusal leaves the conversation in step: the server is told goodbye, as RFC 1939 expects,
  // rather than left with a connection cut short.
  void QuitAndFail(const QString& text, End end) {
    SendLine("QUIT", [this, text, end](LinkError problem) {
      const auto fail = [this, text, end] { end(FailAndClose(text)); };
      if (problem) return fail();
      ReadLine([fail](const LinkRead&) { fail(); });
    });
  }

  void Login(End end) {
    ReadLine([this, end](const LinkRead& greeting) {
      if (!greeting.Ok()) return end(FailAndClose(*greeting.Error));
      if (!Positive(greeting.Data)) return end(FailAndClose(QString::fromLatin1(greeting.Data)));
      if (active.Security == Pop3Security::StartTls) return StartTls(end);
      Authenticate(end);
    });
  }

  void StartTls(End end) {
    Command("STLS", [this, end](const LinkRead& reply) {
      if (!reply.Ok()) return end(FailAndClose(*reply.Error));
      if (!Positive(reply.Data))
        return end(FailAndClose(TlsFailure(QStringLiteral("the server refused STLS: ") +
                                           QString::fromLatin1(reply.Data.trimmed()))));
      // Bytes behind the STLS reply came in clear text, yet would be read as if they were
      // protected: a man in the middle's injection.
      if (socket.bytesAvailable() > 0)
        return end(FailAndClose(TlsFailure(QStringLiteral("clear text after the STLS reply"))));
      AwaitEncryption([this, end](LinkError problem) {
        if (problem) return end(FailAndClose(*problem));
        Authenticate(end);
      });
      socket.startClientEncryption();
    });
  }

  void Authenticate(End end) {
    Command("USER " + active.UserId, [this, end](const LinkRead& reply) {
      if (!reply.Ok()) return end(FailAndClose(*reply.Error));
      if (!Positive(reply.Data)) return QuitAndFail(AuthenticationFailed, end);
      Command("PASS " + active.Password, [this, end](const LinkRead& reply) {
        if (!reply.Ok()) return end(FailAndClose(*reply.Error));
        if (!Positive(reply.Data)) return QuitAndFail(AuthenticationFailed, end);
        Stat(end);
      });
    });
  }

  void Stat(End end) {
    Command("STAT", [this, end](const LinkRead& stat) {
      if (!stat.Ok()) return end(FailAndClose(*stat.Error));
      if (!Positive(stat.Data)) return QuitAndFail(QString::fromLatin1(stat.Data), end);
      mailCount = SecondWordNumber(stat.Data);
      loggedIn = true;
      end(true);
    });
  }

  void Fetch(int n, End end) {
    if (!loggedIn || !Connected()) return end(FailAndClose(NotConnected));
    Command("RETR " + QByteArray::number(n), [this, n, end](const LinkRead& reply) {
      if (!reply.Ok()) return end(FailAndClose(*reply.Error));
      if (!Positive(reply.Data)) return end(Fail(QString::fromLatin1(reply.Data)));
      message = MailMessage();
      auto lines = std::make_shared<QList<QByteArray>>();
      auto bytes = std::make_shared<qint64>(0);
      ReadLines(
          QDeadlineTimer(qMax(active.FetchTimeOutMs, 1)),
          [this, lines, bytes](const QByteArray& received) -> LineVerdict {
            *bytes += received.size();
            if (*bytes > active.MaxMailBytes || lines->size() >= active.MaxMailLines)
              return {false, QLatin1String(MailTooLargeError)};
            QByteArray text = WithoutLineEnd(received);
            if (text == ".") return {};
            // Dot-stuffing (RFC 1939): the server doubled a leading full stop.
            if (text.startsWith('.')) text.remove(0, 1);
            lines->append(text);
            return {true, {}};
          },
          [this, n, end, lines](LinkError problem) {
            if (problem) return end(Fail(*problem));
            TakeMail(std::move(*lines));
            if (active.DeleteOnRead) return Delete(n, end);
            end(true);
          });
    });
  }

  void TakeMail(QList<QByteArray> lines) {
    const bool writeFiles = !active.AttachFilePath.isEmpty();
    ParsedMail parsed = ParseMail(lines, writeFiles);
    lines.clear();
    message = std::move(parsed.Message);
    for (const MailPart& part : parsed.Others) {
      const auto name = WriteAttachment(active.AttachFilePath, part.FileName, part.Content,
                                        active.MaxAttachmentBytes);
      if (!name) continue;
      message.Attachments.append(*name);
      message.Body.append(QString());
      message.Body.append(QStringLiteral("File \"%1\" extracted").arg(*name));
    }
  }

  // A multi-line answer of "n value" lines (LIST, UIDL), each value checked by `take`. Lines that
  // do not fit are passed over; an answer longer than the mailbox or the bound ends the
  // conversation, as a mail too large does.
  template <typename Value>
  void Listing(const QByteArray& command,
               std::function<std::optional<Value>(const QByteArray&)> take,
               std::function<void(const std::optional<QMap<int, Value>>&)> end) {
    if (!loggedIn || !Connected()) {
      FailAndClose(NotConnected);
      return end(std::nullopt);
    }
    Command(command, [this, command, take, end](const LinkRead& reply) {
      if (!reply.Ok()) {
        FailAndClose(*reply.Error);
        return end(std::nullopt);
      }
      if (!Positive(reply.Data)) {
        Fail(QString::fromLatin1(reply.Data));
        return end(std::nullopt);
      }
      auto entries = std::make_shared<QMap<int, Value>>();
      auto lines = std::make_shared<qint64>(0);
      const qint64 most = qMin<qint64>(qMax(active.MaxListEntries, 0), qint64(mailCount)) + 1;
      ReadLines(
          QDeadlineTimer(qMax(active.FetchTimeOutMs, 1)),
          [this, command, take, entries, lines, most](const QByteArray& received) -> LineVerdict {
            const QByteArray text = WithoutLineEnd(received);
            if (text == ".") return {};
            if (++*lines > most)
              return {false,
                      QStringLiteral("Answer to %1 too long").arg(QString::fromLatin1(command))};
            const QList<QByteArray> words = text.simplified().split(' ');
            if (words.size() < 2) return {true, {}};
            bool ok = false;
            const int n = words[0].toInt(&ok);
            if (!ok || n < 1 || n > mailCount) return {true, {}};
            if (const std::optional<Value> value = take(words[1])) entries->insert(n, *value);
            return {true, {}};
          },
          [this, entries, end](LinkError problem) {
            if (problem) {
              Fail(*problem);
              return end(std::nullopt);
            }
            end(std::move(*entries));
          });
    });
  }

  void Delete(int n, End end) {
    if (!loggedIn || !Connected()) return end(FailAndClose(NotConnected));
    Command("DELE " + QByteArray::number(n), [this, end](const LinkRead& reply) {
      if (!reply.Ok()) return end(FailAndClose(*reply.Error));
      if (FirstWord(reply.Data) == "-ERR") return end(Fail(QString::fromLatin1(reply.Data)));
      end(true);
    });
  }

  void Quit(End end) {
    if (!Connected()) {
      Close();
      return end(true);
    }
    Command("QUIT", [this, end](const LinkRead& reply) {
      Close();
      if (!reply.Ok()) return end(Fail(*reply.Error));
      if (!Positive(reply.Data)) return end(Fail(QString::fromLatin1(reply.Data)));
      end(true);
    });
  }

  // A step starts: the options of this moment apply to it.
  void Begin() {
    busy = true;
    aborted = false;
    active = options;
  }

  // The end of a step that calls back with success or failure.
  End Ending(Done done) {
    return [this, done = std::move(done)](bool ok) {
      Complete([done, ok] {
        if (done) done(ok);
      });
    };
  }

  // A step refused because another runs: it calls back with its failure all the same.
  template <typename Callback, typename Result>
  bool Refuse(Callback done, Result result) {
    QMetaObject::invokeMethod(
        q,
        [done = std::move(done), result] {
          if (done) done(result);
        },
        Qt::QueuedConnection);
    return false;
  }
};

Pop3Client::Pop3Client(QObject* parent) : QObject(parent), d_(std::make_unique<Impl>(this)) {
  QSslSocket* socket = &d_->socket;
  const auto pump = [this] { d_->Pump(false); };
  connect(socket, &QSslSocket::sslErrors, this,
          [this](const QList<QSslError>& errors) { d_->sslErrors += errors; });
  connect(socket, &QAbstractSocket::stateChanged, this, pump);
  connect(socket, &QAbstractSocket::errorOccurred, this, pump);
  connect(socket, &QSslSocket::encrypted, this, pump);
  connect(socket, &QIODevice::readyRead, this, pump);
  connect(socket, &QIODevice::bytesWritten, this, pump);
  connect(socket, &QSslSocket::encryptedBytesWritten, this, pump);
  connect(&d_->timer, &QTimer::timeout, this, [this] { d_->Pump(true); });
}

Pop3Client::~Pop3Client() {
  // Nothing of a step in progress runs any more: closing the socket reports no state to it.
  QObject::disconnect(&d_->socket, nullptr, this, nullptr);
  d_->wait = Wait::None;
  d_->socket.abort();
}

void Pop3Client::SetOptions(const Pop3Options& options) {
  d_->options = options;
}

const Pop3Options& Pop3Client::Options() const {
  return d_->options;
}

bool Pop3Client::Connect(Done done) {
  if (d_->busy) return d_->Refuse(std::move(done), false);
  d_->Begin();
  d_->mailCount = 0;
  const Impl::End end = d_->Ending(std::move(done));
  const Pop3Options& o = d_->active;
  if (o.UserId.isEmpty() || o.Password.isEmpty() || BreaksTheLine(o.UserId) ||
      BreaksTheLine(o.Password)) {
    end(d_->Fail(AuthenticationFailed));
    return true;
  }
  if (d_->Connected() && d_->loggedIn) {
    end(d_->Fail(QStringLiteral("Already connected")));
    return true;
  }
  d_->Open([this, end](LinkError problem) {
    if (problem) return end(d_->FailAndClose(*problem));
    d_->Login(end);
  });
  return true;
}

bool Pop3Client::GetMailMessage(int n, Done done) {
  if (d_->busy) return d_->Refuse(std::move(done), false);
  d_->Begin();
  d_->Fetch(n, d_->Ending(std::move(done)));
  return true;
}

bool Pop3Client::DeleteMailMessage(int n, Done done) {
  if (d_->busy) return d_->Refuse(std::move(done), false);
  d_->Begin();
  d_->Delete(n, d_->Ending(std::move(done)));
  return true;
}

bool Pop3Client::Disconnect(Done done) {
  if (d_->busy) return d_->Refuse(std::move(done), false);
  d_->Begin();
  d_->Quit(d_->Ending(std::move(done)));
  return true;
}

namespace {

// Delivers a listing from the event loop, as every step's end.
template <typename Value>
std::function<void(const std::optional<QMap<int, Value>>&)> ListingEnd(
    const std::function<void(std::function<void()>)>& complete,
    Pop3Client::ListingDone<Value> done) {
  return [complete, done = std::move(done)](const std::optional<QMap<int, Value>>& result) {
    complete([done, result] {
      if (done) done(result);
    });
  };
}

}  // namespace

bool Pop3Client::MailSizes(ListingDone<qint64> done) {
  if (d_->busy) return d_->Refuse(std::move(done), std::optional<QMap<int, qint64>>());
  d_->Begin();
  d_->Listing<qint64>(
      "LIST",
      [](const QByteArray& word) -> std::optional<qint64> {
        bool ok = false;
        const qint64 size = word.toLongLong(&ok);
        return ok && size >= 0 ? std::optional<qint64>(size) : std::nullopt;
      },
      ListingEnd<qint64>([this](std::function<void()> deliver) { d_->Complete(deliver); },
                         std::move(done)));
  return true;
}

bool Pop3Client::UniqueIds(ListingDone<QByteArray> done) {
  if (d_->busy) return d_->Refuse(std::move(done), std::optional<QMap<int, QByteArray>>());
  d_->Begin();
  // RFC 1939: 1 to 70 characters from 0x21 to 0x7E. Anything else is no id this client can keep.
  d_->Listing<QByteArray>(
      "UIDL",
      [](const QByteArray& word) -> std::optional<QByteArray> {
        if (word.isEmpty() || word.size() > 70) return std::nullopt;
        for (const char c : word)
          if (c < 0x21 || c > 0x7e) return std::nullopt;
        return word;
      },
      ListingEnd<QByteArray>([this](std::function<void()> deliver) { d_->Complete(deliver); },
                             std::move(done)));
  return true;
}

void Pop3Client::Abort() {
  d_->aborted = true;
  d_->Close();
  // The socket reported its closing to the wait at once, unless a wait was just starting.
  QMetaObject::invokeMethod(
      this, [this] { d_->Pump(false); }, Qt::QueuedConnection);
}

bool Pop3Client::IsConnected() const {
  return d_->loggedIn && d_->Connected();
}

bool Pop3Client::IsBusy() const {
  return d_->busy;
}

int Pop3Client::MailCount() const {
  return d_->mailCount;
}

const MailMessage& Pop3Client::Message() const {
  return d_->message;
}

QString Pop3Client::LastError() const {
  return d_->error;
}

}  // namespace pannotar
