#pragma once

#include <QByteArray>
#include <QString>

namespace pannotar {

// The single conversion point between the 8-bit code page 1250 bytes that the displays, ddata.ini
// and the language files use and the QString of widgets and terminals.
QString FromCodePage(const QByteArray& bytes);
QByteArray ToCodePage(const QString& text);

}  // namespace pannotar
