// What arrives on the editor's UDP port (network settings answers and information replies), and
// the MAC and address texts typed by an operator or found in ddata.ini. Input: one datagram, which
// is also read as a text.

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "model/network_frames.h"

using namespace pannotar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

  const NetworkReply reply = ParseNetworkReply(bytes);
  switch (reply.kind) {
    case NetworkReplyKind::Information: {
      FUZZ_CHECK(bytes.size() == InformationReplySize);
      const DisplayInformation& info = reply.Information;
      FUZZ_CHECK(info.Serial.size() == 8);
      FUZZ_CHECK(std::all_of(info.Serial.begin(), info.Serial.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F');
      }));
      FUZZ_CHECK(info.Software.size() == 8 && info.NetSoftware.size() == 8);
      FUZZ_CHECK(info.Type.size() == 12 && info.SettingBytes.size() == 20);
      FUZZ_CHECK(info.Network.Stratum >= -128 && info.Network.Stratum <= 127);
      FUZZ_CHECK(info.Network.NtpInterval >= 0 && info.Network.NtpInterval <= MaxNtpInterval);
      break;
    }
    case NetworkReplyKind::SendAnswer:
      FUZZ_CHECK(bytes.size() >= MinSendAnswerSize);
      break;
    case NetworkReplyKind::Ignored:
      FUZZ_CHECK(!reply.Accepted);
      break;
  }

  const MacAddress mac = MacFromText(bytes);
  const QByteArray macText = MacToText(mac);
  FUZZ_CHECK(macText.size() == MacTextLength);
  FUZZ_CHECK(MacFromText(macText) == mac);

  if (const auto rewritten = RewriteIpv4FieldText(bytes)) {
    const auto octets = Ipv4FromFieldText(*rewritten);
    FUZZ_CHECK(octets && Ipv4ToText(*octets) == *rewritten);
    FUZZ_CHECK(rewritten->size() <= MaxIpv4TextLength);
  }
  if (const auto octets = ParseIpv4Address(bytes)) {
    FUZZ_CHECK(ParseIpv4Address(Ipv4ToText(*octets)) == octets);
  }
  return 0;
}
