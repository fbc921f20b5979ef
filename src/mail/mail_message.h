#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace pannotar {

// One mail as fetched from the mailbox. A header field is its line with the folded continuation
// lines that follow it (RFC 5322: a long subject is folded, and its tokens must still be found);
// when a field appears twice the last one wins. Subject and From are decoded (RFC 2047 encoded
// words) and Body is the text of the first text part, decoded from its transfer encoding
// (quoted-printable, base64) and its charset, dot-unstuffed, one item per line without CR LF. A
// plain ASCII mail reads exactly as it was sent.
struct MailMessage {
  QList<QByteArray> Head;     // header lines as received, without CR LF
  QString Subject;            // after "Subject:", the space after the colon included
  QString From;               // after "From:", the space after the colon included
  QByteArray ContentType;     // after "Content-Type:" of the mail's own header
  QByteArray MessageId;       // after "Message-ID:"
  QList<QByteArray> RawBody;  // every line after the header, without CR LF, dot-unstuffed
  QStringList Body;           // the text the relay shows
  QStringList Attachments;    // names of parts written as files (none when files are off)
};

}  // namespace pannotar
