// mail check: logs in to the stored mailbox, prints how many mails it holds and logs out, on the
// same POP3 client and settings as the relay.

#include "cli/cli_mail_commands.h"

#include "cli/await_result.h"
#include "cli/cli_error.h"
#include "cli/cli_support.h"
#include "config/program_settings.h"
#include "mail/mail_account_options.h"
#include "mail/pop3_client.h"
#include "model/codepage.h"

namespace pannotar {

namespace {

// The mailbox could not be read: the conversation failed, the reason is on standard error.
constexpr int ExitMailboxFailed = 1;

int Fail(const QString& what, const QString& error) {
  // A server's reply line ends in CR LF and could hold anything: one clean line on the terminal.
  PrintErr(QStringLiteral("pannotarctl: mail check: ") + what +
           EscapeControlCharacters(error.trimmed()) + QLatin1Char('\n'));
  return ExitMailboxFailed;
}

int CommandMailCheck(const Invocation& inv) {
  CheckOptions(inv, {});
  if (inv.Operands.size() > 1) throw UsageError(QStringLiteral("mail check takes no operands"));
  const Environment env = LoadEnvironment(inv);
  const MailAccount account = LoadMailAccount(*env.Config);
  if (!account.Complete())
    throw UsageError(QStringLiteral(
        "no mail account: the POP3 server, the user name and the password must all be set"));
  Pop3Client client;
  client.SetOptions(MailAccountOptions(account));
  if (!AwaitResult<bool>([&](Pop3Client::Done done) { client.Connect(std::move(done)); }))
    return Fail({}, client.LastError());
  PrintOut(QString::number(client.MailCount()) + QLatin1Char('\n'));
  if (!AwaitResult<bool>([&](Pop3Client::Done done) { client.Disconnect(std::move(done)); }))
    return Fail(QStringLiteral("logging out: "), client.LastError());
  return ExitOk;
}

}  // namespace

QString MailCommandsUsage() {
  return QStringLiteral(
      "  mail check                    log in to the stored mailbox (Email section), print how\n"
      "                                many mails it holds, log out; exit status 1 with the\n"
      "                                reason on standard error when that fails\n");
}

std::optional<int> RunMailCommand(const Invocation& inv) {
  if (inv.Command != QLatin1String("mail") || inv.Operands.value(0) != QLatin1String("check"))
    return std::nullopt;
  return CommandMailCheck(inv);
}

}  // namespace pannotar
