// The 255-byte message record a display hands back in a readback, decoded and encoded again.
// Input: the record (the first 255 bytes); any bytes after it, split at '\n', are the day names
// of a language file, which may name fewer or more than seven days, or empty ones.

#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "model/message_record.h"
#include "model/record_codec.h"

using namespace pannotar;

namespace {

// What the header promises of every record BuildMessageRecord makes, whatever the message.
void CheckEncoded(const QByteArray& encoded, const DayNames& days) {
  FUZZ_CHECK(encoded.size() == MessageRecordSize);
  FUZZ_CHECK(encoded.back() == char(0x04));
  FUZZ_CHECK(DecodeMessageRecord(encoded, days).has_value());
}

// A decoded message keeps its fields within the editor's limits.
void CheckDecoded(const MessageRecord& message) {
  FUZZ_CHECK(message.Priority >= 0 && message.Priority <= 2);
  FUZZ_CHECK(message.Repetition >= 1 && message.Repetition <= 9);
  FUZZ_CHECK(message.PeriodDays >= 0 && message.PeriodDays <= 7);
  FUZZ_CHECK(message.Beep >= 0 && message.Beep <= 2);
  FUZZ_CHECK(message.NextTime.isValid() && message.PeriodTime.isValid());
  FUZZ_CHECK(!message.Text.contains('\r') && !message.Text.contains('\n'));
  FUZZ_CHECK(message.LineTimes.size() == message.LineModes.size());
  FUZZ_CHECK(message.LineTimes.size() <= EditorMaxRows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
  const QByteArray record = input.left(MessageRecordSize);

  DayNames days = BuiltInDayNames();
  if (input.size() > MessageRecordSize) days = input.mid(MessageRecordSize).split('\n');

  const auto decoded = DecodeMessageRecord(record, days);
  FUZZ_CHECK(decoded.has_value() == (record.size() == MessageRecordSize));
  if (!decoded) {
    // Not a record: the bytes still make a message's text, which must encode to a record.
    MessageRecord message;
    message.Text = input;
    CheckEncoded(BuildMessageRecord(message, days), days);
    message.LongText = true;
    message.SoftEnd = size % 2 == 0;
    CheckEncoded(BuildMessageRecord(message, days), days);
    return 0;
  }
  CheckDecoded(*decoded);

  // The round trip is no promise (line times and sliding texts are brought within the editor's
  // limits on the way back), so only the shape of the re-encoded record is checked.
  const QByteArray encoded = BuildMessageRecord(*decoded, days);
  CheckEncoded(encoded, days);
  CheckDecoded(*DecodeMessageRecord(encoded, days));

  // A message from outside the editor, with every number out of range, is still a record.
  MessageRecord wild = *decoded;
  wild.Priority = int(int8_t(record[4]));
  wild.Beep = int(int8_t(record[7]));
  wild.Repetition = int(int8_t(record[6])) * 1000;
  wild.PeriodDays = int(int8_t(record[8]));
  wild.LineTimes.append(int(int8_t(record[1])) * 100000);
  wild.DayCode = record.mid(11, data[0] % 8);
  wild.NextTime = QTime();
  CheckEncoded(BuildMessageRecord(wild, days), days);
  return 0;
}
