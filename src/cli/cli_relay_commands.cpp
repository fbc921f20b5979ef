/*
 * Runs the mail relay from the command line in three forms. mail poll polls the mailbox once and
 * sends each picked mail to the displays, relay runs the full service until it is stopped, and
 * relay --confirm asks a running relay to confirm through a local socket in the configuration
 * folder. Both relaying forms first pick the displays, check the mailbox account and take the
 * folder's RelayLock, so a refusal comes before any display is contacted. mail poll drives a
 * MailRelay in its own event loop, with SIGINT and SIGTERM routed to the relay's Stop; relay hands
 * the work to RunService.
 */
#include "cli/cli_relay_commands.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <utility>

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>

#include "cli/await_result.h"
#include "cli/cli_error.h"
#include "cli/cli_serve_commands.h"
#include "cli/cli_support.h"
#include "cli/stop_signals.h"
#include "cli/terminal_reporter.h"
#include "config/config_location.h"
#include "config/mail_relay_settings.h"
#include "config/program_settings.h"
#include "config/selector_text.h"
#include "mail/mail_log.h"
#include "mail/mail_relay.h"
#include "mail/relay_lock.h"
#include "model/codepage.h"
#include "transactions/display_transactions.h"

namespace pannotar {

namespace {

// The file name of the socket inside the configuration folder; RelaySocketPath joins the two.
constexpr char RelaySocketName[] = "relay.socket";
// A confirmation request is one short line; anything longer is not from this tool.
constexpr qint64 MaxRequestBytes = 64;
// The same 5 s limit applies to connecting and to each wait for the answer.
constexpr int ConfirmTimeOutMs = 5000;

// The displays of --displays, or the main window's saved selection, in registry order.
QList<QByteArray> RelayDisplays(const Environment& env, const Invocation& inv) {
  QList<QByteArray> wanted;
  // --displays wins over the saved selection. Each comma-separated name must be non-empty and
  // registered, so "A,,B" and an unknown name are both refused.
  if (inv.Values.contains(QStringLiteral("--displays"))) {
    const QString list = inv.Values.value(QStringLiteral("--displays"));
    for (const QString& name : list.split(QLatin1Char(','))) {
      if (name.isEmpty())
        throw UsageError(QStringLiteral("empty display name in \"%1\"").arg(list));
      const QByteArray bytes = DisplayNameBytes(name);
      if (env.Registry.IndexOf(bytes) < 0)
        throw UsageError(QStringLiteral("unknown display: %1").arg(name));
      wanted << bytes;
    }
  } else {
    const QByteArray selection = LoadSelectedDisplays(*env.Config);
    // SelectedDisplayName is read with a rising k until it gives an empty name.
    for (int k = 0;; ++k) {
      const QByteArray name = SelectedDisplayName(selection, k);
      if (name.isEmpty()) break;
      wanted << name;
    }
  }
  QList<QByteArray> names;
  // The names are kept in registry order without duplicates: with a registry of A,B,C and
  // --displays C,A,C the result is A,C. A saved name that is no longer registered is dropped.
  for (const DisplayEntry& entry : env.Registry.Entries())
    if (wanted.contains(entry.Name) && !names.contains(entry.Name)) names << entry.Name;
  if (names.isEmpty())
    throw UsageError(QStringLiteral(
        "no displays to relay to: give --displays A,B or check displays in the main window"));
  return names;
}

MailRelaySettings LoadCompleteAccount(const Environment& env) {
  const MailRelaySettings settings = LoadMailRelaySettings(*env.Config);
  if (!settings.Account.Complete())
    throw UsageError(QStringLiteral(
        "the mailbox account is incomplete: the POP3 server, user name and password are needed"));
  return settings;
}

QString OneLine(const QString& text) {
  // CR LF pairs become " / " first, so a two-line mail reads "one / two". After the escaping, any
  // line feed still left is written as \n.
  QString line = text;
  line.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
  return EscapeControlCharacters(line).replace(QLatin1Char('\n'), QStringLiteral("\\n"));
}

void PrintLine(const QString& text) {
  PrintOut(text + QLatin1Char('\n'));
  // Each line is flushed, so it reaches a pipe or log at once rather than when the buffer fills.
  std::fflush(stdout);
}

// The command line shows the relayed mails and the failures; there is no editor.
class CliRelayFace : public MailRelayFace {
 public:
  void MailRelayed(const MailMessage& mail, const QString& mailText) override {
    (void)mail;
    // Only the relayed text is shown; the message object itself is not used.
    PrintLine(QStringLiteral("relayed: ") + OneLine(mailText));
  }
  void LogLine(const QString& text) override {
    // Of the relay's log lines, only the confirmation is shown on the terminal.
    if (text == QLatin1String("Mail Confirmed")) PrintLine(QStringLiteral("confirmed"));
  }
};

QString LogPathFor(const Invocation& inv) {
  return MailLogPath(ConfigDirectory(inv.ConfigDir));
}

// One relay per configuration: a second one would relay every mail twice and take the other's
// message 0 off the displays.
void TakeRelay(RelayLock& lock, const QString& folder) {
  // The lock is taken if it can be. Otherwise a known holder is named, or else the lock's own
  // error is shown; either way the refusal is a usage error.
  if (lock.Acquire()) return;
  if (!lock.OtherHolder().isEmpty())
    throw UsageError(QStringLiteral("a relay already runs for %1: %2 holds it; nothing is polled")
                         .arg(folder, lock.OtherHolder()));
  throw UsageError(lock.Error());
}

int CommandMailPoll(const Invocation& inv) {
  CheckOptions(inv, {"--displays", "--no-wait"});
  CheckOperands(inv, QStringLiteral("poll"));
  const Environment env = LoadEnvironment(inv);
  const QList<QByteArray> names = RelayDisplays(env, inv);
  const MailRelaySettings settings = LoadCompleteAccount(env);
  const QString folder = ConfigDirectory(inv.ConfigDir);
  RelayLock lock(folder, QStringLiteral("pannotarctl mail poll"));
  TakeRelay(lock, folder);

  // The run supplies the transactions for the chosen displays. The timers go to the relay through
  // QtRelayTimer with empty callbacks, and repeatTimer is read afterwards for the last mail's
  // display time.
  TransactionRun run(env, inv, names);
  QTimer pollTimer;
  QTimer repeatTimer;
  QtRelayTimer mailTimer(&pollTimer, [] {});
  QtRelayTimer repeat(&repeatTimer, [] {});
  CliRelayFace face;
  MailLog log(LogPathFor(inv));
  // Every log text from the relay is appended to the mail log of the configuration folder.
  MailRelay relay(*run.Transactions, face, mailTimer, repeat,
                  [&log](const QString& text) { log.Append(text); });
  relay.Arm(settings);
  // Stopped at any point, the poll ends as the relay does: message 0 is taken off at once rather
  // than left repeating.
  QEventLoop loop;
  bool stopping = false;
  bool stopped = false;
  const auto stop = [&] {
    // std::exchange lets stop run only once, so a second signal, or the timer after a signal, does
    // nothing. When the relay has finished stopping, it sets stopped and quits the loop.
    if (std::exchange(stopping, true)) return;
    relay.Stop([&] {
      stopped = true;
      loop.quit();
    });
  };
  StopSignals stopSignals;
  stopSignals.OnStop(&loop, stop);
  // One poll: the picked mails get their arrival send; nothing repeats afterwards.
  AwaitResult<bool>([&relay](std::function<void(const bool&)> done) {
    // If MailTimerTimer returns false, the PollEnded connection is dropped and the wait ends at
    // once. Otherwise the wait ends with the first PollEnded, and the single-shot connection
    // cannot fire again.
    const QMetaObject::Connection ended = QObject::connect(
        &relay, &MailRelay::PollEnded, &relay, [done] { done(true); }, Qt::SingleShotConnection);
    if (relay.MailTimerTimer()) return;
    QObject::disconnect(ended);
    done(false);
  });
  // A stop that came during the poll runs once the poll has ended; its removal of message 0 may
  // still be on its way to the displays.
  if (stopping && !stopped) loop.exec();
  // When the poll relayed no mail, nothing is left or removed.
  if (relay.RelayedInLastPoll() > 0) {
    if (!stopped && inv.Values.contains(QStringLiteral("--no-wait"))) {
      PrintLine(QStringLiteral(
          "message 0 stays on the displays (pannotarctl remove DISPLAYS 0 takes it off)"));
    } else {
      // As the relay does once nothing is left to repeat: the displays show the last mail for
      // its display time, then message 0 goes.
      if (!stopped) {
        // This waits the repeat interval, clamped at 0, and then stops, which takes message 0 off.
        // A signal during the wait stops earlier, and the guard in stop keeps the timer from
        // stopping the relay a second time.
        QTimer::singleShot(qMax(repeatTimer.interval(), 0), &loop, stop);
        loop.exec();
      }
      PrintLine(QStringLiteral("message 0 removed"));
    }
  }
  // A poll error, or an error the reporter has shown, gives exit status 1; the poll error is
  // printed after any line about message 0.
  if (!relay.LastPollError().isEmpty()) {
    PrintErr(QStringLiteral("pannotarctl: ") + relay.LastPollError() + QLatin1Char('\n'));
    return ExitDisplayFailed;
  }
  return run.Reporter.ErrorShown() ? ExitDisplayFailed : ExitOk;
}

// --- relay --confirm ---

int CommandConfirm(const Invocation& inv) {
  const QString folder = ConfigDirectory(inv.ConfigDir);
  // relay --confirm loads no environment and only talks to the relay listening in the folder.
  QLocalSocket socket;
  socket.connectToServer(RelaySocketPath(folder));
  // If no connection comes within 5 s, the lock tells whether another program holds the relay, and
  // that program is named, or whether none runs at all.
  if (!socket.waitForConnected(ConfirmTimeOutMs)) {
    const QString holder = RelayLock::CurrentHolder(folder);
    if (!holder.isEmpty())
      PrintErr(QStringLiteral("pannotarctl: the relay of %1 runs in %2: confirm there\n")
                   .arg(folder, holder));
    else
      PrintErr(QStringLiteral("pannotarctl: no relay runs for %1\n").arg(folder));
    return ExitDisplayFailed;
  }
  socket.write("confirm\n");
  QByteArray answer;
  // Reading stops at a line feed, at 64 bytes, or after a 5 s wait with nothing new; only the
  // first line, trimmed, counts.
  while (!answer.contains('\n') && answer.size() < MaxRequestBytes &&
         socket.waitForReadyRead(ConfirmTimeOutMs))
    answer += socket.readAll();
  answer = answer.left(answer.indexOf('\n')).trimmed();
  if (answer.isEmpty()) {
    PrintErr(QStringLiteral("pannotarctl: the relay did not answer\n"));
    return ExitDisplayFailed;
  }
  PrintLine(QString::fromLatin1(answer));
  // Only "confirmed" and "queued" count as success; any other answer is printed and gives status
  // 1.
  return answer == "confirmed" || answer == "queued" ? ExitOk : ExitDisplayFailed;
}

// --- relay ---

// The service without its HTTP API: polling, repetition, confirmation and the stored-time clock.
int CommandRelay(const Invocation& inv) {
  CheckOptions(inv, {"--displays", "--confirm"});
  CheckOperands(inv, {});
  // --confirm takes the short path to the socket, and combining it with --displays is refused.
  if (inv.Values.contains(QStringLiteral("--confirm"))) {
    if (inv.Values.contains(QStringLiteral("--displays")))
      throw UsageError(QStringLiteral("--confirm takes no --displays"));
    return CommandConfirm(inv);
  }
  const Environment env = LoadEnvironment(inv);
  ServiceRun run;
  run.Displays = RelayDisplays(env, inv);
  const MailRelaySettings settings = LoadCompleteAccount(env);
  // A check interval of 0 or less is refused before the lock is taken.
  if (settings.Account.CheckIntervalSeconds <= 0)
    throw UsageError(QStringLiteral("Email/MailCheckInterval is 0: the relay would never poll"));
  run.Poll = true;

  const QString folder = ConfigDirectory(inv.ConfigDir);
  RelayLock lock(folder, QStringLiteral("pannotarctl relay"));
  TakeRelay(lock, folder);

  QStringList shown;
  // The displays are shown in Unicode and joined by commas in the start line, which is printed
  // once the service reports it has started.
  for (const QByteArray& name : run.Displays) shown << FromCodePage(name);
  run.Line = PrintLine;
  run.Started = [&] {
    PrintLine(QStringLiteral("relay: polling %1 every %2 s for %3; confirm with: pannotarctl "
                             "relay --confirm")
                  .arg(FromCodePage(settings.Account.PopServer))
                  .arg(settings.Account.CheckIntervalSeconds)
                  .arg(shown.join(QLatin1Char(','))));
  };
  // This call blocks until the service stops, and the lock is held for the whole run.
  RunService(inv, env, run);
  PrintLine(QStringLiteral("relay: stopped"));
  return ExitOk;
}

}  // namespace

QString RelaySocketPath(const QString& configFolder) {
  return QDir(configFolder).filePath(QLatin1String(RelaySocketName));
}

// --no-wait is read only by mail poll, --confirm only by relay, and --displays by both.
bool IsRelayCommandOption(const QString& option) {
  return option == QLatin1String("--displays") || option == QLatin1String("--confirm") ||
         option == QLatin1String("--no-wait");
}

bool RelayOptionTakesValue(const QString& option) {
  return option == QLatin1String("--displays");
}

QString RelayCommandsUsage() {
  return QStringLiteral(
      "  mail poll [--displays A,B] [--no-wait]\n"
      "                                poll the mailbox once: send every picked mail once to\n"
      "                                the displays as message 0, delete it, log it; one line\n"
      "                                per relayed mail (displays: the main window's selection);\n"
      "                                then wait the last mail's display time and remove\n"
      "                                message 0 (--no-wait: leave it on the displays)\n"
      "  relay [--displays A,B]        run the e-mail relay until SIGTERM or SIGINT: polling,\n"
      "                                repetition, confirmation and the stored-time clock (serve\n"
      "                                without the HTTP API); on stopping, message 0 is taken\n"
      "                                off the displays\n"
      "  relay --confirm               confirm the mail on top of the running relay\n"
      "                                One relay per configuration folder: relay and mail poll\n"
      "                                refuse to start while another program (pannotar or\n"
      "                                pannotarctl) relays it, and name that program\n");
}

// Of the mail subcommands, only poll is taken here; every other command gets no status.
std::optional<int> RunRelayCommand(const Invocation& inv) {
  if (inv.Command == QLatin1String("mail") && inv.Operands.value(0) == QLatin1String("poll"))
    return CommandMailPoll(inv);
  if (inv.Command == QLatin1String("relay")) return CommandRelay(inv);
  return std::nullopt;
}

}  // namespace pannotar
