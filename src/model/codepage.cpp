/*
 * Converts between windows-1250 bytes and QString through Qt's codecs, and makes control
 * characters printable.
 */
#include "codepage.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace pannotar {

QString FromCodePage(const QByteArray& bytes) {
  QStringDecoder decoder("windows-1250");
  return decoder.decode(bytes);
}

QByteArray ToCodePage(const QString& text) {
  QStringEncoder encoder("windows-1250");
  return encoder.encode(text);
}

bool IsControlCharacter(QChar c) {
  const char16_t u = c.unicode();
  // For example, 0x81 decodes to U+0081, which falls in this range.
  return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

QString EscapeControlCharacters(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c != QLatin1Char('\n') && IsControlCharacter(c))
      out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    else
      out += c;
  }
  return out;
}

}  // namespace pannotar
