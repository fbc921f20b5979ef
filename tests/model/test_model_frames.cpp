/*
 * Exercises the display frame layer: turning a serial into its two address bytes, building command
 * and request frames, sorting a received block into one display's acknowledgement, refusal or
 * stored record, finding a readback's end frame and splitting a TCP readback buffer into record
 * packets. GRecord builds real packets through the record codec, so many rows depend on a G packet
 * being an 8-byte header followed by exactly 255 record bytes. The last two tests push truncated
 * and random bytes through every parser and check only bounds and the promises each result makes.
 */
#include <QtTest>

#include "model/frames.h"
#include "model/message_record.h"
#include "model/record_codec.h"

using namespace pannotar;

namespace {

// A1 and A2 are the last two hex pairs of the serial; several data rows use the matching serial
// text.
const DisplayAddressBytes Address{0xA3, 0xF1};  // serial 0012A3F1

QByteArray Hex(const char* hex) {
  return QByteArray::fromHex(hex);
}

// A G record as a display sends it in a readback: header for `slot`, then the record. A line time
// of 2 in front of a line starting with "K" or "N" puts 02 4B / 02 4E inside the record.
QByteArray GRecord(DisplayAddressBytes address, int slot, const QByteArray& text = "TEXT") {
  MessageRecord m;
  m.Text = text;
  m.LineTimes = {2, 2};
  m.LineModes = {LineMode::First, LineMode::First};
  // WriteSingleSlotOperation is the header a display puts before each record it returns, so the
  // result classifies as ReplyKind::Record for `address`.
  return BuildCommandHeader(address, quint8(slot), WriteSingleSlotOperation) +
         BuildMessageRecord(m, BuiltInDayNames());
}

}  // namespace

class TestModelFrames : public QObject {
  Q_OBJECT

 private slots:
  // The rows fix the serial rules: exactly eight characters, only the last four read as two hex
  // bytes, the first four not checked at all, and any non-hex character among the last four
  // refuses the serial, including a sign that a lenient number parser would accept.
  void displayAddress_data() {
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("a1");
    QTest::addColumn<int>("a2");
    QTest::newRow("example") << QByteArray("0012A3F1") << true << 0xA3 << 0xF1;
    QTest::newRow("lower case") << QByteArray("0012a3f1") << true << 0xA3 << 0xF1;
    QTest::newRow("default") << QByteArray("00000000") << true << 0 << 0;
    QTest::newRow("first four ignored") << QByteArray("ZZZZ0102") << true << 1 << 2;
    QTest::newRow("too short") << QByteArray("0012A3F") << false << 0 << 0;
    QTest::newRow("empty") << QByteArray() << false << 0 << 0;
    QTest::newRow("not hex") << QByteArray("0012G3F1") << false << 0 << 0;
    QTest::newRow("sign is not a digit") << QByteArray("0012+3F1") << false << 0 << 0;
  }
  void displayAddress() {
    QFETCH(QByteArray, serial);
    QFETCH(bool, valid);
    const auto address = DisplayAddress(serial);
    QCOMPARE(address.has_value(), valid);
    // The a1 and a2 columns of refused rows are never read.
    if (valid) {
      QTEST(int(address->A1), "a1");
      QTEST(int(address->A2), "a2");
    }
  }

  void frameExamples() {
    // Header layout is STX, 'G', A1, A2, slot, operation, check, ETX; the expected check byte
    // equals the XOR of the bytes between STX and it: 47^A3^F1^05^02 = 12, 47^A3^F1 = 15, and for
    // the Q request 51^A3^F1 = 03.
    QCOMPARE(BuildCommandHeader(Address, 5, 2).toHex(' '), QByteArray("02 47 a3 f1 05 02 12 03"));
    QCOMPARE(BuildCommandHeader(Address, 0, 0).toHex(' '), QByteArray("02 47 a3 f1 00 00 15 03"));
    // The Q request's check byte equals ETX.
    QCOMPARE(BuildRequestFrame(Address).toHex(' '), QByteArray("02 51 a3 f1 03 03"));
    // Byte order matters: swapping A1 and A2 must not match.
    QVERIFY(MatchDisplayAddress({0xFE, 0x80}, 0xFE, 0x80));
    QVERIFY(!MatchDisplayAddress({0xFE, 0x80}, 0x80, 0xFE));
  }

