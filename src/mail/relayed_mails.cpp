/*
 * Remembers, by POP3 unique id, which mails were relayed ('R') and which were skipped ('S'), in a
 * small text file. The constructor reads it through Load. Each Add* and a KeepOnly that drops
 * entries rewrites the whole file through Save. Has scans the list in order, so a lookup costs at
 * most MaxEntries comparisons.
 */
#include "mail/relayed_mails.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace pannotar {

QString RelayedMailsPath(const QString& configFolder) {
  return QDir(configFolder).filePath(QLatin1String(RelayedMailsFileName));
}

RelayedMails::RelayedMails(QString path) : path_(std::move(path)) {
  Load();
}

namespace {

// An id as POP3 allows it: 1 to 70 characters from 0x21 to 0x7E.
bool ValidId(const QByteArray& id) {
  if (id.isEmpty() || id.size() > 70) return false;
  for (const char c : id)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

}  // namespace

void RelayedMails::Load() {
  // With no path, Load returns before clearing, so the entries kept for this run stay as they are.
  if (path_.isEmpty()) return;
  entries_.clear();
  QFile file(path_);
  // The list was cleared first, so a file that is missing, unreadable or larger than MaxFileBytes
  // leaves the memory empty.
  if (!file.open(QIODevice::ReadOnly) || file.size() > MaxFileBytes) return;
  const QByteArray bytes = file.read(MaxFileBytes);
  for (const QByteArray& line : bytes.split('\n')) {
    const QByteArray text = line.trimmed();
    // Only "R id" or "S id" is kept: at least three bytes after trimming, a kind letter, then one
    // space. Blank and malformed lines are skipped without an error.
    if (text.size() < 3 || (text[0] != 'R' && text[0] != 'S') || text[1] != ' ') continue;
    const QByteArray id = text.mid(2);
    if (ValidId(id)) entries_.append({text[0], id});
  }
  while (entries_.size() > MaxEntries) entries_.removeFirst();
}

bool RelayedMails::Has(char kind, const QByteArray& id) const {
  for (const Entry& entry : entries_)
    if (entry.Kind == kind && entry.Id == id) return true;
  return false;
}

bool RelayedMails::WasRelayed(const QByteArray& id) const {
  return Has('R', id);
}

bool RelayedMails::WasSkipped(const QByteArray& id) const {
  return Has('S', id);
}

void RelayedMails::Add(char kind, const QByteArray& id) {
  // An invalid id, or one already held under the same kind, changes nothing and writes nothing.
  if (!ValidId(id) || Has(kind, id)) return;
  entries_.append({kind, id});
  while (entries_.size() > MaxEntries) entries_.removeFirst();
  Save();
}

void RelayedMails::AddRelayed(const QByteArray& id) {
  Add('R', id);
}

void RelayedMails::AddSkipped(const QByteArray& id) {
  Add('S', id);
}

void RelayedMails::KeepOnly(const QSet<QByteArray>& ids) {
  const qsizetype before = entries_.size();
  // Entries are kept by id alone, whatever their kind; an empty set forgets everything.
  entries_.removeIf([&](const Entry& entry) { return !ids.contains(entry.Id); });
  if (entries_.size() != before) Save();
}

void RelayedMails::Save() const {
  if (path_.isEmpty()) return;
  QByteArray bytes;
  for (const Entry& entry : entries_) bytes += entry.Kind + QByteArray(" ") + entry.Id + '\n';
  // A memory that cannot be written costs at worst a mail relayed twice; the relay goes on.
  QSaveFile file(path_);
  // If the file cannot be opened, the old file stays on disk while the memory holds the new entry.
  // Commit replaces the file only when the whole write succeeded.
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(bytes);
  file.commit();
}

}  // namespace pannotar
