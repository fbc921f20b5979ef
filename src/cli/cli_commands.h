#pragma once

#include "cli/cli_arguments.h"

namespace pannotar {

// Runs the command of `invocation` and returns the exit status. Usage and configuration errors
// are thrown as UsageError before any display is contacted.
int RunCommand(const Invocation& invocation);

}  // namespace pannotar
