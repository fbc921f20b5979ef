#pragma once

#include <array>
#include <optional>

#include <QString>

namespace pannotar {

// Where Debian's xfonts-base puts the misc-fixed 5x7 font with its Unicode charmap.
inline constexpr char DefaultDotFontPath[] = "/usr/share/fonts/X11/misc/5x7.pcf.gz";
inline constexpr char DotFontPackage[] = "xfonts-base";

// The 5x7 dot-matrix glyphs of the 256 bytes of code page 1250, taken from a packaged bitmap font
// when it is loaded. Bytes without a glyph (the controls, DEL, the five bytes code page 1250 leaves
// undefined) stay dark.
class DotFont {
 public:
  // Row y (0-7) of the glyph of `byte` in its 6x8 cell: bit x set for a lit LED in column x.
  quint8 Row(quint8 byte, int y) const { return glyphs_[byte][static_cast<size_t>(y)]; }
  // How many of the 256 bytes have a glyph.
  int GlyphCount() const;

 private:
  friend std::optional<DotFont> LoadDotFont(const QString& path, QString* error);
  std::array<std::array<quint8, 8>, 256> glyphs_{};
};

// Reads the font file (a PCF, gzip-compressed or not, or any font QRawFont takes) at 7 pixels.
// Needs a QGuiApplication, whose font back end reads the file. Nothing, and `error` says why and
// which package brings the font, when the file is missing, is no font, or maps no Unicode letters.
std::optional<DotFont> LoadDotFont(const QString& path = QString::fromLatin1(DefaultDotFontPath),
                                   QString* error = nullptr);

}  // namespace pannotar
