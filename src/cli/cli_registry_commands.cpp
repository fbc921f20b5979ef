// display add|rename|remove|set and copy: the display registry edited from the command line, with
// the registry's own rules and texts.

#include "cli/cli_error.h"
#include "cli/cli_settings_commands.h"
#include "cli/cli_support.h"
#include "config/display_registry.h"
#include "config/registry_operations.h"
#include "history/registry_history.h"
#include "model/codepage.h"

namespace pannotar {

namespace {

// Each name is used both in CheckOptions and as the key into inv.Values.
constexpr char SerialOption[] = "--serial";
constexpr char IpOption[] = "--ip";

QByteArray NewName(const QString& name) {
  // The name is converted to the code page and back. A character that does not survive the round
  // trip is refused rather than stored altered.
  const QByteArray bytes = ToCodePage(name);
  if (FromCodePage(bytes) != name)
    throw UsageError(
        QStringLiteral("the name \"%1\" holds characters code page 1250 cannot hold").arg(name));
  return bytes;
}

// Serials are compared exactly when a display reports itself, and displays report theirs in
// upper case.
QByteArray SerialValue(const QString& text) {
  // The text is converted to Latin-1 and then to upper case, so "ab12" becomes "AB12". An empty
  // text from ValidateSerial means the serial is accepted.
  const QByteArray serial = text.toLatin1().toUpper();
  if (const QString invalid = ValidateSerial(serial); !invalid.isEmpty()) throw UsageError(invalid);
  return serial;
}

// The address the display is reached at over TCP, or empty for a serial display.
QByteArray IpValue(const QString& text) {
  // An absent --ip reads as an empty value and gives an empty address. Any other text goes through
  // DottedAddress together with the option name.
  return text.isEmpty() ? QByteArray() : DottedAddress(IpOption, text);
}

// A registry operation that fails becomes a usage error carrying the registry's own text, so the
// exit status is 2.
void Check(const RegistryResult& result) {
  if (!result.Ok()) throw UsageError(result.Error);
}

// The change's result line, and its row in the send history ("Gate: added"). A history that
// cannot take the row is a warning: the change is made.
void Report(const Environment& env, const QByteArray& display, const QString& what) {
  // The result line is printed before the history is written, so a failing history can only add a
  // warning after it.
  PrintResult(display, what);
  if (const HistoryError error =
          RecordRegistryChange(*env.Config, QLatin1String(actors::Cli), display, what))
    PrintErr(QStringLiteral("pannotarctl: warning: ") + *error + QLatin1Char('\n'));
}

int DisplayAdd(const Invocation& inv, Environment& env) {
  CheckOptions(inv, {SerialOption, IpOption});
  CheckOperands(inv, QStringLiteral("add NAME"));
  const QByteArray name = NewName(inv.Operands[1]);
  // Without --serial the display gets DisplayRegistry::NewDisplaySerial.
  const QByteArray serial = inv.Values.contains(SerialOption)
                                ? SerialValue(inv.Values.value(SerialOption))
                                : DisplayRegistry::NewDisplaySerial;
  const QByteArray ip = IpValue(inv.Values.value(IpOption));
  const RegistryResult result = AddDisplay(*env.Config, name, serial, ip);
  Check(result);
  // The row uses result.Name, the name the registry actually stored.
  Report(env, result.Name, registry_change::Added());
  return ExitOk;
}

int DisplayRename(const Invocation& inv, Environment& env) {
  CheckOptions(inv, {});
  CheckOperands(inv, QStringLiteral("rename OLD NEW"));
  // The old name must resolve to one registered display. The row is filed under the old name, with
  // the new name in its text.
  const QByteArray name = ResolveOneDisplay(env, inv.Operands[1]);
  const RegistryResult result = RenameDisplay(*env.Config, name, NewName(inv.Operands[2]));
  Check(result);
  Report(env, name, registry_change::RenamedTo(result.Name));
  return ExitOk;
}

int DisplayRemove(const Invocation& inv, Environment& env) {
  CheckOptions(inv, {});
  CheckOperands(inv, QStringLiteral("remove NAME"));
  // The name is resolved before removal, and it stays usable for the row after the display is
  // gone.
  const QByteArray name = ResolveOneDisplay(env, inv.Operands[1]);
  Check(RemoveDisplay(*env.Config, name));
  Report(env, name, registry_change::Removed());
  return ExitOk;
}

int DisplaySet(const Invocation& inv, Environment& env) {
  CheckOptions(inv, {SerialOption, IpOption});
  CheckOperands(inv, QStringLiteral("set NAME"));
  const QByteArray name = ResolveOneDisplay(env, inv.Operands[1]);
  const bool serialGiven = inv.Values.contains(SerialOption);
  const bool ipGiven = inv.Values.contains(IpOption);
  if (!serialGiven && !ipGiven)
    throw UsageError(QStringLiteral("display set needs --serial or --ip"));
  // Both are checked before either is written.
  const QByteArray ip = IpValue(inv.Values.value(IpOption));
  if (serialGiven)
    Check(SetDisplaySerial(*env.Config, name, SerialValue(inv.Values.value(SerialOption))));
  if (ipGiven) Check(SetDisplayAddress(*env.Config, name, ip));
  Report(env, name, registry_change::Updated());
  return ExitOk;
}

}  // namespace

int CommandDisplay(const Invocation& inv) {
  // The subcommand is the first operand. The environment is loaded before dispatch, so a bad
  // configuration is refused even for an unknown subcommand.
  const QString sub = inv.Operands.value(0);
  Environment env = LoadEnvironment(inv);
  if (sub == QLatin1String("add")) return DisplayAdd(inv, env);
  if (sub == QLatin1String("rename")) return DisplayRename(inv, env);
  if (sub == QLatin1String("remove")) return DisplayRemove(inv, env);
  if (sub == QLatin1String("set")) return DisplaySet(inv, env);
  throw UsageError(QStringLiteral("display needs add, rename, remove or set"));
}

int CommandCopy(const Invocation& inv) {
  CheckOptions(inv, {});
  CheckOperands(inv, QStringLiteral("FROM TO"));
  const Environment env = LoadEnvironment(inv);
  // Both names must resolve to registered displays.
  const QByteArray from = ResolveOneDisplay(env, inv.Operands[0]);
  const QByteArray to = ResolveOneDisplay(env, inv.Operands[1]);
  // A false result is reported as FROM and TO being the same display.
  if (!CopyDisplayMessages(*env.Config, from, to))
    throw UsageError(QStringLiteral("FROM and TO are the same display"));
  // The row is filed under the display that received the messages.
  Report(env, to, registry_change::CopiedFrom(from));
  return ExitOk;
}

}  // namespace pannotar
