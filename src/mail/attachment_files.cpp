#include "mail/attachment_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "model/codepage.h"

namespace pannotar {

namespace {

// Numbered names tried before giving up on a part.
constexpr int MaxNumberedNames = 1000;
// The extension kept when a long name is cut, when it is not longer than this.
constexpr int MaxKeptExtension = 16;

QString Numbered(const QString& name, int n) {
  if (n == 0) return name;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString suffix = QLatin1Char('_') + QString::number(n);
  return dot < 0 ? name + suffix : name.left(dot) + suffix + name.mid(dot);
}

// `text` without its last character, a surrogate pair counted as one.
void ChopCharacter(QString& text) {
  const bool pair = text.size() >= 2 && text.back().isLowSurrogate() &&
                    text.at(text.size() - 2).isHighSurrogate();
  text.chop(pair ? 2 : 1);
}

}  // namespace

QString SafeAttachmentName(const QString& name) {
  const qsizetype slash =
      qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
  QString out;
  for (const QChar c : name.mid(slash + 1)) {
    if (IsControlCharacter(c) || c.category() == QChar::Other_Format) continue;
    if (QStringLiteral("<>:\"|?*").contains(c)) {
      out += QLatin1Char('_');
      continue;
    }
    // One full stop at a time: "..", the way out of a folder, cannot form.
    if (c == QLatin1Char('.') && out.endsWith(QLatin1Char('.'))) continue;
    out += c;
  }
  const auto trimmable = [](QChar c) { return c == QLatin1Char('.') || c.isSpace(); };
  while (!out.isEmpty() && trimmable(out.front())) out.remove(0, 1);
  while (!out.isEmpty() && trimmable(out.back())) out.chop(1);

  if (out.toUtf8().size() > MaxAttachmentNameBytes) {
    const qsizetype dot = out.lastIndexOf(QLatin1Char('.'));
    const QString extension =
        dot > 0 && out.size() - dot <= MaxKeptExtension ? out.mid(dot) : QString();
    QString stem = out.left(out.size() - extension.size()).left(MaxAttachmentNameBytes);
    while (!stem.isEmpty() && (stem + extension).toUtf8().size() > MaxAttachmentNameBytes)
      ChopCharacter(stem);
    while (!stem.isEmpty() && trimmable(stem.back())) stem.chop(1);
    out = stem + extension;
  }
  if (out.isEmpty() || out == QLatin1String(".")) return QLatin1String(DefaultAttachmentName);
  return out;
}

std::optional<QString> WriteAttachment(const QString& folder, const QString& name,
                                       const QByteArray& content, qint64 maxBytes) {
  if (content.size() > maxBytes) return std::nullopt;
  QDir dir(folder);
  if (!dir.mkpath(QStringLiteral("."))) return std::nullopt;
  const QString base = SafeAttachmentName(name);
  const QString folderPath = QFileInfo(dir.absolutePath()).canonicalFilePath();
  for (int n = 0; n < MaxNumberedNames; ++n) {
    const QString candidate = Numbered(base, n);
    const QString path = dir.absoluteFilePath(candidate);
    // The reduced name has no separator, so this holds; it is checked anyway, as the last guard
    // before a stranger's bytes are written.
    if (QFileInfo(path).absolutePath() != dir.absolutePath() || folderPath.isEmpty())
      return std::nullopt;
    QFile file(path);
    // NewOnly: an existing file, or a link planted under that name, is never opened.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) continue;
      return std::nullopt;
    }
    if (file.write(content) != content.size() || !file.flush()) {
      file.close();
      file.remove();
      return std::nullopt;
    }
    return candidate;
  }
  return std::nullopt;
}

}  // namespace pannotar
