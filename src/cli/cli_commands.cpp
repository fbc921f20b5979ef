/*
 * Runs the tool's core commands and hands every other command to its family's runner. RunCommand
 * picks a handler by command name. Each handler checks its options and operands, loads the
 * Environment, and resolves display names and slots. It then either prints stored data or starts a
 * display operation through a TransactionRun and waits for it with AwaitOperation. The print
 * helpers turn the outcomes into one line per named display and into the exit status; a
 * cancellation by signal decides the status before any failure does.
 */
#include "cli/cli_commands.h"

#include <algorithm>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "cli/await_result.h"
#include "cli/cli_error.h"
#include "cli/cli_mail_commands.h"
#include "cli/cli_preview_commands.h"
#include "cli/cli_relay_commands.h"
#include "cli/cli_settings_commands.h"
#include "cli/cli_support.h"
#include "cli/terminal_reporter.h"
#include "config/config_store.h"
#include "config/display_registry.h"
#include "config/language_setting.h"
#include "config/message_store.h"
#include "config/program_settings.h"
#include "lang/language_table.h"
#include "model/codepage.h"
#include "model/message_json.h"
#include "model/record_codec.h"
#include "transactions/display_transactions.h"
#include "transactions/outcome_words.h"

namespace pannotar {

namespace {

// `relaySlot`: slot 0, the e-mail relay's message, may be named too (to take it off).
int ParseSlot(const QString& text, bool relaySlot = false) {
  // Only one or two ASCII digits pass, so "+3", " 3" and "123" fail before toInt; "05" passes and
  // gives 5.
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,2}$"));
  const int lowest = relaySlot ? 0 : 1;
  if (digits.match(text).hasMatch()) {
    const int slot = text.toInt();
    if (slot >= lowest && slot <= MessageSlotCount) return slot;
  }
  // Every rejected text, whether it fails the pattern or falls outside lowest..MessageSlotCount,
  // gets this one message quoting the text as typed.
  throw UsageError(QStringLiteral("SLOT must be a number from %1 to %2, not \"%3\"")
                       .arg(lowest)
                       .arg(MessageSlotCount)
                       .arg(text));
}

// The named displays in registry order (the order the main window serves checked displays in),
// each once.
QList<QByteArray> ResolveDisplays(const Environment& env, const QString& list) {
  // Collecting registry indexes lets sorting give registry order whatever the typed order, and
  // duplicates fold: "B,A,B" with A at index 0 and B at index 2 yields A, B.
  QList<int> indexes;
  for (const QString& name : list.split(QLatin1Char(','))) {
    // A trailing or doubled comma, as in "A," or "A,,B", gives an empty name and is refused; an
    // empty operand splits into one empty name and fails here as well.
    if (name.isEmpty()) throw UsageError(QStringLiteral("empty display name in \"%1\"").arg(list));
    const int index = env.Registry.IndexOf(DisplayNameBytes(name));
    if (index < 0) throw UsageError(QStringLiteral("unknown display: %1").arg(name));
    if (!indexes.contains(index)) indexes.append(index);
  }
  std::sort(indexes.begin(), indexes.end());
  QList<QByteArray> names;
  // The returned names are taken from the registry entries, not from the typed text.
  for (int index : indexes) names.append(env.Registry.At(index).Name);
  return names;
}

// Runs an operation of the display engine to its end. SIGINT and SIGTERM cancel it: the displays
// not yet served are reported cancelled, the ones under way finish their command first.
template <typename Result>
Result AwaitOperation(DisplayTransactions& transactions,
                      const std::function<void(std::function<void(const Result&)>)>& start) {
  // The cancel hook makes SIGINT or SIGTERM cancel the transactions instead of ending the process,
  // so the outcomes still arrive and are printed.
  return AwaitResult<Result>(start, [&transactions] { transactions.Cancel(); });
}

// A command stopped by a signal exits with 128 + SIGINT, like the shell reports it, after saying
// what became of each display.
bool AnyCancelled(const QList<DisplayOutcome>& outcomes) {
  return std::any_of(outcomes.begin(), outcomes.end(),
                     [](const DisplayOutcome& o) { return o.Outcome == SendOutcome::Cancelled; });
}

using Outcomes = QList<DisplayOutcome>;
using OutcomesDone = std::function<void(const Outcomes&)>;

// send and remove: one slot command per display.
int PrintSlotResults(const QList<QByteArray>& names, const QList<DisplayOutcome>& outcomes,
                     const TransactionRun& run) {
  // An error the reporter has already shown makes the run count as failed even if every display
  // acknowledged.
  bool allSucceeded = !run.Reporter.ErrorShown();
  // The loop runs over the requested names rather than the outcomes, so a display that got no
  // outcome still gets its line.
  for (const QByteArray& name : names) {
    const auto it = std::find_if(outcomes.begin(), outcomes.end(),
                                 [&](const DisplayOutcome& o) { return o.Display == name; });
    if (it != outcomes.end()) {
      // A refused write of ddata.ini stops the transaction right after the display took the
      // command; the displays after it are not served.
      PrintResult(name, OutcomeText(*it));
      allSucceeded = allSucceeded && it->Succeeded();
      continue;
    }
    // A display left without an outcome is printed as not served and counts as a failure.
    PrintResult(name, QStringLiteral("not served"));
    allSucceeded = false;
  }
  // Cancellation wins over failure: one cancelled outcome gives ExitCancelled even if other
  // displays failed.
  if (AnyCancelled(outcomes)) return ExitCancelled;
  return allSucceeded ? ExitOk : ExitDisplayFailed;
}

// send-all and clear: one line per display for its whole turn; the first failed slot command
// stops a display's turn, so it is the display's result.
int PrintTurnResults(const QList<QByteArray>& names, const QList<DisplayOutcome>& outcomes,
                     CommandReporter& reporter) {
  bool allSucceeded = !reporter.ErrorShown();
  for (const QByteArray& name : names) {
    // DisplayResultText sets stoppedAt to a positive slot number when a display's turn stopped at
    // that slot; that slot is then passed to the reporter as a note.
    int stoppedAt = 0;
    const QString text = DisplayResultText(name, outcomes, &stoppedAt);
    // Only these two texts count as success; any other text, such as "not responding", fails the
    // run.
    const bool failed =
        text != QLatin1String("acknowledged") && text != QLatin1String("sent, not verified");
    if (stoppedAt > 0)
      reporter.Note(QStringLiteral("%1: stopped at slot %2").arg(Printable(name)).arg(stoppedAt));
    PrintResult(name, text);
    allSucceeded = allSucceeded && !failed;
  }
  if (AnyCancelled(outcomes)) return ExitCancelled;
  return allSucceeded ? ExitOk : ExitDisplayFailed;
}

int CommandDisplays(const Invocation& inv) {
  CheckOptions(inv, {"--json"});
  CheckOperands(inv, {});
  const Environment env = LoadEnvironment(inv);
  // The JSON form converts each field from the code page. The plain form prints name, serial and
  // IP separated by tabs, one display per line.
  if (inv.Json) {
    QJsonArray list;
    for (const DisplayEntry& entry : env.Registry.Entries()) {
      list.append(QJsonObject{{"name", FromCodePage(entry.Name)},
                              {"serial", FromCodePage(entry.Serial)},
                              {"ip", FromCodePage(entry.Ip)}});
    }
    PrintOut(Json(QJsonDocument(list)));
    return ExitOk;
  }
  for (const DisplayEntry& entry : env.Registry.Entries()) {
    PrintOut(Printable(entry.Name) + QLatin1Char('\t') + Printable(entry.Serial) +
             QLatin1Char('\t') + Printable(entry.Ip) + QLatin1Char('\n'));
  }
  return ExitOk;
}

int CommandSlots(const Invocation& inv) {
  CheckOptions(inv, {});
  CheckOperands(inv, QStringLiteral("DISPLAY"));
  const Environment env = LoadEnvironment(inv);
  const QByteArray name = ResolveOneDisplay(env, inv.Operands[0]);
  // Slots with nothing stored are labelled with the language file's "Nomessage" text.
  const QList<QByteArray> labels =
      ListSlots(*env.Config, name, env.Language.Text("Main", "Nomessage"));
  for (const QByteArray& label : labels) PrintOut(Printable(label) + QLatin1Char('\n'));
  // A display whose section holds nothing still has its 31 empty slots.
  if (labels.isEmpty()) {
    // The fallback labels are built by the same SlotLabel with the same text, for slots 1 to
    // MessageSlotCount.
    for (int n = 1; n <= MessageSlotCount; ++n)
      PrintOut(FromCodePage(SlotLabel(n, env.Language.Text("Main", "Nomessage"))) +
               QLatin1Char('\n'));
  }
  return ExitOk;
}

// One "Key: value" line for each field, with the text last after "Text:" so that it may span
// several lines. CRLF is turned into LF before the control characters are escaped.
QString MessagePlain(const SlotLoad& load) {
  const MessageRecord& m = load.Record;
  const auto yesNo = [](bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); };
  QStringList times;
  for (int t : m.LineTimes) times << QString::number(t);
  QStringList modes;
  // The line modes print as 1 or 2 and the times as numbers; both lists are comma-joined, so
  // LineTimes {5, 10} prints as "5,10".
  for (LineMode mode : m.LineModes) modes << (mode == LineMode::First ? "1" : "2");
  QString text = FromCodePage(m.Text);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text = EscapeControlCharacters(text);
  return QStringLiteral(
             "TimeStored: %1\nLongText: %2\nSoftEnd: %3\nDayCode: %4\nNextTime: %5\n"
             "PeriodDays: %6\nPeriodTime: %7\nBeep: %8\nImmediate: %9\n")
             .arg(yesNo(load.TimeStored), yesNo(m.LongText), yesNo(m.SoftEnd), Printable(m.DayCode),
                  m.NextTime.toString(QStringLiteral("hh:mm:ss")))
             .arg(m.PeriodDays)
             .arg(m.PeriodTime.toString(QStringLiteral("hh:mm")))
             .arg(m.Beep)
             .arg(yesNo(m.Immediate)) +
         QStringLiteral("Priority: %1\nRepetition: %2\nLineTimes: %3\nLineModes: %4\nText:\n%5\n")
             .arg(m.Priority)
             .arg(m.Repetition)
             .arg(times.join(QLatin1Char(',')), modes.join(QLatin1Char(',')), text);
}

