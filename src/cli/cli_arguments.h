#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include "cli/message_options.h"

namespace pannotar {

// The command line, split into the tool's options, the command, its operands and its options.
// Options may stand anywhere after the program name, as "--name value" or "--name=value"; "--"
// makes every later argument an operand.
struct Invocation {
  QString ConfigDir;
  QString SerialDevice;
  QString BroadcastAddress;  // --broadcast: overrides the stored broadcast address
  QString UdpPorts;          // --udp-ports LOCAL:REMOTE: override the stored UDP ports
  QString Parallel;          // --parallel N: TCP displays served at once, over the stored bound
  bool Verbose = false;
  bool Help = false;
  bool Json = false;
  QString Command;
  QStringList Operands;
  MessageOptions Message;
  QHash<QString, QString> Values;  // options of the display, settings and net commands, as typed
  QSet<QString> GivenOptions;      // every option named, for the per-command check
};

// Throws UsageError for an unknown option or a missing or out-of-range value.
Invocation ParseCommandLine(const QStringList& arguments);

QString UsageText();

}  // namespace pannotar
