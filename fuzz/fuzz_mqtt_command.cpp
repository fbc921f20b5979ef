// A payload from the MQTT broker: any bytes, on the topic of every command the bridge takes.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "service/mqtt_bridge.h"

using namespace pannotar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray payload(reinterpret_cast<const char*>(data), qsizetype(size));
  for (const char* name : {"notify", "confirm", "send", "remove"}) {
    const MqttParsed parsed = ParseMqttCommand(QString::fromLatin1(name), payload);
    // Either a command or a reason, never both and never neither.
    FUZZ_CHECK(parsed.Command.has_value() == parsed.Error.isEmpty());
    if (!parsed.Command) continue;
    // What is handed on is within the bound, names its topic, and carries its id only as the id.
    FUZZ_CHECK(payload.size() <= MqttLimits::MaxPayloadBytes);
    FUZZ_CHECK(parsed.Command->Name == QLatin1String(name));
    FUZZ_CHECK(!parsed.Command->Body.contains(QStringLiteral("id")));
    const QJsonValue& id = parsed.Command->Id;
    FUZZ_CHECK(id.isUndefined() || id.isString() || id.isDouble());
  }
  return 0;
}
