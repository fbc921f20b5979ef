/*
 * These tests pin down the text that stores a set of checked displays. BuildSelectorText writes
 * names in brackets, separated by commas. SelectorTextChecks must accept a name whenever it ends
 * just before a comma or the closing bracket, so the tail of another name also counts.
 * SelectedDisplayName must return the k-th name between the brackets. Case matters throughout, and
 * empty or out-of-range input gives false or an empty array.
 */
#include <QtTest>

#include "config/selector_text.h"

using namespace pannotar;

class TestStoreSelector : public QObject {
  Q_OBJECT

 private slots:
  void buildsTheSelectorText_data();
  void buildsTheSelectorText();
  void checksByPlainSubstring_data();
  void checksByPlainSubstring();
  void namesTheKthCheckedDisplay_data();
  void namesTheKthCheckedDisplay();
};

void TestStoreSelector::buildsTheSelectorText_data() {
  QTest::addColumn<QList<QByteArray>>("names");
  QTest::addColumn<QByteArray>("text");
  // An empty list still gives both brackets, with no comma.
  QTest::newRow("none") << QList<QByteArray>{} << QByteArray("[]");
  QTest::newRow("one") << QList<QByteArray>{"Lobby"} << QByteArray("[Lobby]");
  QTest::newRow("three") << QList<QByteArray>{"Lobby", "Hall", "Gate"}
                         << QByteArray("[Lobby,Hall,Gate]");
}

void TestStoreSelector::buildsTheSelectorText() {
  QFETCH(QList<QByteArray>, names);
  QFETCH(QByteArray, text);
  QCOMPARE(BuildSelectorText(names), text);
}

// The expected results match a case-sensitive search for the name followed by "," or "]". "all" is
// found in "Hall," and "by" in "Lobby]", but "Lob" is followed by "b" and is not found.
void TestStoreSelector::checksByPlainSubstring_data() {
  QTest::addColumn<QByteArray>("stored");
  QTest::addColumn<QByteArray>("name");
  QTest::addColumn<bool>("checked");
  QTest::newRow("first of two") << QByteArray("[Hall,Lobby]") << QByteArray("Hall") << true;
  QTest::newRow("last of two") << QByteArray("[Hall,Lobby]") << QByteArray("Lobby") << true;
  QTest::newRow("'all' inside 'Hall,'") << QByteArray("[Hall,Lobby]") << QByteArray("all") << true;
  QTest::newRow("'by' inside 'Lobby]'") << QByteArray("[Hall,Lobby]") << QByteArray("by") << true;
  QTest::newRow("prefix is not enough") << QByteArray("[Hall,Lobby]") << QByteArray("Lob") << false;
  QTest::newRow("letter case counts") << QByteArray("[Hall]") << QByteArray("hall") << false;
  // "0" stands for a missing key and contains neither delimiter, so nothing counts as checked.
  QTest::newRow("missing key reads 0") << QByteArray("0") << QByteArray("Hall") << false;
  QTest::newRow("none checked") << QByteArray("[]") << QByteArray("Hall") << false;
}

void TestStoreSelector::checksByPlainSubstring() {
  QFETCH(QByteArray, stored);
  QFETCH(QByteArray, name);
  QFETCH(bool, checked);
  QCOMPARE(SelectorTextChecks(stored, name), checked);
}

// k counts from 0. Blanks inside a name are kept, and an index past the last name, or an empty
// "[]", gives a null QByteArray.
void TestStoreSelector::namesTheKthCheckedDisplay_data() {
  QTest::addColumn<QByteArray>("text");
  QTest::addColumn<int>("k");
  QTest::addColumn<QByteArray>("name");
  QTest::newRow("only one") << QByteArray("[Lobby]") << 0 << QByteArray("Lobby");
  QTest::newRow("first of three") << QByteArray("[Lobby,Hall,Gate]") << 0 << QByteArray("Lobby");
  QTest::newRow("middle") << QByteArray("[Lobby,Hall,Gate]") << 1 << QByteArray("Hall");
  QTest::newRow("last") << QByteArray("[Lobby,Hall,Gate]") << 2 << QByteArray("Gate");
  QTest::newRow("blanks belong to the name")
      << QByteArray("[Main hall,Gate 2]") << 1 << QByteArray("Gate 2");
  QTest::newRow("past the end") << QByteArray("[Lobby,Hall]") << 2 << QByteArray();
  QTest::newRow("none checked") << QByteArray("[]") << 0 << QByteArray();
}

void TestStoreSelector::namesTheKthCheckedDisplay() {
  QFETCH(QByteArray, text);
  QFETCH(int, k);
  QFETCH(QByteArray, name);
  QCOMPARE(SelectedDisplayName(text, k), name);
}

QTEST_GUILESS_MAIN(TestStoreSelector)
#include "test_store_selector.moc"