int CommandShow(const Invocation& inv) {
  CheckOptions(inv, {"--json"});
  CheckOperands(inv, QStringLiteral("DISPLAY SLOT"));
  const Environment env = LoadEnvironment(inv);
  const QByteArray name = ResolveOneDisplay(env, inv.Operands[0]);
  const int slot = ParseSlot(inv.Operands[1]);
  const SlotLoad load = LoadSlot(*env.Config, name, slot, QTime::currentTime());
  // A slot that cannot be loaded is reported as a usage error, not as a display failure.
  if (!load.Ok()) throw UsageError(load.Error);
  PrintOut(inv.Json ? Json(QJsonDocument(MessageRecordJson(load.Record, load.TimeStored)))
                    : MessagePlain(load));
  return ExitOk;
}

int CommandEncode(const Invocation& inv) {
  CheckOptions(inv, {"MESSAGE"});
  CheckOperands(inv, {});
  const Environment env = LoadEnvironment(inv);
  const DayNames days = env.Language.Days();
  // The encoding starts from a new record at the current time, not from a stored slot, so no
  // display is named or contacted.
  MessageRecord m = ApplyMessageOptions(NewMessageRecord(QTime::currentTime()), inv.Message, days);
  // The record exactly as `send` puts it on the line.
  m.Text = ReplaceWeirdCharacters(m.Text);
  PrintOut(QString::fromLatin1(BuildMessageRecord(m, days).toHex()) + QLatin1Char('\n'));
  return ExitOk;
}

