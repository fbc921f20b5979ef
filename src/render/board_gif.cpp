/*
 * Writes one pass of a program as an animated GIF with giflib. GifFrameTimes picks the model's
 * frames that survive centisecond timing. WritePassGif renders each kept frame with RenderBoard
 * and writes it against a single global colour map, after a looping extension. Any failure returns
 * false with the path and reason in `error`. Once giflib holds the file, the unique_ptr's deleter
 * closes it on those early returns.
 */
#include "render/board_gif.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace pannotar {

namespace {

qint64 RoundToCs(qint64 ms) {
  // Rounds half up for non-negative input: 14 ms gives 1 cs, 15 ms gives 2 cs.
  return (ms + 5) / 10;
}

QString GifError(int code) {
  const char* text = GifErrorString(code);
  return text ? QString::fromLatin1(text) : QStringLiteral("GIF error %1").arg(code);
}

}  // namespace

QList<GifFrameTiming> GifFrameTimes(const BoardProgram& program) {
  const QList<qint64> starts = FrameStarts(program);
  // No frame starts: one frame at 0 that lasts 0.
  if (starts.isEmpty()) return {GifFrameTiming{0, 0}};
  const qint64 endCs = RoundToCs(program.PassMs());
  QList<GifFrameTiming> frames;
  qint64 lastCs = 0;
  for (qint64 start : starts) {
    const qint64 cs = RoundToCs(start);
    // Starts 0, 10 and 18 ms round to 0, 1 and 2 cs. The one at 1 cs is only 1 cs after the kept
    // frame and is skipped; the one at 2 cs is kept.
    if (!frames.isEmpty() && cs - lastCs < MinGifDelayCs) continue;
    // A start too close to the pass end ends the list, so the last delay is not below the minimum;
    // the first frame is kept even then.
    if (endCs - cs < MinGifDelayCs && !frames.isEmpty()) break;
    // The kept frame before this one stays until this one starts.
    if (!frames.isEmpty()) frames.last().DelayCs = int(cs - lastCs);
    frames.append(GifFrameTiming{start, 0});
    lastCs = cs;
  }
  // The last kept frame lasts until the rounded pass end, so the delays add up to the pass end
  // minus the first kept start.
  frames.last().DelayCs = int(endCs - lastCs);
  return frames;
}

bool WritePassGif(const QString& path, const BoardProgram& program, const DotFont& font, int pitch,
                  const LedStyle& style, QString* error) {
  auto fail = [&](const QString& reason) {
    if (error) *error = path + QStringLiteral(": ") + reason;
    return false;
  };
  // Opened here rather than by giflib, which would make the file readable by its owner only; a
  // picture gets the permissions the umask leaves, as the PNG does.
  const int fd =
      ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // fail puts the path in front of the errno text.
  if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
  int code = 0;
  GifFileType* opened = EGifOpenFileHandle(fd, &code);  // closes fd with the file
  if (!opened) {
    ::close(fd);
    // giflib did not take the descriptor, so it is closed here; once it is taken, closing the GIF
    // closes it.
    return fail(GifError(code));
  }
  auto close = [](GifFileType* gif) {
    int ignored = 0;
    EGifCloseFile(gif, &ignored);
  };
  std::unique_ptr<GifFileType, decltype(close)> gif(opened, close);

  const QList<GifFrameTiming> frames = GifFrameTimes(program);
  const QImage first =
      RenderBoard(DotsOf(FrameAt(program, frames.first().StartMs), font), pitch, style);
  // Every frame has the same 128 colours; the map is padded to 256, a power of two.
  const QList<QRgb> table = first.colorTable();
  // Entries beyond the image's own table stay zero, black.
  std::vector<GifColorType> colours(256);
  for (qsizetype i = 0; i < table.size() && i < 256; ++i) {
    colours[size_t(i)] = {GifByteType(qRed(table[i])), GifByteType(qGreen(table[i])),
                          GifByteType(qBlue(table[i]))};
  }
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  if (!map) return fail(QStringLiteral("out of memory"));
  // Asks for GIF89a, the version that carries the graphics control and application extensions.
  EGifSetGifVersion(gif.get(), true);
  const int width = first.width();
  const int height = first.height();
  const int status = EGifPutScreenDesc(gif.get(), width, height, 8, 0, map);
  // The screen descriptor keeps its own copy of the map, so this one is freed at once, whether or
  // not the call succeeded.
  GifFreeMapObject(map);
  if (status == GIF_ERROR) return fail(GifError(gif->Error));

  // Repeat without end (the NETSCAPE2.0 application extension, loop count 0).
  const GifByteType loop[] = {1, 0, 0};
  if (EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif.get(), 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(gif.get(), 3, loop) == GIF_ERROR ||
      EGifPutExtensionTrailer(gif.get()) == GIF_ERROR) {
    return fail(GifError(gif->Error));
  }

  for (const GifFrameTiming& frame : frames) {
    GraphicsControlBlock control{};
    // Each frame covers the whole screen opaquely, so nothing of the frame before needs to be
    // kept.
    control.DisposalMode = DISPOSE_DO_NOT;
    control.DelayTime = frame.DelayCs;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR)
      return fail(GifError(gif->Error));
    QImage image = RenderBoard(DotsOf(FrameAt(program, frame.StartMs), font), pitch, style);
    // Full-size image at 0,0, not interlaced, with no local map: it uses the global map built from
    // the first render.
    if (EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr) == GIF_ERROR)
      return fail(GifError(gif->Error));
    for (int y = 0; y < height; ++y) {
      // RenderBoard's 8-bit indexes go out as they are, because every render has the same colour
      // table as the global map.
      if (EGifPutLine(gif.get(), image.scanLine(y), width) == GIF_ERROR)
        return fail(GifError(gif->Error));
    }
  }
  // Released first, so the deleter cannot close the file a second time; an error from this close
  // still fails the write.
  GifFileType* done = gif.release();
  if (EGifCloseFile(done, &code) == GIF_ERROR) return fail(GifError(code));
  return true;
}

}  // namespace pannotar
