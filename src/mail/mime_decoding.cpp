#include "mail/mime_decoding.h"

#include <optional>

#include <QRegularExpression>
#include <QStringDecoder>

#include "model/codepage.h"

namespace pannotar {

namespace {

// The most a header field keeps of its folded lines: far beyond any real field, and short enough
// that a mail of a million continuation lines costs nothing.
constexpr qsizetype MaxFieldBytes = 16 * 1024;
// What the message keeps of a field's text.
constexpr qsizetype MaxFieldText = 256;
// Nested multiparts deeper than this are taken as text: a real mail nests three or four deep.
constexpr int MaxDepth = 8;
// Leaf parts looked at in one mail.
constexpr int MaxLeaves = 1000;

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "=XX" at text[i], as a byte; -1 when it is not one.
int EscapedByte(const QByteArray& text, qsizetype i) {
  if (i + 2 >= text.size()) return -1;
  const int high = HexValue(text[i + 1]);
  const int low = HexValue(text[i + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

QByteArray DecodeQEncoding(const QByteArray& text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out += ' ';
    } else if (c == '=' && EscapedByte(text, i) >= 0) {
      out += char(EscapedByte(text, i));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The header fields of one entity (the mail, or one of its parts), unfolded. A continuation line
// (one that begins with a space or a tab) belongs to the field above it, as RFC 5322 folds long
// subjects; the last of several equal fields wins.
struct Header {
  QByteArray Subject;
  QByteArray From;
  QByteArray ContentType;
  QByteArray MessageId;
  QByteArray TransferEncoding;
  QByteArray Disposition;
};

// The field name of a line ("Subject" for "SUBJECT: x"), lower case; empty when the line is none.
QByteArray FieldName(const QByteArray& line) {
  const qsizetype colon = line.indexOf(':');
  if (colon <= 0) return {};
  const QByteArray name = line.left(colon);
  for (char c : name)
    if (c <= ' ' || c >= 127) return {};
  return name.toLower();
}

// Reads header lines from `begin` up to the first empty line (or `end`); returns the index of the
// first line after that empty line.
qsizetype ReadHeader(const QList<QByteArray>& lines, qsizetype begin, qsizetype end,
                     Header& header) {
  QByteArray* current = nullptr;
  qsizetype i = begin;
  for (; i < end; ++i) {
    const QByteArray& line = lines[i];
    if (line.isEmpty()) return i + 1;
    if (IsBlank(line[0])) {
      if (current && current->size() < MaxFieldBytes)
        current->append(line.left(MaxFieldBytes - current->size()));
      continue;
    }
    const QByteArray name = FieldName(line);
    current = nullptr;
    if (name == "subject")
      current = &header.Subject;
    else if (name == "from")
      current = &header.From;
    else if (name == "content-type")
      current = &header.ContentType;
    else if (name == "message-id")
      current = &header.MessageId;
    else if (name == "content-transfer-encoding")
      current = &header.TransferEncoding;
    else if (name == "content-disposition")
      current = &header.Disposition;
    if (current) *current = line.mid(name.size() + 1).left(MaxFieldBytes);
  }
  return i;
}

// The field's parameters split at ";" outside double quotes.
QList<QByteArray> SplitParameters(const QByteArray& field) {
  QList<QByteArray> parts;
  QByteArray part;
  bool quoted = false;
  for (qsizetype i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (quoted && c == '\\' && i + 1 < field.size()) {
      part += c;
      part += field[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      parts.append(part);
      part.clear();
      continue;
    }
    part += c;
  }
  parts.append(part);
  return parts;
}

QByteArray Unquote(QByteArray value) {
  value = value.trimmed();
  if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"')) return value;
  QByteArray out;
  for (qsizetype i = 1; i + 1 < value.size(); ++i) {
    if (value[i] == '\\' && i + 2 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

std::optional<QByteArray> FindParameter(const QByteArray& field, const QByteArray& name) {
  const QList<QByteArray> parts = SplitParameters(field);
  for (qsizetype i = 1; i < parts.size(); ++i) {
    const qsizetype eq = parts[i].indexOf('=');
    if (eq < 0) continue;
    if (parts[i].left(eq).trimmed().toLower() == name) return Unquote(parts[i].mid(eq + 1));
  }
  return std::nullopt;
}

// RFC 2231: charset'language'percent%20coded.
QString DecodeExtendedValue(const QByteArray& value) {
  const qsizetype first = value.indexOf('\'');
  const qsizetype second = first < 0 ? -1 : value.indexOf('\'', first + 1);
  if (second < 0) return DecodeHeaderText(value);
  return DecodeCharset(QByteArray::fromPercentEncoding(value.mid(second + 1)),
                       value.left(first).toLower());
}

QString FileNameOf(const Header& header) {
  const std::pair<const QByteArray*, const char*> places[] = {{&header.Disposition, "filename"},
                                                              {&header.ContentType, "name"}};
  for (const auto& [field, name] : places) {
    if (const auto extended = FindParameter(*field, QByteArray(name) + '*'))
      return DecodeExtendedValue(*extended);
    if (const auto plain = FindParameter(*field, name)) return DecodeHeaderText(*plain);
  }
  return {};
}

struct Leaf {
  QByteArray ContentType;
  QByteArray Charset;
  QByteArray TransferEncoding;
  QString FileName;
  bool Attachment = false;
  qsizetype Begin = 0;
  qsizetype End = 0;
};

Leaf MakeLeaf(const Header& header, qsizetype begin, qsizetype end) {
  Leaf leaf;
  leaf.ContentType = HeaderValue(header.ContentType).toLower();
  if (leaf.ContentType.isEmpty()) leaf.ContentType = "text/plain";
  leaf.Charset = HeaderParameter(header.ContentType, "charset").toLower();
  leaf.TransferEncoding = header.TransferEncoding.trimmed().toLower();
  leaf.FileName = FileNameOf(header);
  leaf.Attachment = HeaderValue(header.Disposition).toLower() == "attachment";
  leaf.Begin = begin;
  leaf.End = end;
  return leaf;
}

// A delimiter line of `boundary`: "--boundary", or "--boundary--" closing the multipart, with
// nothing but white space after it.
enum class Delimiter { None, Next, Close };
Delimiter DelimiterOf(const QByteArray& line, const QByteArray& marker) {
  if (!line.startsWith(marker)) return Delimiter::None;
  QByteArray rest = line.mid(marker.size());
  const bool close = rest.startsWith("--");
  if (close) rest = rest.mid(2);
  if (!rest.trimmed().isEmpty()) return Delimiter::None;
  return close ? Delimiter::Close : Delimiter::Next;
}

void CollectLeaves(const QList<QByteArray>& lines, const Header& header, qsizetype begin,
                   qsizetype end, int depth, QList<Leaf>& leaves) {
  if (leaves.size() >= MaxLeaves) return;
  const QByteArray type = HeaderValue(header.ContentType).toLower();
  const QByteArray boundary = HeaderParameter(header.ContentType, "boundary");
  if (!type.startsWith("multipart/") || boundary.isEmpty() || depth >= MaxDepth) {
    Leaf leaf = MakeLeaf(header, begin, end);
    // A multipart that cannot be split is still text the sender wrote.
    if (leaf.ContentType.startsWith("multipart/")) leaf.ContentType = "text/plain";
    leaves.append(leaf);
    return;
  }
  const QByteArray marker = "--" + boundary;
  qsizetype partStart = -1;
  bool anyDelimiter = false;
  for (qsizetype i = begin; i <= end; ++i) {
    const Delimiter delimiter = i < end ? DelimiterOf(lines[i], marker) : Delimiter::Close;
    if (delimiter == Delimiter::None) continue;
    if (i < end) anyDelimiter = true;
    if (partStart >= 0) {
      Header partHeader;
      const qsizetype bodyStart = ReadHeader(lines, partStart, i, partHeader);
      CollectLeaves(lines, partHeader, bodyStart, i, depth + 1, leaves);
      if (leaves.size() >= MaxLeaves) return;
    }
    if (delimiter == Delimiter::Close) break;
    partStart = i + 1;
  }
  if (!anyDelimiter) {
    Leaf leaf = MakeLeaf(header, begin, end);
    leaf.ContentType = "text/plain";
    leaves.append(leaf);
  }
}

QByteArray TransferDecoded(const QList<QByteArray>& lines, const Leaf& leaf) {
  QByteArray joined;
  for (qsizetype i = leaf.Begin; i < leaf.End; ++i) {
    if (i > leaf.Begin) joined += "\r\n";
    joined += lines[i];
  }
  if (leaf.TransferEncoding == "base64") return QByteArray::fromBase64(joined);
  if (leaf.TransferEncoding == "quoted-printable") return DecodeQuotedPrintable(joined);
  return joined;
}

QStringList TextLines(const QList<QByteArray>& lines, const Leaf& leaf) {
  QStringList out;
  if (leaf.TransferEncoding != "base64" && leaf.TransferEncoding != "quoted-printable") {
    // Line by line, so that a line keeps every byte it had (a lone CR included).
    for (qsizetype i = leaf.Begin; i < leaf.End; ++i)
      out.append(DecodeCharset(lines[i], leaf.Charset));
    return out;
  }
  const QString text = DecodeCharset(TransferDecoded(lines, leaf), leaf.Charset);
  out = text.split(QLatin1Char('\n'));
  for (QString& line : out)
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  // A text that ends with its line break has no further line.
  if (text.endsWith(QLatin1Char('\n'))) out.removeLast();
  return out;
}

QString FieldText(const QByteArray& field) {
  return DecodeHeaderText(field).left(MaxFieldText);
}

}  // namespace

QByteArray DecodeQuotedPrintable(const QByteArray& text) {
  QByteArray out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '=') {
      out += c;
      continue;
    }
    // A soft line break: "=", perhaps blanks a sender left, then the line end.
    qsizetype j = i + 1;
    while (j < text.size() && IsBlank(text[j])) ++j;
    if (j < text.size() && (text[j] == '\r' || text[j] == '\n')) {
      i = text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n' ? j + 1 : j;
      continue;
    }
    if (j == text.size()) {
      i = j;
      continue;
    }
    const int byte = EscapedByte(text, i);
    if (byte < 0) {
      out += c;
      continue;
    }
    out += char(byte);
    i += 2;
  }
  return out;
}

QString DecodeCharset(const QByteArray& bytes, const QByteArray& charset) {
  if (charset.isEmpty()) return FromCodePage(bytes);
  QStringDecoder decoder(charset.constData());
  // A charset the system does not know: Latin-1 keeps every byte as one character, so ASCII reads
  // right and nothing is lost or invented.
  if (!decoder.isValid()) return QString::fromLatin1(bytes);
  return decoder.decode(bytes);
}

QString DecodeHeaderText(const QByteArray& text) {
  static const QRegularExpression word(QStringLiteral(R"(=\?([^?\s]+)\?([QqBb])\?([^?\s]*)\?=)"));
  // Latin-1 keeps every byte as one character, so the match positions are byte positions.
  const QString latin = QString::fromLatin1(text);
  QString out;
  QByteArray pending;
  QByteArray pendingCharset;
  const auto flush = [&] {
    if (!pending.isEmpty()) out += DecodeCharset(pending, pendingCharset);
    pending.clear();
  };
  qsizetype position = 0;
  bool afterWord = false;
  for (auto it = word.globalMatch(latin); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const QByteArray gap = text.mid(position, m.capturedStart() - position);
    if (!afterWord || !gap.trimmed().isEmpty()) {
      flush();
      out += DecodeCharset(gap, {});
    }
    // RFC 2231 lets a charset carry a language: "utf-8*de".
    const QByteArray charset = m.captured(1).toLatin1().toLower().split('*').first();
    const QByteArray encoded = m.captured(3).toLatin1();
    const QByteArray bytes = m.captured(2).compare(QLatin1String("b"), Qt::CaseInsensitive) == 0
                                 ? QByteArray::fromBase64(encoded)
                                 : DecodeQEncoding(encoded);
    // Senders split one character's bytes over two words now and then: adjacent words of one
    // charset are decoded together.
    if (charset != pendingCharset) flush();
    pendingCharset = charset;
    pending += bytes;
    afterWord = true;
    position = m.capturedEnd();
  }
  flush();
  out += DecodeCharset(text.mid(position), {});
  return out;
}

QByteArray HeaderValue(const QByteArray& field) {
  return SplitParameters(field).first().trimmed();
}

QByteArray HeaderParameter(const QByteArray& field, const QByteArray& name) {
  const QByteArray lower = name.toLower();
  if (const auto value = FindParameter(field, lower)) return *value;
  if (const auto extended = FindParameter(field, lower + '*'))
    return DecodeExtendedValue(*extended).toUtf8();
  return {};
}

ParsedMail ParseMail(const QList<QByteArray>& lines, bool withParts) {
  ParsedMail parsed;
  MailMessage& m = parsed.Message;
  Header header;
  const qsizetype bodyStart = ReadHeader(lines, 0, lines.size(), header);
  const qsizetype headEnd =
      bodyStart > 0 && lines[bodyStart - 1].isEmpty() ? bodyStart - 1 : bodyStart;
  m.Head = lines.mid(0, headEnd);
  m.RawBody = lines.mid(bodyStart);
  m.Subject = FieldText(header.Subject);
  m.From = FieldText(header.From);
  m.ContentType = header.ContentType.left(MaxFieldText);
  m.MessageId = header.MessageId.left(MaxFieldText);

  QList<Leaf> leaves;
  CollectLeaves(lines, header, bodyStart, lines.size(), 0, leaves);
  qsizetype body = -1;
  for (qsizetype i = 0; i < leaves.size() && body < 0; ++i)
    if (leaves[i].ContentType == "text/plain" && !leaves[i].Attachment) body = i;
  for (qsizetype i = 0; i < leaves.size() && body < 0; ++i)
    if (leaves[i].ContentType.startsWith("text/") && !leaves[i].Attachment) body = i;
  if (body >= 0) m.Body = TextLines(lines, leaves[body]);

  for (qsizetype i = 0; i < leaves.size() && withParts; ++i) {
    if (i == body || leaves[i].Begin >= leaves[i].End) continue;
    MailPart part;
    part.ContentType = leaves[i].ContentType;
    part.TransferEncoding = leaves[i].TransferEncoding;
    part.FileName = leaves[i].FileName;
    part.Content = TransferDecoded(lines, leaves[i]);
    if (!part.Content.isEmpty()) parsed.Others.append(part);
  }
  return parsed;
}

}  // namespace pannotar
