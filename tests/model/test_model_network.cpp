// The network settings datagrams and the MAC and address texts they are built from.
#include <QtTest>

#include "model/display_settings.h"
#include "model/network_frames.h"

using namespace pannotar;

// Registers MacAddress with Qt's meta-type system so it can be held in a QVariant.
Q_DECLARE_METATYPE(pannotar::MacAddress)

namespace {

QByteArray Hex(const char* hex) {
  return QByteArray::fromHex(hex);
}

// An information reply as a display sends it, written out by hand: MAC, 02, serial, DHCP,
// IP 192.168.200.10, mask, gateway, NTP 1-3, software (with NUL filler), network software, type,
// stratum -1, interval 3600, then the worked example's 20 setting bytes.
QByteArray InformationReply() {
  // Offsets: MAC 0-5, type 02 at 6, serial 7-10, DHCP flag at 11, six addresses from 12, texts of
  // 8, 8 and 12 bytes, stratum and a two-byte interval, then 20 setting bytes: 6+1+4+1+24+28+3+20
  // = 87.
  return Hex("0050c2123456"
             "02"
             "0012a3f1"
             "01"
             "c0a8c80a"
             "ffffff00"
             "c0a8c801"
             "0a000001"
             "00000000"
             "c0a8c8fe") +
         QByteArray("V1.02\0\0\0", 8) + QByteArray("NET 2.0 ") + QByteArray("LED-40x7    ") +
         Hex("ff0e10") +
         Hex("1903ff07020000"
             "190aff07030000"
             "02000100"
             "0100");
}

}  // namespace

class TestModelNetwork : public QObject {
  Q_OBJECT

