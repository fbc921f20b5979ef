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

}  // namespace pannotar
