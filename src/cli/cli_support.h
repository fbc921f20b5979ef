#pragma once

#include <memory>

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QStringList>

#include "cli/cli_arguments.h"
#include "cli/terminal_reporter.h"
#include "config/config_store.h"
#include "config/display_registry.h"
#include "lang/language_table.h"
#include "transactions/display_transactions.h"

namespace pannotar {

class HistoryStore;

// What every command of the tool shares: the loaded configuration, the checks of its command line
// and the way results are printed.

// ddata.ini, its language file and its registry, loaded once for the command.
struct Environment {
  std::unique_ptr<ConfigStore> Config;
  LanguageTable Language;
  DisplayRegistry Registry;
};

// Throws UsageError when the folder or the file cannot be read.
Environment LoadEnvironment(const Invocation& inv);

// Refuses (UsageError) an option that neither the tool nor `allowed` knows; "MESSAGE" in
// `allowed` admits the message options.
void CheckOptions(const Invocation& inv, const QStringList& allowed);
// Refuses too few or too many operands; `operands` names them, blank-separated.
void CheckOperands(const Invocation& inv, const QString& operands);

// The name in code page 1250; a name that cannot be written there is no display's.
QByteArray DisplayNameBytes(const QString& name);
// The registered display of that exact name, or UsageError "unknown display".
QByteArray ResolveOneDisplay(const Environment& env, const QString& name);

// A dotted IPv4 address of four parts, each 0-255, given with `option`: its normalised text
// ("010.1.2.3" is 10.1.2.3), or UsageError.
QByteArray DottedAddress(const QString& option, const QString& text);

// Text from ddata.ini with its control bytes escaped (\u0000), for the terminal.
QString Printable(const QByteArray& bytes);
QString Json(const QJsonDocument& document);
// "NAME: text" on standard output.
void PrintResult(const QByteArray& display, const QString& text);

// Every Error box (a refused write of ddata.ini, a malformed record) is a failure of the command
// even where each display answered.
class CommandReporter : public TerminalReporter {
 public:
  using TerminalReporter::TerminalReporter;
  void MessageBox(IconKind icon, const QString& text) override {
    if (icon == IconKind::Error) errorShown_ = true;
    TerminalReporter::MessageBox(icon, text);
  }
  bool ErrorShown() const { return errorShown_; }

 private:
  bool errorShown_ = false;
};

// One command's display engine, recording what it does in the send history beside ddata.ini.
struct TransactionRun {
  TransactionRun(const Environment& env, const Invocation& inv, const QList<QByteArray>& names);
  ~TransactionRun();
  CommandReporter Reporter;
  std::unique_ptr<HistoryStore> History;
  std::unique_ptr<DisplayTransactions> Transactions;
};

}  // namespace pannotar
