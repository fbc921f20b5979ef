// What the window makes of a ddata.ini beyond the program's limits: a registry longer than the
// program handles is said once, in the operator's language, and stays whole in the file; the
// control bytes of a damaged stored text never reach the editor.

#include <QTest>

#include "support_ui.h"
#include "ui/memo_edit.h"

using namespace pannotar;
using namespace pannotar::testing;

class LimitsTest : public QObject {
  Q_OBJECT

 private slots:
  void registryBeyondTheLimitIsSaidOnce() {
    UiWorkspace ws;
    ws.WriteIni(
        "[Global]\nNofDisplays=10001\nSelectedDisplays=[Hall]\n"
        "[Displays]\nDisplay1=Hall\nDisplay10001=Far\n"
        "[Hall]\nserial=00001234\nIP=127.0.0.1\n[Far]\nserial=00005678\n");
    TForm1& form = ws.Open();
    QVERIFY(form.Language().Find("Messages", "manydisplays").has_value());
    QCOMPARE(ws.boxes, QStringList{form.Language().Str("Messages", "manydisplays")});
    QVERIFY(form.EditingEnabled());  // the window goes on with the displays it lists

    // The loader runs again after every settings dialog; the warning does not.
    form.LoadConfiguration();
    QCOMPARE(ws.boxes.size(), 1);

    ws.Close();
    QCOMPARE(ws.Read("Global", "NofDisplays"), QByteArray("10001"));
    QCOMPARE(ws.Read("Displays", "Display10001"), QByteArray("Far"));
  }

  void controlBytesStayOutOfTheEditor() {
    UiWorkspace ws;
    static const char ini[] =
        "[Global]\nNofDisplays=1\nSelectedDisplays=[Hall]\n"
        "[Displays]\nDisplay1=Hall\n[Hall]\nserial=00001234\n"
        "Message1=A\0B\x01"
        "C\x7F\x81"
        "D\x1B[2J\nSliding1=1\n";
    ws.WriteIni(QByteArray(ini, sizeof ini - 1));
    TForm1& form = ws.Open();
    QCOMPARE(form.CurrentSlot(), 1);
    QCOMPARE(Find<MemoEdit>(form, "Memo1")->MessageText(), QByteArray("A B C  D [2J"));
    QVERIFY(ws.boxes.isEmpty());
  }
};

QTEST_MAIN(LimitsTest)
#include "test_ui_limits.moc"