int CommandSend(const Invocation& inv) {
  CheckOptions(inv, {"MESSAGE", "--parallel"});
  CheckOperands(inv, QStringLiteral("DISPLAYS SLOT"));
  const Environment env = LoadEnvironment(inv);
  const QList<QByteArray> names = ResolveDisplays(env, inv.Operands[0]);
  const int slot = ParseSlot(inv.Operands[1]);
  // The message the editor would show: the first served display's slot.
  const SlotLoad base = LoadSlot(*env.Config, names.first(), slot, QTime::currentTime());
  if (!base.Ok()) throw UsageError(base.Error);
  const MessageRecord message = ApplyMessageOptions(base.Record, inv.Message, env.Language.Days());
  // The check comes after the options are applied, so an empty stored slot is still sent when the
  // options give it a text.
  if (message.Text.isEmpty())
    throw UsageError(QStringLiteral("the message text is empty: nothing is sent"));

  // The run is set up only after every usage check has passed, so a usage error never reaches a
  // display.
  TransactionRun run(env, inv, names);
  const Outcomes outcomes =
      AwaitOperation<Outcomes>(*run.Transactions, [&](const OutcomesDone& done) {
        // ParseSlot has already limited slot to MessageSlotCount at most, so the narrowing cast
        // keeps its value.
        run.Transactions->SendToCheckedDisplays(message, static_cast<quint8>(slot), SendMode::Store,
                                                true, done);
      });
  return PrintSlotResults(names, outcomes, run);
}

int CommandRemove(const Invocation& inv) {
  CheckOptions(inv, {"--parallel"});
  CheckOperands(inv, QStringLiteral("DISPLAYS SLOT"));
  const Environment env = LoadEnvironment(inv);
  const QList<QByteArray> names = ResolveDisplays(env, inv.Operands[0]);
  // Only remove accepts slot 0, the e-mail relay's message.
  const int slot = ParseSlot(inv.Operands[1], true);
  TransactionRun run(env, inv, names);
  const Outcomes outcomes =
      AwaitOperation<Outcomes>(*run.Transactions, [&](const OutcomesDone& done) {
        // A removal carries no message, so an empty record stands in its place.
        run.Transactions->SendToCheckedDisplays(MessageRecord{}, static_cast<quint8>(slot),
                                                SendMode::RemoveAndDelete, true, done);
      });
  return PrintSlotResults(names, outcomes, run);
}

