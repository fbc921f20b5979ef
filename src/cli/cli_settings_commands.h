#pragma once

#include <optional>

#include <QString>

#include "cli/cli_arguments.h"

namespace pannotar {

// The commands that edit the display registry and a display's settings and talk to networked
// displays: display add|rename|remove|set, copy, settings show|set|send|refresh, net
// show|refresh|set|search.

// Whether `option` is one of these commands' options; every one takes a value.
bool IsSettingsCommandOption(const QString& option);

// Their lines of the usage text.
QString SettingsCommandsUsage();

// Runs the command when it is one of these, and returns its exit status; nothing for any other
// command. Usage and configuration errors are thrown as UsageError before anything is sent or
// written.
std::optional<int> RunSettingsCommand(const Invocation& invocation);

// display ... and copy (cli_registry_commands.cpp).
int CommandDisplay(const Invocation& invocation);
int CommandCopy(const Invocation& invocation);

}  // namespace pannotar
