// The display's reading of its input stream, and the replies it builds, checked against the
// editor's own reply classifier.

#include <QTest>

#include "model/frames.h"
#include "sim/display_frame_reader.h"
#include "sim/display_frames.h"
#include "support_sim.h"

using namespace pannotar;
using Kind = DisplayFrameReader::FrameKind;
using namespace std::chrono_literals;

// Lets QTest carry a list of frame kinds as a data column.
Q_DECLARE_METATYPE(QList<Kind>)

namespace {

const DisplayAddressBytes Address{0xA3, 0xF1};

QByteArray Header(quint8 slot, quint8 operation) {
  return BuildCommandHeader(Address, slot, operation);
}

// A record whose bytes hold STX "G", STX "Q" and 0x03, which a delimiter-based reader would cut.
QByteArray TrickyRecord() {
  QByteArray record = simtest::MakeRecord(QByteArray("\x02GA\x02Q\x03\x03", 7));
  return record;
}

}  // namespace

class TestSimFrames : public QObject {
  Q_OBJECT
 private slots:
  void readerCutsByStructure_data();
  void readerCutsByStructure();
  void readerTimestampsFirstAndLastByte();
  void readerGivesUpOnMissingRecord();
  void readerDropsStalledPartialFrame();
  void readerKeepsTheStartOfAGarbageRun();
  void acknowledgeIsAcceptedByEditorClassifier_data();
  void acknowledgeIsAcceptedByEditorClassifier();
  void settingsAnswerAndInformationReply();
  void networkSettingsRequest();
};

void TestSimFrames::readerCutsByStructure_data() {
  QTest::addColumn<QList<QByteArray>>("chunks");
  QTest::addColumn<QList<Kind>>("kinds");

  const QByteArray q = BuildRequestFrame(Address);  // 02 51 A3 F1 03 03
  const QByteArray g = Header(5, 2) + TrickyRecord();

  // The check byte 0x51 ^ 0xA3 ^ 0xF1 comes to 0x03, so a reader that stopped at the first ETX
  // would end this frame one byte early.
  QTest::newRow("Q whose check byte is ETX")
      << QList<QByteArray>{q} << QList<Kind>{Kind::MessagesRequest};
  // Header(3, 0) has operation 0, so no record is awaited after it and the single read yields two
  // complete frames.
  QTest::newRow("two frames in one read")
      << QList<QByteArray>{q + Header(3, 0)}
      << QList<Kind>{Kind::MessagesRequest, Kind::CommandHeader};
  QList<QByteArray> bytewise;
  // One-byte chunks make the reader carry its partial state across every Feed call.
  for (char c : g) bytewise.append(QByteArray(1, c));
  QTest::newRow("header and record byte by byte")
      << bytewise << QList<Kind>{Kind::CommandHeader, Kind::Record};
  // The first chunk stops inside the record, and the request appended to the second chunk must
  // come out as a frame of its own.
  QTest::newRow("record split mid-way, next frame merged")
      << QList<QByteArray>{g.left(100), g.mid(100) + q}
      << QList<Kind>{Kind::CommandHeader, Kind::Record, Kind::MessagesRequest};
  QTest::newRow("clear command has no record")
      << QList<QByteArray>{Header(7, 0) + q}
      << QList<Kind>{Kind::CommandHeader, Kind::MessagesRequest};
  // The two stray bytes come out as one Garbage frame ahead of the request, so no byte is lost.
  QTest::newRow("stray bytes before a frame")
      << QList<QByteArray>{"xy", q} << QList<Kind>{Kind::Garbage, Kind::MessagesRequest};
  QByteArray badCheck = q;
  // Index 4 is q's check byte; with 0x7F it no longer matches, so the broken frame's bytes become
  // Garbage and the good copy right behind it is still found.
  badCheck[4] = 0x7F;
  QTest::newRow("bad check byte, then a good frame")
      << QList<QByteArray>{badCheck + q} << QList<Kind>{Kind::Garbage, Kind::MessagesRequest};
  // STX, 'S', the settings, then the XorBytes value over positions 1 to 29 and ETX; the chunks
  // split at byte 10, so the reader must wait for the rest.
  QByteArray s = QByteArray("\x02S", 2) + DefaultDisplaySettings();
  s.append(char(XorBytes(s, 1, 29))).append('\x03');
  QTest::newRow("settings frame") << QList<QByteArray>{s.left(10), s.mid(10)}
                                  << QList<Kind>{Kind::Settings};
  // An unknown letter after STX turns only those two bytes into Garbage; the request behind them
  // is still read.
  QTest::newRow("unknown letter") << QList<QByteArray>{QByteArray("\x02Z", 2) + q}
                                  << QList<Kind>{Kind::Garbage, Kind::MessagesRequest};
}