  // Each row gives the display's serial, the received block, and the expected kind, slot and
  // whether a usable time came with it.
  void classify_data() {
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("slot");
    QTest::addColumn<bool>("timeReported");
    using K = ReplyKind;
    // An R acknowledgement is 12 bytes: STX, 'R', time flag, A1, A2, one further byte, day, hour,
    // minute, second, check, ETX; the check is the XOR of the ten bytes after STX, here
    // 52^01^A3^F1^00^03^0A^1E^00 = 16.
    const QByteArray ack = Hex("0252 01 A3F1 00 03 0A 1E 00 16 03");
    const QByteArray s = "0012A3F1";
    const QByteArray record255(255, 'r');
    QTest::newRow("R with time") << s << ack << int(K::Acknowledge) << 0 << true;
    QTest::newRow("R without time")
        << s << Hex("0252 00 A3F1 00 03 0A 1E 00 17 03") << int(K::Acknowledge) << 0 << false;
    // Hour 0x19 is 25; the check byte is right, so the acknowledgement still counts, but its time
    // is not reported.
    QTest::newRow("R with impossible time")
        << s << Hex("0252 01 A3F1 00 03 19 1E 00 05 03") << int(K::Acknowledge) << 0 << false;
    // Leading bytes, even a whole Q frame, are skipped while searching for this display's frames.
    QTest::newRow("R after other bytes")
        << s << "xyz\x02Q\x03" + ack << int(K::Acknowledge) << 0 << true;
    QTest::newRow("R with bytes after it") << s << ack + "more" << int(K::Acknowledge) << 0 << true;
    // A damaged or foreign frame earlier in the block does not hide this display's
    // acknowledgement, or the send would retry a message the display already took.
    QTest::newRow("R after a cut-off R")
        << s << ack.left(5) + ack << int(K::Acknowledge) << 0 << true;
    QTest::newRow("R after one with a wrong check byte")
        << s << Hex("0252 01 A3F1 00 03 0A 1E 00 17 03") + ack << int(K::Acknowledge) << 0 << true;
    QTest::newRow("R after an R for another display")
        << s << Hex("0252 01 A3F2 00 03 0A 1E 00 15 03") + ack << int(K::Acknowledge) << 0 << true;
    QTest::newRow("R after an N for another display")
        << s << Hex("024E A3F2 03") + ack << int(K::Acknowledge) << 0 << true;
    QTest::newRow("R after a G header for another display")
        << s << Hex("0247 A3F2 05 02 11 03") + ack << int(K::Acknowledge) << 0 << true;
    // A refusal from this display outweighs an acknowledgement in the same block whichever comes
    // first, as the "N before R" row shows too.
    QTest::newRow("R after the N of this display")
        << s << ack + Hex("024E A3F1 03") << int(K::Negative) << 0 << false;
    // The flag is 01 but the check byte was computed with 00, so the frame is dropped.
    QTest::newRow("R wrong check byte")
        << s << Hex("0252 01 A3F1 00 03 0A 1E 00 17 03") << int(K::Nothing) << 0 << false;
    QTest::newRow("R missing ETX")
        << s << Hex("0252 01 A3F1 00 03 0A 1E 00 16 00") << int(K::Nothing) << 0 << false;
    // Eleven bytes stop just before the closing ETX.
    QTest::newRow("R short") << s << ack.left(11) << int(K::Nothing) << 0 << false;
    QTest::newRow("R other address")
        << QByteArray("0012A3F2") << ack << int(K::Nothing) << 0 << false;
    // Address bytes from 0x80 up match as well; this reply holds day 7 at 23:59:59, and
    // 52^01^FE^80^00^07^17^3B^3B = 3D.
    QTest::newRow("R address 0x80 and above")
        << QByteArray("0000FE80") << Hex("0252 01 FE80 00 07 17 3B 3B 3D 03") << int(K::Acknowledge)
        << 0 << true;
    // Seconds 2 and check byte 0x47 put STX "G" inside the acknowledgement.
    QTest::newRow("R holding STX G")
        << s << Hex("0252 01 A3F1 53 03 0A 1E 02 47 03") << int(K::Acknowledge) << 0 << true;
    // A display addressed 02 4E carries STX "N" inside every acknowledgement.
    QTest::newRow("R holding STX N")
        << QByteArray("0000024E") << Hex("0252 00 024E 00 01 0A 00 00 15 03") << int(K::Acknowledge)
        << 0 << false;
    // BusyText on its own is no frame of any kind to the classifier.
    QTest::newRow("busy text") << s << QByteArray(BusyText) << int(K::Nothing) << 0 << false;
    QTest::newRow("N") << s << Hex("024E A3F1 03") << int(K::Negative) << 0 << false;
    QTest::newRow("N other address") << s << Hex("024E A3F2 03") << int(K::Nothing) << 0 << false;
    QTest::newRow("N without ETX") << s << Hex("024E A3F1 00") << int(K::Nothing) << 0 << false;
    QTest::newRow("N before R") << s << Hex("024E A3F1 03") + ack << int(K::Negative) << 0 << false;
    // The slot comes from the header byte after the address, here 05.
    QTest::newRow("G with 255") << s << Hex("0247 A3F1 05 02 12 03") + record255 << int(K::Record)
                                << 5 << false;
    QTest::newRow("G address 0x80 and above")
        << QByteArray("0000FE80") << Hex("0247 FE80 1F 02 00 03") + record255 << int(K::Record)
        << 31 << false;
    // Any record length other than 255 after this display's header gives RecordBadSize, still with
    // the header's slot and with no record bytes.
    QTest::newRow("G with 254") << s << Hex("0247 A3F1 05 02 12 03") + record255.left(254)
                                << int(K::RecordBadSize) << 5 << false;
    QTest::newRow("G with 256") << s << Hex("0247 A3F1 05 02 12 03") + record255 + 'x'
                                << int(K::RecordBadSize) << 5 << false;
    // With no record bytes at all the slot is still taken from the header.
    QTest::newRow("G header alone")
        << s << Hex("0247 A3F1 07 00 10 03") << int(K::RecordBadSize) << 7 << false;
    // 8 + 12 + 243 = 263: the acknowledgement lies inside the 255 record bytes and is read as
    // record content, not as an R reply.
    QTest::newRow("G record holding an R")
        << s << Hex("0247 A3F1 05 02 12 03") + ack + record255.left(243) << int(K::Record) << 5
        << false;
    QTest::newRow("G other address")
        << s << Hex("0247 A3F2 05 02 12 03") + record255 << int(K::Nothing) << 0 << false;
    // A header cut before its check byte and ETX is not taken as a G frame.
    QTest::newRow("G header cut short")
        << s << Hex("0247 A3F1 05 02") << int(K::Nothing) << 0 << false;
    QTest::newRow("empty") << s << QByteArray() << int(K::Nothing) << 0 << false;
    QTest::newRow("lone STX") << s << Hex("02") << int(K::Nothing) << 0 << false;
  }
  void classify() {
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, bytes);
    QFETCH(int, kind);
    // Every row's serial parses, which the dereference relies on.
    const DisplayReply reply = ClassifyDisplayReply(bytes, *DisplayAddress(serial));
    QCOMPARE(int(reply.Kind), kind);
    QTEST(reply.Slot, "slot");
    QTEST(reply.TimeReported, "timeReported");
    // Record bytes are filled only for kind Record; RecordBadSize and the rest carry none.
    QCOMPARE(reply.Record.size(), kind == int(ReplyKind::Record) ? 255 : 0);
  }

  // Day, hour, minute and second are the four bytes after the one following the address, in that
  // order: 03 0A 1E 00 reads as day 3, 10:30:00.
  void acknowledgementReportsTimeInItsOwnOrder() {
    const DisplayReply reply =
        ClassifyDisplayReply(Hex("0252 01 A3F1 00 03 0A 1E 00 16 03"), Address);
    QCOMPARE(reply.Day, 3);
    QCOMPARE(reply.Hour, 10);
    QCOMPARE(reply.Minute, 30);
    QCOMPARE(reply.Second, 0);
  }

  // The lines starting K and N put 02 4B and 02 4E inside the record; the classifier must not take
  // them as frames, and the record must still decode with its line times.
  void recordFromAReadbackPacket() {
    const QByteArray packet = GRecord(Address, 9, "KAB\r\nNOW");
    const DisplayReply reply = ClassifyDisplayReply(packet, Address);
    QCOMPARE(reply.Kind, ReplyKind::Record);
    QCOMPARE(reply.Slot, 9);
    const auto message = DecodeMessageRecord(reply.Record, BuiltInDayNames());
    QVERIFY(message);
    QCOMPARE(message->LineTimes, QList<int>({2, 2}));
  }

  // An end frame is STX, 'K', A1, A2, count; the rows show the search stepping over whole G
  // packets, so bytes inside a record never count as an end frame.
  void endFrame_data() {
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<bool>("found");
    QTest::addColumn<int>("count");  // -1: not in the packet
    // Line time 2, then a line "K", A1, A2, 5: an end frame for this display inside the record.
    const QByteArray record = GRecord(Address, 3, "K\xA3\xF1\x05 looks like K");
    // Guards the premise of the "K inside a record" rows: without these bytes in the record they
    // would prove nothing.
    QVERIFY(record.contains(Hex("024B A3F1 05")));
    QTest::newRow("K") << Hex("024B A3F1 02") << true << 2;
    QTest::newRow("K with more bytes") << Hex("024B A3F1 00 03 FF") << true << 0;
    // Bytes before the frame are skipped and the count is the byte after the address.
    QTest::newRow("count read from the frame") << Hex("1111 024B A3F1 05") << true << 5;
    // The frame is found but its count has not arrived, so Count is empty.
    QTest::newRow("K without count") << Hex("024B A3F1") << true << -1;
    QTest::newRow("K cut in its address") << Hex("024B A3") << false << -1;
    QTest::newRow("K other address") << Hex("024B A3F2 01") << false << -1;
    // A K for address 00 00 is passed over and the later one for this display returned.
    QTest::newRow("first K for another display") << Hex("024B 0000 01 024B A3F1 04") << true << 4;
    QTest::newRow("K inside a record") << record << false << -1;
    QTest::newRow("K after a record") << record + Hex("024B A3F1 01") << true << 1;
    QTest::newRow("K inside the second of two records") << record + record << false << -1;
    QTest::newRow("K after two records") << record + record + Hex("024B A3F1 02") << true << 2;
    QTest::newRow("N") << Hex("024E A3F1 03") << false << -1;
    QTest::newRow("empty") << QByteArray() << false << -1;
  }
  void endFrame() {
    QFETCH(QByteArray, packet);
    QFETCH(bool, found);
    QFETCH(int, count);
    const auto end = FindEndFrame(packet, Address);
    QCOMPARE(end.has_value(), found);
    // Count is only compared when a frame was found.
    if (found) QCOMPARE(end->Count.value_or(-1), count);
  }

  // ParseReadbackAnswer reads the buffer as record packets laid back to back from offset 0 and
  // closed by a K frame; it reports Negative as soon as 02 4E leads, Records once 02 4B follows
  // whole packets, Incomplete while a packet or the frame is still arriving, and Malformed for
  // anything else.
  void tcpAnswer_data() {
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("packets");
    QTest::addColumn<int>("count");  // -1: not arrived
    using K = ReadbackKind;
    // Lines starting N and K put 02 4E and 02 4B inside the packet, which must neither refuse nor
    // end the answer.
    const QByteArray r3 = GRecord(Address, 3, "NO\r\nKEY");
    const QByteArray r7 = GRecord(Address, 7);
    const QByteArray end = Hex("024B A3F1 02");
    QByteArray full;
    // Slots 1 to 31 give 31 packets, the most an answer may hold; the "32 records" row is
    // Malformed.
    for (int i = 1; i <= 31; ++i) full += GRecord(Address, i);
    QTest::newRow("nothing yet") << QByteArray() << int(K::Incomplete) << 0 << -1;
    QTest::newRow("N") << Hex("024E A3F1 03") << int(K::Negative) << 0 << -1;
    QTest::newRow("N begun") << Hex("024E") << int(K::Negative) << 0 << -1;
    QTest::newRow("K alone") << Hex("024B A3F1 00") << int(K::Records) << 0 << 0;
    QTest::newRow("two records") << r3 + r7 + end << int(K::Records) << 2 << 2;
    // The two bytes 02 4B already decide Records, though the count is not known yet.
    QTest::newRow("end frame begun") << r3 + r7 + end.left(2) << int(K::Records) << 2 << -1;
    // A lone 02 could start either a K frame or another packet, so the answer stays Incomplete.
    QTest::newRow("lone STX after records")
        << r3 + r7 + end.left(1) << int(K::Incomplete) << 0 << -1;
    QTest::newRow("record holding STX N and K, not yet ended")
        << r3 << int(K::Incomplete) << 0 << -1;
    QTest::newRow("record cut short") << r3 + r7.left(100) << int(K::Incomplete) << 0 << -1;
    QTest::newRow("31 records") << full + end << int(K::Records) << 31 << 2;
    QTest::newRow("31 records, end not yet") << full << int(K::Incomplete) << 0 << -1;
    QTest::newRow("32 records") << full + r3 + end << int(K::Malformed) << 0 << -1;
    QTest::newRow("bytes before the first record")
        << "x" + r3 + end << int(K::Malformed) << 0 << -1;
    QTest::newRow("bytes between records")
        << r3 + "junk" + r7 + end << int(K::Malformed) << 0 << -1;
    // N is taken as a refusal only at the start of the answer.
    QTest::newRow("N after records") << r3 + Hex("024E A3F1 03") << int(K::Malformed) << 0 << -1;
    QTest::newRow("busy text") << QByteArray(BusyText) << int(K::Malformed) << 0 << -1;
  }
  void tcpAnswer() {
    QFETCH(QByteArray, buffer);
    QFETCH(int, kind);
    QFETCH(int, packets);
    QFETCH(int, count);
    const ReadbackAnswer answer = ParseReadbackAnswer(buffer);
    QCOMPARE(int(answer.Kind), kind);
    QCOMPARE(answer.Packets.size(), packets);
    QCOMPARE(answer.EndCount.value_or(-1), count);
    for (int i = 0; i < answer.Packets.size(); ++i) {
      // Each packet is exactly the ReadbackPacketSize slice at its position, so packets run
      // contiguously from offset 0.
      QCOMPARE(answer.Packets[i], buffer.mid(ReadbackPacketSize * i, ReadbackPacketSize));
    }
  }

  // The packet for display {1, 1} does not stop the answer being Records; classifying each packet
  // with this display's address drops it and leaves slots 3 and 7.
  void tcpAnswerPacketsDecodeIntoTheirSlots() {
    const QByteArray buffer =
        GRecord(Address, 3) + GRecord(Address, 7) + GRecord({1, 1}, 9) + Hex("024B A3F1 03");
    const ReadbackAnswer answer = ParseReadbackAnswer(buffer);
    QCOMPARE(answer.Kind, ReadbackKind::Records);
    QList<int> decodedSlots;
    for (const QByteArray& packet : answer.Packets) {
      const DisplayReply reply = ClassifyDisplayReply(packet, Address);
      if (reply.Kind == ReplyKind::Record) decodedSlots.append(reply.Slot);
    }
    QCOMPARE(decodedSlots, QList<int>({3, 7}));
  }

  void everyTruncationIsSafe() {
    // Each prefix of a real exchange is classified without reading past its end and never as a
    // complete frame it does not hold.
    const QByteArray exchange = GRecord(Address, 4) + Hex("0252 01 A3F1 00 03 0A 1E 00 16 03") +
                                Hex("024E A3F1 03 024B A3F1 01");
    // n runs up to exchange.size(), so both the empty prefix and the whole exchange are tried.
    for (int n = 0; n <= exchange.size(); ++n) {
      const QByteArray prefix = exchange.left(n);
      const DisplayReply reply = ClassifyDisplayReply(prefix, Address);
      // 263 is the 8 header bytes plus 255 record bytes; no shorter prefix holds a complete
      // record.
      if (n < 263) QVERIFY(reply.Kind != ReplyKind::Record);
      // These results are discarded: the calls run so that a read out of bounds shows in a checked
      // build, and the exchange.mid(n) suffixes start the parsers in the middle of a frame.
      ParseReadbackAnswer(prefix);
      FindEndFrame(prefix, Address);
      FindEndFrame(exchange.mid(n), Address);
      ClassifyDisplayReply(exchange.mid(n), Address);
    }
  }

  void garbageIsSafe() {
    // Random bytes drawn mostly from the frame alphabet, so that frames half-form often. The
    // results must hold their own promises; ASan builds catch any read out of bounds.
    const char alphabet[] = {'\x02', '\x03', 'G', 'N', 'R', 'K', '\xA3', '\xF1', '\x10', ' '};
    // A fixed seed makes any failing round repeat.
    QRandomGenerator random(263);
    for (int round = 0; round < 20000; ++round) {
      QByteArray bytes;
      // Every 50th round is long, up to 799 bytes, so several 263-byte packets can half-form; the
      // rest stay under 40 bytes.
      const int length = round % 50 == 0 ? random.bounded(800) : random.bounded(40);
      for (int i = 0; i < length; ++i) {
        // bounded(4) is nonzero three times in four, so about three quarters of the bytes come
        // from the alphabet.
        bytes += random.bounded(4) ? alphabet[random.bounded(10)] : char(random.bounded(256));
      }
      const DisplayReply reply = ClassifyDisplayReply(bytes, Address);
      if (reply.Kind == ReplyKind::Record) QCOMPARE(reply.Record.size(), 255);
      const ReadbackAnswer answer = ParseReadbackAnswer(bytes);
      for (const QByteArray& packet : answer.Packets) QCOMPARE(packet.size(), ReadbackPacketSize);
      if (const auto end = FindEndFrame(bytes, Address); end && end->Count) {
        QVERIFY(*end->Count >= 0 && *end->Count <= 255);
      }
      // With truncation on, leftJustified pads with 0x10 or cuts to exactly 255 bytes, so every
      // garbage input becomes a record the codec must decode and rebuild at 255 bytes.
      const QByteArray record = bytes.leftJustified(255, '\x10', true);
      const auto message = DecodeMessageRecord(record, BuiltInDayNames());
      QVERIFY(message);
      QCOMPARE(BuildMessageRecord(*message, BuiltInDayNames()).size(), 255);
    }
  }
};

QTEST_APPLESS_MAIN(TestModelFrames)
#include "test_model_frames.moc"
