/*
 * Writes text to stdout or stderr and flushes it at once. It keeps one progress line on stderr
 * that other lines never tear: Note erases the drawn bar, prints its line, then redraws the bar.
 * drawn_ records whether a bar is on screen, so Erase clears only when needed. busy_ and
 * progressBar_ gate Draw, so nothing is drawn without a terminal or outside ShowBusy/HideBusy.
 */
#include "cli/terminal_reporter.h"

#include <unistd.h>

#include <cstdio>

namespace pannotar {

namespace {

constexpr int BarWidth = 24;
constexpr int BarTextWidth = 48;

void Write(std::FILE* stream, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  std::fflush(stream);
}

QString IconPrefix(IconKind icon) {
  switch (icon) {
    case IconKind::Warning:
      return QStringLiteral("warning: ");
    case IconKind::Error:
      return QStringLiteral("error: ");
    case IconKind::Information:
    case IconKind::Plain:
      break;
  }
  return {};
}

}  // namespace

void PrintOut(const QString& text) {
  Write(stdout, text);
}

void PrintErr(const QString& text) {
  Write(stderr, text);
}

bool StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

TerminalReporter::TerminalReporter(bool verbose, bool progressBar)
    : verbose_(verbose), progressBar_(progressBar) {}

void TerminalReporter::ShowBusy() {
  busy_ = true;
  Draw();
}

void TerminalReporter::HideBusy() {
  // Erase runs before busy_ drops; the counts reset so the next ShowBusy starts from an empty bar.
  Erase();
  busy_ = false;
  busyText_.clear();
  position_ = maximum_ = 0;
}

void TerminalReporter::SetBusyText(const QString& text) {
  busyText_ = text.simplified();
  Draw();
}

void TerminalReporter::SetProgress(int position, int maximum) {
  position_ = position;
  maximum_ = maximum;
  Draw();
}

void TerminalReporter::MessageBox(IconKind icon, const QString& text) {
  Note(IconPrefix(icon) + text.trimmed());
}

void TerminalReporter::SetLinkStatus(const QString& text) {
  // Status lines appear only with --verbose, and blank ones are skipped.
  if (verbose_ && !text.trimmed().isEmpty()) Note(text.trimmed());
}

void TerminalReporter::SetRetryStatus(const QString& text) {
  SetLinkStatus(text);
}

void TerminalReporter::HistoryNotRecorded(const QString& error) {
  Note(QStringLiteral("warning: ") + error);
}

void TerminalReporter::Note(const QString& text) {
  Erase();
  PrintErr(text + QLatin1Char('\n'));
  Draw();
}

void TerminalReporter::Draw() {
  if (!progressBar_ || !busy_) return;
  // The position is clamped to 0..maximum. For example, 5 of 20 gives 5*24/20 = 6 hashes and 18
  // dots; a maximum of 0 gives an empty bar and no count.
  const int filled = maximum_ > 0 ? qBound(0, position_, maximum_) * BarWidth / maximum_ : 0;
  // "\r\x1b[K" returns to the start of the line and clears it, so each draw overwrites the last
  // one.
  QString line = QStringLiteral("\r\x1b[K[") + QString(filled, QLatin1Char('#')) +
                 QString(BarWidth - filled, QLatin1Char('.')) + QStringLiteral("]");
  if (maximum_ > 0) line += QStringLiteral(" %1/%2").arg(position_).arg(maximum_);
  // The text is cut to 48 characters so the line stays short.
  if (!busyText_.isEmpty()) line += QLatin1Char(' ') + busyText_.left(BarTextWidth);
  PrintErr(line);
  drawn_ = true;
}

void TerminalReporter::Erase() {
  if (!drawn_) return;
  PrintErr(QStringLiteral("\r\x1b[K"));
  drawn_ = false;
}

}  // namespace pannotar
