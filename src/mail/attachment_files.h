#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace pannotar {

// Parts of a mail written as files. A part's name comes from whoever sent the mail, so it is
// reduced to a plain base name before it touches the file system, and a file is only ever
// created new, never written over or through a link.

// The most bytes (UTF-8) a reduced name has, below every file system's limit with room for the
// "_n" of a repeated name.
inline constexpr int MaxAttachmentNameBytes = 200;
// The name of a part that has none.
inline constexpr char DefaultAttachmentName[] = "text.tmp";

// What is left of `name` as a file name: the text after its last "/" or "\", without control
// characters (NUL included), with the characters other systems refuse in names ("<>:"|?*")
// replaced by "_", runs of full stops cut to one, no full stop or blank at the start or the end,
// at most MaxAttachmentNameBytes long (the extension kept); DefaultAttachmentName when nothing
// is left.
QString SafeAttachmentName(const QString& name);

// Writes `content` as a new file in `folder` (created when missing) under SafeAttachmentName(name);
// when that name exists, "_1", "_2", ... go before its last full stop. Returns the name written,
// or nothing when the content is larger than `maxBytes` or the file cannot be written (nothing
// is left behind then).
std::optional<QString> WriteAttachment(const QString& folder, const QString& name,
                                       const QByteArray& content, qint64 maxBytes);

}  // namespace pannotar
