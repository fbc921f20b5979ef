/*
 * Loads a display list into DisplayRegistry from a ConfigStore, changes it, and checks both the
 * registry and the raw file lines through the Workspace helpers. The list lives in [Displays] as
 * Display1..N entries, with its count in Global/NofDisplays, and each display has a section of its
 * own. Adds, renames and serial or IP edits stay in memory until SaveDisplayList writes them;
 * RemoveDisplay changes the file at once. A renamed display keeps its old section in StoredSection
 * until a save moves the section to the new name. The tests also cover the static serial checks
 * and key filtering.
 */
#include <algorithm>

#include <QtTest>

#include "config/config_store.h"
#include "config/display_registry.h"

#include "test_store_support.h"

using namespace pannotar;
using namespace pannotar::store_test;

namespace {

// Names that a new display's name must avoid as well as the names in the registry, passed to
// AddNewDisplay and NewDisplayName.
const QList<QByteArray> OtherNodes = {"Displays", "Display settings", "Daylight saving time"};

// Collects the display names in registry order, so a whole list can be compared in one QCOMPARE.
QList<QByteArray> Names(const DisplayRegistry& registry) {
  QList<QByteArray> names;
  for (const DisplayEntry& e : registry.Entries()) names.append(e.Name);
  return names;
}

}  // namespace

class TestStoreRegistry : public QObject {
  Q_OBJECT

 private slots:
  void loadsTheStoredList();
  void leavesOutEntriesWithoutAName();
  void keepsDisplaysThatShareASerialApart();
  void addsTheFirstDisplayToANewFile();
  void namesNewDisplays();
  void addsAfterStoredDisplays();
  void takesDisplaysFoundBySearch();
  void renames_data();
  void renames();
  void movesRenamedSectionsOnSave_data();
  void movesRenamedSectionsOnSave();
  void removesAndShiftsTheList();
  void fillsAMissingEntryWhileShifting();
  void removesAnUnsavedDisplayWithoutTouchingTheList();
  void listBeyondTheLimitIsNeverShortened();
  void noDisplayIsAddedBeyondTheLimit();
  void checksSerialInput_data();
  void checksSerialInput();
  void filtersSerialKeys_data();
  void filtersSerialKeys();
};

// The fixture holds Hall, Lobby and Gate with serials 00000001 to 00000003. Lobby is loaded with
// its IP, a stored section equal to its name, and the Networked and Saved flags; Hall is not
// networked.
void TestStoreRegistry::loadsTheStoredList() {
  Workspace ws;
  ws.CopyFixture("registry.ini");
  ConfigStore store(ws.Path());
  const DisplayRegistry registry = DisplayRegistry::Load(store);
  QCOMPARE(Names(registry), (QList<QByteArray>{"Hall", "Lobby", "Gate"}));
  const DisplayEntry& lobby = registry.At(1);
  QCOMPARE(lobby.Serial, QByteArray("00000002"));
  QCOMPARE(lobby.Ip, QByteArray("192.168.1.50"));
  QCOMPARE(lobby.StoredSection, QByteArray("Lobby"));
  QVERIFY(lobby.Networked);
  QVERIFY(lobby.Saved);
  QVERIFY(!registry.At(0).Networked);
}

// NofDisplays claims 4, but only Display1 and Display3 exist. The gaps are dropped on load, and
// the save compacts the list to Display1..2 with a count of 2, without creating an empty-named
// section.
void TestStoreRegistry::leavesOutEntriesWithoutAName() {
  Workspace ws;
  ws.Write(
      "[Global]\r\nNofDisplays=4\r\n[Displays]\r\nDisplay1=Hall\r\nDisplay3=Gate\r\n"
      "[Hall]\r\nserial=00000001\r\n[Gate]\r\nserial=00000003\r\n");
  ConfigStore store(ws.Path());
  DisplayRegistry registry = DisplayRegistry::Load(store);
  QCOMPARE(Names(registry), (QList<QByteArray>{"Hall", "Gate"}));

  registry.SaveDisplayList(store);
  QCOMPARE(SectionLines(ws.Path(), "Displays"),
           (QList<QByteArray>{"Display1=Hall", "Display2=Gate"}));
  QCOMPARE(store.ReadInteger("Global", "NofDisplays", -1), 2);
  QVERIFY(!store.SectionExists(""));
}

