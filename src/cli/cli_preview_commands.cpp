/*
 * Implements preview. It builds the message that send would put in a stored slot, or one made from
 * the message options alone, and turns it into a BoardProgram. It then renders one PNG frame at a
 * time offset, an animated GIF of one pass, or an ANSI animation on standard output. The option
 * combinations are checked first, so a wrong one fails before any configuration or font is loaded.
 * The pass length goes to standard error before every output, which keeps standard output free for
 * the terminal animation. CommandDraws only parses a command line and never runs it.
 */
#include "cli/cli_preview_commands.h"

#include <cstdio>

#include <QCoreApplication>
#include <QRegularExpression>

#include "cli/cli_error.h"
#include "cli/cli_support.h"
#include "cli/message_options.h"
#include "cli/stop_signals.h"
#include "cli/terminal_reporter.h"
#include "config/message_store.h"
#include "model/board_preview.h"
#include "render/ansi_player.h"
#include "render/board_gif.h"
#include "render/board_image.h"
#include "render/dot_font.h"

namespace pannotar {

namespace {

// At 6 pixels per LED the files are 720 x 48, that is, a board of 120 x 8 LEDs.
constexpr int FileLedPitch = 6;  // pixels from LED to LED in a PNG or GIF: 720 x 48
// The latest --at: past any play (9 repetitions of 261 sliding steps or of 11 lines of 59 s).
constexpr qint64 MaxOffsetMs = 24LL * 3600 * 1000;

// Milliseconds as seconds with one decimal: 2500 gives "2.5".
QString Seconds(qint64 ms) {
  return QString::number(ms / 1000.0, 'f', 1);
}

// Only one or two digits pass before the range check, so "007" and "+3" are refused even though
// toInt would read them. "0" and any number above MessageSlotCount fail the range check.
int ParseSlotOperand(const QString& text) {
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,2}$"));
  if (digits.match(text).hasMatch()) {
    const int slot = text.toInt();
    if (slot >= 1 && slot <= MessageSlotCount) return slot;
  }
  throw UsageError(QStringLiteral("SLOT must be a number from 1 to %1, not \"%2\"")
                       .arg(MessageSlotCount)
                       .arg(text));
}

// At most 12 digits keeps toLongLong well inside its range before the comparison. The largest
// accepted value is 86400000.
qint64 ParseOffset(const QString& text) {
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,12}$"));
  if (digits.match(text).hasMatch() && text.toLongLong() <= MaxOffsetMs) return text.toLongLong();
  throw UsageError(QStringLiteral("--at takes milliseconds from 0 to %1, not \"%2\"")
                       .arg(MaxOffsetMs)
                       .arg(text));
}

// The message as `send` would put it on the line for the slot, or as `encode` makes it from the
// options alone.
MessageRecord PreviewMessage(const Invocation& inv) {
  const Environment env = LoadEnvironment(inv);
  const DayNames days = env.Language.Days();
  // With no operands the message starts from a new record at the current time and only the options
  // shape it. With operands, exactly DISPLAY and SLOT are needed.
  if (inv.Operands.isEmpty())
    return ApplyMessageOptions(NewMessageRecord(QTime::currentTime()), inv.Message, days);
  if (inv.Operands.size() != 2)
    throw UsageError(QStringLiteral("preview needs DISPLAY SLOT, or neither"));
  const QByteArray name = ResolveOneDisplay(env, inv.Operands[0]);
  // The stored record for that display and slot is loaded first and the options are applied over
  // it. A load error becomes a usage error.
  const SlotLoad load =
      LoadSlot(*env.Config, name, ParseSlotOperand(inv.Operands[1]), QTime::currentTime());
  if (!load.Ok()) throw UsageError(load.Error);
  return ApplyMessageOptions(load.Record, inv.Message, days);
}

int PlayInTerminal(const BoardProgram& program, const DotFont& font, bool loop) {
  // The player's output goes straight to stdout and is flushed chunk by chunk, so each frame
  // appears at once.
  AnsiPlayer player(font, [](const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
  });
  // The connection is queued, so even a Finished emitted before exec starts still quits the loop
  // once it runs.
  QObject::connect(&player, &AnsiPlayer::Finished, QCoreApplication::instance(),
                   &QCoreApplication::quit, Qt::QueuedConnection);
  // SIGINT and SIGTERM end the animation through the event loop, so that the terminal is left
  // below the board with its colours reset.
  StopSignals stop;
  stop.OnStop(QCoreApplication::instance(), [] { QCoreApplication::quit(); });
  player.Play(program, loop);
  QCoreApplication::exec();
  // The colour reset runs however the loop ended, whether the animation finished or a stop signal
  // arrived.
  std::fputs("\x1b[0m", stdout);
  std::fflush(stdout);
  return ExitOk;
}

