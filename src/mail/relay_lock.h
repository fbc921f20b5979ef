#pragma once

#include <QString>

namespace pannotar {

inline constexpr char RelayLockFileName[] = "relay.lock";

// One e-mail relay per configuration folder, whichever program runs it (the desktop program or
// `pannotarctl relay` / `mail poll`): two relays would relay every mail twice and take each
// other's message 0 off the displays. The lock is an flock on relay.lock in the folder, so that
// the lock of a program that was killed is free at once; the holder writes who it is into the
// file, for the second program to say.
class RelayLock {
 public:
  // `holder` names this program to a second one, for example "pannotarctl relay".
  RelayLock(QString configFolder, QString holder);
  ~RelayLock();
  RelayLock(const RelayLock&) = delete;
  RelayLock& operator=(const RelayLock&) = delete;

  // Takes the relay. False when another program holds it (OtherHolder names it) or the lock file
  // cannot be made (Error).
  bool Acquire();
  void Release();
  bool Held() const { return fd_ >= 0; }
  // Who holds the relay, as that program wrote it, with its process id: "pannotarctl relay
  // (process 1234)".
  QString OtherHolder() const { return otherHolder_; }
  QString Error() const { return error_; }
  QString Path() const { return path_; }

  // Who holds the relay of the folder now; empty when nobody does.
  static QString CurrentHolder(const QString& configFolder);

 private:
  QString path_;
  QString holder_;
  QString otherHolder_;
  QString error_;
  int fd_ = -1;
};

}  // namespace pannotar