// Both displays have the placeholder serial, yet each keeps its own Bright value after the save,
// so the two entries are kept apart by name and not by serial.
void TestStoreRegistry::keepsDisplaysThatShareASerialApart() {
  Workspace ws;
  ws.Write(
      "[Global]\r\nNofDisplays=2\r\n[Displays]\r\nDisplay1=Hall\r\nDisplay2=Lobby\r\n"
      "[Hall]\r\nserial=00000000\r\nBright=1\r\n[Lobby]\r\nserial=00000000\r\nBright=3\r\n");
  ConfigStore store(ws.Path());
  DisplayRegistry registry = DisplayRegistry::Load(store);
  QCOMPARE(Names(registry), (QList<QByteArray>{"Hall", "Lobby"}));
  registry.SaveDisplayList(store);
  QCOMPARE(store.ReadText("Hall", "Bright"), QByteArray("1"));
  QCOMPARE(store.ReadText("Lobby", "Bright"), QByteArray("3"));
  QCOMPARE(store.ReadInteger("Global", "NofDisplays", -1), 2);
}

void TestStoreRegistry::addsTheFirstDisplayToANewFile() {
  Workspace ws;
  ConfigStore store(ws.Path());
  DisplayRegistry registry = DisplayRegistry::Load(store);
  // Opening the dialog saves the list once; an empty list on a new installation makes no file.
  registry.SaveDisplayList(store);
  QVERIFY(!QFile::exists(ws.Path()));
  // The first new display gets index 0, the placeholder serial 00000000, an empty IP and no
  // network flag.
  const DisplayChange added = registry.AddNewDisplay(store, OtherNodes, false);
  QVERIFY(added.Ok());
  QVERIFY(added.Created);
  QCOMPARE(added.Index, 0);
  QCOMPARE(registry.At(0).Name, QByteArray("New display 1"));
  QCOMPARE(registry.At(0).Serial, QByteArray("00000000"));
  QVERIFY(registry.At(0).Ip.isEmpty());
  QVERIFY(!registry.At(0).Networked);

  registry.SaveDisplayList(store);
  // The save writes the list, the count and the new display's section, including an empty IP key,
  // with CRLF line ends and a blank line after each section.
  QCOMPARE(FileBytes(ws.Path()), QByteArray("[Displays]\r\nDisplay1=New display 1\r\n\r\n"
                                            "[Global]\r\nNofDisplays=1\r\n\r\n"
                                            "[New display 1]\r\nserial=00000000\r\nIP=\r\n"));
}

// The registry starts empty without Load, and the file is never read here.
void TestStoreRegistry::namesNewDisplays() {
  Workspace ws;
  ConfigStore store(ws.Path());
  DisplayRegistry registry;
  QVERIFY(registry.AddNewDisplay(store, OtherNodes, false).Created);

  // The first display still has serial 00000000: it takes the next name instead.
  const DisplayChange again = registry.AddNewDisplay(store, OtherNodes, false);
  QVERIFY(!again.Created);
  QVERIFY(again.Renamed);
  QCOMPARE(Names(registry), QList<QByteArray>{"New display 2"});

  // With a real serial on the existing display, an add creates a new entry and reuses the free
  // name New display 1. After that, names 1 and 2 are taken by displays and NEW DISPLAY 3 by a
  // node in another letter case, so the next free name is New display 4.
  registry.SetSerial(0, "0000000A");
  QVERIFY(registry.AddNewDisplay(store, OtherNodes, false).Created);
  QCOMPARE(Names(registry), (QList<QByteArray>{"New display 2", "New display 1"}));

  registry.SetSerial(1, "0000000B");
  QCOMPARE(registry.NewDisplayName(OtherNodes + QList<QByteArray>{"NEW DISPLAY 3"}),
           QByteArray("New display 4"));
}

