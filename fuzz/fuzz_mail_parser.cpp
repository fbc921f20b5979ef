// A mail as a POP3 server hands it over: any bytes, split into lines, parsed into the message the
// relay shows and the parts that could become files, whose names are then reduced.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "mail/attachment_files.h"
#include "mail/mime_decoding.h"
#include "model/codepage.h"

using namespace pannotar;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  QList<QByteArray> lines = bytes.split('\n');
  for (QByteArray& line : lines)
    if (line.endsWith('\r')) line.chop(1);

  const ParsedMail parsed = ParseMail(lines);
  const MailMessage& m = parsed.Message;
  FUZZ_CHECK(m.Subject.size() <= 256 && m.From.size() <= 256);
  FUZZ_CHECK(m.ContentType.size() <= 256 && m.MessageId.size() <= 256);
  // Every line is either the header, the empty line that ends it, or the body.
  const qsizetype separator = lines.size() - m.Head.size() - m.RawBody.size();
  FUZZ_CHECK(separator == 0 || separator == 1);
  FUZZ_CHECK(m.Attachments.isEmpty());
  for (const MailPart& part : parsed.Others) {
    FUZZ_CHECK(!part.Content.isEmpty());
    const QString name = SafeAttachmentName(part.FileName);
    FUZZ_CHECK(!name.isEmpty() && !name.startsWith(QLatin1Char('.')));
    FUZZ_CHECK(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')));
    FUZZ_CHECK(!name.contains(QLatin1String("..")));
    FUZZ_CHECK(name.toUtf8().size() <= MaxAttachmentNameBytes);
    for (const QChar c : name) FUZZ_CHECK(!IsControlCharacter(c));
  }
  FUZZ_CHECK(DecodeQuotedPrintable(bytes).size() <= bytes.size());
  DecodeHeaderText(bytes.left(4096));
  return 0;
}
