// The registry's operations as whole steps on ddata.ini, and the copy of one display's keys onto
// another.
#include <QtTest>

#include "config/config_store.h"
#include "config/registry_operations.h"

#include "test_store_support.h"

using namespace pannotar;
using namespace pannotar::store_test;

namespace {

// Fixture with three displays and CRLF line ends. Hall has only message 3, Lobby has a dip, a MAC
// and a message whose text contains "IP=", and Gate has nothing but a serial. Refused operations
// are checked by comparing the file byte for byte with this constant.
const QByteArray Registry =
    "[Global]\r\nNofDisplays=3\r\n"
    "[Displays]\r\nDisplay1=Hall\r\nDisplay2=Lobby\r\nDisplay3=Gate\r\n"
    "[Hall]\r\nserial=00000001\r\nIP=10.0.0.5\r\nNofMessages=1\r\nMessage3=OLD\r\nLines3=AD\r\n"
    "Bright=1\r\n"
    "[Lobby]\r\nserial=00000002\r\nIP=10.0.0.6\r\ndip=192.168.1.6\r\nNofMessages=1\r\n"
    "Message1=SET IP=10.0.0.1 NOW\r\nLines1=AD\r\nTime1=xxx08:15:00\r\nBright=2\r\n"
    "MAC=00-50-C2-00-00-02\r\n"
    "[Gate]\r\nserial=0012A3F1\r\n";

// Displays lines come first, then Global lines, whatever their order in the file, so the expected
// lists read Display1..DisplayN followed by NofDisplays.
QList<QByteArray> ListLines(const QString& path) {
  return SectionLines(path, "Displays") + SectionLines(path, "Global");
}

}  // namespace

class TestStoreRegistryOps : public QObject {
  Q_OBJECT