void TestStoreRegistry::addsAfterStoredDisplays() {
  Workspace ws;
  ws.CopyFixture("registry.ini");
  ConfigStore store(ws.Path());
  DisplayRegistry registry = DisplayRegistry::Load(store);
  // The new display is appended after the three loaded ones, at index 3.
  QCOMPARE(registry.AddNewDisplay(store, OtherNodes, false).Index, 3);
  registry.SetIp(2, "10.1.1.1");
  registry.SaveDisplayList(store);
  QCOMPARE(SectionLines(ws.Path(), "Displays"),
           (QList<QByteArray>{"Display1=Hall", "Display2=Lobby", "Display3=Gate",
                              "Display4=New display 1"}));
  QCOMPARE(store.ReadInteger("Global", "NofDisplays", -1), 4);
  QCOMPARE(SectionLines(ws.Path(), "New display 1"), (QList<QByteArray>{"serial=00000000", "IP="}));
  // Gate gains an IP key on save. Lobby keeps its capitalised Serial key and its MAC key as they
  // were.
  QCOMPARE(SectionLines(ws.Path(), "Gate"), (QList<QByteArray>{"serial=00000003", "IP=10.1.1.1"}));
  QCOMPARE(SectionLines(ws.Path(), "Lobby"),
           (QList<QByteArray>{"Serial=00000002", "IP=192.168.1.50", "MAC=00-11-22-33-44-55"}));
}

void TestStoreRegistry::takesDisplaysFoundBySearch() {
  Workspace ws;
  ws.CopyFixture("registry.ini");
  ConfigStore store(ws.Path());
  DisplayRegistry registry = DisplayRegistry::Load(store);

  // An empty name with a known serial updates that display in place: Lobby keeps its index and
  // name and takes the new IP.
  const DisplayChange known = registry.AddOrUpdateDisplay(store, "", "00000002", "10.0.0.9", true);
  QCOMPARE(known.Index, 1);
  QVERIFY(!known.Created && !known.Renamed);
  QCOMPARE(registry.At(1).Name, QByteArray("Lobby"));
  QCOMPARE(registry.At(1).Ip, QByteArray("10.0.0.9"));

  const DisplayChange found = registry.AddOrUpdateDisplay(store, "", "0000000F", "10.0.0.7", true);
  QVERIFY(found.Created);
  // An unknown serial creates a networked display named after that serial.
  QCOMPARE(registry.At(found.Index).Name, QByteArray("0000000F"));
  QVERIFY(registry.At(found.Index).Networked);

  // A serial that is already another display's name must not share that display's section.
  QVERIFY(registry.RenameDisplay(2, "0000000E").Renamed);
  // The serial 0000000e matches Gate's new name 0000000E only when letter case is ignored, so the
  // new display's name gets the _1 suffix and keeps the serial's own case.
  const DisplayChange clash = registry.AddOrUpdateDisplay(store, "", "0000000e", "", true);
  QCOMPARE(registry.At(clash.Index).Name, QByteArray("0000000e_1"));

  const int count = registry.Count();
  // A serial containing a closing bracket is refused, and no entry is added.
  const DisplayChange refused = registry.AddOrUpdateDisplay(store, "", "12]4", "", true);
  QVERIFY(!refused.Ok());
  QCOMPARE(registry.Count(), count);
}

