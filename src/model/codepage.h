#pragma once

#include <QByteArray>
#include <QString>

namespace pannotar {

// The single conversion point between the 8-bit code page 1250 bytes that the displays, ddata.ini
// and the language files use and the QString of widgets and terminals.
QString FromCodePage(const QByteArray& bytes);
QByteArray ToCodePage(const QString& text);

// A character no text of a message or a display shows, and which a terminal or a widget must not
// receive as it is: the C0 controls (NUL included), DEL, and the C1 controls, which is what the
// five bytes that code page 1250 leaves undefined (0x81, 0x83, 0x88, 0x90, 0x98) decode to.
// Line breaks are among them; callers that keep them look for them first.
bool IsControlCharacter(QChar c);

// The text with every control character but LF written as \u followed by four hexadecimal digits
// ("\u0000"), so that a stored text holding such bytes prints as what it holds.
QString EscapeControlCharacters(const QString& text);

}  // namespace pannotar