void TestSimFrames::readerCutsByStructure() {
  QFETCH(QList<QByteArray>, chunks);
  QFETCH(QList<Kind>, kinds);
  DisplayFrameReader reader;
  // Every chunk is fed at the same instant, so no timeout can end a frame early in this test.
  const auto t0 = DisplayFrameReader::Clock::now();
  QList<DisplayFrameReader::Frame> frames;
  QByteArray sent;
  for (const QByteArray& chunk : chunks) {
    frames.append(reader.Feed(chunk, t0));
    sent.append(chunk);
  }
  QList<Kind> got;
  QByteArray joined;
  for (const auto& f : frames) {
    got.append(f.Kind);
    joined.append(f.Bytes);
  }
  QCOMPARE(got, kinds);
  QCOMPARE(joined, sent);  // every byte is accounted for, in order
  // No partial frame may stay pending: every row ends on a complete frame.
  QVERIFY(!reader.NextDeadline());
}

void TestSimFrames::readerTimestampsFirstAndLastByte() {
  DisplayFrameReader reader;
  const auto t0 = DisplayFrameReader::Clock::now();
  const QByteArray record = TrickyRecord();
  // The header completes in its own Feed; the record's first ten bytes alone complete nothing.
  QCOMPARE(reader.Feed(Header(1, 2), t0).size(), 1);
  QVERIFY(reader.Feed(record.left(10), t0 + 100ms).isEmpty());
  const auto frames = reader.Feed(record.mid(10), t0 + 150ms);
  QCOMPARE(frames.size(), 1);
  QCOMPARE(frames[0].Kind, Kind::Record);
  // FirstByteAt is the time of the chunk holding the record's first byte; ReceivedAt is that of
  // the chunk that completed it.
  QVERIFY(frames[0].FirstByteAt == t0 + 100ms);
  QVERIFY(frames[0].ReceivedAt == t0 + 150ms);
}

void TestSimFrames::readerGivesUpOnMissingRecord() {
  // The 1000 ms given here is the timeout that NextDeadline reports below.
  DisplayFrameReader reader(1000ms);
  const auto t0 = DisplayFrameReader::Clock::now();
  reader.Feed(Header(4, 2), t0);
  QVERIFY(reader.AwaitingRecord());
  // The retry's header arrives while the first record is still awaited.
  QVERIFY(reader.Feed(Header(4, 2), t0 + 500ms).isEmpty());
  // The deadline stays at t0 + 1000 ms, counted from the first header; the retry's header at 500
  // ms does not move it.
  QVERIFY(reader.NextDeadline() == t0 + 1000ms);
  QVERIFY(reader.Expire(t0 + 999ms).isEmpty());
  // At the deadline the first header is given up and returned on its own, and the second header
  // takes its place waiting for a record.
  const auto frames = reader.Expire(t0 + 1000ms);
  QCOMPARE(frames.size(), 1);
  QCOMPARE(frames[0].Kind, Kind::CommandHeader);
  QVERIFY(reader.AwaitingRecord());  // now for the retry's record
  QCOMPARE(reader.Feed(TrickyRecord(), t0 + 1100ms).size(), 1);
  QVERIFY(!reader.AwaitingRecord());
}

void TestSimFrames::readerDropsStalledPartialFrame() {
  DisplayFrameReader reader(1000ms);
  const auto t0 = DisplayFrameReader::Clock::now();
  // STX, 'G' and one more byte start a frame that never completes.
  QVERIFY(reader.Feed(QByteArray("\x02G\x01", 3), t0).isEmpty());
  // At the timeout the stalled bytes come back unchanged as Garbage, and no deadline remains.
  const auto frames = reader.Expire(t0 + 1000ms);
  QCOMPARE(frames.size(), 1);
  QCOMPARE(frames[0].Kind, Kind::Garbage);
  QCOMPARE(frames[0].Bytes, QByteArray("\x02G\x01", 3));
  QVERIFY(!reader.NextDeadline());
}

// A peer that floods the line: the log shows the start of each run of stray bytes, not a copy of
// all of them, and the frame behind the run is still found.
void TestSimFrames::readerKeepsTheStartOfAGarbageRun() {
  DisplayFrameReader reader;
  const auto t0 = DisplayFrameReader::Clock::now();
  QByteArray flood(200000, 'x');
  // Every 100th byte is STX, so the reader keeps trying to start a frame inside the flood, and
  // none of those bytes becomes one.
  for (int i = 0; i < flood.size(); i += 100) flood[i] = '\x02';  // lone STX: no frame
  const auto frames = reader.Feed(flood + BuildRequestFrame(Address), t0);
  QCOMPARE(frames.size(), 2);
  QCOMPARE(frames[0].Kind, Kind::Garbage);
  // Only the first MaxGarbageKept of the 200000 flood bytes are kept, so unlike
  // readerCutsByStructure the frames' bytes do not add up to the input here.
  QCOMPARE(frames[0].Bytes, flood.left(DisplayFrameReader::MaxGarbageKept));
  QCOMPARE(frames[1].Kind, Kind::MessagesRequest);
  QVERIFY(!reader.NextDeadline());
}

void TestSimFrames::acknowledgeIsAcceptedByEditorClassifier_data() {
  QTest::addColumn<bool>("timeReported");
  QTest::newRow("plain") << false;
  QTest::newRow("time report") << true;
}

