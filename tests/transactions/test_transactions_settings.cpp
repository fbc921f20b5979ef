// The link settings read from ddata.ini and the address the TCP link connects to.
#include <QtTest>

#include "support_transactions.h"
#include "transactions/display_link_settings.h"

using namespace pannotar;
using namespace pannotar::testing;

// Checks the two link-settings helpers: how a display's IP text becomes the host the TCP link
// dials, and what ReadDisplayLinkSettings makes of the [Global] keys, defaults and limits
// included.
class LinkSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void normalisesTheAddress_data();
  void normalisesTheAddress();
  void readsTheGlobalKeys_data();
  void readsTheGlobalKeys();
};

void LinkSettingsTest::normalisesTheAddress_data() {
  QTest::addColumn<QByteArray>("ip");
  QTest::addColumn<QByteArray>("host");
  QTest::newRow("zeros everywhere") << QByteArray("010.000.000.005") << QByteArray("10.0.0.5");
  QTest::newRow("padded octets") << QByteArray("192.168.001.010") << QByteArray("192.168.1.10");
  QTest::newRow("plain") << QByteArray("127.0.0.1") << QByteArray("127.0.0.1");
  QTest::newRow("last zero stays") << QByteArray("10.0.0.0") << QByteArray("10.0.0.0");
  QTest::newRow("single zero") << QByteArray("0") << QByteArray("0");
  QTest::newRow("name") << QByteArray("display01.local") << QByteArray("display01.local");
}

void LinkSettingsTest::normalisesTheAddress() {
  QFETCH(QByteArray, ip);
  QFETCH(QByteArray, host);
  QCOMPARE(NormaliseDisplayHost(ip), host);
}

void LinkSettingsTest::readsTheGlobalKeys_data() {
  QTest::addColumn<QByteArray>("ini");
  QTest::addColumn<int>("repeat");
  QTest::addColumn<int>("port");
  QTest::addColumn<int>("com");
  QTest::addColumn<int>("mode");
  QTest::addColumn<QString>("device");

  // With no file every key falls back to its default: Repeat 3, Port 8000, Com 1, Transfermode 1;
  // the device follows from Com as /dev/ttyS(Com−1), so Com=3 gives /dev/ttyS2.
  QTest::newRow("no file") << QByteArray() << 3 << 8000 << 1 << 1 << "/dev/ttyS0";
  QTest::newRow("all set") << QByteArray("Repeat=0\r\nPort=9100\r\nCom=3\r\nTransfermode=0\r\n")
                           << 0 << 9100 << 3 << 0 << "/dev/ttyS2";
  // "10" is not one character: the port number before it stays (2, the window's own).
  QTest::newRow("two-digit port") << QByteArray("Com=10\r\n") << 3 << 8000 << 2 << 1
                                  << "/dev/ttyS1";
  // A negative Repeat becomes 0, and a port above 65535 is ignored, so the default 8000 stays.
  QTest::newRow("out of range") << QByteArray("Repeat=-4\r\nPort=70000\r\n") << 0 << 8000 << 1 << 1
                                << "/dev/ttyS0";
  // Repeat is capped at 10, so 99 gives 11 attempts.
  QTest::newRow("many retries") << QByteArray("Repeat=99\r\n") << 10 << 8000 << 1 << 1
                                << "/dev/ttyS0";
  // ComDevice names the device outright and leaves Com at its default.
  QTest::newRow("named device") << QByteArray("ComDevice=/dev/ttyUSB0\r\n") << 3 << 8000 << 1 << 1
                                << "/dev/ttyUSB0";
}

void LinkSettingsTest::readsTheGlobalKeys() {
  QFETCH(QByteArray, ini);
  QFETCH(int, repeat);
  QFETCH(int, port);
  QFETCH(int, com);
  QFETCH(int, mode);
  QFETCH(QString, device);

  QTemporaryDir dir;
  // An empty row writes no file, so the store reads a path that does not exist and yields the
  // defaults.
  if (!ini.isEmpty()) {
    QFile file(dir.filePath("ddata.ini"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Global]\r\n" + ini);
  }
  ConfigStore store(dir.filePath("ddata.ini"));
  const DisplayLinkSettings settings = ReadDisplayLinkSettings(store);
  QCOMPARE(settings.Repeat, repeat);
  // Attempts is Repeat plus one, and the acknowledgement is awaited only when Repeat is nonzero:
  // Repeat 0 means one unverified send.
  QCOMPARE(settings.Attempts(), repeat + 1);
  QCOMPARE(settings.WaitForAcknowledge(), repeat != 0);
  QCOMPARE(int(settings.Port), port);
  QCOMPARE(settings.ComPort, com);
  QCOMPARE(settings.Transfermode, mode);
  QCOMPARE(settings.SerialDevice, device);
  // A device passed to the reader wins over anything the file names.
  QCOMPARE(ReadDisplayLinkSettings(store, "/dev/pts/9").SerialDevice, QStringLiteral("/dev/pts/9"));
}

QTEST_GUILESS_MAIN(LinkSettingsTest)
#include "test_transactions_settings.moc"
