#include "menu_icon.h"

#include <QFont>
#include <QPainter>
#include <QPixmap>

namespace pannotar {

// A menu image: the desktop theme's when it has one, otherwise a small drawn badge.
QIcon MenuIcon(const char* themeName, QColor colour, QChar glyph) {
  const QIcon themed = QIcon::fromTheme(QLatin1String(themeName));
  if (!themed.isNull()) return themed;
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(colour.darker(140));
  painter.setBrush(colour);
  painter.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
  QFont font = painter.font();
  font.setPixelSize(11);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString(glyph));
  return QIcon(pixmap);
}

}  // namespace pannotar
