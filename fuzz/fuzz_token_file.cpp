// The API token file as found in the configuration folder: any bytes.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "service/token_store.h"

using namespace pannotar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  const TokenFileContents contents = ParseTokenFile(bytes);
  if (contents.BadLine > 0) {
    FUZZ_CHECK(contents.Tokens.isEmpty());
    FUZZ_CHECK(contents.BadLine <= bytes.count('\n') + 1);
    return 0;
  }
  FUZZ_CHECK(contents.Tokens.size() <= MaxTokens);
  for (const TokenRecord& token : contents.Tokens) {
    // Whatever is read is what a new entry could have been: a name for log lines, a whole hash.
    FUZZ_CHECK(!CheckTokenName(token.Info.Name));
    FUZZ_CHECK(token.Hash.size() == 32);
    FUZZ_CHECK(token.Info.Created.isValid());
    FUZZ_CHECK(ParseTokenRole(TokenRoleText(token.Info.Role)) == token.Info.Role);
  }
  return 0;
}
