#pragma once

#include <optional>

#include <QString>

#include "cli/cli_arguments.h"

namespace pannotar {

// The e-mail relay's commands: mail poll (one poll) and relay (the whole relay until SIGTERM or
// SIGINT, or --confirm to confirm the mail on top of a running relay).

// Whether `option` is one of these commands' options, and whether it takes a value.
bool IsRelayCommandOption(const QString& option);
bool RelayOptionTakesValue(const QString& option);

// Their lines of the usage text.
QString RelayCommandsUsage();

// Runs the command when it is one of these, and returns its exit status; nothing for any other
// command.
std::optional<int> RunRelayCommand(const Invocation& invocation);

// The local socket through which `relay --confirm` reaches the running relay of a configuration.
QString RelaySocketPath(const QString& configFolder);

}  // namespace pannotar
