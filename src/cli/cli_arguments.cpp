/*
 * Turns the argument list into an Invocation and builds the help text. ParseCommandLine walks the
 * arguments once, after the program name: the first argument that is not an option becomes the
 * command and later ones become operands. Each option is checked against the tool's own sets and
 * against the predicates each command family exports. A value lands in a named field of the
 * Invocation, in Values keyed by the option, or in the message options. GivenOptions records every
 * option seen so that a command can later check which ones it was given.
 */
#include "cli/cli_arguments.h"

#include "cli/cli_error.h"
#include "cli/cli_history_commands.h"
#include "cli/cli_mail_commands.h"
#include "cli/cli_preview_commands.h"
#include "cli/cli_relay_commands.h"
#include "cli/cli_serve_commands.h"
#include "cli/cli_settings_commands.h"
#include "cli/cli_status_commands.h"
#include "cli/cli_token_commands.h"

namespace pannotar {

namespace {

// Tool-wide options that consume a value, given either inline after '=' or as the next argument.
bool ToolOptionTakesValue(const QString& option) {
  return option == "--config-dir" || option == "--serial-device" || option == "--broadcast" ||
         option == "--udp-ports" || option == "--parallel";
}

// Tool-wide options that take no value; giving one a value such as "--json=1" is refused further
// down.
bool IsToolFlag(const QString& option) {
  return option == "--verbose" || option == "--help" || option == "--json";
}

}  // namespace

Invocation ParseCommandLine(const QStringList& arguments) {
  Invocation inv;
  bool operandsOnly = false;
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    // A lone "-" counts as an operand. For example, "send A 3 --json" gives the command "send",
    // the operands "A" and "3", and the flag Json.
    if (operandsOnly || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("-")) {
      if (inv.Command.isEmpty())
        inv.Command = arg;
      else
        inv.Operands << arg;
      continue;
    }
    // "--" is consumed and not recorded; every later argument is an operand, even one that starts
    // with '-'.
    if (arg == QLatin1String("--")) {
      operandsOnly = true;
      continue;
    }
    // "-h" is the only short option; any other single-dash argument, such as "-x", ends in the
    // unknown-option error below.
    if (arg == QLatin1String("-h")) {
      inv.Help = true;
      continue;
    }

    QString option = arg;
    std::optional<QString> inlineValue;
    // The split is at the first '=', so the value may itself hold '=': "--broadcast=a=b" gives
    // option "--broadcast" and value "a=b".
    if (const qsizetype eq = arg.indexOf(QLatin1Char('=')); eq > 0) {
      option = arg.left(eq);
      inlineValue = arg.mid(eq + 1);
    }
    // An option takes a value as soon as any family says it does, so the order of these tests does
    // not matter.
    const bool takesValue = ToolOptionTakesValue(option) || MessageOptionTakesValue(option) ||
                            IsSettingsCommandOption(option) || RelayOptionTakesValue(option) ||
                            PreviewOptionTakesValue(option) || HistoryOptionTakesValue(option) ||
                            TokenOptionTakesValue(option) || ServeOptionTakesValue(option) ||
                            StatusOptionTakesValue(option);
    // An option without a value must be a flag of the tool or of the message, relay, preview,
    // serve or status commands; anything else stops parsing with a usage error.
    if (!takesValue && !IsToolFlag(option) && !IsMessageOption(option) &&
        !IsRelayCommandOption(option) && !IsPreviewCommandOption(option) &&
        !IsServeCommandOption(option) && !IsStatusCommandOption(option))
      throw UsageError(QStringLiteral("unknown option %1").arg(option));
    // A flag written with a value, such as "--verbose=yes", is refused rather than having the
    // value dropped.
    if (!takesValue && inlineValue)
      throw UsageError(QStringLiteral("option %1 takes no value").arg(option));

    QString value;
    if (takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < arguments.size()) {
        // The next argument is taken as the value even if it starts with '-': "--config-dir
        // --json" sets ConfigDir to "--json". The index also moves past it.
        value = arguments[++i];
      } else {
        // Reached only when a value-taking option is the last argument.
        throw UsageError(QStringLiteral("option %1 needs a value").arg(option));
      }
    }
    // Repeats are refused whichever form was used, so "--parallel 2 --parallel=3" fails too.
    if (inv.GivenOptions.contains(option))
      throw UsageError(QStringLiteral("option %1 is given twice").arg(option));
    inv.GivenOptions.insert(option);

