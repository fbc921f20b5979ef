/*
 * Keeps the service's API tokens in one text file per folder, storing only each token's SHA-256
 * next to its name, role and creation time. Add and Remove take an exclusive lock on a sibling
 * ".lock" file, then load, change and save the whole list. Save writes a temporary file and
 * renames it over the old one. List and Verify only load. Load treats a missing file as an empty
 * store and refuses one that is not a regular file, is over MaxTokenFileSize, or has any malformed
 * line.
 */
#include "service/token_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

namespace pannotar {

namespace {

// 32 bytes in unpadded URL-safe Base64 give the 43-character token that Verify's comment mentions:
// 256 bits at 6 bits per character round up to 43.
constexpr int TokenBytes = 32;  // 256 bits
constexpr int LockTimeoutMs = 5000;
// Written as the first line of every saved file; ParseTokenFile skips lines starting with '#', so
// it never counts as an entry.
constexpr char Header[] = "# pannotar API tokens: NAME ROLE CREATED SHA-256-OF-TOKEN\n";

// Every path that sets Error leaves Tokens empty, so callers never see a partial list.
struct Loaded {
  QList<TokenRecord> Tokens;
  TokenError Error;
};

// The tokens are 256 random bits, so a guess at one from its hash is as hopeless as a guess at the
// token itself: a plain hash is enough, and the slow, salted hashes that passwords need would only
// slow every request down.
QByteArray HashToken(const QString& token) {
  return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256);
}

// Looks at every byte whatever it finds, so that the time taken does not tell where two hashes
// first differ.
bool SameHash(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return false;
  // volatile makes every OR a real access, so the loop is not cut short once a difference appears.
  volatile unsigned char difference = 0;
  for (qsizetype i = 0; i < a.size(); ++i)
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

QString SystemReason() {
  return QString::fromLocal8Bit(std::strerror(errno));
}

QString TimeText(const QDateTime& time) {
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

// Reads the file without following it into a FIFO or a device and without reading more than the
// bound. A missing file is an empty store.
Loaded Load(const QString& path) {
  Loaded result;
  const QByteArray native = QFile::encodeName(path);
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; fstat then checks the type on
  // this same descriptor, so the file checked is the file read.
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno != ENOENT)
      result.Error = QStringLiteral("Unable to read %1: %2").arg(path, SystemReason());
    return result;
  }
  struct stat info {};
  QByteArray bytes;
  if (::fstat(fd, &info) != 0) {
    result.Error = QStringLiteral("Unable to read %1: %2").arg(path, SystemReason());
  } else if (!S_ISREG(info.st_mode)) {
    result.Error = QStringLiteral("Unable to read %1: not a regular file").arg(path);
  } else if (info.st_size > MaxTokenFileSize) {
    result.Error = QStringLiteral("Unable to read %1: larger than %2 bytes, so not a token file")
                       .arg(path)
                       .arg(MaxTokenFileSize);
  } else {
    // At most st_size bytes are read: if the file shrank meanwhile, a read returns 0 and truncate
    // keeps what arrived; if it grew, the rest is ignored.
    bytes.resize(info.st_size);
    qsizetype done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += n;
    }
    bytes.truncate(done);
  }
  ::close(fd);
  if (result.Error) return result;

  const TokenFileContents contents = ParseTokenFile(bytes);
  // One bad line refuses the whole file, and Add and Remove return this error before Save, so a
  // hand-edited file is never overwritten.
  if (contents.BadLine > 0) {
    result.Error = QStringLiteral(
                       "Unable to read %1: line %2 is not a token entry; the file is "
                       "left as it is")
                       .arg(path)
                       .arg(contents.BadLine);
    return result;
  }
  result.Tokens = contents.Tokens;
  return result;
}

TokenError WriteAll(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return SystemReason();
    done += n;
  }
  return std::nullopt;
}

