#include <exception>

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>

#include "config/config_location.h"
#include "demo.h"
#include "tform1.h"

namespace {

// Events that throw out of a handler are reported here, and the program goes on with the next.
class Application : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
      QMessageBox::critical(activeWindow(), QString(), QString::fromUtf8(error.what()));
    } catch (...) {
      QMessageBox::critical(activeWindow(), QString(), QStringLiteral("Unexpected error"));
    }
    return false;
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  Application app(argc, argv);
  QCoreApplication::setApplicationName("Pannotar");
  QCoreApplication::setApplicationVersion(QLatin1String(pannotar::VersionText));

  QCommandLineParser parser;
  parser.setApplicationDescription(pannotar::ApplicationTitle());
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption configDir("config-dir", "Folder of ddata.ini.", "DIR");
  const QCommandLineOption demo("demo", "Start with two simulated displays.");
  parser.addOption(configDir);
  parser.addOption(demo);
  parser.process(app);

  if (parser.isSet(demo)) return pannotar::RunDemo(parser.value(configDir));

  try {
    pannotar::TForm1 form(pannotar::ConfigFilePath(parser.value(configDir)));
    form.show();
    app.exec();
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, QString(), QString::fromUtf8(error.what()));
  }
  return 0;
}
