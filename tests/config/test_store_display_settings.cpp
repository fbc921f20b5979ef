// A display's clock and network keys and the Global UDP keys, as ddata.ini keeps them.
#include <QtTest>

#include "config/config_store.h"
#include "config/display_settings_store.h"
#include "config/udp_settings.h"

#include "test_store_support.h"

using namespace pannotar;
using namespace pannotar::store_test;

namespace {

// Joins each value as Key=Text in the order given, so comparing with a literal list checks both
// the values and the order in which DisplaySettingsValues emits the keys.
QList<QByteArray> Lines(const QList<StoredValue>& values) {
  QList<QByteArray> lines;
  for (const StoredValue& v : values) lines << v.Key + '=' + v.Text;
  return lines;
}

}  // namespace

// Each test writes its own ddata.ini into a fresh Workspace, opens it with ConfigStore and runs
// the loaders and savers on the section "Hall" or, for the UDP keys, "Global".
class TestStoreDisplaySettings : public QObject {
  Q_OBJECT

 private slots:
  // A section holding only serial must load without problems and give default-constructed
  // settings, and those defaults must turn back into thirteen keys in the order below.
  void missingKeysGiveTheDefaults() {
    Workspace ws;
    ws.Write("[Hall]\r\nserial=00000001\r\n");
    ConfigStore store(ws.Path());
    const DisplaySettingsLoad load = LoadDisplaySettings(store, "Hall");
    QVERIFY(load.Ok());
    QCOMPARE(load.Settings, DisplaySettings{});
    // Stored DOW values are one less than the Weekday they read as, so DOW1=6 is the default
    // weekday 7; a Date ending in xx marks a change that applies every year.
    QCOMPARE(Lines(DisplaySettingsValues(load.Settings)),
             (QList<QByteArray>{"Date1=25.03.xx", "DOW1=6", "SWTime1=02:00:00", "Date2=25.10.xx",
                                "DOW2=6", "SWTime2=03:00:00", "SummerOffsetHours=2",
                                "SummerOffsetMinutes=0", "WinterOffsetHours=1",
                                "WinterOffsetMinutes=0", "Bright=3", "Lang=0", "Format=0"}));
    // Network keys missing from the section also give the defaults, which include stratum 15 and
    // DHCP off.
    const StoredNetworkSettings network = LoadNetworkSettings(store, "Hall");
    QCOMPARE(network, StoredNetworkSettings{});
    QCOMPARE(network.Stratum, 15);
    QVERIFY(!network.Dhcp);
  }

  // Each row writes only the keys it names, so the other fields of the winter-to-summer change
  // keep their defaults: day 25, weekday 7 and 02:00:00.
  void readsStoredForms_data() {
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<bool>("everyYear");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("weekday");
    QTest::addColumn<QString>("time");
    // A two-digit year makes the change a dated one, and DOW1=-1 reads as weekday 0, one above the
    // stored value as in every row.
    QTest::newRow("next year") << QByteArray("Date1=30.03.24\r\nDOW1=-1\r\n") << false << 30 << 24
                               << 0 << "02:00:00";
    // A slash is accepted in place of the dot, and DOW1=0 reads as weekday 1.
    QTest::newRow("other separator")
        << QByteArray("Date1=26/03/xx\r\nDOW1=0\r\n") << true << 26 << 0 << 1 << "02:00:00";
    QTest::newRow("upper-case XX")
        << QByteArray("Date1=25.03.XX\r\n") << true << 25 << 0 << 7 << "02:00:00";
    // A time without seconds and with a one-digit hour is filled out, so 2:05 reads back as
    // 02:05:00.
    QTest::newRow("short time") << QByteArray("SWTime1=2:05\r\n") << true << 25 << 0 << 7
                                << "02:05:00";
    // A weekday that is not a number is not reported as a problem; the default weekday 7 stays.
    QTest::newRow("weekday not a number")
        << QByteArray("DOW1=Sun\r\n") << true << 25 << 0 << 7 << "02:00:00";
  }
  void readsStoredForms() {
    QFETCH(QByteArray, keys);
    Workspace ws;
    ws.Write("[Hall]\r\n" + keys);
    ConfigStore store(ws.Path());
    const DisplaySettingsLoad load = LoadDisplaySettings(store, "Hall");
    // The problem list is joined into the failure message so a rejected row shows why.
    QVERIFY2(load.Ok(), qPrintable(load.Problems.join("; ")));
    const ClockChange& c = load.Settings.WinterToSummer;
    QTEST(c.EveryYear, "everyYear");
    QTEST(c.Day, "day");
    // Year is compared only for dated changes, so the every-year rows put no demand on it.
    if (!c.EveryYear) QTEST(c.Year, "year");
    QTEST(c.Weekday, "weekday");
    QTEST(QString::fromLatin1(ClockChangeTimeText(c)), "time");
  }

