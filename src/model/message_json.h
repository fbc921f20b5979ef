#pragma once

#include <QJsonObject>

#include "model/message_record.h"

namespace pannotar {

// A stored message as JSON, the fields named as in the message record; what `show --json` prints
// and the HTTP API answers. `timeStored`: the slot holds an appearance time of its own.
QJsonObject MessageRecordJson(const MessageRecord& message, bool timeStored);

}  // namespace pannotar