int CommandSendAll(const Invocation& inv) {
  CheckOptions(inv, {"--parallel"});
  CheckOperands(inv, QStringLiteral("DISPLAYS"));
  const Environment env = LoadEnvironment(inv);
  const QList<QByteArray> names = ResolveDisplays(env, inv.Operands[0]);
  bool anyStored = false;
  // Only the first display's slots are checked, and the loop stops at the first stored one it
  // finds.
  for (int n = 1; n <= MessageSlotCount && !anyStored; ++n)
    anyStored = IsSlotStored(*env.Config, names.first(), n);
  if (!anyStored)
    throw UsageError(
        QStringLiteral("%1 has no stored messages: nothing is sent").arg(Printable(names.first())));
  TransactionRun run(env, inv, names);
  const Outcomes outcomes = AwaitOperation<Outcomes>(
      *run.Transactions,
      [&](const OutcomesDone& done) { run.Transactions->SendAllMessages(done); });
  return PrintTurnResults(names, outcomes, run.Reporter);
}

int CommandClear(const Invocation& inv) {
  CheckOptions(inv, {"--parallel"});
  CheckOperands(inv, QStringLiteral("DISPLAYS"));
  const Environment env = LoadEnvironment(inv);
  const QList<QByteArray> names = ResolveDisplays(env, inv.Operands[0]);
  TransactionRun run(env, inv, names);
  const Outcomes outcomes = AwaitOperation<Outcomes>(
      *run.Transactions,
      [&](const OutcomesDone& done) { run.Transactions->DeleteAllMessages(done); });
  return PrintTurnResults(names, outcomes, run.Reporter);
}

int CommandRequest(const Invocation& inv) {
  CheckOptions(inv, {});
  CheckOperands(inv, QStringLiteral("DISPLAY"));
  const Environment env = LoadEnvironment(inv);
  const QByteArray name = ResolveOneDisplay(env, inv.Operands[0]);
  TransactionRun run(env, inv, {name});
  const ReadbackResult result = AwaitOperation<ReadbackResult>(
      *run.Transactions, [&](const std::function<void(const ReadbackResult&)>& done) {
        run.Transactions->RequestMessages(0, done);
      });
  // NoMessages counts as success, since a display with an empty store still answered the readback.
  const bool ok =
      result.Outcome == ReadbackOutcome::Received || result.Outcome == ReadbackOutcome::NoMessages;
  const QString text = ReadbackText(result);
  PrintResult(name, text);
  // Cancellation is tested before success, so a readback stopped by a signal exits with
  // ExitCancelled.
  if (result.Outcome == ReadbackOutcome::Cancelled) return ExitCancelled;
  return ok && !run.Reporter.ErrorShown() ? ExitOk : ExitDisplayFailed;
}

}  // namespace

int RunCommand(const Invocation& inv) {
  // The help flag wins over any command, even an unknown one: "pannotarctl nonsense --help" prints
  // the usage.
  if (inv.Help) {
    PrintOut(UsageText());
    return ExitOk;
  }
  if (inv.Command.isEmpty()) throw UsageError(QStringLiteral("no command given (try --help)"));
  if (inv.Command == "help") {
    PrintOut(UsageText());
    return ExitOk;
  }
  if (inv.Command == "displays") return CommandDisplays(inv);
  if (inv.Command == "slots") return CommandSlots(inv);
  if (inv.Command == "show") return CommandShow(inv);
  if (inv.Command == "encode") return CommandEncode(inv);
  if (inv.Command == "send") return CommandSend(inv);
  if (inv.Command == "remove") return CommandRemove(inv);
  if (inv.Command == "send-all") return CommandSendAll(inv);
  if (inv.Command == "clear") return CommandClear(inv);
  if (inv.Command == "request") return CommandRequest(inv);
  // Each family's runner returns no value for a command that is not its own, so the first runner
  // to claim the command runs it; a command that none claims ends in the usage error below.
  if (const auto status = RunSettingsCommand(inv)) return *status;
  if (const auto status = RunRelayCommand(inv)) return *status;
  if (const auto status = RunMailCommand(inv)) return *status;
  if (const auto status = RunPreviewCommand(inv)) return *status;
  throw UsageError(QStringLiteral("unknown command %1 (try --help)").arg(inv.Command));
}

}  // namespace pannotar
