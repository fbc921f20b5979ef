// The start-up warning about a screen resolution that the window was not laid out for, on an
// offscreen screen of 144 dots per inch without the toolkit's scaling.

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "support_ui.h"

using namespace pannotar;
using namespace pannotar::testing;

class ResolutionTest : public QObject {
  Q_OBJECT

 private slots:
  void unexpectedResolutionIsReportedInTheLoadedLanguage() {
    QCOMPARE(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInchX()), 144);
    UiWorkspace ws;
    ws.AddDisplay("Hall", "00001234", "127.0.0.1");
    ws.Set("Global", "SelectedDisplays", "[Hall]");
    TForm1& form = ws.Open();
    const QString warning = form.Language().Str("Messages", "msg13");
    QVERIFY(form.Language().Find("Messages", "msg13").has_value());
    QCOMPARE(ws.boxes, QStringList{warning});
    // The warning leaves the start-up complete.
    QVERIFY(form.EditingEnabled());
    QCOMPARE(form.CurrentSlot(), 1);
  }
};

int main(int argc, char* argv[]) {
  QTemporaryDir dir;
  if (!dir.isValid()) return 1;
  const QString config = dir.filePath("screen.json");
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return 1;
  file.write(R"({"screens":[{"name":"Wide","x":0,"y":0,"width":1280,"height":1024,)"
             R"("logicalDpi":144,"logicalBaseDpi":96,"dpr":1}]})");
  file.close();
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QApplication app(argc, argv);
  ResolutionTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_ui_resolution.moc"
