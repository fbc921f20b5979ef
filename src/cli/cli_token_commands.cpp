/*
 * Serves the token command. RunTokenCommand picks add, list or remove from the first operand. Each
 * subcommand checks its options and operands, then opens a TokenStore in the configuration folder
 * and turns any error the store reports into a UsageError, which main prints as one line with the
 * usage exit status. Add prints the new token once; list prints names, roles and UTC creation
 * times, either as tab-separated lines or as a JSON array.
 */
#include "cli/cli_token_commands.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "cli/cli_error.h"
#include "cli/cli_support.h"
#include "cli/terminal_reporter.h"
#include "config/config_location.h"
#include "service/token_store.h"

namespace pannotar {

namespace {

// The folder is checked as LoadEnvironment checks it, so a mistyped --config-dir is refused before
// ConfigDirectory would create it with mkpath.
TokenStore Store(const Invocation& inv) {
  if (!inv.ConfigDir.isEmpty() && !QFileInfo(inv.ConfigDir).isDir())
    throw UsageError(QStringLiteral("configuration folder not found: %1").arg(inv.ConfigDir));
  return TokenStore(ConfigDirectory(inv.ConfigDir));
}

int CommandAdd(const Invocation& inv) {
  CheckOptions(inv, {"--role"});
  // The subcommand counts as an operand, so "add NAME" demands exactly two: Operands[0] is "add"
  // and Operands[1] is the name used below.
  CheckOperands(inv, QStringLiteral("add NAME"));
  // Without --role the token is a viewer; a role that is given but cannot be parsed is refused,
  // not defaulted.
  TokenRole role = TokenRole::Viewer;
  if (inv.Values.contains(QStringLiteral("--role"))) {
    const auto parsed = ParseTokenRole(inv.Values.value(QStringLiteral("--role")));
    if (!parsed) throw UsageError(QStringLiteral("--role takes viewer or operator"));
    role = *parsed;
  }
  const NewToken added = Store(inv).Add(inv.Operands[1], role);
  if (added.Error) throw UsageError(*added.Error);
  // The only time the token is shown: the store keeps its hash alone.
  PrintOut(added.Token + QLatin1Char('\n'));
  return ExitOk;
}

int CommandList(const Invocation& inv) {
  CheckOptions(inv, {"--json"});
  CheckOperands(inv, QStringLiteral("list"));
  const TokenList list = Store(inv).List();
  if (list.Error) throw UsageError(*list.Error);
  // One formatter serves both outputs, so the JSON and the tab lines show the same UTC ISO text.
  auto created = [](const TokenInfo& token) { return token.Created.toUTC().toString(Qt::ISODate); };
  if (inv.Json) {
    QJsonArray array;
    for (const TokenInfo& token : list.Tokens) {
      array.append(QJsonObject{
          {"name", token.Name}, {"role", TokenRoleText(token.Role)}, {"created", created(token)}});
    }
    // Json escapes DEL and the C1 controls that the JSON writer leaves raw in names.
    PrintOut(Json(QJsonDocument(array)));
    return ExitOk;
  }
  for (const TokenInfo& token : list.Tokens) {
    PrintOut(token.Name + QLatin1Char('\t') + TokenRoleText(token.Role) + QLatin1Char('\t') +
             created(token) + QLatin1Char('\n'));
  }
  return ExitOk;
}

int CommandRemove(const Invocation& inv) {
  CheckOptions(inv, {});
  CheckOperands(inv, QStringLiteral("remove NAME"));
  if (const TokenError error = Store(inv).Remove(inv.Operands[1])) throw UsageError(*error);
  return ExitOk;
}

}  // namespace

// --role is the only option here and it takes a value, so the two questions have the same answer.
bool IsTokenCommandOption(const QString& option) {
  return TokenOptionTakesValue(option);
}

bool TokenOptionTakesValue(const QString& option) {
  return option == QLatin1String("--role");
}

QString TokenCommandsUsage() {
  return QStringLiteral(
      "  token add NAME [--role viewer|operator]\n"
      "                                a new API token (default role viewer), printed once:\n"
      "                                only its hash is kept\n"
      "  token list [--json]           the tokens' names, roles and creation times\n"
      "  token remove NAME             the token stops working\n");
}

std::optional<int> RunTokenCommand(const Invocation& inv) {
  // --help is left to the runners after this one. With no operands, value(0) gives an empty
  // string, which falls through to the error below.
  if (inv.Help || inv.Command != QLatin1String("token")) return std::nullopt;
  const QString sub = inv.Operands.value(0);
  if (sub == QLatin1String("add")) return CommandAdd(inv);
  if (sub == QLatin1String("list")) return CommandList(inv);
  if (sub == QLatin1String("remove")) return CommandRemove(inv);
  throw UsageError(QStringLiteral("token takes add, list or remove (try --help)"));
}

}  // namespace pannotar