    // The tool's own options are tested first, so their names are handled here even if some
    // family's predicate also claims them.
    if (option == "--config-dir")
      inv.ConfigDir = value;
    else if (option == "--serial-device")
      inv.SerialDevice = value;
    else if (option == "--broadcast")
      inv.BroadcastAddress = value;
    else if (option == "--udp-ports")
      inv.UdpPorts = value;
    else if (option == "--parallel")
      inv.Parallel = value;
    else if (option == "--verbose")
      inv.Verbose = true;
    else if (option == "--help")
      inv.Help = true;
    else if (option == "--json")
      inv.Json = true;
    else if (IsSettingsCommandOption(option) || IsRelayCommandOption(option) ||
             IsPreviewCommandOption(option) || IsHistoryCommandOption(option) ||
             IsTokenCommandOption(option) || IsServeCommandOption(option) ||
             IsStatusCommandOption(option))
      inv.Values.insert(option, value);
    else {
      // Every remaining option is a message option. SetMessageOption reads its value into
      // inv.Message, and its MessageOptionError is rethrown as UsageError so that every argument
      // error reaches the caller as a single exception type.
      try {
        SetMessageOption(inv.Message, option, value);
      } catch (const MessageOptionError& error) {
        throw UsageError(error.Reason());
      }
    }
  }
  return inv;
}

// The order of concatenation fixes the order of the sections in the help; each command family adds
// its own usage piece.
QString UsageText() {
  return QStringLiteral(
             "Usage: pannotarctl [--config-dir DIR] [--serial-device PATH] [--broadcast ADDR]\n"
             "                   [--udp-ports LOCAL:REMOTE] [--verbose] COMMAND ...\n"
             "\n"
             "Commands:\n"
             "  displays [--json]             the registered displays: name, serial, IP\n"
             "  slots DISPLAY                 the 31 slot labels of a display\n"
             "  show DISPLAY SLOT [--json]    the stored message of a slot\n"
             "  encode [MESSAGE OPTIONS]      the 255-byte record as hexadecimal\n"
             "  send DISPLAYS SLOT [MESSAGE OPTIONS]\n"
             "                                send the stored slot (with the options on top) and\n"
             "                                store it for every display that acknowledged\n"
             "  remove DISPLAYS SLOT          remove a slot from the displays and the store\n"
             "                                (SLOT 0: the e-mail relay's message 0)\n"
             "  send-all DISPLAYS             send every stored slot of the first display\n"
             "  clear DISPLAYS                erase all slots of the displays\n"
             "  request DISPLAY               read a display's messages into the store\n") +
         PreviewCommandsUsage() + SettingsCommandsUsage() + MailCommandsUsage() +
         RelayCommandsUsage() + HistoryCommandsUsage() + TokenCommandsUsage() +
         ServeCommandsUsage() + StatusCommandsUsage() +
         QStringLiteral(
             "\n"
             "DISPLAYS is a comma-separated list of registered names, served in registry order.\n"
             "SLOT is 1-31.\n"
             "\n") +
         MessageOptionsUsage() +
         QStringLiteral(
             "\n"
             "Options:\n"
             "  --config-dir DIR      the folder of ddata.ini\n"
             "  --serial-device PATH  the serial device of serial displays\n"
             "  --broadcast ADDR      where network requests go, over the stored address\n"
             "                        (default 255.255.255.255; a subnet broadcast such as\n"
             "                        192.168.1.255 on routed networks)\n"
             "  --udp-ports L:R       the local port answers come to and the displays' port,\n"
             "                        over the stored ones (default 54325:54324; local 0 takes\n"
             "                        any free port)\n"
             "  --parallel N          send, remove, send-all, clear: serve up to N TCP\n"
             "                        displays at once (default Global/ParallelLinks, 256;\n"
             "                        1 serves one display after the other)\n"
             "  --verbose             status texts on standard error\n"
             "  --help                this text\n"
             "\n"
             "One line per display on standard output: NAME: acknowledged | not responding |\n"
             "busy | link failed: REASON (| sent, not verified, when waiting is off) |\n"
             "cancelled (SIGINT or SIGTERM came before the display's turn; a display under\n"
             "way finishes its command first).\n"
             "Exit status: 0 all acknowledged, 1 a display failed, 2 usage or configuration "
             "error,\n130 stopped by SIGINT or SIGTERM.\n");
}

}  // namespace pannotar
