#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QString>

#include "cli/cli_arguments.h"
#include "cli/cli_support.h"
#include "service/http_server.h"
#include "service/mqtt_bridge.h"

namespace pannotar {

// serve: the program without a window, answering the HTTP API (and the MQTT bridge's commands)
// until SIGTERM or SIGINT.

// Whether `option` is one of the command's options, and whether it takes a value.
bool IsServeCommandOption(const QString& option);
bool ServeOptionTakesValue(const QString& option);

QString ServeCommandsUsage();

// What a headless service runs. serve runs all of it; relay is the same without the HTTP API.
struct ServiceRun {
  QList<QByteArray> Displays;  // the mails' displays and the stored-time clock's, registry order
  bool Poll = false;           // poll the mailbox (a complete account with an interval)
  std::optional<HttpServerOptions> Http;
  std::optional<MqttBridgeOptions> Mqtt;  // the bridge to a broker, when one is given
  std::optional<int> ProbeSeconds;        // --probe-seconds; else Global/ProbeSeconds
  // One line of what happens (a relayed mail, a confirmation, a failure).
  std::function<void(const QString&)> Line;
  // Everything listens: the service is ready for requests and confirmations.
  std::function<void()> Started;
};

// Runs the relay (notifications always, polling when asked), the local confirmation socket of
// `relay --confirm`, the stored-time clock and the HTTP API when asked, until SIGTERM or SIGINT;
// then the relay takes message 0 off. The caller holds the folder's relay lock. Throws
// UsageError when something cannot listen.
int RunService(const Invocation& invocation, const Environment& env, const ServiceRun& run);

// Runs the command when it is serve, and returns its exit status; nothing for any other command.
std::optional<int> RunServeCommand(const Invocation& invocation);

}  // namespace pannotar