void TestStoreRegistry::renames_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<QByteArray>("name");  // Hall's name afterwards
  QTest::addColumn<bool>("refused");

  // Hall is index 0, and the test also adds Lobby_1, Exit and exit_1. An exact clash gets _1
  // appended, repeated while the name is taken: Lobby becomes Lobby_1_1. A clash that differs only
  // in letter case, such as gate, is refused, and so is Exit, because Exit_1 meets exit_1. Blank
  // text is ignored rather than refused. Names are refused if they contain brackets, commas or
  // line breaks, have outer blanks, or match a program section such as Displays. High bytes pass
  // through unchanged.
  QTest::newRow("new name") << QByteArray("Foyer") << QByteArray("Foyer") << false;
  QTest::newRow("blank text changes nothing") << QByteArray("  ") << QByteArray("Hall") << false;
  QTest::newRow("another display's name") << QByteArray("Gate") << QByteArray("Gate_1") << false;
  QTest::newRow("_1 taken too") << QByteArray("Lobby") << QByteArray("Lobby_1_1") << false;
  QTest::newRow("own name in other case") << QByteArray("HALL") << QByteArray("HALL") << false;
  QTest::newRow("another's name in other case") << QByteArray("gate") << QByteArray("Hall") << true;
  QTest::newRow("_1 clashes in other case") << QByteArray("Exit") << QByteArray("Hall") << true;
  QTest::newRow("closing bracket") << QByteArray("Hall]") << QByteArray("Hall") << true;
  QTest::newRow("comma") << QByteArray("Hall,East") << QByteArray("Hall") << true;
  QTest::newRow("leading blank") << QByteArray(" Hall") << QByteArray("Hall") << true;
  QTest::newRow("trailing blank") << QByteArray("Foyer ") << QByteArray("Hall") << true;
  QTest::newRow("line break") << QByteArray("Foy\ner") << QByteArray("Hall") << true;
  QTest::newRow("program section") << QByteArray("displays") << QByteArray("Hall") << true;
  QTest::newRow("Central European letters")
      << QByteArray("Vchod \x8a\xe8") << QByteArray("Vchod \x8a\xe8") << false;
}

void TestStoreRegistry::renames() {
  QFETCH(QByteArray, text);
  QFETCH(QByteArray, name);
  QFETCH(bool, refused);
  Workspace ws;
  ws.CopyFixture("registry.ini");
  ConfigStore store(ws.Path());
  DisplayRegistry registry = DisplayRegistry::Load(store);
  for (const char* name : {"Lobby_1", "Exit", "exit_1"}) {
    QVERIFY(registry.AddOrUpdateDisplay(store, name, name, {}, false).Created);
  }
  // Saving the extra displays first makes the baseline bytes include them, so the later comparison
  // catches only what the rename itself writes.
  registry.SaveDisplayList(store);
  const QByteArray before = FileBytes(ws.Path());

  const DisplayChange change = registry.RenameDisplay(0, text);
  QCOMPARE(!change.Ok(), refused);
  QCOMPARE(registry.At(0).Name, name);
  // Renamed is true exactly when the name ends up different from Hall, which includes the
  // letter-case-only change to HALL.
  QCOMPARE(change.Renamed, name != "Hall");
  // Renaming is an edit in the dialog: the file only changes when the list is saved.
  QCOMPARE(registry.At(0).StoredSection, QByteArray("Hall"));
  QCOMPARE(FileBytes(ws.Path()), before);
}

void TestStoreRegistry::movesRenamedSectionsOnSave_data() {
  QTest::addColumn<QList<QByteArray>>("renames");  // "index=new name", applied in order
  QTest::addColumn<QList<QByteArray>>("list");     // Display1.. afterwards
  QTest::addColumn<QList<QByteArray>>("serials");  // each listed section's serial afterwards
  QTest::addColumn<QList<QByteArray>>("gone");     // sections that must be gone

  // In names passed round, Hall goes to X and then to Gate, Lobby to Hall and Gate to Lobby, so
  // each section must move without overwriting another. X never reaches the file. A change of
  // letter case alone leaves no section to delete.
  QTest::newRow("one rename") << QList<QByteArray>{"0=Foyer"}
                              << QList<QByteArray>{"Foyer", "Lobby", "Gate"}
                              << QList<QByteArray>{"00000001", "00000002", "00000003"}
                              << QList<QByteArray>{"Hall"};
  QTest::newRow("letter case only")
      << QList<QByteArray>{"0=HALL"} << QList<QByteArray>{"HALL", "Lobby", "Gate"}
      << QList<QByteArray>{"00000001", "00000002", "00000003"} << QList<QByteArray>{};
  QTest::newRow("name passed on to another display")
      << QList<QByteArray>{"0=Foyer", "1=Hall"} << QList<QByteArray>{"Foyer", "Hall", "Gate"}
      << QList<QByteArray>{"00000001", "00000002", "00000003"} << QList<QByteArray>{"Lobby"};
  QTest::newRow("names passed round")
      << QList<QByteArray>{"0=X", "1=Hall", "2=Lobby", "0=Gate"}
      << QList<QByteArray>{"Gate", "Hall", "Lobby"}
      << QList<QByteArray>{"00000001", "00000002", "00000003"} << QList<QByteArray>{"X"};
}

