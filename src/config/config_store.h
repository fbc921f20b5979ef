#pragma once

#include <functional>
#include <memory>
#include <stdexcept>

#include <QByteArray>
#include <QList>
#include <QString>

#include "model/ini_document.h"

namespace pannotar {

// A write that the file system refused. what() is "Unable to write to <full path>" (UTF-8),
// followed by the reason where there is more to say than the path.
class ConfigWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's lock could not be had in time: another program kept it. Nothing was written.
class ConfigLockError : public ConfigWriteError {
 public:
  using ConfigWriteError::ConfigWriteError;
};

// The largest ddata.ini the program reads. Thousands of displays with every slot stored take a
// few megabytes; a file far beyond that is damaged or not ours, and loading it would take memory
// by the hundreds of megabytes.
inline constexpr qint64 MaxConfigFileSize = 64 * 1024 * 1024;

// Access to ddata.ini. Every operation sees the file as it is on disk now; an unchanged file is not
// read again: the cached version is checked against the file's size, modification and status
// change times in nanoseconds, inode and device, one stat(2) per check. A version first looked
// at within a stamp span of its last change (100 ms on local file systems with nanosecond stamps,
// else 2 s) might share its time stamps with a change made just after; until a look comes late
// enough to settle it, each check compares the bytes instead (see ReadBatch for what a check is).
// Every write replaces the file atomically (temporary file in the same folder, flushed, renamed
// over it, folder flushed): a crash leaves the old or the new file, never a torn one. Only when the
// folder takes no new files while ddata.ini itself may be written is the file rewritten in place.
// The file keeps its permissions; a symbolic link to it stays a link. A write that changes nothing
// is skipped, and so is one that would create an empty file.
// Write operations throw ConfigWriteError and leave the file as it was.
//
// Several programs may share one file (the desktop program, a second one, pannotarctl). Every
// change, and the backup and restore copies, hold an exclusive lock on the file "ddata.ini.lock"
// beside it (flock(2); the kernel lets go of it when its holder ends, however it ends), and the
// change is applied to the file as it is under the lock, so no writer loses another's change.
// Where the folder takes no new file, the lock is taken on ddata.ini itself. A lock not had
// within LockTimeout() is a ConfigLockError. Readers take no lock: a reader always sees a whole
// file, the old or the new.
// Name matching, duplicate sections and keys and the placing of new lines: see IniDocument.
//
// Many reads as one: a ReadBatch, and the lock held by Locked() or Update(), check the file once,
// at their first read, and let every further read of the batch use that version without touching
// the file (not even to ask for its identity). A large file just written (by us or by another
// program) would otherwise be read and compared again on every key read until it settles. The batch
// is the operation's own consistent view: a change by another program that lands during the batch
// is seen by the first read after it, and a change that landed before the batch began is always
// seen by it. Writes never rely on a batch: the lock is had first and its first read looks at the
// file again, so no other writer's change is lost. A batch is kept to one top-level operation (a
// listing, a timer tick, filling a window); it is not held across the event loop.
class ConfigStore {
 public:
  class ReadBatch {
   public:
    explicit ReadBatch(const ConfigStore& store);
    ~ReadBatch();
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;

   private:
    const ConfigStore& store_;
  };

  explicit ConfigStore(const QString& iniPath);
  ~ConfigStore();
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  QString Path() const;        // .../ddata.ini
  QString BackupPath() const;  // .../ddata.bak

  QByteArray ReadText(const QByteArray& section, const QByteArray& key,
                      const QByteArray& defaultValue = {}) const;
  // Decimal, or hexadecimal after "0x"/"0X" when longer than two characters; anything else, or a
  // missing key, gives the default.
  int ReadInteger(const QByteArray& section, const QByteArray& key, int defaultValue) const;
  // Any non-zero integer is true; a non-integer or missing key gives the default.
  bool ReadBool(const QByteArray& section, const QByteArray& key, bool defaultValue) const;
  bool HasKey(const QByteArray& section, const QByteArray& key) const;
  bool SectionExists(const QByteArray& section) const;
  QList<QByteArray> SectionKeys(const QByteArray& section) const;
  QList<KeyValue> SectionValues(const QByteArray& section) const;

  void WriteText(const QByteArray& section, const QByteArray& key, const QByteArray& value);
  void WriteInteger(const QByteArray& section, const QByteArray& key, int value);
  void WriteBool(const QByteArray& section, const QByteArray& key, bool value);
  void EraseSection(const QByteArray& section);
  void DeleteKey(const QByteArray& section, const QByteArray& key);

  // Several changes as one atomic write: either all of them reach the file or none does.
  void Update(const std::function<void(IniDocument&)>& change);
  // Runs `steps` holding the file's lock, for a caller whose reads decide its writes. The calls
  // inside take the lock again at no cost. Throws ConfigLockError when the lock is not had.
  void Locked(const std::function<void()>& steps);
  // How long a change waits for another program's lock; 5000 ms unless set.
  int LockTimeout() const { return lockTimeoutMs_; }
  void SetLockTimeout(int milliseconds) { lockTimeoutMs_ = milliseconds; }
  QString LockPath() const;  // .../ddata.ini.lock
  // Whether another program holds the file's lock at this moment; never waits. For a caller that
  // must not block its thread on the lock (a service answering requests) and looks again later.
  bool LockedElsewhere() const;

  // Why the file reads as all defaults although it is there: it cannot be read, or it is larger
  // than MaxConfigFileSize. Such a file is never written over. Empty when all is well.
  QString ReadProblem() const;
  // The file as it is now (all defaults when it does not exist).
  IniDocument Snapshot() const;
  // The same without a copy: the parsed file shared with the cache. It stays as it is while held,
  // whatever later reads load.
  std::shared_ptr<const IniDocument> View() const;

  // Copy the file to ddata.bak, and back, each as an atomic replacement of the whole target. Both
  // report nothing; a failed copy (no source, say) leaves the target as it was. Return whether
  // the copy happened, for callers that care.
  bool Backup() const;
  bool Restore();

 private:
  class Lock;
  struct Cache;
  bool Pinned() const { return batchDepth_ > 0 || lockDepth_ > 0; }
  const IniDocument& Current() const;
  QString path_;
  std::unique_ptr<Cache> cache_;
  int lockTimeoutMs_ = 5000;
  mutable int lockDepth_ = 0;   // nested Locked()/Update() calls of this store
  mutable int batchDepth_ = 0;  // nested ReadBatch objects
};

// ProgramCode: every character XOR (length of the user name + 1) mod 256. Its own inverse.
QByteArray ScramblePassword(const QByteArray& password, const QByteArray& userName);
QByteArray UnscramblePassword(const QByteArray& stored, const QByteArray& userName);

}  // namespace pannotar
