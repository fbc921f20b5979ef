#pragma once

#include <QString>

#include "transactions/transaction_reporter.h"

namespace pannotar {

// Writes UTF-8 text to standard output or standard error at once (no buffering across a wait, so
// that a script reading the output sees each line when it is printed).
void PrintOut(const QString& text);
void PrintErr(const QString& text);

// The transactions' reporter for a terminal: message boxes become lines on standard error (their
// texts from the language file), the busy dialog a progress bar on standard error when that is a
// terminal, status texts lines on standard error with --verbose. Results are printed by the
// command, not here.
class TerminalReporter : public TransactionReporter {
 public:
  TerminalReporter(bool verbose, bool progressBar);

  void ShowBusy() override;
  void HideBusy() override;
  void SetBusyText(const QString& text) override;
  void SetProgress(int position, int maximum) override;
  void MessageBox(IconKind icon, const QString& text) override;
  void HistoryNotRecorded(const QString& error) override;
  void SetLinkStatus(const QString& text) override;
  void SetRetryStatus(const QString& text) override;

  // A line on standard error that does not tear the progress bar.
  void Note(const QString& text);

 private:
  void Draw();
  void Erase();

  bool verbose_;
  bool progressBar_;
  bool busy_ = false;
  bool drawn_ = false;
  QString busyText_;
  int position_ = 0;
  int maximum_ = 0;
};

// Whether standard error is a terminal.
bool StandardErrorIsTerminal();

}  // namespace pannotar