 private slots:
  // Hex digits shift into the current byte, keeping its low eight bits; '-', ':' or a blank ends
  // the byte; parts past the sixth are dropped and missing bytes stay zero.
  void macFromText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("shown form") << QByteArray("00-50-C2-0A-FF-01") << Hex("0050c20aff01");
    QTest::newRow("lower case, colons") << QByteArray("0:50:c2:a:ff:1") << Hex("0050c20aff01");
    QTest::newRow("unknown") << QByteArray(UnknownMacText) << Hex("000000000000");
    QTest::newRow("empty") << QByteArray() << Hex("000000000000");
    // "123" gives 0x123, of which 0x23 is kept.
    QTest::newRow("digits accumulate into a byte") << QByteArray("123-4") << Hex("230400000000");
    // Twelve digits in one byte leave the last two, FF, and the other five bytes zero.
    QTest::newRow("no separators") << QByteArray("AABBCCDDEEFF") << Hex("ff0000000000");
    QTest::newRow("seventh part dropped") << QByteArray("1-2-3-4-5-6-7") << Hex("010203040506");
    // The leading blank ends an empty first byte as 00.
    QTest::newRow("blanks end bytes") << QByteArray(" 1 2") << Hex("000102000000");
  }
  void macFromText() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, bytes);
    const MacAddress mac = MacFromText(text);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(mac.data()), 6).toHex(), bytes.toHex());
  }

  void macText() {
    const MacAddress mac{0x00, 0x50, 0xC2, 0x0A, 0xFF, 0x01};
    QCOMPARE(MacToText(mac), QByteArray("00-50-C2-0A-FF-01"));
    // Six two-digit pairs and five dashes.
    QCOMPARE(MacToText(mac).size(), MacTextLength);
    QCOMPARE(MacFromText(MacToText(mac)), mac);
  }

  void fieldRewrite_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("rewritten");  // empty: refused
    QTest::newRow("missing part") << QByteArray("192.168.1") << QByteArray("192.168.1.0");
    QTest::newRow("not a number") << QByteArray("abc") << QByteArray("0.0.0.0");
    QTest::newRow("empty part") << QByteArray("1..2") << QByteArray("0.0.0.0");
    QTest::newRow("empty") << QByteArray() << QByteArray("0.0.0.0");
    QTest::newRow("high octets unchanged")
        << QByteArray("192.168.200.10") << QByteArray("192.168.200.10");
    // Leading zeros are dropped in the rewritten text.
    QTest::newRow("leading zeros") << QByteArray("010.001.000.005") << QByteArray("10.1.0.5");
    QTest::newRow("kept to a byte") << QByteArray("256.1.1.-1") << QByteArray("0.1.1.255");
    QTest::newRow("five parts") << QByteArray("1.2.3.4.5") << QByteArray();
    QTest::newRow("five empty parts") << QByteArray("....") << QByteArray();
  }
  void fieldRewrite() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, rewritten);
    const auto result = RewriteIpv4FieldText(text);
    QCOMPARE(result.value_or(QByteArray()), rewritten);
  }

  // Strict parsing refuses what rewriting would repair: signs, more than three digits, values over
  // 255, extra parts, a trailing dot and non-numbers; missing trailing parts still read as zero,
  // so "10.1" is 10.1.0.0.
  void strictAddress_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("octets");  // empty: refused
    QTest::newRow("plain") << QByteArray("192.168.200.10") << Hex("c0a8c80a");
    QTest::newRow("missing part") << QByteArray("10.1") << Hex("0a010000");
    QTest::newRow("256") << QByteArray("256.0.0.0") << QByteArray();
    QTest::newRow("sign") << QByteArray("-1.0.0.0") << QByteArray();
    QTest::newRow("four digits") << QByteArray("0100.0.0.0") << QByteArray();
    QTest::newRow("five parts") << QByteArray("1.2.3.4.5") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("name") << QByteArray("display.local") << QByteArray();
    QTest::newRow("trailing dot") << QByteArray("1.2.3.") << QByteArray();
  }
  void strictAddress() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, octets);
    const auto parsed = ParseIpv4Address(text);
    QCOMPARE(parsed.has_value(), !octets.isEmpty());
    if (parsed) QCOMPARE(QByteArray(reinterpret_cast<const char*>(parsed->data()), 4), octets);
  }

  void requests() {
    // An unknown MAC asks every display.
    QCOMPARE(BuildNetworkRefreshRequest(MacFromText(UnknownMacText)).toHex(' '),
             QByteArray("00 00 00 00 00 00 01"));
    // Ntp2 is left at its default and goes out as 00 00 00 00.
    NetworkSettings s;
    s.Dhcp = true;
    s.Ip = {192, 168, 200, 10};
    s.Mask = {255, 255, 255, 0};
    s.Gateway = {192, 168, 200, 1};
    s.Ntp1 = {10, 0, 0, 1};
    s.Ntp3 = {192, 168, 200, 254};
    s.Stratum = 3;
    s.NtpInterval = 3600;
    const QByteArray request = BuildNetworkSendRequest({0x00, 0x50, 0xC2, 0x12, 0x34, 0x56}, s);
    // MAC, type 03, DHCP 01, five addresses, stratum 03 and interval 0E10 (3600): 6+1+1+20+1+2 =
    // 31; with the sixth address, the mask, the total is 35 as listed.
    QCOMPARE(request.size(), NetworkSendRequestSize);
    QCOMPARE(request.toHex(' '), QByteArray("00 50 c2 12 34 56 03 01 c0 a8 c8 0a ff ff ff 00 c0 a8 "
                                            "c8 01 0a 00 00 01 00 00 00 00 c0 a8 c8 fe 03 0e 10"));
  }

  void informationReply() {
    const QByteArray datagram = InformationReply();
    QCOMPARE(datagram.size(), InformationReplySize);
    const NetworkReply reply = ParseNetworkReply(datagram);
    QCOMPARE(reply.Kind, NetworkReplyKind::Information);
    const DisplayInformation& info = reply.Information;
    QCOMPARE(MacToText(info.Mac), QByteArray("00-50-C2-12-34-56"));
    QCOMPARE(info.Serial, QByteArray("0012A3F1"));
    QVERIFY(info.Network.Dhcp);
    QCOMPARE(Ipv4ToText(info.Network.Ip), QByteArray("192.168.200.10"));
    QCOMPARE(Ipv4ToText(info.Network.Mask), QByteArray("255.255.255.0"));
    QCOMPARE(Ipv4ToText(info.Network.Gateway), QByteArray("192.168.200.1"));
    QCOMPARE(Ipv4ToText(info.Network.Ntp1), QByteArray("10.0.0.1"));
    QCOMPARE(Ipv4ToText(info.Network.Ntp2), QByteArray("0.0.0.0"));
    QCOMPARE(Ipv4ToText(info.Network.Ntp3), QByteArray("192.168.200.254"));
    // Character fields byte for byte, filler included.
    QCOMPARE(info.Software, QByteArray("V1.02\0\0\0", 8));
    QCOMPARE(info.NetSoftware, QByteArray("NET 2.0 "));
    QCOMPARE(info.Type, QByteArray("LED-40x7    "));
    // The stratum byte FF read as signed gives -1.
    QCOMPARE(info.Network.Stratum, -1);
    QCOMPARE(info.Network.NtpInterval, 3600);
    DisplaySettings expected;
    expected.Brightness = 2;
    // Decoding the setting bytes over default settings changes only Brightness, to 2.
    QCOMPARE(DecodeSettingBytes(info.SettingBytes, DisplaySettings{}), expected);
  }

  // Information needs exactly 87 bytes with type 02 at byte 6; a send answer needs type 03 and at
  // least one more byte, where 01 means accepted and extra bytes are allowed; everything else is
  // Ignored, including the refresh request itself with type 01.
  void replyKinds_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("accepted");
    using K = NetworkReplyKind;
    const QByteArray info = InformationReply();
    QTest::newRow("86-byte information") << info.left(86) << int(K::Ignored) << false;
    QTest::newRow("88-byte information") << info + '\0' << int(K::Ignored) << false;
    QTest::newRow("six bytes") << Hex("0050c2123456") << int(K::Ignored) << false;
    QTest::newRow("accepted") << Hex("0050c2123456"
                                     "0301")
                              << int(K::SendAnswer) << true;
    QTest::newRow("refused") << Hex("0050c21234560300") << int(K::SendAnswer) << false;
    QTest::newRow("longer answer") << Hex("0050c2123456030100ff") << int(K::SendAnswer) << true;
    QTest::newRow("answer of 7 bytes") << Hex("0050c2123456"
                                              "03")
                                       << int(K::Ignored) << false;
    QTest::newRow("the request itself") << Hex("00000000000001") << int(K::Ignored) << false;
    QByteArray otherType = info;
    otherType[6] = 0x04;
    QTest::newRow("other type") << otherType << int(K::Ignored) << false;
  }
  void replyKinds() {
    QFETCH(QByteArray, datagram);
    const NetworkReply reply = ParseNetworkReply(datagram);
    QTEST(int(reply.Kind), "kind");
    QTEST(reply.Accepted, "accepted");
    if (reply.Kind == NetworkReplyKind::SendAnswer)
      QCOMPARE(MacToText(reply.Mac), QByteArray("00-50-C2-12-34-56"));
  }

  void dhcpIsOnlyOne() {
    QByteArray datagram = InformationReply();
    // Byte 11 is the DHCP flag; any value but 1, such as 2, reads as off.
    datagram[11] = 2;
    QVERIFY(!ParseNetworkReply(datagram).Information.Network.Dhcp);
  }
};

QTEST_GUILESS_MAIN(TestModelNetwork)
#include "test_model_network.moc"