// Replaces the file whole: its new contents reach the disk under a temporary name first, with the
// owner's permissions alone set explicitly (the umask could leave more, or less), and are then
// renamed over it.
TokenError Save(const QString& path, const QList<TokenRecord>& tokens) {
  // Names pass CheckTokenName's character set, so toLatin1 loses nothing and no field holds a
  // space, which keeps ParseTokenFile's four-field split valid.
  QByteArray bytes(Header);
  for (const TokenRecord& token : tokens) {
    bytes += token.Info.Name.toLatin1() + ' ' + TokenRoleText(token.Info.Role).toLatin1() + ' ' +
             TimeText(token.Info.Created).toLatin1() + ' ' + token.Hash.toHex() + '\n';
  }
  // mkostemp replaces XXXXXX with unique characters in the same directory, so the later rename
  // stays on one file system.
  QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return QStringLiteral("Unable to write %1: %2").arg(path, SystemReason());
  TokenError error;
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) error = SystemReason();
  if (!error) error = WriteAll(fd, bytes);
  // The data reaches the disk before the rename, so the file's name never points at contents that
  // were not written yet.
  if (!error && ::fsync(fd) != 0) error = SystemReason();
  if (::close(fd) != 0 && !error) error = SystemReason();
  if (!error && ::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
    error = SystemReason();
  // On any failure the temporary file is removed and the old token file remains as it was.
  if (error) {
    ::unlink(temporary.constData());
    return QStringLiteral("Unable to write %1: %2").arg(path, *error);
  }
  // Syncing the directory makes the rename itself durable; a failure here is ignored because the
  // new file is already in place.
  const int dirFd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return std::nullopt;
}

// The lock of a read-modify-write, on a file of its own beside the token file (which is renamed
// over, so a lock on it would not hold).
class FileLock {
 public:
  explicit FileLock(const QString& path) {
    fd_ = ::open(QFile::encodeName(path + QLatin1String(".lock")).constData(),
                 O_RDWR | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd_ < 0) {
      error_ = QStringLiteral("Unable to lock %1: %2").arg(path, SystemReason());
      return;
    }
    // Polling with LOCK_NB instead of a blocking flock lets it give up after LockTimeoutMs; the
    // pauses run 1, 2, 4 ms and so on up to 50 ms, never past the deadline.
    QDeadlineTimer deadline(LockTimeoutMs);
    int pauseMs = 1;
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || deadline.hasExpired()) break;
      // The holder is another pannotarctl adding or removing a token: milliseconds.
      QThread::msleep(qMin<qint64>(pauseMs, qMax<qint64>(1, deadline.remainingTime())));
      pauseMs = qMin(pauseMs * 2, 50);
    }
    error_ = QStringLiteral("Unable to lock %1: another program kept its lock for more than %2 s")
                 .arg(path)
                 .arg(LockTimeoutMs / 1000);
    ::close(fd_);
    fd_ = -1;
  }
  // Closing the descriptor releases the flock, so the lock lasts exactly as long as this object in
  // Add or Remove.
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  const TokenError& Error() const { return error_; }

 private:
  int fd_ = -1;
  TokenError error_;
};

}  // namespace

// A line is accepted only with exactly four single-space fields. The first failure, or an entry
// beyond MaxTokens, clears the list and reports the 1-based line number: a bad third line gives
// BadLine 3. Duplicate names are not checked here.
TokenFileContents ParseTokenFile(const QByteArray& bytes) {
  static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
  TokenFileContents contents;
  // A trailing newline leaves a final empty element, which the empty-line test skips.
  const QList<QByteArray> lines = bytes.split('\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    if (line.isEmpty() || line.startsWith('#')) continue;
    const QList<QByteArray> fields = line.split(' ');
    TokenRecord token;
    std::optional<TokenRole> role;
    if (fields.size() == 4) {
      token.Info.Name = QString::fromLatin1(fields[0]);
      role = ParseTokenRole(QString::fromLatin1(fields[1]));
      token.Info.Created = QDateTime::fromString(QString::fromLatin1(fields[2]), Qt::ISODate);
    }
    // The field count is tested first, so fields[3] is only read when four fields exist;
    // CheckTokenName yields a message, which counts as true, when the name is bad.
    if (fields.size() != 4 || CheckTokenName(token.Info.Name) || !role ||
        !token.Info.Created.isValid() || !hex.match(QString::fromLatin1(fields[3])).hasMatch() ||
        contents.Tokens.size() >= MaxTokens) {
      contents.Tokens.clear();
      contents.BadLine = int(i + 1);
      return contents;
    }
    token.Info.Role = *role;
    // 64 lowercase hex digits become 32 bytes, the same length HashToken produces, which SameHash
    // requires.
    token.Hash = QByteArray::fromHex(fields[3]);
    contents.Tokens << token;
  }
  return contents;
}

