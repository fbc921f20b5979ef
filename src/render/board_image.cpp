/*
 * Turns frames into lit LEDs and those into pictures. DotsOf samples each board column from the
 * glyph under it after scrolling. RenderBoard paints every LED as a supersampled disc into an
 * 8-bit indexed image. AnsiBoard packs two LED rows into each terminal line with 24-bit colour
 * escapes. Palette entries 0-63 shade from the background to a dark LED and 64-127 to a lit one,
 * so a pixel's index is its LED's offset plus its disc coverage.
 */
#include "render/board_image.h"

#include <algorithm>
#include <vector>

namespace pannotar {

namespace {

// Shades between the background and an LED's colour, for the LEDs' round, smoothed edges.
constexpr int Shades = 64;
constexpr int Supersample = 4;        // per pixel and axis, for the edge coverage
constexpr double LedDiameter = 0.78;  // of the pitch

QRgb Blend(QRgb from, QRgb to, int shade) {
  // Shade 0 gives `from` and Shades - 1 gives `to`: red 12 towards 255 at shade 32 gives 12 + 243
  // * 32 / 63 = 135.
  auto mix = [shade](int a, int b) { return a + (b - a) * shade / (Shades - 1); };
  return qRgb(mix(qRed(from), qRed(to)), mix(qGreen(from), qGreen(to)),
              mix(qBlue(from), qBlue(to)));
}

// The shade of every pixel of one LED's pitch x pitch square.
std::vector<quint8> LedCoverage(int pitch) {
  std::vector<quint8> shades(size_t(pitch) * size_t(pitch));
  const double centre = pitch / 2.0;
  // Pitch 10 gives a radius of 3.9 pixels; a pitch of 1 still gets half a pixel.
  const double radius = std::max(0.5, pitch * LedDiameter / 2.0);
  for (int y = 0; y < pitch; ++y) {
    for (int x = 0; x < pitch; ++x) {
      int inside = 0;
      for (int sy = 0; sy < Supersample; ++sy) {
        for (int sx = 0; sx < Supersample; ++sx) {
          const double dx = x + (sx + 0.5) / Supersample - centre;
          const double dy = y + (sy + 0.5) / Supersample - centre;
          // Samples are the centres of a 4 x 4 grid within the pixel, tested against the disc
          // around the square's centre.
          if (dx * dx + dy * dy <= radius * radius) ++inside;
        }
      }
      // The 0-16 samples inside map onto shades 0-63: 16 give 63, 8 give 31.
      shades[size_t(y * pitch + x)] = quint8(inside * (Shades - 1) / (Supersample * Supersample));
    }
  }
  return shades;
}

void AppendColour(QByteArray& out, const char* kind, QRgb colour) {
  out += "\x1b[";
  out += kind;
  out += ";2;";
  out += QByteArray::number(qRed(colour)) + ';' + QByteArray::number(qGreen(colour)) + ';' +
         QByteArray::number(qBlue(colour)) + 'm';
}

}  // namespace

int BoardDots::LitCount() const {
  int count = 0;
  for (const auto& row : Rows) count += int(row.count());
  return count;
}

BoardDots DotsOf(const BoardFrame& frame, const DotFont& font) {
  BoardDots dots;
  if (!frame.Lit) return dots;
  for (int x = 0; x < BoardLedColumns; ++x) {
    // Board column plus scroll splits into a cell index and a column within that cell's glyph;
    // past the last cell the rest of the board stays dark.
    const int source = x + frame.ScrollColumns;
    const int cell = source / CellColumns;
    if (cell >= frame.Cells.size()) break;
    const quint8 byte = static_cast<quint8>(frame.Cells[cell]);
    const int column = source % CellColumns;
    for (int y = 0; y < BoardLedRows; ++y) {
      if (font.Row(byte, y) & (1u << column)) dots.Rows[size_t(y)].set(size_t(x));
    }
  }
  return dots;
}

QImage RenderBoard(const BoardDots& dots, int pitch, const LedStyle& style) {
  // A pitch below 2 is drawn as 2.
  pitch = std::max(pitch, 2);
  QImage image(BoardLedColumns * pitch, BoardLedRows * pitch, QImage::Format_Indexed8);
  QList<QRgb> colours;
  colours.reserve(2 * Shades);
  for (int s = 0; s < Shades; ++s) colours.append(Blend(style.Background, style.Dark, s));
  for (int s = 0; s < Shades; ++s) colours.append(Blend(style.Background, style.Lit, s));
  image.setColorTable(colours);
  const std::vector<quint8> coverage = LedCoverage(pitch);
  for (int y = 0; y < BoardLedRows; ++y) {
    for (int py = 0; py < pitch; ++py) {
      uchar* line = image.scanLine(y * pitch + py);
      const quint8* shade = coverage.data() + size_t(py * pitch);
      for (int x = 0; x < BoardLedColumns; ++x) {
        // A lit LED's pixels use the second block of 64 entries.
        const quint8 base = dots.Lit(x, y) ? Shades : 0;
        uchar* led = line + x * pitch;
        // A lit LED's centre pixel gets 64 + 63 = 127, full lit colour; a corner outside the disc
        // gets 64, which is the background colour.
        for (int px = 0; px < pitch; ++px) led[px] = uchar(base + shade[px]);
      }
    }
  }
  return image;
}

QByteArray AnsiBoard(const BoardDots& dots, const LedStyle& style) {
  QByteArray out;
  out.reserve(AnsiBoardLines * BoardLedColumns * 8);
  for (int line = 0; line < AnsiBoardLines; ++line) {
    // -1 forces both colours at a line's first column; after that an escape is written only where
    // a colour changes.
    int upper = -1;
    int lower = -1;
    for (int x = 0; x < BoardLedColumns; ++x) {
      const int u = dots.Lit(x, 2 * line) ? 1 : 0;
      const int l = dots.Lit(x, 2 * line + 1) ? 1 : 0;
      // 38 sets the foreground, which the upper half block draws as the upper LED; 48 sets the
      // background, seen as the lower LED.
      if (u != upper) AppendColour(out, "38", u ? style.Lit : style.Dark);
      if (l != lower) AppendColour(out, "48", l ? style.Lit : style.Dark);
      upper = u;
      lower = l;
      out += "\xE2\x96\x80";  // U+2580 upper half block
    }
    // The reset keeps the last colours from spilling over the rest of the terminal line.
    out += "\x1b[0m\n";
  }
  return out;
}

}  // namespace pannotar
