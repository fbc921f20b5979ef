#pragma once

#include <QChar>
#include <QColor>
#include <QIcon>

namespace pannotar {

// A menu image: the desktop theme's when it has one, otherwise a small drawn badge.
QIcon MenuIcon(const char* themeName, QColor colour, QChar glyph);

}  // namespace pannotar