QString TokenRoleText(TokenRole role) {
  // Every role other than Operator is written as viewer.
  return role == TokenRole::Operator ? QStringLiteral("operator") : QStringLiteral("viewer");
}

std::optional<TokenRole> ParseTokenRole(const QString& text) {
  if (text == QLatin1String("viewer")) return TokenRole::Viewer;
  if (text == QLatin1String("operator")) return TokenRole::Operator;
  return std::nullopt;
}

TokenError CheckTokenName(const QString& name) {
  static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9._-]+$"));
  if (name.isEmpty() || name.size() > MaxTokenNameLength || !shape.match(name).hasMatch())
    return QStringLiteral("a token name is 1 to %1 letters, digits, '.', '_' or '-'")
        .arg(MaxTokenNameLength);
  return std::nullopt;
}

// The path is made absolute once, so later changes of the working directory do not move the store.
TokenStore::TokenStore(const QString& folder)
    : path_(QDir(folder).absoluteFilePath(QLatin1String(TokenFileName))) {}

NewToken TokenStore::Add(const QString& name, TokenRole role) {
  NewToken result;
  // The name is checked before the lock, so a bad name costs no file access.
  if ((result.Error = CheckTokenName(name))) return result;
  FileLock lock(path_);
  if ((result.Error = lock.Error())) return result;
  Loaded loaded = Load(path_);
  if ((result.Error = loaded.Error)) return result;
  for (const TokenRecord& token : loaded.Tokens) {
    if (token.Info.Name == name) {
      result.Error = QStringLiteral("a token named %1 exists already").arg(name);
      return result;
    }
  }
  if (loaded.Tokens.size() >= MaxTokens) {
    result.Error =
        QStringLiteral("there are %1 tokens already, the most one folder keeps").arg(MaxTokens);
    return result;
  }
  QByteArray random(TokenBytes, '\0');
  for (qsizetype done = 0; done < random.size();) {
    // getrandom may return fewer bytes than asked, so the loop continues from where it stopped.
    const ssize_t n = ::getrandom(random.data() + done, random.size() - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result.Error = QStringLiteral("no random numbers from the system: %1").arg(SystemReason());
      return result;
    }
    done += n;
  }
  // The URL-safe alphabet without '=' keeps '+', '/' and '=' out of the token.
  const QString token = QString::fromLatin1(
      random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  TokenRecord stored;
  stored.Info = {name, role,
                 QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC)};
  stored.Hash = HashToken(token);
  loaded.Tokens << stored;
  if ((result.Error = Save(path_, loaded.Tokens))) return result;
  // The plain token exists only in this result; the file keeps just its hash.
  result.Token = token;
  return result;
}

// No lock is needed: Save replaces the file by rename, so a reader sees either the old file or the
// new one whole.
TokenList TokenStore::List() const {
  TokenList list;
  const Loaded loaded = Load(path_);
  list.Error = loaded.Error;
  for (const TokenRecord& token : loaded.Tokens) list.Tokens << token.Info;
  return list;
}

TokenError TokenStore::Remove(const QString& name) {
  FileLock lock(path_);
  if (lock.Error()) return lock.Error();
  Loaded loaded = Load(path_);
  if (loaded.Error) return loaded.Error;
  const qsizetype before = loaded.Tokens.size();
  loaded.Tokens.removeIf([&](const TokenRecord& token) { return token.Info.Name == name; });
  // With no match, the file is not rewritten.
  if (loaded.Tokens.size() == before) return QStringLiteral("no token named %1").arg(name);
  return Save(path_, loaded.Tokens);
}

std::optional<TokenIdentity> TokenStore::Verify(const QString& token) const {
  // A token's length is no secret (every one is 43 characters); anything far from it is refused
  // before it is hashed.
  if (token.isEmpty() || token.size() > 256) return std::nullopt;
  // Load's error is ignored: an unreadable or malformed file yields no tokens, so every token is
  // refused.
  const QByteArray hash = HashToken(token);
  const Loaded loaded = Load(path_);
  std::optional<TokenIdentity> found;
  // Every entry is compared, with no early exit, so the time taken does not depend on where a
  // match sits.
  for (const TokenRecord& stored : loaded.Tokens) {
    if (SameHash(stored.Hash, hash)) found = TokenIdentity{stored.Info.Name, stored.Info.Role};
  }
  return found;
}

}  // namespace pannotar
