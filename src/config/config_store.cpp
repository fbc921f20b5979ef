#include "config/config_store.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

namespace pannotar {

namespace {

// What tells one version of the file from another without reading it. Nanosecond times catch most
// rewrites of equal size; a rename (our own writes and most editors) always changes the inode; the
// status change time moves with every change of the contents, also when a tool puts the
// modification time back (a copy that keeps times, "touch -r"), and no program can set it.
struct FileIdentity {
  bool Exists = false;
  qint64 Size = 0;
  qint64 MtimeSec = 0;
  long MtimeNsec = 0;
  qint64 CtimeSec = 0;
  long CtimeNsec = 0;
  ino_t Inode = 0;
  dev_t Device = 0;

  static FileIdentity From(const struct stat& st) {
    FileIdentity id;
    id.Exists = true;
    id.Size = st.st_size;
    id.MtimeSec = st.st_mtim.tv_sec;
    id.MtimeNsec = st.st_mtim.tv_nsec;
    id.CtimeSec = st.st_ctim.tv_sec;
    id.CtimeNsec = st.st_ctim.tv_nsec;
    id.Inode = st.st_ino;
    id.Device = st.st_dev;
    return id;
  }
  qint64 ChangedNs() const { return CtimeSec * 1'000'000'000 + CtimeNsec; }
  bool operator==(const FileIdentity&) const = default;
};

qint64 NowNs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// How far apart two changes of a file must lie for their time stamps to differ for sure. A change
// stamps the file with the kernel's clock as of its last tick (at most 10 ms old) cut to the file
// system's resolution: nanoseconds on the local Linux file systems named here, when the stamp at
// hand shows it (a whole millisecond is taken as a coarser stamp, which errs on the safe side).
// Anything else (FAT's two seconds, one-second stamps, a server's clock on a network share) gets
// two seconds.
constexpr qint64 FineStampSpanNs = 100'000'000;
constexpr qint64 CoarseStampSpanNs = 2'000'000'000;

qint64 StampSpan(int fd, const FileIdentity& id) {
  if (id.CtimeNsec % 1'000'000 == 0) return CoarseStampSpanNs;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return CoarseStampSpanNs;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // F2FS
    case 0x2FC12FC1:  // ZFS
    case 0x794C7630:  // overlayfs (the stamps of the file system below)
      return FineStampSpanNs;
    default:
      return CoarseStampSpanNs;
  }
}

QByteArray Native(const QString& path) {
  return QFile::encodeName(path);
}

bool ReadAllFrom(int fd, qint64 sizeHint, QByteArray* out) {
  QByteArray data;
  data.reserve(sizeHint > 0 ? sizeHint + 1 : 4096);
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    data.append(buffer, n);
  }
  *out = std::move(data);
  return true;
}

bool ReadWholeFile(const QString& path, QByteArray* out) {
  const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  const bool ok = ::fstat(fd, &st) == 0 && ReadAllFrom(fd, st.st_size, out);
  ::close(fd);
  return ok;
}

bool WriteAll(int fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  qsizetype left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

// The file a write has to replace: a symbolic link is followed, so that a ddata.ini linked from
// elsewhere stays a link and its target receives the new contents.
QString WriteTarget(const QString& path) {
  const QFileInfo info(path);
  if (info.isSymLink()) {
    const QString target = info.canonicalFilePath();
    if (!target.isEmpty()) return target;
  }
  return path;
}

// A writer killed between creating its temporary file and renaming it leaves the file behind.
// Such leftovers are removed once their writer is gone and they have not changed for a while; the
// age test keeps a temporary file of a live writer on another machine (shared folders) safe.
void RemoveStaleTemporaries(const QString& target) {
  const QFileInfo info(target);
  const QString prefix = info.fileName() + QLatin1String(".tmp");
  const QDir folder = info.absoluteDir();
  const QStringList names =
      folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
  for (const QString& name : names) {
    bool isNumber = false;
    const pid_t pid = name.mid(prefix.size()).section(QLatin1Char('.'), 0, 0).toInt(&isNumber);
    if (!isNumber || pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    const QByteArray file = Native(folder.filePath(name));
    struct stat st {};
    if (::stat(file.constData(), &st) != 0 || ::time(nullptr) - st.st_mtim.tv_sec < 60) continue;
    ::unlink(file.constData());
  }
}

// Writes `bytes` over the contents of the existing file `nativeTarget`. Not atomic, so it is only
// the way out when no temporary file can be made beside the target; should the write fail half
// way, the old contents are put back as far as the file system still allows.
bool RewriteInPlace(const QByteArray& nativeTarget, const QByteArray& bytes,
                    FileIdentity* written) {
  const int fd = ::open(nativeTarget.constData(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  QByteArray old;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAllFrom(fd, st.st_size, &old) &&
            ::lseek(fd, 0, SEEK_SET) == 0;
  if (!ok) {
    ::close(fd);
    return false;
  }
  ok = WriteAll(fd, bytes) && ::ftruncate(fd, bytes.size()) == 0 && ::fsync(fd) == 0;
  if (!ok) {
    if (::lseek(fd, 0, SEEK_SET) == 0 && WriteAll(fd, old)) {
      [[maybe_unused]] const int truncated = ::ftruncate(fd, old.size());
      ::fsync(fd);
    }
    ::close(fd);
    return false;
  }
  struct stat done {};
  ok = ::fstat(fd, &done) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && written) *written = FileIdentity::From(done);
  return ok;
}

// Replaces `path` with `bytes` so that any reader, and the file after a crash at any moment, sees
// either the old or the new contents in full: a temporary file in the same folder is written and
// flushed to the disk, then renamed over the target. The target's permissions and owner are kept;
// a new file gets `modeForNew`, or the default of the process (0666 less the umask).
bool ReplaceFile(const QString& path, const QByteArray& bytes, std::optional<mode_t> modeForNew,
                 FileIdentity* written = nullptr) {
  const QString target = WriteTarget(path);
  const QByteArray nativeTarget = Native(target);
  struct stat old {};
  const bool hadTarget = ::stat(nativeTarget.constData(), &old) == 0;

  RemoveStaleTemporaries(target);
  QByteArray tempName;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tempName = nativeTarget + ".tmp" + QByteArray::number(::getpid()) + '.' +
               QByteArray::number(QRandomGenerator::global()->generate(), 36);
    fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    // A folder that takes no new files may still hold a ddata.ini that its users may write (an
    // installation folder with a shared, writable configuration): the file system accepts the
    // write, so it is done in place rather than refused.
    const bool folderRefused = errno == EACCES || errno == EPERM;
    return folderRefused && hadTarget && RewriteInPlace(nativeTarget, bytes, written);
  }

  bool ok = true;
  if (hadTarget) {
    if (::fchmod(fd, old.st_mode & 07777) != 0) ok = false;
    struct stat mine {};
    if (ok && ::fstat(fd, &mine) == 0 && (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid)) {
      // Only possible with the right to do so; a file that cannot keep its owner is still better
      // written than not.
      [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
    }
  } else if (modeForNew) {
    ok = ::fchmod(fd, *modeForNew & 07777) == 0;
  }
  ok = ok && WriteAll(fd, bytes) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  // A second look at the same file, held across the rename: its identity as readers will see it,
  // for the rename itself stamps the file's status change time.
  const int view = ok ? ::open(tempName.constData(), O_RDONLY | O_CLOEXEC) : -1;
  ok = ok && ::rename(tempName.constData(), nativeTarget.constData()) == 0;
  struct stat done {};
  const bool known = ok && view >= 0 && ::fstat(view, &done) == 0;
  if (view >= 0) ::close(view);
  if (!ok) {
    ::unlink(tempName.constData());
    return false;
  }
  // The rename itself must reach the disk too, or a crash could bring back the old name entry.
  const QByteArray folder = Native(QFileInfo(target).absolutePath());
  const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  if (written) *written = known ? FileIdentity::From(done) : FileIdentity{};
  return true;
}

bool CopyFileOver(const QString& from, const QString& to) {
  QByteArray bytes;
  struct stat st {};
  if (::stat(Native(from).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!ReadWholeFile(from, &bytes)) return false;
  return ReplaceFile(to, bytes, st.st_mode & 07777);
}

std::optional<int> ParseInteger(const QByteArray& text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    quint64 value = 0;
    for (qsizetype i = 2; i < text.size(); ++i) {
      const char c = text[i];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return std::nullopt;
      }
      value = value * 16 + digit;
      if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    // Eight hex digits cover the whole 32-bit pattern, as "0xFFFFFFFF" for -1.
    return static_cast<int>(static_cast<quint32>(value));
  }
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i == text.size()) return std::nullopt;
  qint64 value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > qint64(INT_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT_MIN || value > INT_MAX) return std::nullopt;
  return static_cast<int>(value);
}

}  // namespace

struct ConfigStore::Cache {
  bool Valid = false;
  bool Trusted = false;  // identity alone proves the file unchanged
  // Set by the first check inside a read batch or under the lock; cleared when the outermost
  // batch ends and when the lock is taken.
  bool CheckedInBatch = false;
  FileIdentity Identity;
  QByteArray Raw;
  // Shared with the callers of View(): a later refresh replaces the pointer, never the document a
  // caller still holds.
  std::shared_ptr<const IniDocument> Document = std::make_shared<const IniDocument>();

  bool Unreadable = false;  // the file is there but could not be read: never write over it
  qint64 TooLarge = 0;      // ... because it is this many bytes long

  // The document as the file holds it now; parses only when the file changed. `pinned`: the caller
  // is inside a read batch or holds the lock, so one check serves every read until it ends.
  const std::shared_ptr<const IniDocument>& Refresh(const QString& path, bool pinned) {
    if (pinned && CheckedInBatch) return Document;
    CheckedInBatch = pinned;
    const QByteArray native = Native(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
      // A missing file reads as all defaults; one that may exist but cannot be reached as well,
      // but writing it would lose its contents.
      Reset(errno != ENOENT && errno != ENOTDIR);
      CheckedInBatch = pinned;
      return Document;
    }
    const FileIdentity now = FileIdentity::From(st);
    if (Valid && Trusted && now == Identity) return Document;
    if (st.st_size > MaxConfigFileSize) {
      Reset(true);
      CheckedInBatch = pinned;
      TooLarge = st.st_size;
      return Document;
    }

    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    QByteArray bytes;
    if (fd < 0) {
      Reset(errno != ENOENT);
      CheckedInBatch = pinned;
      return Document;
    }
    // Identity and contents come from the same open file, even if it is replaced meanwhile. The
    // clock is read before the identity: any change after that moment is stamped later than it,
    // less the stamps' coarseness.
    const qint64 lookedAt = NowNs();
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    st.st_size <= MaxConfigFileSize && ReadAllFrom(fd, st.st_size, &bytes);
    const FileIdentity opened = FileIdentity::From(st);
    const qint64 span = ok ? StampSpan(fd, opened) : CoarseStampSpanNs;
    ::close(fd);
    if (!ok) {
      Reset(true);
      CheckedInBatch = pinned;
      return Document;
    }
    if (!(Valid && opened == Identity && bytes == Raw)) {
      Raw = std::move(bytes);
      // The document's lines point into `raw`: the file's text is held once.
      Document = std::make_shared<const IniDocument>(IniDocument::Parse(Raw));
    }
    Identity = opened;
    Valid = true;
    Unreadable = false;
    TooLarge = 0;
    // A version looked at when its last change was already a stamp span old is settled: any later
    // change carries a later stamp, so the identity alone tells it. A version looked at sooner
    // could share its stamp with a change made just after; it is confirmed by its bytes at each
    // check (one read per check, not per key: see ReadBatch) until a look at it comes late enough.
    Trusted = lookedAt - opened.ChangedNs() >= span;
    return Document;
  }

  void Reset(bool cannotRead = false) {
    Valid = false;
    Trusted = false;
    CheckedInBatch = false;
    Unreadable = cannotRead;
    TooLarge = 0;
    Identity = {};
    Raw.clear();
    Document = std::make_shared<const IniDocument>();
  }
};

// The inter-process lock of one change. Nested locks of the same store cost nothing; the outermost
// one holds the file.
class ConfigStore::Lock {
 public:
  explicit Lock(const ConfigStore& store) : store_(store) {
    if (store_.lockDepth_++ > 0) return;
    try {
      fd_ = Acquire();
      // What was checked before the lock was had may have changed meanwhile: the first read under
      // the lock looks at the file again, and while the lock is held no other writer can change it.
      store_.cache_->CheckedInBatch = false;
    } catch (...) {
      --store_.lockDepth_;
      throw;
    }
  }
  ~Lock() {
    if (--store_.lockDepth_ > 0) return;
    if (store_.batchDepth_ == 0) store_.cache_->CheckedInBatch = false;
    if (fd_ < 0) return;
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  // The descriptor holding the lock, or -1 where no lock can be had at all (a folder that does not
  // exist, a file system without flock): the write then goes on as it would have without locks,
  // and fails or succeeds on its own.
  int Acquire() const {
    const QByteArray lockFile = Native(store_.LockPath());
    int fd = ::open(lockFile.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      // A folder that takes no new file: the file is then rewritten in place, never renamed, so
      // a lock on the file itself serves every writer.
      fd = ::open(Native(WriteTarget(store_.path_)).constData(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) return -1;
    QDeadlineTimer deadline(store_.lockTimeoutMs_);
    int pauseMs = 1;
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        ::close(fd);
        return -1;
      }
      if (deadline.hasExpired()) break;
      // The holder is another process; its changes take milliseconds. A short, growing pause
      // keeps the wait cheap without a thread or a signal to interrupt a blocking flock.
      QThread::msleep(qMin<qint64>(pauseMs, qMax<qint64>(1, deadline.remainingTime())));
      pauseMs = qMin(pauseMs * 2, 50);
    }
    ::close(fd);
    throw ConfigLockError(QStringLiteral("Unable to write to %1: another program has kept its lock "
                                         "(%2) for more than %3 s")
                              .arg(store_.path_, store_.LockPath())
                              .arg(store_.lockTimeoutMs_ / 1000.0)
                              .toStdString());
  }

  const ConfigStore& store_;
  int fd_ = -1;
};

ConfigStore::ConfigStore(const QString& iniPath)
    : path_(QFileInfo(iniPath).absoluteFilePath()), cache_(std::make_unique<Cache>()) {}

ConfigStore::~ConfigStore() = default;

QString ConfigStore::Path() const {
  return path_;
}

QString ConfigStore::BackupPath() const {
  const QFileInfo info(path_);
  const QString suffix = info.suffix();
  const QString base = suffix.isEmpty() ? path_ : path_.left(path_.size() - suffix.size() - 1);
  return base + QLatin1String(".bak");
}

QByteArray ConfigStore::ReadText(const QByteArray& section, const QByteArray& key,
                                 const QByteArray& defaultValue) const {
  return Current().Value(section, key).value_or(defaultValue);
}

int ConfigStore::ReadInteger(const QByteArray& section, const QByteArray& key,
                             int defaultValue) const {
  const auto text = Current().Value(section, key);
  if (!text) return defaultValue;
  return ParseInteger(*text).value_or(defaultValue);
}

bool ConfigStore::ReadBool(const QByteArray& section, const QByteArray& key,
                           bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool ConfigStore::HasKey(const QByteArray& section, const QByteArray& key) const {
  return Current().Value(section, key).has_value();
}

bool ConfigStore::SectionExists(const QByteArray& section) const {
  return Current().HasSection(section);
}

QList<QByteArray> ConfigStore::SectionKeys(const QByteArray& section) const {
  return Current().Keys(section);
}

QList<KeyValue> ConfigStore::SectionValues(const QByteArray& section) const {
  return Current().Values(section);
}

void ConfigStore::WriteText(const QByteArray& section, const QByteArray& key,
                            const QByteArray& value) {
  Update([&](IniDocument& doc) { doc.SetValue(section, key, value); });
}

void ConfigStore::WriteInteger(const QByteArray& section, const QByteArray& key, int value) {
  WriteText(section, key, QByteArray::number(value));
}

void ConfigStore::WriteBool(const QByteArray& section, const QByteArray& key, bool value) {
  WriteText(section, key, value ? "1" : "0");
}

void ConfigStore::EraseSection(const QByteArray& section) {
  Update([&](IniDocument& doc) { doc.EraseSection(section); });
}

void ConfigStore::DeleteKey(const QByteArray& section, const QByteArray& key) {
  Update([&](IniDocument& doc) { doc.DeleteKey(section, key); });
}

QString ConfigStore::LockPath() const {
  return WriteTarget(path_) + QStringLiteral(".lock");
}

bool ConfigStore::LockedElsewhere() const {
  if (lockDepth_ > 0) return false;
  const int fd = ::open(Native(LockPath()).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;  // no lock file: nobody has taken the lock yet
  bool held = false;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    held = errno == EWOULDBLOCK;
    break;
  }
  if (!held) ::flock(fd, LOCK_UN);
  ::close(fd);
  return held;
}

QString ConfigStore::ReadProblem() const {
  Current();
  if (cache_->TooLarge > 0) {
    return QStringLiteral(
               "%1 is %2 MB long, more than the %3 MB the program reads; it is left as it is")
        .arg(path_)
        .arg(cache_->TooLarge / (1024.0 * 1024.0), 0, 'f', 1)
        .arg(MaxConfigFileSize / (1024 * 1024));
  }
  if (cache_->Unreadable) return QStringLiteral("Unable to read %1").arg(path_);
  return {};
}

void ConfigStore::Locked(const std::function<void()>& steps) {
  Lock lock(*this);
  steps();
}

void ConfigStore::Update(const std::function<void(IniDocument&)>& change) {
  Lock lock(*this);
  // Under the lock, the file as it is now: whatever another program wrote since the last read.
  IniDocument doc = Current();
  if (cache_->Unreadable) {
    const QString problem = ReadProblem();
    throw ConfigWriteError((QLatin1String("Unable to write to ") + path_ +
                            (cache_->TooLarge > 0 ? QLatin1String(": ") + problem : QString()))
                               .toStdString());
  }
  change(doc);
  // The written bytes and the cached document share one buffer.
  QByteArray bytes = doc.Flatten();
  // Nothing to do when the file already holds exactly these bytes, or when there is no file and
  // the change left nothing to write (deleting from a file that is not there creates no file).
  if (cache_->Valid ? bytes == cache_->Raw : bytes.isEmpty()) return;
  FileIdentity written;
  if (!ReplaceFile(path_, bytes, std::nullopt, &written)) {
    throw ConfigWriteError((QLatin1String("Unable to write to ") + path_).toStdString());
  }
  Cache& cache = *cache_;
  if (WriteTarget(path_) == path_) {
    cache.Document = std::make_shared<const IniDocument>(std::move(doc));
    cache.Raw = std::move(bytes);
    cache.Identity = written;
    cache.Valid = true;
    cache.Trusted = false;
  } else {
    cache.Reset();
  }
}

IniDocument ConfigStore::Snapshot() const {
  return Current();
}

std::shared_ptr<const IniDocument> ConfigStore::View() const {
  return cache_->Refresh(path_, Pinned());
}

const IniDocument& ConfigStore::Current() const {
  return *cache_->Refresh(path_, Pinned());
}

ConfigStore::ReadBatch::ReadBatch(const ConfigStore& store) : store_(store) {
  ++store_.batchDepth_;
}

ConfigStore::ReadBatch::~ReadBatch() {
  if (--store_.batchDepth_ == 0 && store_.lockDepth_ == 0) store_.cache_->CheckedInBatch = false;
}

bool ConfigStore::Backup() const {
  try {
    Lock lock(*this);
    return CopyFileOver(path_, BackupPath());
  } catch (const ConfigLockError&) {
    return false;
  }
}

bool ConfigStore::Restore() {
  bool copied = false;
  try {
    Lock lock(*this);
    copied = CopyFileOver(BackupPath(), path_);
  } catch (const ConfigLockError&) {
  }
  cache_->Reset();
  return copied;
}

namespace {

QByteArray XorWithUserName(const QByteArray& text, const QByteArray& userName) {
  const char k = static_cast<char>((userName.size() + 1) % 256);
  QByteArray out = text;
  for (char& c : out) c = static_cast<char>(c ^ k);
  return out;
}

}  // namespace

QByteArray ScramblePassword(const QByteArray& password, const QByteArray& userName) {
  return XorWithUserName(password, userName);
}

QByteArray UnscramblePassword(const QByteArray& stored, const QByteArray& userName) {
  return XorWithUserName(stored, userName);
}

}  // namespace pannotar
