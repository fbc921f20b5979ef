#include "mail/pop3_client.h"

#include <functional>

#include <QDeadlineTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>

#include "links/link_result.h"
#include "links/wait.h"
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

struct Pop3Client::Impl {
  Pop3Options options;  // as last set
  Pop3Options active;   // of the call in progress: options set during its waits wait for the next
  MailMessage message;
  QString error = NotConnected;
  QSslSocket socket;
  QList<QSslError> sslErrors;
  int mailCount = 0;
  bool busy = false;
  bool loggedIn = false;
  bool aborted = false;  // by Abort, during the call in progress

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

  // A refusal leaves the conversation in step: the server is told goodbye, as RFC 1939 expects,
  // rather than left with a connection cut short.
  bool QuitAndFail(const QString& text) {
    if (!SendLine("QUIT")) ReadLine();
    return FailAndClose(text);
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

  // Waits for the TLS handshake begun on a connected socket.
  LinkError AwaitEncryption(int limitMs) {
    const bool settled =
        WaitUntil([this] { return socket.isEncrypted() || !Connected(); }, limitMs);
    if (socket.isEncrypted()) return {};
    const QString failure = settled || !sslErrors.isEmpty()
                                ? HandshakeFailure()
                                : TlsFailure(QStringLiteral("no handshake within the time-out"));
    socket.abort();
    return failure;
  }

  LinkError Open() {
    if (active.Host.trimmed().isEmpty()) return QStringLiteral("Null Remote Address");
    socket.abort();
    if (active.Security != Pop3Security::None)
      if (LinkError problem = PrepareTls()) return problem;
    const QString host = active.Host.trimmed();
    const bool implicitTls = active.Security == Pop3Security::Tls;
    if (implicitTls)
      socket.connectToHostEncrypted(host, active.Port);
    else
      socket.connectToHost(host, active.Port);
    const bool settled = WaitUntil(
        [this, implicitTls] {
          const auto state = socket.state();
          if (state == QAbstractSocket::UnconnectedState) return true;
          return state == QAbstractSocket::ConnectedState && (!implicitTls || socket.isEncrypted());
        },
        active.TimeOutMs);
    if (Connected() && (!implicitTls || socket.isEncrypted())) return {};
    const auto state = socket.state();
    const auto socketError = socket.error();
    if (implicitTls && (state == QAbstractSocket::ConnectedState || !sslErrors.isEmpty() ||
                        socketError == QAbstractSocket::SslHandshakeFailedError)) {
      const QString failure = settled
                                  ? HandshakeFailure()
                                  : TlsFailure(QStringLiteral("no handshake within the time-out"));
      socket.abort();
      return failure;
    }
    socket.abort();
    if (!settled)
      return state == QAbstractSocket::HostLookupState ? QStringLiteral("Host Lookup Timed Out")
                                                       : QStringLiteral("Connection Timed out");
    if (socketError == QAbstractSocket::HostNotFoundError)
      return QStringLiteral("Host Lookup Failed");
    return QStringLiteral("Connection Failed");
  }

  LinkError SendLine(const QByteArray& line) {
    if (!Connected()) return NotConnected;
    const QByteArray bytes = line + "\r\n";
    if (socket.write(bytes) != bytes.size()) return socket.errorString();
    const bool sent = WaitUntil(
        [this] {
          return (socket.bytesToWrite() == 0 && socket.encryptedBytesToWrite() == 0) ||
                 !Connected();
        },
        active.TimeOutMs);
    if (!Connected()) return aborted ? Aborted : ConnectionClosed;
    if (!sent) return QStringLiteral("Socket send aborted");
    return {};
  }

  // One line of the server's, LF included, within the time-out (and before `deadline`). A line
  // longer than MaxLineBytes, no line in time or a closed connection ends the conversation: the
  // stream can no longer be trusted, so the connection is closed.
  LinkRead ReadLine(const QDeadlineTimer& deadline = QDeadlineTimer(QDeadlineTimer::Forever)) {
    LinkRead result;
    const qint64 most = qMax<qint64>(active.MaxLineBytes, 1);
    bool tooLong = false;
    bool closed = false;
    const int limit = int(qMin<qint64>(active.TimeOutMs, deadline.remainingTime() < 0
                                                             ? active.TimeOutMs
                                                             : deadline.remainingTime()));
    const bool done = WaitUntil(
        [&] {
          // Closed by Abort from an event handled during this wait.
          if (!socket.isOpen()) return closed = true;
          // A small piece at a time, and never more than the line may still grow by: a server
          // that sends no LF must not fill memory until the time limit.
          for (;;) {
            const qint64 room = most - result.Data.size() + 1;
            const QByteArray piece = socket.peek(qMin<qint64>(room, PeekBytes));
            if (piece.isEmpty()) break;
            const qsizetype lf = piece.indexOf('\n');
            result.Data += socket.read(lf >= 0 ? lf + 1 : piece.size());
            if (lf >= 0) return true;
            if (result.Data.size() > most) return tooLong = true;
          }
          if (!Connected()) return closed = true;
          return false;
        },
        limit);
    if (done && !tooLong && !closed) return result;
    Close();
    if (tooLong) {
      result.Data.truncate(most);
      result.Error = QStringLiteral("Line too long");
    } else if (closed) {
      result.Error = aborted ? Aborted : ConnectionClosed;
    } else if (deadline.hasExpired()) {
      result.Error = QStringLiteral("Mail transfer aborted: not complete within the time-out");
    } else {
      result.Error = ReadAborted;
    }
    return result;
  }

  // The command, and its reply line.
  LinkRead Command(const QByteArray& line) {
    if (LinkError problem = SendLine(line)) {
      Close();
      return {{}, problem};
    }
    return ReadLine();
  }

  bool Login() {
    const LinkRead greeting = ReadLine();
    if (!greeting.Ok()) return FailAndClose(*greeting.Error);
    if (!Positive(greeting.Data)) return FailAndClose(QString::fromLatin1(greeting.Data));

    if (active.Security == Pop3Security::StartTls) {
      const LinkRead reply = Command("STLS");
      if (!reply.Ok()) return FailAndClose(*reply.Error);
      if (!Positive(reply.Data))
        return FailAndClose(TlsFailure(QStringLiteral("the server refused STLS: ") +
                                       QString::fromLatin1(reply.Data.trimmed())));
      // Bytes behind the STLS reply came in clear text, yet would be read as if they were
      // protected: a man in the middle's injection.
      if (socket.bytesAvailable() > 0)
        return FailAndClose(TlsFailure(QStringLiteral("clear text after the STLS reply")));
      socket.startClientEncryption();
      if (LinkError problem = AwaitEncryption(active.TimeOutMs)) return FailAndClose(*problem);
    }

    for (const QByteArray& command : {"USER " + active.UserId, "PASS " + active.Password}) {
      const LinkRead reply = Command(command);
      if (!reply.Ok()) return FailAndClose(*reply.Error);
      if (!Positive(reply.Data)) return QuitAndFail(AuthenticationFailed);
    }
    const LinkRead stat = Command("STAT");
    if (!stat.Ok()) return FailAndClose(*stat.Error);
    if (!Positive(stat.Data)) return QuitAndFail(QString::fromLatin1(stat.Data));
    mailCount = SecondWordNumber(stat.Data);
    loggedIn = true;
    return true;
  }

  bool Fetch(int n) {
    if (!loggedIn || !Connected()) return FailAndClose(NotConnected);
    const LinkRead reply = Command("RETR " + QByteArray::number(n));
    if (!reply.Ok()) return FailAndClose(*reply.Error);
    if (!Positive(reply.Data)) return Fail(QString::fromLatin1(reply.Data));

    message = MailMessage();
    QList<QByteArray> lines;
    qint64 bytes = 0;
    const QDeadlineTimer deadline(qMax(active.FetchTimeOutMs, 1));
    for (;;) {
      const LinkRead line = ReadLine(deadline);
      if (!line.Ok()) return Fail(*line.Error);
      bytes += line.Data.size();
      if (bytes > active.MaxMailBytes || lines.size() >= active.MaxMailLines)
        return FailAndClose(QLatin1String(MailTooLargeError));
      QByteArray text = WithoutLineEnd(line.Data);
      if (text == ".") break;
      // Dot-stuffing (RFC 1939): the server doubled a leading full stop.
      if (text.startsWith('.')) text.remove(0, 1);
      lines.append(text);
    }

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
    if (active.DeleteOnRead) return Delete(n);
    return true;
  }

  // A multi-line answer of "n value" lines (LIST, UIDL), each value checked by `take`. Lines that
  // do not fit are passed over; an answer longer than the mailbox or the bound ends the
  // conversation, as a mail too large does.
  template <typename Value>
  std::optional<QMap<int, Value>> Listing(
      const QByteArray& command,
      const std::function<std::optional<Value>(const QByteArray&)>& take) {
    if (!loggedIn || !Connected()) {
      FailAndClose(NotConnected);
      return std::nullopt;
    }
    const LinkRead reply = Command(command);
    if (!reply.Ok()) {
      FailAndClose(*reply.Error);
      return std::nullopt;
    }
    if (!Positive(reply.Data)) {
      Fail(QString::fromLatin1(reply.Data));
      return std::nullopt;
    }
    QMap<int, Value> entries;
    qint64 lines = 0;
    const qint64 most = qMin<qint64>(qMax(active.MaxListEntries, 0), qint64(mailCount)) + 1;
    const QDeadlineTimer deadline(qMax(active.FetchTimeOutMs, 1));
    for (;;) {
      const LinkRead line = ReadLine(deadline);
      if (!line.Ok()) {
        Fail(*line.Error);
        return std::nullopt;
      }
      const QByteArray text = WithoutLineEnd(line.Data);
      if (text == ".") break;
      if (++lines > most) {
        FailAndClose(QStringLiteral("Answer to %1 too long").arg(QString::fromLatin1(command)));
        return std::nullopt;
      }
      const QList<QByteArray> words = text.simplified().split(' ');
      if (words.size() < 2) continue;
      bool ok = false;
      const int n = words[0].toInt(&ok);
      if (!ok || n < 1 || n > mailCount) continue;
      if (const std::optional<Value> value = take(words[1])) entries.insert(n, *value);
    }
    return entries;
  }

  bool Delete(int n) {
    if (!loggedIn || !Connected()) return FailAndClose(NotConnected);
    const LinkRead reply = Command("DELE " + QByteArray::number(n));
    if (!reply.Ok()) return FailAndClose(*reply.Error);
    if (FirstWord(reply.Data) == "-ERR") return Fail(QString::fromLatin1(reply.Data));
    return true;
  }

  bool Quit() {
    if (!Connected()) {
      Close();
      return true;
    }
    const LinkRead reply = Command("QUIT");
    Close();
    if (!reply.Ok()) return Fail(*reply.Error);
    if (!Positive(reply.Data)) return Fail(QString::fromLatin1(reply.Data));
    return true;
  }
};

namespace {

// Marks the client busy for one call; a call that finds it busy does nothing.
class BusyScope {
 public:
  explicit BusyScope(bool& busy) : busy_(busy), entered_(!busy) {
    if (entered_) busy_ = true;
  }
  ~BusyScope() {
    if (entered_) busy_ = false;
  }
  bool Entered() const { return entered_; }