 private slots:
  // Each row pairs a name and serial with a fragment the error must contain. Names clash without
  // regard to letter case: "LOBBY" is refused and the message quotes the stored "Lobby". Serials
  // also clash without regard to case: "0012a3f1" hits Gate's "0012A3F1", and the message quotes
  // the serial as it was given.
  void refusesToAdd_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("error");
    QTest::newRow("taken name") << QByteArray("Lobby") << QByteArray("00000009")
                                << "There is already a display \"Lobby\".";
    QTest::newRow("taken in other case")
        << QByteArray("LOBBY") << QByteArray("00000009") << "There is already a display \"Lobby\".";
    QTest::newRow("bracket") << QByteArray("Hall]2") << QByteArray("00000009") << "\"]\"";
    QTest::newRow("reserved") << QByteArray("global") << QByteArray("00000009") << "section";
    QTest::newRow("not hexadecimal")
        << QByteArray("Dock") << QByteArray("0012A3G1") << "position 7 of \"0012A3G1\"";
    QTest::newRow("short") << QByteArray("Dock") << QByteArray("123") << "position 8 of \"123\"";
    QTest::newRow("long") << QByteArray("Dock") << QByteArray("000000001") << "has 9 characters";
    QTest::newRow("serial taken") << QByteArray("Dock") << QByteArray("0012a3f1")
                                  << "The display \"Gate\" already has the serial 0012a3f1.";
  }
  // The check on the bytes after the refusal shows that a failed add writes nothing to ddata.ini.
  void refusesToAdd() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, serial);
    QFETCH(QString, error);
    Workspace ws;
    ws.Write(Registry);
    ConfigStore store(ws.Path());
    const RegistryResult result = AddDisplay(store, name, serial, "10.0.0.9");
    QVERIFY(!result.Ok());
    QVERIFY2(result.Error.contains(error), qPrintable(result.Error));
    QCOMPARE(FileBytes(ws.Path()), Registry);
  }

  // The new display becomes Display4 after the three existing ones, and NofDisplays goes from 3 to
  // 4. Its section holds serial, then IP.
  void addsAtTheEnd() {
    Workspace ws;
    ws.Write(Registry);
    ConfigStore store(ws.Path());
    const RegistryResult result = AddDisplay(store, "Dock", "0012A3F2", "10.0.0.9");
    QVERIFY2(result.Ok(), qPrintable(result.Error));
    QVERIFY(result.Created);
    QCOMPARE(ListLines(ws.Path()),
             (QList<QByteArray>{"Display1=Hall", "Display2=Lobby", "Display3=Gate", "Display4=Dock",
                                "NofDisplays=4"}));
    QCOMPARE(SectionLines(ws.Path(), "Dock"),
             (QList<QByteArray>{"serial=0012A3F2", "IP=10.0.0.9"}));
  }

  // Renaming onto a taken name does not fail: "Lobby" becomes "Lobby_1", and result.Name reports
  // the name actually used. Display1 keeps its place in the list, and the section moves under the
  // new header with every key in its old order.
  void renamesWithTheSectionAndTheNameRule() {
    Workspace ws;
    ws.Write(Registry);
    ConfigStore store(ws.Path());
    const RegistryResult result = RenameDisplay(store, "Hall", "Lobby");
    QVERIFY2(result.Ok(), qPrintable(result.Error));
    QCOMPARE(result.Name, QByteArray("Lobby_1"));
    QCOMPARE(ListLines(ws.Path()).first(), QByteArray("Display1=Lobby_1"));
    QVERIFY(SectionLines(ws.Path(), "Hall").isEmpty());
    QCOMPARE(SectionLines(ws.Path(), "Lobby_1"),
             (QList<QByteArray>{"serial=00000001", "IP=10.0.0.5", "NofMessages=1", "Message3=OLD",
                                "Lines3=AD", "Bright=1"}));

    // An unknown source name and a new name of only blanks are both refused.
    QVERIFY(!RenameDisplay(store, "Nowhere", "X").Ok());
    QVERIFY(!RenameDisplay(store, "Gate", "  ").Ok());
  }

  // Removing Display2 moves Gate up from Display3 to Display2, so the numbering stays without gaps
  // and NofDisplays drops to 2. A second removal fails because the name is gone.
  void removesAndShifts() {
    Workspace ws;
    ws.Write(Registry);
    ConfigStore store(ws.Path());
    QVERIFY(RemoveDisplay(store, "Lobby").Ok());
    QCOMPARE(ListLines(ws.Path()),
             (QList<QByteArray>{"Display1=Hall", "Display2=Gate", "NofDisplays=2"}));
    QVERIFY(SectionLines(ws.Path(), "Lobby").isEmpty());
    QVERIFY(!RemoveDisplay(store, "Lobby").Ok());
  }

  void setsSerialAndAddress() {
    Workspace ws;
    ws.Write(Registry);
    ConfigStore store(ws.Path());
    // "00000002" is Lobby's serial and "0000001" has seven characters, so both calls are refused
    // and the file stays as it was.
    QVERIFY(!SetDisplaySerial(store, "Hall", "00000002").Ok());
    QVERIFY(!SetDisplaySerial(store, "Hall", "0000001").Ok());
    QCOMPARE(FileBytes(ws.Path()), Registry);
    // Its own serial again is no clash.
    QVERIFY(SetDisplaySerial(store, "Hall", "00000001").Ok());
    QVERIFY(SetDisplaySerial(store, "Hall", "ABCDEF01").Ok());
    QVERIFY(SetDisplayAddress(store, "Gate", "10.0.0.7").Ok());
    // Only the first two lines are compared, because Hall's message keys follow them unchanged.
    QCOMPARE(SectionLines(ws.Path(), "Hall").mid(0, 2),
             (QList<QByteArray>{"serial=ABCDEF01", "IP=10.0.0.5"}));
    QCOMPARE(SectionLines(ws.Path(), "Gate"),
             (QList<QByteArray>{"serial=0012A3F1", "IP=10.0.0.7"}));
    QVERIFY(!SetDisplayAddress(store, "Nowhere", "10.0.0.7").Ok());
  }

  // Gate already owns serial 0012A3F1, so the report only rewrites its IP and Created stays false.
  void registersReportedDisplays() {
    Workspace ws;
    ws.Write(Registry);
    ConfigStore store(ws.Path());
    RegistryResult known = RegisterReportedDisplay(store, "0012A3F1", "192.168.200.10");
    QVERIFY(known.Ok());
    QVERIFY(!known.Created);
    QCOMPARE(known.Name, QByteArray("Gate"));
    QCOMPARE(LoadDisplayLinkKeys(store, "Gate").Ip, QByteArray("192.168.200.10"));

    // An unknown serial adds a display named after the serial itself, appended as Display4.
    const RegistryResult found = RegisterReportedDisplay(store, "0012A3F2", "192.168.200.11");
    QVERIFY(found.Created);
    QCOMPARE(found.Name, QByteArray("0012A3F2"));
    QCOMPARE(ListLines(ws.Path()).mid(3),
             (QList<QByteArray>{"Display4=0012A3F2", "NofDisplays=4"}));
    QCOMPARE(SectionLines(ws.Path(), "0012A3F2"),
             (QList<QByteArray>{"serial=0012A3F2", "IP=192.168.200.11"}));

    // A display already named like the reported serial keeps its section to itself.
    QVERIFY(RenameDisplay(store, "Hall", "0012A3F9").Ok());
    // The name "0012A3F9" is already taken by the renamed Hall, so the new display gets the same
    // "_1" suffix that RenameDisplay uses.
    const RegistryResult clash = RegisterReportedDisplay(store, "0012A3F9", "192.168.200.12");
    QCOMPARE(clash.Name, QByteArray("0012A3F9_1"));
  }

  void copiesEverythingButTheAddresses() {
    Workspace ws;
    ws.Write(Registry);
    ConfigStore store(ws.Path());
    QVERIFY(CopyDisplayMessages(store, "Lobby", "Hall"));
    // Lobby's keys in order, its serial, IP, dip and MAC left out (they say which display it is);
    // the message with "IP=" in its text comes along with its Lines and Time; Hall keeps its
    // serial and IP, has still no MAC of its own, and none of its former keys.
    QCOMPARE(SectionLines(ws.Path(), "Hall"),
             (QList<QByteArray>{"NofMessages=1", "Message1=SET IP=10.0.0.1 NOW", "Lines1=AD",
                                "Time1=xxx08:15:00", "Bright=2", "Serial=00000001",
                                "IP=10.0.0.5"}));
    // Lobby's nine key lines are its full original section, so the copy only reads its source.
    QCOMPARE(SectionLines(ws.Path(), "Lobby").size(), 9);  // the source as it was
  }

  void copyEdgeCases() {
    Workspace ws;
    ws.Write(Registry);
    ConfigStore store(ws.Path());
    // A target without an IP still has none, though the source had one.
    QVERIFY(CopyDisplayMessages(store, "Hall", "Gate"));
    // Copied keys come first and the target's own serial follows, written under the key spelling
    // "Serial".
    QCOMPARE(SectionLines(ws.Path(), "Gate"),
             (QList<QByteArray>{"NofMessages=1", "Message3=OLD", "Lines3=AD", "Bright=1",
                                "Serial=0012A3F1"}));
    // An empty source leaves the target with what says which display it is, and nothing else.
    QVERIFY(CopyDisplayMessages(store, "Nowhere", "Lobby"));
    // The identity keys that remain are written as Serial, IP, DIP and MAC, in that order and in
    // these spellings.
    QCOMPARE(SectionLines(ws.Path(), "Lobby"),
             (QList<QByteArray>{"Serial=00000002", "IP=10.0.0.6", "DIP=192.168.1.6",
                                "MAC=00-50-C2-00-00-02"}));
    // The same display on both sides does nothing.
    const QByteArray before = FileBytes(ws.Path());
    // "hall" names Hall regardless of letter case, so the call returns false and the bytes are
    // unchanged.
    QVERIFY(!CopyDisplayMessages(store, "Hall", "hall"));
    QCOMPARE(FileBytes(ws.Path()), before);
  }
};

QTEST_GUILESS_MAIN(TestStoreRegistryOps)
#include "test_store_registry_ops.moc"
