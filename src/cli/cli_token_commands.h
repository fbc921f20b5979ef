#pragma once

#include <optional>

#include <QString>

#include "cli/cli_arguments.h"

namespace pannotar {

// token add | list | remove: the tokens with which programs call the service's HTTP API.

// Whether `option` is one of the command's options, and whether it takes a value.
bool IsTokenCommandOption(const QString& option);
bool TokenOptionTakesValue(const QString& option);

QString TokenCommandsUsage();

// Runs the command when it is token, and returns its exit status; nothing for any other command.
std::optional<int> RunTokenCommand(const Invocation& invocation);

}  // namespace pannotar