int CommandPreview(const Invocation& inv) {
  CheckOptions(inv, {"MESSAGE", "--png", "--at", "--gif", "--ansi", "--loop"});
  const bool png = inv.Values.contains(QStringLiteral("--png"));
  const bool gif = inv.Values.contains(QStringLiteral("--gif"));
  const bool ansi = inv.Values.contains(QStringLiteral("--ansi"));
  // Exactly one output must be chosen; none, or two or three, are refused.
  if (int(png) + int(gif) + int(ansi) != 1)
    throw UsageError(QStringLiteral("preview needs one of --png FILE, --gif FILE and --ansi"));
  if (inv.Values.contains(QStringLiteral("--at")) && !png)
    throw UsageError(QStringLiteral("--at goes with --png"));
  if (inv.Values.contains(QStringLiteral("--loop")) && !ansi)
    throw UsageError(QStringLiteral("--loop goes with --ansi"));
  // The offset is 0, the first frame, unless --at comes with --png.
  const qint64 at = png && inv.Values.contains(QStringLiteral("--at"))
                        ? ParseOffset(inv.Values.value(QStringLiteral("--at")))
                        : 0;

  const BoardProgram program = BoardProgramFor(PreviewMessage(inv));
  QString problem;
  // All three renderers need the font, so a missing font stops the command before anything is
  // printed or written.
  const std::optional<DotFont> font =
      LoadDotFont(QString::fromLatin1(DefaultDotFontPath), &problem);
  if (!font) throw UsageError(problem);

  // For example, "one pass 4.3 s"; with Repetition above 1 the count and PlayMs are added, as in
  // ", 3 passes 12.9 s".
  QString length = QStringLiteral("one pass %1 s").arg(Seconds(program.PassMs()));
  if (program.Repetition > 1)
    length +=
        QStringLiteral(", %1 passes %2 s").arg(program.Repetition).arg(Seconds(program.PlayMs()));
  PrintErr(length + QLatin1Char('\n'));
  if (png) {
    const QString path = inv.Values.value(QStringLiteral("--png"));
    // The frame at the offset is turned into lit dots with the font and drawn FileLedPitch pixels
    // apart. A failed save is reported as a usage error naming the path.
    const QImage image = RenderBoard(DotsOf(FrameAt(program, at), *font), FileLedPitch);
    if (!image.save(path, "PNG")) throw UsageError(QStringLiteral("cannot write %1").arg(path));
    return ExitOk;
  }
  if (gif) {
    QString error;
    // The GIF covers one pass at the same pitch; {} passes a default-constructed value for that
    // parameter.
    if (!WritePassGif(inv.Values.value(QStringLiteral("--gif")), program, *font, FileLedPitch, {},
                      &error)) {
      throw UsageError(error);
    }
    return ExitOk;
  }
  return PlayInTerminal(program, *font, inv.Values.contains(QStringLiteral("--loop")));
}

}  // namespace

// These are the options preview takes beyond the message options; --ansi and --loop are flags, and
// the others take a value.
bool IsPreviewCommandOption(const QString& option) {
  return option == QLatin1String("--png") || option == QLatin1String("--at") ||
         option == QLatin1String("--gif") || option == QLatin1String("--ansi") ||
         option == QLatin1String("--loop");
}

bool PreviewOptionTakesValue(const QString& option) {
  return option == QLatin1String("--png") || option == QLatin1String("--at") ||
         option == QLatin1String("--gif");
}

bool CommandDraws(const QStringList& arguments) {
  try {
    // The command line is only parsed here, never run.
    return ParseCommandLine(arguments).Command == QLatin1String("preview");
  } catch (const UsageError&) {
    return false;  // the command line is refused later, with its reason
  }
}

QString PreviewCommandsUsage() {
  return QStringLiteral(
      "  preview [DISPLAY SLOT] [MESSAGE OPTIONS] (--png FILE [--at MS] | --gif FILE |\n"
      "          --ansi [--loop])\n"
      "                                what a board plays for the stored slot (with the options\n"
      "                                on top) or for a message of the options alone: the frame\n"
      "                                at MS (default 0) as a PNG, one pass as an animated GIF,\n"
      "                                or the whole play in the terminal (--loop: until\n"
      "                                interrupted); the length of a pass on standard error.\n"
      "                                A model of the board, not a capture of one\n");
}

// Any command other than preview gets no status, so the caller tries other runners.
std::optional<int> RunPreviewCommand(const Invocation& inv) {
  if (inv.Command != QLatin1String("preview")) return std::nullopt;
  return CommandPreview(inv);
}

}  // namespace pannotar