void TestStoreRegistry::movesRenamedSectionsOnSave() {
  QFETCH(QList<QByteArray>, renames);
  QFETCH(QList<QByteArray>, list);
  QFETCH(QList<QByteArray>, serials);
  QFETCH(QList<QByteArray>, gone);
  Workspace ws;
  ws.CopyFixture("registry.ini");
  ConfigStore store(ws.Path());
  DisplayRegistry registry = DisplayRegistry::Load(store);
  for (const QByteArray& rename : renames) {
    const QList<QByteArray> parts = rename.split('=');
    // Each rename is checked, so a refused rename fails here with its error text instead of
    // showing up later as a wrong list.
    const DisplayChange change = registry.RenameDisplay(parts[0].toInt(), parts[1]);
    QVERIFY2(change.Ok(), qPrintable(change.Error));
  }
  registry.SaveDisplayList(store);

  // The list is read back from a fresh Load, so it reflects the file rather than the registry in
  // memory.
  QCOMPARE(Names(DisplayRegistry::Load(store)), list);
  for (int i = 0; i < list.size(); ++i) {
    // ReadText with Serial finds the serial key from the file, so the key lookup ignores letter
    // case. The serials in order prove that each section moved with its display.
    QCOMPARE(store.ReadText(list[i], "Serial"), serials[i]);
    QCOMPARE(registry.At(i).StoredSection, list[i]);
  }
  for (const QByteArray& section : gone) QVERIFY(!store.SectionExists(section));
  // Hall's settings and messages travel with it, in their file order.
  QCOMPARE(
      SectionLines(ws.Path(), list[0]),
      (QList<QByteArray>{"serial=00000001", "IP=", "Bright=2", "NofMessages=1", "Message1=HELLO"}));
}

void TestStoreRegistry::removesAndShiftsTheList() {
  Workspace ws;
  ws.CopyFixture("registry.ini");
  ConfigStore store(ws.Path());
  DisplayRegistry registry = DisplayRegistry::Load(store);

  // The removal is written at once: the list shifts up, the count drops to 2 and Lobby's section
  // is deleted, with no save call.
  registry.RemoveDisplay(store, 1);
  QCOMPARE(Names(registry), (QList<QByteArray>{"Hall", "Gate"}));
  QCOMPARE(SectionLines(ws.Path(), "Displays"),
           (QList<QByteArray>{"Display1=Hall", "Display2=Gate"}));
  QCOMPARE(store.ReadInteger("Global", "NofDisplays", -1), 2);
  QVERIFY(!store.SectionExists("Lobby"));

  // The display that moved up is still the one its fields edit.
  QVERIFY(registry.RenameDisplay(1, "Exit").Renamed);
  registry.SaveDisplayList(store);
  QCOMPARE(SectionLines(ws.Path(), "Displays"),
           (QList<QByteArray>{"Display1=Hall", "Display2=Exit"}));
  QCOMPARE(store.ReadText("Exit", "serial"), QByteArray("00000003"));
  QVERIFY(!store.SectionExists("Gate"));
}

void TestStoreRegistry::fillsAMissingEntryWhileShifting() {
  Workspace ws;
  ws.Write(
      "[Global]\r\nNofDisplays=3\r\n[Displays]\r\nDisplay1=Hall\r\nDisplay2=Lobby\r\n"
      "[Hall]\r\nserial=00000001\r\n[Lobby]\r\nserial=00000002\r\n");
  ConfigStore store(ws.Path());
  DisplayRegistry registry = DisplayRegistry::Load(store);
  registry.RemoveDisplay(store, 0);
  QList<QByteArray> list = SectionLines(ws.Path(), "Displays");
  std::sort(list.begin(), list.end());
  // The file claimed three entries but held two. The shift moves the missing Display3 down into
  // Display2 as the text Internal Error, and the count becomes 2. The lines are sorted because
  // their order in the section is not being tested.
  QCOMPARE(list, (QList<QByteArray>{"Display1=Lobby", "Display2=Internal Error"}));
  QCOMPARE(store.ReadInteger("Global", "NofDisplays", -1), 2);
  QVERIFY(!store.SectionExists("Hall"));

  // The next save writes the list the registry holds.
  registry.SaveDisplayList(store);
  QCOMPARE(SectionLines(ws.Path(), "Displays"), QList<QByteArray>{"Display1=Lobby"});
  QCOMPARE(store.ReadInteger("Global", "NofDisplays", -1), 1);
}