 private:
  bool& busy_;
  bool entered_;
};

}  // namespace

Pop3Client::Pop3Client(QObject* parent) : QObject(parent), d_(std::make_unique<Impl>()) {
  d_->socket.setReadBufferSize(ReadBufferBytes);
  connect(&d_->socket, &QSslSocket::sslErrors, this,
          [this](const QList<QSslError>& errors) { d_->sslErrors += errors; });
}

Pop3Client::~Pop3Client() {
  d_->socket.abort();
}

void Pop3Client::SetOptions(const Pop3Options& options) {
  d_->options = options;
}

const Pop3Options& Pop3Client::Options() const {
  return d_->options;
}

bool Pop3Client::Connect() {
  BusyScope scope(d_->busy);
  if (!scope.Entered()) return false;
  d_->mailCount = 0;
  d_->aborted = false;
  d_->active = d_->options;
  const Pop3Options& o = d_->active;
  if (o.UserId.isEmpty() || o.Password.isEmpty() || BreaksTheLine(o.UserId) ||
      BreaksTheLine(o.Password))
    return d_->Fail(AuthenticationFailed);
  if (d_->Connected() && d_->loggedIn) return d_->Fail(QStringLiteral("Already connected"));
  if (LinkError problem = d_->Open()) return d_->FailAndClose(*problem);
  return d_->Login();
}

bool Pop3Client::GetMailMessage(int n) {
  BusyScope scope(d_->busy);
  if (!scope.Entered()) return false;
  d_->aborted = false;
  d_->active = d_->options;
  return d_->Fetch(n);
}

bool Pop3Client::DeleteMailMessage(int n) {
  BusyScope scope(d_->busy);
  if (!scope.Entered()) return false;
  d_->aborted = false;
  d_->active = d_->options;
  return d_->Delete(n);
}

bool Pop3Client::Disconnect() {
  BusyScope scope(d_->busy);
  if (!scope.Entered()) return false;
  d_->aborted = false;
  d_->active = d_->options;
  return d_->Quit();
}

std::optional<QMap<int, qint64>> Pop3Client::MailSizes() {
  BusyScope scope(d_->busy);
  if (!scope.Entered()) return std::nullopt;
  d_->active = d_->options;
  d_->aborted = false;
  return d_->Listing<qint64>("LIST", [](const QByteArray& word) -> std::optional<qint64> {
    bool ok = false;
    const qint64 size = word.toLongLong(&ok);
    return ok && size >= 0 ? std::optional<qint64>(size) : std::nullopt;
  });
}

std::optional<QMap<int, QByteArray>> Pop3Client::UniqueIds() {
  BusyScope scope(d_->busy);
  if (!scope.Entered()) return std::nullopt;
  d_->active = d_->options;
  d_->aborted = false;
  // RFC 1939: 1 to 70 characters from 0x21 to 0x7E. Anything else is no id this client can keep.
  return d_->Listing<QByteArray>("UIDL", [](const QByteArray& word) -> std::optional<QByteArray> {
    if (word.isEmpty() || word.size() > 70) return std::nullopt;
    for (const char c : word)
      if (c < 0x21 || c > 0x7e) return std::nullopt;
    return word;
  });
}

void Pop3Client::Abort() {
  d_->aborted = true;
  d_->Close();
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