void TestSimFrames::acknowledgeIsAcceptedByEditorClassifier() {
  QFETCH(bool, timeReported);
  // Address, slot 9, the flag, then day 5 and 13:45:30; the acknowledgement is 12 bytes with or
  // without the time.
  const QByteArray ack = BuildAcknowledge(Address, 9, timeReported, 5, 13, 45, 30);
  QCOMPARE(ack.size(), 12);
  const DisplayReply reply = ClassifyDisplayReply(ack, Address);
  QCOMPARE(reply.Kind, ReplyKind::Acknowledge);
  QCOMPARE(reply.TimeReported, timeReported);
  if (timeReported) {
    QCOMPARE(QList<int>({reply.Day, reply.Hour, reply.Minute, reply.Second}),
             QList<int>({5, 13, 45, 30}));
  }
  // The same bytes classified for A3 F2 give Nothing, so the editor ignores an acknowledgement
  // carrying another display's address.
  QCOMPARE(ClassifyDisplayReply(ack, DisplayAddressBytes{0xA3, 0xF2}).Kind, ReplyKind::Nothing);
}

void TestSimFrames::settingsAnswerAndInformationReply() {
  const QByteArray settings = DefaultDisplaySettings();
  QCOMPARE(settings.size(), SettingsByteCount);
  // The European rules, +2:00 / +1:00, brightness 2, English, default format.
  QCOMPARE(settings.left(22).toHex(), QByteArray("1903ff07020000"
                                                 "190aff07030000"
                                                 "0200010001000000"));
  // The answer is 32 bytes, with the XorBytes value over positions 1 to 29 at byte 30; from only
  // 27 settings bytes nothing is built.
  const QByteArray answer = BuildSettingsAnswer(settings);
  QCOMPARE(answer.size(), 32);
  QCOMPARE(quint8(answer[30]), XorBytes(answer, 1, 29));
  QCOMPARE(answer.mid(24, 6), QByteArray("slooon"));
  QVERIFY(BuildSettingsAnswer(settings.left(27)).isEmpty());

  NetworkIdentity identity;
  identity.Ip = {192, 168, 200, 10};
  identity.NtpInterval = 0x0E10;
  // The serial lands as four raw bytes at offset 7, the IP at 12, a space-padded text at 52, the
  // interval big-endian at 65 (0x0E10 as 0E 10) and the first 20 settings bytes from 67 on.
  const QByteArray info = BuildInformationReply("0012A3F1", identity, settings);
  QCOMPARE(info.size(), InformationReplySize);
  QCOMPARE(info[6], '\x02');
  QCOMPARE(info.mid(7, 4).toHex(), QByteArray("0012a3f1"));
  QCOMPARE(info.mid(12, 4), QByteArray("\xC0\xA8\xC8\x0A", 4));
  QCOMPARE(info.mid(52, 12), QByteArray("SIMULATED   "));
  QCOMPARE(info.mid(65, 2), QByteArray("\x0E\x10", 2));
  QCOMPARE(info.mid(67), settings.left(20));
  // A serial with a non-hex digit builds no reply at all.
  QVERIFY(BuildInformationReply("0012A3G1", identity, settings).isEmpty());
}

void TestSimFrames::networkSettingsRequest() {
  NetworkIdentity identity;
  // Six zero bytes, 0x03, then 0x01, which the checks below show turns Dhcp on.
  QByteArray request = QByteArray(6, '\0') + '\x03' + '\x01';
  // Six groups of four bytes; the first lands in Ip and the fourth in Ntp1.
  const quint8 addresses[] = {10, 0, 0, 5, 255, 255, 255, 0, 10, 0, 0, 1,
                              10, 0, 0, 2, 0,   0,   0,   0, 0,  0, 0, 0};
  request.append(reinterpret_cast<const char*>(addresses), sizeof addresses);
  // Stratum 3, then the interval 0x0E10, big-endian, which is 3600.
  request.append('\x03').append('\x0E').append('\x10');
  QVERIFY(ApplyNetworkSettingsRequest(request, identity));
  QVERIFY(identity.Dhcp);
  QCOMPARE(identity.Ip, (std::array<quint8, 4>{10, 0, 0, 5}));
  QCOMPARE(identity.Ntp1, (std::array<quint8, 4>{10, 0, 0, 2}));
  QCOMPARE(int(identity.Stratum), 3);
  QCOMPARE(int(identity.NtpInterval), 3600);

  const NetworkIdentity before = identity;
  // The stratum sits at offset 32 (eight leading bytes plus 24 address bytes), so 34 bytes stop
  // short of the interval's second byte; both refused calls leave identity as it was.
  QVERIFY(!ApplyNetworkSettingsRequest(request.left(34), identity));
  request[32] = 0;  // stratum out of 1-15
  QVERIFY(!ApplyNetworkSettingsRequest(request, identity));
  QCOMPARE(identity, before);
}

QTEST_GUILESS_MAIN(TestSimFrames)
#include "test_sim_frames.moc"
