#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

namespace pannotar {

inline constexpr char RelayedMailsFileName[] = "relayed-mails.txt";

// The file of the relay's mail memory in the configuration folder, beside ddata.ini: the window
// and the headless relay of one configuration share it (one of them relays at a time).
QString RelayedMailsPath(const QString& configFolder);

// What the relay remembers of a mailbox, by the server's unique ids (UIDL): the mails it relayed
// and the mails it left on the server as too large. A mail is deleted right after it was relayed,
// but the deletion happens only when the server takes the log-out; a connection that breaks first
// leaves the mail there. The memory lets the next poll delete it without relaying it a second
// time, and says a mail too large is left there once, not at every poll.
//
// One line per mail, "R id" (relayed) or "S id" (skipped as too large), oldest first. At most
// MaxEntries are kept (the oldest go first), and ids the mailbox no longer holds are dropped
// after each poll that saw all of its ids. The file is replaced as a whole (a crash leaves the
// old or the new one); one that is too large or unreadable counts as empty.
class RelayedMails {
 public:
  static constexpr int MaxEntries = 2000;
  static constexpr qint64 MaxFileBytes = 256 * 1024;

  // An empty path keeps the memory for this run only.
  explicit RelayedMails(QString path = {});

  // Reads the file again (another program of the configuration may have relayed meanwhile).
  void Load();
  bool WasRelayed(const QByteArray& id) const;
  bool WasSkipped(const QByteArray& id) const;
  // Each writes the file at once: the memory must hold before the deletion is asked for.
  void AddRelayed(const QByteArray& id);
  void AddSkipped(const QByteArray& id);
  // Forgets every id the mailbox does not hold any more.
  void KeepOnly(const QSet<QByteArray>& ids);

  int Size() const { return int(entries_.size()); }
  const QString& Path() const { return path_; }

 private:
  struct Entry {
    char Kind;  // 'R' or 'S'
    QByteArray Id;
  };
  void Add(char kind, const QByteArray& id);
  bool Has(char kind, const QByteArray& id) const;
  void Save() const;

  QString path_;
  QList<Entry> entries_;
};

}  // namespace pannotar
