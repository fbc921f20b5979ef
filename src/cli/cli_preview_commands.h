#pragma once

#include <optional>

#include <QString>

#include "cli/cli_arguments.h"

namespace pannotar {

// preview: what a board plays for a stored slot or for a message made from the options, as a PNG
// frame, an animated GIF of one pass or an animation in the terminal.

// Whether `option` is one of the command's options, and whether it takes a value.
bool IsPreviewCommandOption(const QString& option);
bool PreviewOptionTakesValue(const QString& option);

// Whether this command line draws: the program then needs a QGuiApplication (on the offscreen
// platform, so that no display is needed), for the font behind the LEDs.
bool CommandDraws(const QStringList& arguments);

QString PreviewCommandsUsage();

// Runs the command when it is preview, and returns its exit status; nothing for any other command.
std::optional<int> RunPreviewCommand(const Invocation& invocation);

}  // namespace pannotar
