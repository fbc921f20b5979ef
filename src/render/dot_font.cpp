/*
 * Builds a DotFont by drawing a bitmap font. Each byte from 0x20 up is converted from the code
 * page to one Unicode character and looked up in the font. The glyph is drawn at the font's ascent
 * into a transparent 8 x 8 image, and the image is thresholded into one bit mask per row. Every
 * failure becomes an error naming the path and the package that brings the font.
 */
#include "render/dot_font.h"

#include <QFile>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRawFont>

#include "model/codepage.h"

namespace pannotar {

namespace {

constexpr int GlyphPixels = 7;  // the font's height: ascent 6, descent 1
constexpr qint64 MaxFontFileBytes = 16 * 1024 * 1024;

std::optional<DotFont> Fail(QString* error, const QString& path, const QString& reason) {
  if (error) {
    *error = QStringLiteral("the dot-matrix font %1 %2 (it comes with the package %3)")
                 .arg(path, reason, QLatin1String(DotFontPackage));
  }
  return std::nullopt;
}

}  // namespace

int DotFont::GlyphCount() const {
  int count = 0;
  for (const auto& glyph : glyphs_) {
    for (quint8 row : glyph) {
      // A byte counts once any row of its glyph is lit.
      if (row != 0) {
        ++count;
        break;
      }
    }
  }
  return count;
}

std::optional<DotFont> LoadDotFont(const QString& path, QString* error) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    return Fail(error, path, QStringLiteral("cannot be read without a QGuiApplication"));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return Fail(error, path, QStringLiteral("cannot be read: ") + file.errorString());
  // Checked before readAll, so an oversized file is never read into memory.
  if (file.size() > MaxFontFileBytes) return Fail(error, path, QStringLiteral("is too large"));
  const QRawFont font(file.readAll(), GlyphPixels);
  if (!font.isValid()) return Fail(error, path, QStringLiteral("is not a font"));

  DotFont result;
  int mapped = 0;
  QImage cell(8, 8, QImage::Format_ARGB32_Premultiplied);
  // Bytes below 0x20 are never drawn, so their rows stay zero.
  for (int byte = 0x20; byte <= 0xFF; ++byte) {
    const QString text = FromCodePage(QByteArray(1, static_cast<char>(byte)));
    // Bytes the code page decodes to no single character, or to a control character, stay dark.
    if (text.size() != 1 || IsControlCharacter(text[0])) continue;
    const QList<quint32> indexes = font.glyphIndexesForString(text);
    // Glyph index 0 is the font's missing-glyph box, so such a byte stays dark instead of showing
    // the box.
    if (indexes.size() != 1 || indexes[0] == 0) continue;
    ++mapped;
    cell.fill(Qt::transparent);
    QPainter painter(&cell);
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes({indexes[0]});
    // The baseline sits at the ascent, so the glyph's top is row 0 and a descender falls below the
    // baseline in the same cell.
    run.setPositions({QPointF(0, font.ascent())});
    painter.drawGlyphRun(QPointF(0, 0), run);
    painter.end();
    for (int y = 0; y < 8; ++y) {
      quint8 bits = 0;
      for (int x = 0; x < 6; ++x) {
        // Only columns 0-5 are read. Alpha of 128 or more counts as lit, so faint smoothing pixels
        // do not light an LED.
        if (qAlpha(cell.pixel(x, y)) >= 128) bits |= quint8(1u << x);
      }
      result.glyphs_[size_t(byte)][size_t(y)] = bits;
    }
  }
  // A font without a Unicode charmap (the ISO 8859 variants of the same font) maps nothing.
  if (mapped == 0) return Fail(error, path, QStringLiteral("maps no Unicode characters"));
  return result;
}

}  // namespace pannotar
