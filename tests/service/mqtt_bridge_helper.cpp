// A bridge in a process of its own, so that a test can kill it without a word to the broker.
// Prints "connected" once it serves; answers every command with {"ok": true}.
//   mqtt_bridge_helper PORT SITE
#include <cstdio>

#include <QCoreApplication>

#include "service/mqtt_bridge.h"

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 3) return 2;
  pannotar::MqttBridge bridge(
      [](const pannotar::MqttCommand&, pannotar::MqttReply reply) {
        reply(QJsonObject{{QStringLiteral("ok"), true}});
      },
      [](const QString& line) { std::fprintf(stderr, "%s\n", qUtf8Printable(line)); });
  QObject::connect(&bridge, &pannotar::MqttBridge::connected, [] {
    std::printf("connected\n");
    std::fflush(stdout);
  });
  pannotar::MqttBridgeOptions options;
  options.Port = static_cast<quint16>(args[1].toUInt());
  options.Site = args[2];
  if (!bridge.Start(options)) {
    std::fprintf(stderr, "%s\n", qUtf8Printable(bridge.Error()));
    return 1;
  }
  return app.exec();
}
