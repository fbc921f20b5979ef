#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "model/message_options.h"

namespace pannotar {

// What a POST of the API asks the displays to do.
enum class ApiOperationKind { Send, Remove, SendAll, Clear };

struct OperationRequest {
  QStringList Displays;    // as named, each once, in the order given
  int Slot = 0;            // send: 1-31; remove: 0-31; otherwise unused
  MessageOptions Message;  // send: the fields on top of the stored slot
  bool Wait = true;        // false: answer 202 with an operation id at once
};

struct ParsedOperationRequest {
  OperationRequest Request;
  QString Error;  // why the body was refused, naming the field; empty when it was taken
  bool Ok() const { return Error.isEmpty(); }
};

// A request body: a JSON object with "displays" (names), "slot" (send, remove), "message" (send:
// the message options by name without their dashes, such as {"text": "Hi", "sliding": true,
// "line-times": [3, 5]}) and "wait". Malformed JSON, an unknown field, a wrong type or a value out
// of range is an error naming it; nothing is applied then. Pure, so that it can be fuzzed.
ParsedOperationRequest ParseOperationRequest(const QByteArray& body, ApiOperationKind kind);

// What POST /api/v1/notify asks: a text for the relay's stack.
struct NotifyRequest {
  QString Text;
  QStringList Displays;  // as named, each once; empty: the selected displays
  int Repeat = 1;        // 1-1000, or 0: until confirmed
  bool Sliding = false;
  bool Sound = false;
};

struct ParsedNotifyRequest {
  NotifyRequest Request;
  QString Error;
  bool Ok() const { return Error.isEmpty(); }
};

// The longest notification text taken: a sliding text shows 221 characters, a static one 11 lines.
inline constexpr int MaxNotifyTextChars = 1000;
inline constexpr int MaxNotifyRepeat = 1000;

// A notify body: {"text": "...", "displays": [...], "repeat": 0-1000, "sliding": bool,
// "sound": bool}; only "text" is required. The same refusals as ParseOperationRequest. Whether a
// display can carry the text is the caller's check (it knows the code page).
ParsedNotifyRequest ParseNotifyRequest(const QByteArray& body);

}  // namespace pannotar
