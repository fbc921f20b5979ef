// What a display answers to the P request (serial or TCP) and the 20 setting bytes of a networked
// display's information reply; also the serial text the P request is built from. Input: the
// received bytes.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "model/display_settings.h"

using namespace pannotar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const DisplaySettings base;

  // Whatever an answer decodes to can be sent back unchanged.
  for (const auto& decoded : {ParseSettingsAnswer(bytes, base), DecodeSettingBytes(bytes, base)}) {
    if (!decoded) continue;
    FUZZ_CHECK(bytes.size() >= SettingBytesSize);
    FUZZ_CHECK(CheckDisplaySettings(*decoded).isEmpty());
    const auto frame = BuildSettingsFrame(*decoded);
    FUZZ_CHECK(frame && frame->size() == SettingsFrameSize);
    const auto again = ParseSettingsAnswer(*frame, *decoded);
    FUZZ_CHECK(again && *again == *decoded);
  }

  if (const auto request = BuildSettingsRequest(bytes)) {
    FUZZ_CHECK(bytes.size() >= 4);
    FUZZ_CHECK(request->size() == SettingsRequestSize);
  }
  return 0;
}
