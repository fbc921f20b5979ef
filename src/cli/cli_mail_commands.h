#pragma once

#include <optional>

#include <QString>

#include "cli/cli_arguments.h"

namespace pannotar {

// mail check: the stored mailbox account, tried from the command line.

// Their lines of the usage text.
QString MailCommandsUsage();

// Runs the command when it is one of these, and returns its exit status; nothing for any other
// command.
std::optional<int> RunMailCommand(const Invocation& invocation);

}  // namespace pannotar
