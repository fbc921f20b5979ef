// The body of a POST to the HTTP API: any bytes, for each kind of operation and for a
// notification.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "model/message_record.h"
#include "service/api_requests.h"

using namespace pannotar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
  for (const ApiOperationKind kind : {ApiOperationKind::Send, ApiOperationKind::Remove,
                                      ApiOperationKind::SendAll, ApiOperationKind::Clear}) {
    const ParsedOperationRequest parsed = ParseOperationRequest(body, kind);
    if (!parsed.Ok()) continue;
    // What is taken names at least one display, each once, and a slot the kind allows.
    const OperationRequest& request = parsed.Request;
    FUZZ_CHECK(!request.Displays.isEmpty());
    QStringList names = request.Displays;
    FUZZ_CHECK(names.removeDuplicates() == 0);
    if (kind == ApiOperationKind::Send) FUZZ_CHECK(request.Slot >= 1);
    if (kind == ApiOperationKind::Remove) FUZZ_CHECK(request.Slot >= 0);
    FUZZ_CHECK(request.Slot <= MessageSlotCount);
    if (kind != ApiOperationKind::Send) FUZZ_CHECK(!request.Message.Any());
  }
  const ParsedNotifyRequest notify = ParseNotifyRequest(body);
  if (notify.Ok()) {
    // A notification taken has a text within its bound, a repetition the relay can count, and
    // names each display once.
    const NotifyRequest& request = notify.Request;
    FUZZ_CHECK(!request.Text.isEmpty() && request.Text.size() <= MaxNotifyTextChars);
    FUZZ_CHECK(request.Repeat >= 0 && request.Repeat <= MaxNotifyRepeat);
    QStringList names = request.Displays;
    FUZZ_CHECK(names.removeDuplicates() == 0);
  }
  return 0;
}
