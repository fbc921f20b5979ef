#pragma once

#include <optional>

#include <QString>

#include "cli/cli_arguments.h"

namespace pannotar {

// history: the send history of the configuration folder, newest first.

// Whether `option` is one of the command's options, and whether it takes a value.
bool IsHistoryCommandOption(const QString& option);
bool HistoryOptionTakesValue(const QString& option);

QString HistoryCommandsUsage();

// Runs the command when it is history, and returns its exit status; nothing for any other command.
std::optional<int> RunHistoryCommand(const Invocation& invocation);

}  // namespace pannotar
