#include "mail/relay_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>

namespace pannotar {

namespace {

// The holder's line is short; a file that says more was not written by this program.
constexpr qint64 MaxHolderBytes = 256;

QString ReadHolder(int fd) {
  char buffer[MaxHolderBytes];
  const ssize_t got = ::pread(fd, buffer, sizeof buffer, 0);
  if (got <= 0) return QStringLiteral("another program");
  QString text = QString::fromUtf8(buffer, int(got)).trimmed();
  text.remove(QLatin1Char('\r'));
  text = text.left(text.indexOf(QLatin1Char('\n'))).trimmed();
  return text.isEmpty() ? QStringLiteral("another program") : text;
}

int OpenLockFile(const QString& path) {
  return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

RelayLock::RelayLock(QString configFolder, QString holder)
    : path_(QDir(configFolder).filePath(QLatin1String(RelayLockFileName))),
      holder_(std::move(holder)) {}

RelayLock::~RelayLock() {
  Release();
}

bool RelayLock::Acquire() {
  if (Held()) return true;
  otherHolder_.clear();
  error_.clear();
  const int fd = OpenLockFile(path_);
  if (fd < 0) {
    error_ = QStringLiteral("cannot open %1: %2")
                 .arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    otherHolder_ = ReadHolder(fd);
    ::close(fd);
    return false;
  }
  const QByteArray line =
      (holder_ + QStringLiteral(" (process %1)").arg(::getpid())).toUtf8() + '\n';
  // A name that cannot be written leaves the lock held all the same; a second program then says
  // "another program".
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, line.constData(), size_t(line.size()), 0);
  }
  fd_ = fd;
  return true;
}

void RelayLock::Release() {
  if (fd_ < 0) return;
  // The name goes before the lock: a program that finds the lock free finds no stale name.
  [[maybe_unused]] const int truncated = ::ftruncate(fd_, 0);
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

QString RelayLock::CurrentHolder(const QString& configFolder) {
  const QString path = QDir(configFolder).filePath(QLatin1String(RelayLockFileName));
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  QString holder;
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
    holder = ReadHolder(fd);
  else
    ::flock(fd, LOCK_UN);
  ::close(fd);
  return holder;
}

}  // namespace pannotar