void TestStoreRegistry::removesAnUnsavedDisplayWithoutTouchingTheList() {
  Workspace ws;
  ws.CopyFixture("registry.ini");
  ConfigStore store(ws.Path());
  DisplayRegistry registry = DisplayRegistry::Load(store);
  const QByteArray before = FileBytes(ws.Path());
  const int added = registry.AddNewDisplay(store, OtherNodes, false).Index;
  // A display that was never saved is removed from the registry only, and the file stays byte for
  // byte the same.
  registry.RemoveDisplay(store, added);
  QCOMPARE(registry.Count(), 3);
  QCOMPARE(FileBytes(ws.Path()), before);

  // A rename that was not saved yet must not take another display's section along.
  QVERIFY(registry.RenameDisplay(0, "Foyer").Renamed);
  QVERIFY(registry.RenameDisplay(1, "Hall").Renamed);
  // Index 1 is now named Hall but still stored as Lobby. The removal deletes the Lobby section and
  // leaves Hall's section, with its message, in place.
  registry.RemoveDisplay(store, 1);
  QCOMPARE(store.ReadText("Hall", "Message1"), QByteArray("HELLO"));
  QVERIFY(!store.SectionExists("Lobby"));
}

// A list longer than the program handles: the first MaxDisplays are loaded and the registry says
// so. Saving and removing work on those, and the list in the file keeps its length and every
// entry past the limit. (A sparse list: only a few of its 10,002 entries are in the file.)
void TestStoreRegistry::listBeyondTheLimitIsNeverShortened() {
  Workspace ws;
  ws.Write(
      "[Global]\r\nNofDisplays=10002\r\n[Displays]\r\nDisplay1=Hall\r\nDisplay2=Lobby\r\n"
      "Display9999=Gate\r\nDisplay10000=Far\r\nDisplay10002=Farther\r\n"
      "[Hall]\r\nserial=00000001\r\n[Lobby]\r\nserial=00000002\r\n[Gate]\r\nserial=00000003\r\n"
      "[Far]\r\nserial=00000004\r\n[Farther]\r\nserial=00000005\r\n");
  ConfigStore store(ws.Path());
  DisplayRegistry registry = DisplayRegistry::Load(store);
  // Display9999 is loaded but Display10000 is not, and ListedInFile reports the count from the
  // file, 10002, not the number loaded.
  QVERIFY(registry.BeyondLimit());
  QCOMPARE(registry.ListedInFile(), 10002);
  QCOMPARE(Names(registry), (QList<QByteArray>{"Hall", "Lobby", "Gate"}));

  QVERIFY(registry.RenameDisplay(1, "Foyer").Ok());
  registry.SaveDisplayList(store);
  registry.RemoveDisplay(store, 0);
  registry.SaveDisplayList(store);

  // After the rename, the removal and two saves, the count stays 10002, the entries and sections
  // past the limit survive, and Foyer has moved up to Display1.
  QCOMPARE(store.ReadText("Global", "NofDisplays"), QByteArray("10002"));
  QCOMPARE(store.ReadText("Displays", "Display1"), QByteArray("Foyer"));
  QCOMPARE(store.ReadText("Displays", "Display10000"), QByteArray("Far"));
  QCOMPARE(store.ReadText("Displays", "Display10002"), QByteArray("Farther"));
  QCOMPARE(store.ReadText("Far", "serial"), QByteArray("00000004"));
  QVERIFY(!store.SectionExists("Hall"));
  const DisplayRegistry again = DisplayRegistry::Load(store);
  QVERIFY(again.BeyondLimit());
  QCOMPARE(Names(again), (QList<QByteArray>{"Foyer", "Gate"}));

  // Within the limit, the list is the registry's, as always.
  ws.Write("[Global]\r\nNofDisplays=9999\r\n[Displays]\r\nDisplay1=Hall\r\n[Hall]\r\nserial=1\r\n");
  DisplayRegistry within = DisplayRegistry::Load(store);
  QVERIFY(!within.BeyondLimit());
  within.SaveDisplayList(store);
  QCOMPARE(store.ReadText("Global", "NofDisplays"), QByteArray("1"));
}

