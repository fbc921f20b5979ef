#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace pannotar {

// Error text of a link operation; no value when it succeeded. The texts are the links' own fixed
// English texts (or the system's reason); the operator sees language texts chosen by the caller.
using LinkError = std::optional<QString>;

// Result of a read: the bytes, or the error text when the read failed.
struct LinkRead {
  QByteArray Data;
  LinkError Error;
  bool Ok() const { return !Error.has_value(); }
};

}  // namespace pannotar