  // Each row carries one unusable key; the test only asks that the joined problems contain the
  // expected words, so other problems may appear as well.
  void reportsWhatCannotBeUsed_data() {
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QString>("problem");
    QTest::newRow("date") << QByteArray("Date2=abc\r\n") << "Date2 \"abc\" is not a date";
    // A one-digit year is not taken as a date, unlike the two-digit form accepted in
    // readsStoredForms.
    QTest::newRow("year") << QByteArray("Date1=30.03.2\r\n") << "Date1 \"30.03.2\" is not a date";
    QTest::newRow("time") << QByteArray("SWTime2=noon\r\n") << "SWTime2 \"noon\" is not a time";
    QTest::newRow("hour") << QByteArray("SWTime1=25:00:00\r\n") << "25:00:00 is not a time of day";
    QTest::newRow("brightness") << QByteArray("Bright=9\r\n") << "brightness 9 is not 1-3";
    // DOW2=7 is reported as weekday 8 because the reader adds one to the stored value before
    // checking it against 1-7.
    QTest::newRow("weekday") << QByteArray("DOW2=7\r\n") << "the weekday 8 is not 1-7";
    QTest::newRow("offset") << QByteArray("WinterOffsetHours=-15\r\n") << "-15 hours";
  }
  void reportsWhatCannotBeUsed() {
    QFETCH(QByteArray, keys);
    QFETCH(QString, problem);
    Workspace ws;
    ws.Write("[Hall]\r\n" + keys);
    ConfigStore store(ws.Path());
    const DisplaySettingsLoad load = LoadDisplaySettings(store, "Hall");
    QVERIFY(!load.Ok());
    QVERIFY2(load.Problems.join("; ").contains(problem), qPrintable(load.Problems.join("; ")));
  }

  // Saving keeps the keys already in the section (serial, Message1) ahead of the display keys,
  // writes every display key including unchanged defaults, and loading the file again must give
  // the same settings.
  void savesTheStoredForms() {
    Workspace ws;
    ws.Write("[Hall]\r\nserial=00000001\r\nMessage1=HELLO\r\n");
    ConfigStore store(ws.Path());
    DisplaySettings s;
    // The aggregate sets day 30, month 3, a dated change in year 26, weekday 2 and 02:05:09, which
    // the saver writes as Date1=30.03.26, DOW1=1 and SWTime1=02:05:09.
    s.WinterToSummer = {30, 3, false, 26, 2, 2, 5, 9};
    s.SummerToWinter.Weekday = 1;
    s.SummerOffsetHours = -5;
    s.Brightness = 1;
    s.Language = 1;
    s.TimeFormat = 1;
    SaveDisplaySettings(store, "Hall", s);
    QCOMPARE(
        SectionLines(ws.Path(), "Hall"),
        (QList<QByteArray>{"serial=00000001", "Message1=HELLO", "Date1=30.03.26", "DOW1=1",
                           "SWTime1=02:05:09", "Date2=25.10.xx", "DOW2=0", "SWTime2=03:00:00",
                           "SummerOffsetHours=-5", "SummerOffsetMinutes=0", "WinterOffsetHours=1",
                           "WinterOffsetMinutes=0", "Bright=1", "Lang=1", "Format=1"}));
    const DisplaySettingsLoad load = LoadDisplaySettings(store, "Hall");
    QVERIFY(load.Ok());
    QCOMPARE(load.Settings, s);
  }

