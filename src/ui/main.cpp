#include <cstdio>
#include <exception>

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <QTimer>

#include "config/config_location.h"
#include "demo.h"
#include "links/open_files.h"
#include "tform1.h"

namespace {

// An error that escapes an event handler is shown in a box, and the program goes on with the next
// event. The box is opened from the event loop itself, after the delivery that failed has ended:
// opening a modal box inside a delivery (a paint, a timer, another box's own events) would run a
// nested loop there. While one such box is open, further errors go to standard error only.
class Application : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
      Report(QString::fromUtf8(error.what()));
    } catch (...) {
      Report(QStringLiteral("Unexpected error"));
    }
    return false;
  }

 private:
  void Report(const QString& text) {
    std::fprintf(stderr, "pannotar: %s\n", qPrintable(text));
    if (boxOpen_) return;
    boxOpen_ = true;
    QTimer::singleShot(0, this, [this, text] {
      QMessageBox::critical(activeWindow(), QString(), text);
      boxOpen_ = false;
    });
  }

  bool boxOpen_ = false;
};

}  // namespace

int main(int argc, char* argv[]) {
  pannotar::RaiseOpenFileLimit();
  Application app(argc, argv);
  QCoreApplication::setApplicationName("Pannotar");
  QCoreApplication::setApplicationVersion(QLatin1String(pannotar::VersionText));

  QCommandLineParser parser;
  parser.setApplicationDescription(pannotar::ApplicationTitle());
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption configDir("config-dir", "Folder of ddata.ini.", "DIR");
  const QCommandLineOption demo("demo", "Start with two simulated displays.");
  const QCommandLineOption open("open",
                                "With --demo: trigger the menu item NAME (N61, N41, ...) "
                                "once the window is shown, as the screenshot script does.",
                                "NAME");
  parser.addOption(configDir);
  parser.addOption(demo);
  parser.addOption(open);
  parser.process(app);

  if (parser.isSet(demo)) return pannotar::RunDemo(parser.value(configDir), parser.value(open));

  try {
    pannotar::TForm1 form(pannotar::ConfigFilePath(parser.value(configDir)));
    form.show();
    return app.exec();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pannotar: %s\n", error.what());
    QMessageBox::critical(nullptr, QString(), QString::fromUtf8(error.what()));
  }
  return 1;
}
