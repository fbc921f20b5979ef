#pragma once

#include <array>
#include <bitset>

#include <QByteArray>
#include <QImage>
#include <QRgb>

#include "model/board_preview.h"
#include "render/dot_font.h"

namespace pannotar {

// The board as LEDs: 120 columns of 8.
inline constexpr int BoardLedColumns = BoardCells * CellColumns;
inline constexpr int BoardLedRows = CellRows;

struct BoardDots {
  std::array<std::bitset<BoardLedColumns>, BoardLedRows> Rows;

  bool Lit(int x, int y) const { return Rows[size_t(y)][size_t(x)]; }
  int LitCount() const;
  bool operator==(const BoardDots&) const = default;
};

// The LEDs lit in a frame: its cells' glyphs, moved left by the scroll, all dark while a flashing
// line is dark.
BoardDots DotsOf(const BoardFrame& frame, const DotFont& font);

// Amber LEDs on a near-black board; a dark LED glows faintly, so that the grid shows.
struct LedStyle {
  QRgb Lit = qRgb(0xFF, 0xB0, 0x00);
  QRgb Dark = qRgb(0x3A, 0x26, 0x10);
  QRgb Background = qRgb(0x0C, 0x0A, 0x08);
};

// The board drawn as round LEDs, `pitch` pixels apart (at least 2): an image of
// 120 * pitch x 8 * pitch pixels, 8 bits per pixel with the colour table of `style`, so that every
// face (window, PNG, GIF) shows the same pixels.
QImage RenderBoard(const BoardDots& dots, int pitch, const LedStyle& style = {});

// The board for a terminal: four lines of 120 upper-half blocks, each the colour of two LEDs
// (foreground the upper, background the lower) in 24-bit ANSI colours, every line ended by a reset
// and a newline. UTF-8.
QByteArray AnsiBoard(const BoardDots& dots, const LedStyle& style = {});
inline constexpr int AnsiBoardLines = BoardLedRows / 2;

}  // namespace pannotar