  // Starts from a file that does not exist yet; the saver writes all thirteen network keys in the
  // order below, the empty NTP2, NTP3 and NETSW included, and loading gives back the same
  // settings.
  void savesNetworkKeys() {
    Workspace ws;
    ConfigStore store(ws.Path());
    StoredNetworkSettings s;
    s.Dhcp = true;
    s.Ip = "192.168.200.10";
    s.Mask = "255.255.255.0";
    s.Gateway = "192.168.200.1";
    s.Ntp1 = "10.0.0.1";
    s.Stratum = 3;
    s.NtpInterval = 3600;
    s.Mac = "00-50-C2-12-34-56";
    s.Type = " LED 40x7 ";  // blanks survive the file
    s.Software = "V1.02";
    SaveNetworkSettings(store, "Hall", s);
    // Type is written inside double quotes, which is how its leading and trailing blanks are kept.
    QCOMPARE(SectionLines(ws.Path(), "Hall"),
             (QList<QByteArray>{"DHCP=1", "DIP=192.168.200.10", "NetMask=255.255.255.0",
                                "Gateway=192.168.200.1", "NTP1=10.0.0.1",
                                "NTP2=", "NTP3=", "Stratum=3", "NTPi=3600", "MAC=00-50-C2-12-34-56",
                                "Type=\" LED 40x7 \"", "SW=V1.02", "NETSW="}));
    QCOMPARE(LoadNetworkSettings(store, "Hall"), s);
  }

  // ToNetworkSettings turns the stored texts into binary addresses; an empty error column means
  // the conversion must succeed.
  void convertsNetworkTexts_data() {
    QTest::addColumn<QByteArray>("ip");
    QTest::addColumn<int>("stratum");
    QTest::addColumn<int>("interval");
    QTest::addColumn<QString>("error");
    // An address with only three parts is accepted and completed with a zero, as the check below
    // expects.
    QTest::newRow("missing part") << QByteArray("192.168.1") << 15 << 0 << QString();
    // Stratum 1 and interval 65535 are accepted, while stratum 0 and interval 65536 are rejected
    // in the rows below.
    QTest::newRow("empty is 0.0.0.0") << QByteArray() << 1 << 65535 << QString();
    QTest::newRow("not a number") << QByteArray("abc") << 15 << 0 << "DIP \"abc\"";
    QTest::newRow("five parts") << QByteArray("1.2.3.4.5") << 15 << 0 << "DIP \"1.2.3.4.5\"";
    QTest::newRow("stratum 0") << QByteArray("10.0.0.1") << 0 << 0 << "stratum 0";
    QTest::newRow("interval") << QByteArray("10.0.0.1") << 15 << 65536 << "interval 65536";
  }
  void convertsNetworkTexts() {
    QFETCH(QByteArray, ip);
    QFETCH(int, stratum);
    QFETCH(int, interval);
    QFETCH(QString, error);
    StoredNetworkSettings s;
    s.Ip = ip;
    s.Ntp2 = "10.0.0.2";
    s.Stratum = stratum;
    s.NtpInterval = interval;
    const NetworkSettingsConversion c = ToNetworkSettings(s);
    QCOMPARE(c.Ok(), error.isEmpty());
    if (!c.Ok()) QVERIFY2(c.Error.contains(error), qPrintable(c.Error));
    if (c.Ok()) {
      QCOMPARE(Ipv4ToText(c.Settings.Ip), ip.isEmpty() ? QByteArray("0.0.0.0") : ip + ".0");
      QCOMPARE(Ipv4ToText(c.Settings.Ntp2), QByteArray("10.0.0.2"));
      QCOMPARE(c.Settings.NtpInterval, interval);
    }
  }

