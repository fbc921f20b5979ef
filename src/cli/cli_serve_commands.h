#pragma once

#include <optional>

#include <QString>

#include "cli/cli_arguments.h"

namespace pannotar {

// serve: the program without a window, answering the HTTP API until SIGTERM or SIGINT.

// Whether `option` is one of the command's options, and whether it takes a value.
bool IsServeCommandOption(const QString& option);
bool ServeOptionTakesValue(const QString& option);

QString ServeCommandsUsage();

// Runs the command when it is serve, and returns its exit status; nothing for any other command.
std::optional<int> RunServeCommand(const Invocation& invocation);

}  // namespace pannotar
