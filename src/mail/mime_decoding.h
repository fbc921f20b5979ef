#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "mail/mail_message.h"

namespace pannotar {

// Turning the lines of a fetched mail into a MailMessage: header fields, MIME parts, transfer
// encodings (RFC 2045), encoded words (RFC 2047) and charsets. Pure: bytes in, values out, so it
// can be fuzzed; nothing here writes a file.

// Quoted-printable: "=XX" is a byte, "=" at a line's end joins it to the next; anything malformed
// is kept as it is.
QByteArray DecodeQuotedPrintable(const QByteArray& text);

// Text in the named charset. Without a charset the bytes are taken as code page 1250, the
// displays' own, so an undeclared 8-bit mail reaches them byte for byte as it came.
QString DecodeCharset(const QByteArray& bytes, const QByteArray& charset);

// A header's text with its RFC 2047 encoded words ("=?utf-8?Q?Pump_=C3=BC?=") decoded; white space
// between two encoded words is dropped, everything else is taken as by DecodeCharset without a
// charset.
QString DecodeHeaderText(const QByteArray& text);

// A header value such as `multipart/mixed; boundary="abc"`: the value before the first ";" and the
// parameter's value, unquoted ("" when absent). Names match without regard to case; the RFC 2231
// form `name*=charset''percent%20coded` is decoded to UTF-8.
QByteArray HeaderValue(const QByteArray& field);
QByteArray HeaderParameter(const QByteArray& field, const QByteArray& name);

// A leaf of the mail's MIME tree that is not the text shown: what could be written as a file.
struct MailPart {
  QByteArray ContentType;       // lower case, "text/plain" when the part names none
  QByteArray TransferEncoding;  // lower case
  QString FileName;             // from the part's filename or name parameter, decoded; may be
                                // empty and is NOT safe as a file name (see attachment_files.h)
  QByteArray Content;           // transfer-decoded bytes
};

struct ParsedMail {
  MailMessage Message;     // Attachments empty: only the writer of the files fills it
  QList<MailPart> Others;  // every other leaf part with content, in mail order
};

// `lines` are the mail as fetched, dot-unstuffed, without CR LF and without the end marker.
// The header ends at the first empty line. Body is the first text/plain part (the first text part
// of any kind when there is none), searched through nested multiparts up to a fixed depth.
// Others is filled only `withParts`.
ParsedMail ParseMail(const QList<QByteArray>& lines, bool withParts = true);

}  // namespace pannotar
