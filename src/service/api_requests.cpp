/*
 * Turns the raw bodies of the API's POST requests into an OperationRequest or a NotifyRequest,
 * checking each field's type and range and stopping at the first problem with a text that names
 * the field. ReadObject parses the JSON and insists on an object. Each parser then refuses any key
 * outside its accepted set before reading values, so a misspelt field fails instead of being
 * ignored. ReadDisplays and ReadMessage are shared steps; ReadMessage hands each message field to
 * SetMessageOption as the command line's option of that name, with OptionValue turning the JSON
 * value into the option's text.
 */
#include "service/api_requests.h"

#include <cmath>
#include <utility>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "model/message_record.h"

namespace pannotar {

namespace {

QString S(const char* latin1) {
  return QString::fromLatin1(latin1);
}

// A message field as the command line would have typed its option.
std::optional<QString> OptionValue(const QJsonValue& value) {
  // A string is passed on unchanged, for SetMessageOption to judge.
  if (value.isString()) return value.toString();
  if (value.isDouble()) {
    const double number = value.toDouble();
    // Beyond 2^53 a double holds no exact whole number; no message option takes one anyway.
    if (std::fabs(number) > 9007199254740992.0 || number != std::floor(number)) return std::nullopt;
    // Only whole numbers within ±2^53 get here, so the cast is exact: 5.0 becomes "5", while 2.5
    // or 1e300 were refused above.
    return QString::number(static_cast<qint64>(number));
  }
  if (value.isArray()) {
    QStringList items;
    for (const QJsonValue& item : value.toArray()) {
      // A nested array is refused, so a list stays flat: [3, 5] becomes "3,5" and ["a", 2] becomes
      // "a,2".
      const std::optional<QString> text = item.isArray() ? std::nullopt : OptionValue(item);
      if (!text) return std::nullopt;
      items << *text;
    }
    return items.join(QLatin1Char(','));
  }
  // Booleans, null and objects do not fit an option that takes a value.
  return std::nullopt;
}

// Returns an empty string on success, else the first field's problem. Each key becomes "--key" and
// must be an option the command line knows; a flag option takes a JSON boolean and a value option
// takes what OptionValue accepts.
QString ReadMessage(const QJsonValue& value, MessageOptions& options) {
  if (!value.isObject()) return S("\"message\" must be an object");
  const QJsonObject message = value.toObject();
  for (auto it = message.begin(); it != message.end(); ++it) {
    const QString option = QStringLiteral("--") + it.key();
    if (!IsMessageOption(option)) return S("unknown message field \"%1\"").arg(it.key());
    QString text;
    if (!MessageOptionTakesValue(option)) {
      if (!it.value().isBool())
        return S("message field \"%1\" must be true or false").arg(it.key());
      // false leaves the option as it was, like leaving the flag off the command line; true sets
      // it with an empty text.
      if (!it.value().toBool()) continue;
    } else {
      const std::optional<QString> given = OptionValue(it.value());
      if (!given)
        return S("message field \"%1\" must be a string, a whole number or a list of them")
            .arg(it.key());
      text = *given;
    }
    // SetMessageOption reports a refused value by throwing, which is turned into an error text
    // here.
    try {
      SetMessageOption(options, option, text);
    } catch (const MessageOptionError& error) {
      return S("message field \"%1\": %2").arg(it.key(), error.Reason());
    }
  }
  return {};
}

// A JSON object body, or why not.
QString ReadObject(const QByteArray& body, QJsonObject& object) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  if (error.error != QJsonParseError::NoError)
    return S("malformed JSON at byte %1: %2").arg(error.offset).arg(error.errorString());
  if (!document.isObject()) return S("the body must be a JSON object");
  object = document.object();
  return {};
}

// A missing value is not an array, so "displays" is required wherever this is called. Duplicates
// are dropped and the first occurrence keeps its place: ["a", "b", "a"] gives a, b.
QString ReadDisplays(const QJsonValue& displays, QStringList& names) {
  if (!displays.isArray() || displays.toArray().isEmpty())
    return S("\"displays\" must be a list of display names, not empty");
  for (const QJsonValue& name : displays.toArray()) {
    if (!name.isString() || name.toString().isEmpty())
      return S("\"displays\" must hold display names (strings)");
    if (!names.contains(name.toString())) names << name.toString();
  }
  return {};
}

}  // namespace