  void storesWhatADisplayReported() {
    DisplayInformation info;
    info.Mac = {0x00, 0x50, 0xC2, 0x12, 0x34, 0x56};
    info.Network.Ip = {192, 168, 200, 10};
    info.Network.Stratum = -1;
    info.Software = QByteArray("V1.02\0\0\0", 8);
    info.NetSoftware = "NET 2.0 ";
    info.Type = "LED-40x7    ";
    const StoredNetworkSettings s = StoredFromInformation(info);
    QCOMPARE(s.Mac, QByteArray("00-50-C2-12-34-56"));
    QCOMPARE(s.Ip, QByteArray("192.168.200.10"));
    QCOMPARE(s.Mask, QByteArray("0.0.0.0"));
    QCOMPARE(s.Stratum, -1);
    // A zero byte cannot live inside an INI value; the filler before it is kept.
    QCOMPARE(s.Software, QByteArray("V1.02"));
    // Trailing blanks of the network software and type texts are kept.
    QCOMPARE(s.NetSoftware, QByteArray("NET 2.0 "));
    QCOMPARE(s.Type, QByteArray("LED-40x7    "));
  }

  void udpSettings_data() {
    QTest::addColumn<QByteArray>("keys");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("local");
    QTest::addColumn<int>("remote");
    QTest::addColumn<QString>("error");
    QTest::newRow("defaults") << QByteArray() << QByteArray("255.255.255.255") << 54325 << 54324
                              << QString();
    // Local port 0 is accepted here while remote port 0 is rejected in the last row, so the two
    // ports follow different ranges.
    QTest::newRow("subnet broadcast")
        << QByteArray("BroadcastAddress=192.168.1.255\r\nUdpLocalPort=0\r\nUdpRemotePort=9\r\n")
        << QByteArray("192.168.1.255") << 0 << 9 << QString();
    // Unlike the display IP in convertsNetworkTexts, a three-part broadcast address is refused,
    // and so is 0.0.0.0.
    QTest::newRow("three parts") << QByteArray("BroadcastAddress=255.255.255\r\n") << QByteArray()
                                 << 0 << 0 << "not a dotted IPv4 address";
    QTest::newRow("zero address") << QByteArray("BroadcastAddress=0.0.0.0\r\n") << QByteArray() << 0
                                  << 0 << "0.0.0.0";
    QTest::newRow("port text") << QByteArray("UdpLocalPort=abc\r\n") << QByteArray() << 0 << 0
                               << "UdpLocalPort \"abc\" is not a port";
    QTest::newRow("port range") << QByteArray("UdpRemotePort=0\r\n") << QByteArray() << 0 << 0
                                << "port 0 is not 1-65535";
  }
  void udpSettings() {
    QFETCH(QByteArray, keys);
    QFETCH(QString, error);
    Workspace ws;
    ws.Write("[Global]\r\nNofDisplays=0\r\n" + keys);
    ConfigStore store(ws.Path());
    const UdpSettingsLoad load = LoadUdpSettings(store);
    QCOMPARE(load.Ok(), error.isEmpty());
    // On an error the settings are not compared, so the address and port columns of the error rows
    // are never read.
    if (!load.Ok()) {
      QVERIFY2(load.Error.contains(error), qPrintable(load.Error));
      return;
    }
    QTEST(load.Settings.BroadcastAddress, "address");
    QTEST(load.Settings.LocalPort, "local");
    QTEST(load.Settings.RemotePort, "remote");
  }
};

QTEST_GUILESS_MAIN(TestStoreDisplaySettings)
#include "test_store_display_settings.moc"