// The registry never holds more than it can load back.
void TestStoreRegistry::noDisplayIsAddedBeyondTheLimit() {
  // The file lists exactly MaxDisplays entries, with no sections, under the count 9999. Reaching
  // the limit is not the same as being beyond it, and neither kind of add may grow the registry
  // past it.
  QByteArray file = "[Global]\r\nNofDisplays=9999\r\n[Displays]\r\n";
  for (int n = 1; n <= DisplayRegistry::MaxDisplays; ++n)
    file += "Display" + QByteArray::number(n) + "=D" + QByteArray::number(n) + "\r\n";
  Workspace ws;
  ws.Write(file);
  ConfigStore store(ws.Path());
  DisplayRegistry registry = DisplayRegistry::Load(store);
  QCOMPARE(registry.Count(), DisplayRegistry::MaxDisplays);
  QVERIFY(!registry.BeyondLimit());
  const DisplayChange refused = registry.AddNewDisplay(store, OtherNodes, false);
  QVERIFY(!refused.Ok());
  QVERIFY(!refused.Created);
  QCOMPARE(registry.Count(), DisplayRegistry::MaxDisplays);
  QVERIFY(!registry.AddOrUpdateDisplay(store, "", "ABCDEF01", "", true).Ok());
}

void TestStoreRegistry::checksSerialInput_data() {
  QTest::addColumn<QByteArray>("serial");
  QTest::addColumn<int>("errorAt");
  // The result is 0 for eight hex digits in either case. Otherwise it is the one-based position of
  // the last bad character: G at the eighth place gives 8, and Y at the fourth gives 4. Input that
  // is too short or empty also gives 8.
  QTest::newRow("eight digits") << QByteArray("0000ABcd") << 0;
  QTest::newRow("letter past F") << QByteArray("0000ABCG") << 8;
  QTest::newRow("last error wins") << QByteArray("X00Y0000") << 4;
  QTest::newRow("too short") << QByteArray("1234") << 8;
  QTest::newRow("empty") << QByteArray("") << 8;
}

void TestStoreRegistry::checksSerialInput() {
  QFETCH(QByteArray, serial);
  QFETCH(int, errorAt);
  QCOMPARE(DisplayRegistry::SerialErrorPosition(serial), errorAt);
}

void TestStoreRegistry::filtersSerialKeys_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
  QTest::addColumn<bool>("allowed");
  const Qt::KeyboardModifiers none = Qt::NoModifier;
  // Digits from either keyboard, the letters up to F, editing keys, a lone modifier and Ctrl
  // combinations such as paste are let through; G and space are not.
  QTest::newRow("digit") << int(Qt::Key_7) << none << true;
  QTest::newRow("keypad digit") << int(Qt::Key_3) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                << true;
  QTest::newRow("F") << int(Qt::Key_F) << none << true;
  QTest::newRow("G") << int(Qt::Key_G) << none << false;
  QTest::newRow("space") << int(Qt::Key_Space) << none << false;
  QTest::newRow("backspace") << int(Qt::Key_Backspace) << none << true;
  QTest::newRow("delete") << int(Qt::Key_Delete) << none << true;
  QTest::newRow("shift") << int(Qt::Key_Shift) << none << true;
  QTest::newRow("ctrl+V") << int(Qt::Key_V) << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
}

void TestStoreRegistry::filtersSerialKeys() {
  QFETCH(int, key);
  QFETCH(Qt::KeyboardModifiers, modifiers);
  QFETCH(bool, allowed);
  QCOMPARE(DisplayRegistry::SerialKeyAllowed(key, modifiers), allowed);
}

QTEST_GUILESS_MAIN(TestStoreRegistry)
#include "test_store_registry.moc"