ParsedNotifyRequest ParseNotifyRequest(const QByteArray& body) {
  ParsedNotifyRequest parsed;
  QJsonObject object;
  parsed.Error = ReadObject(body, object);
  // Checks run in order: JSON object, known fields, text, displays, repeat, flags; the first
  // failure is returned.
  if (!parsed.Ok()) return parsed;
  static const QStringList fields = {S("text"), S("displays"), S("repeat"), S("sliding"),
                                     S("sound")};
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!fields.contains(it.key())) {
      parsed.Error = S("unknown field \"%1\"").arg(it.key());
      return parsed;
    }
  }
  NotifyRequest& request = parsed.Request;
  const QJsonValue text = object.value(S("text"));
  // A text of only spaces counts as empty, but a valid text is stored untrimmed.
  if (!text.isString() || text.toString().trimmed().isEmpty()) {
    parsed.Error = S("\"text\" must be a text, not empty");
    return parsed;
  }
  request.Text = text.toString();
  // size() counts UTF-16 units, so a character outside the Basic Multilingual Plane counts as two.
  if (request.Text.size() > MaxNotifyTextChars) {
    parsed.Error = S("\"text\" is longer than %1 characters").arg(MaxNotifyTextChars);
    return parsed;
  }
  // Leaving out "displays" keeps the list empty, while an empty list given explicitly is refused
  // by ReadDisplays.
  if (object.contains(S("displays"))) {
    parsed.Error = ReadDisplays(object.value(S("displays")), request.Displays);
    if (!parsed.Ok()) return parsed;
  }
  if (object.contains(S("repeat"))) {
    const QJsonValue repeat = object.value(S("repeat"));
    const double number = repeat.toDouble(-1);
    // Allowed are whole numbers from 0 to MaxNotifyRepeat: 2.5, -1 and the string "3" are all
    // refused.
    if (!repeat.isDouble() || number < 0 || number > MaxNotifyRepeat ||
        number != std::floor(number)) {
      parsed.Error = S("\"repeat\" must be a number from 1 to %1, or 0 to repeat until confirmed")
                         .arg(MaxNotifyRepeat);
      return parsed;
    }
    request.Repeat = static_cast<int>(number);
  }
  // Each name is paired with a pointer to its field, so both booleans share one check.
  for (const auto& [name, flag] :
       {std::pair{S("sliding"), &request.Sliding}, std::pair{S("sound"), &request.Sound}}) {
    if (!object.contains(name)) continue;
    if (!object.value(name).isBool()) {
      parsed.Error = S("\"%1\" must be true or false").arg(name);
      return parsed;
    }
    *flag = object.value(name).toBool();
  }
  return parsed;
}

ParsedOperationRequest ParseOperationRequest(const QByteArray& body, ApiOperationKind kind) {
  ParsedOperationRequest parsed;
  QJsonObject object;
  parsed.Error = ReadObject(body, object);
  if (!parsed.Ok()) return parsed;
  // Every kind takes "displays" and "wait"; Send and Remove also need "slot", and only Send takes
  // "message".
  const bool hasSlot = kind == ApiOperationKind::Send || kind == ApiOperationKind::Remove;
  QStringList fields = {S("displays"), S("wait")};
  if (hasSlot) fields << S("slot");
  if (kind == ApiOperationKind::Send) fields << S("message");
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!fields.contains(it.key())) {
      parsed.Error = S("unknown field \"%1\"").arg(it.key());
      return parsed;
    }
  }
  OperationRequest& request = parsed.Request;

  parsed.Error = ReadDisplays(object.value(S("displays")), request.Displays);
  if (!parsed.Ok()) return parsed;

  if (object.contains(S("wait"))) {
    if (!object.value(S("wait")).isBool()) {
      parsed.Error = S("\"wait\" must be true or false");
      return parsed;
    }
    request.Wait = object.value(S("wait")).toBool();
  }

  if (hasSlot) {
    // Remove also accepts slot 0, while Send starts at 1, so a send to slot 0 is refused with
    // "from 1 to …".
    const int lowest = kind == ApiOperationKind::Remove ? 0 : 1;
    const QJsonValue slot = object.value(S("slot"));
    // A missing slot reads as -1 and fails the isDouble test, so a slot is required for Send and
    // Remove.
    const double number = slot.toDouble(-1);
    // The range first: a number far outside int has no conversion to compare with.
    if (!slot.isDouble() || number < lowest || number > MessageSlotCount ||
        number != std::floor(number)) {
      parsed.Error = S("\"slot\" must be a number from %1 to %2").arg(lowest).arg(MessageSlotCount);
      return parsed;
    }
    request.Slot = static_cast<int>(number);
  }

  // "message" is optional; without it the defaults of MessageOptions are kept.
  if (kind == ApiOperationKind::Send && object.contains(S("message"))) {
    parsed.Error = ReadMessage(object.value(S("message")), request.Message);
    if (!parsed.Error.isEmpty()) return parsed;
  }
  return parsed;
}

}  // namespace pannotar
