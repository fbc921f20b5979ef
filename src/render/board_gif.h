#pragma once

#include <QList>
#include <QString>

#include "model/board_preview.h"
#include "render/board_image.h"
#include "render/dot_font.h"

namespace pannotar {

// One frame of the animation: where in the pass it starts and how long it stays.
struct GifFrameTiming {
  qint64 StartMs = 0;
  int DelayCs = 0;  // hundredths of a second, the unit of a GIF frame's delay

  bool operator==(const GifFrameTiming&) const = default;
};

// The model's frames of one pass at a GIF's resolution: each starts at its moment rounded to the
// hundredth, and a frame that would stay less than MinGifDelayCs is left out (viewers show such
// frames for a tenth of a second, which would slow a sliding text down). The delays add up to the
// pass. A program with nothing to show is one blank frame of delay 0.
inline constexpr int MinGifDelayCs = 2;
QList<GifFrameTiming> GifFrameTimes(const BoardProgram& program);

// Writes one pass as an animated GIF that repeats without end, LEDs `pitch` pixels apart.
// False, and `error` says why, when the file cannot be written.
bool WritePassGif(const QString& path, const BoardProgram& program, const DotFont& font, int pitch,
                  const LedStyle& style = {}, QString* error = nullptr);

}  // namespace pannotar
