/*
 * Gives the UI tests a workspace: a temporary folder holding the ini file that UiWorkspace fills
 * with displays and keys, the main form opened on that file, and a record of the message boxes it
 * raises. Each helper opens its own ConfigStore on IniPath. StartTwoTcpDisplays starts two display
 * simulators and registers them as the checked pair.
 */
#include "support_ui.h"

#include <QApplication>
#include <QTest>

#include "config/config_store.h"

namespace pannotar::testing {

UiWorkspace::UiWorkspace() {
  QVERIFY2(dir_.isValid(), "temporary folder");
}

void UiWorkspace::WriteIni(const QByteArray& text) {
  QFile file(IniPath());
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(text);
}

void UiWorkspace::AddSelectedLobby() {
  AddDisplay("Lobby", "00001234", "127.0.0.1");
  Set("Global", "SelectedDisplays", "[Lobby]");
}

// The count starts at zero for each workspace and rises with every call, so the second call writes
// Display2 and NofDisplays=2; a repeated name is not checked.
void UiWorkspace::AddDisplay(const QByteArray& name, const QByteArray& serial,
                             const QByteArray& ip) {
  ConfigStore store(IniPath());
  ++displays_;
  store.WriteText("Displays", "Display" + QByteArray::number(displays_), name);
  store.WriteInteger("Global", "NofDisplays", displays_);
  store.WriteText(name, "serial", serial);
  store.WriteText(name, "IP", ip);
}

void UiWorkspace::Set(const QByteArray& section, const QByteArray& key, const QByteArray& value) {
  ConfigStore(IniPath()).WriteText(section, key, value);
}

QByteArray UiWorkspace::Read(const QByteArray& section, const QByteArray& key) const {
  return ConfigStore(IniPath()).ReadText(section, key);
}

bool UiWorkspace::Has(const QByteArray& section, const QByteArray& key) const {
  return ConfigStore(IniPath()).HasKey(section, key);
}

TForm1& UiWorkspace::Open() {
  form_ = std::make_unique<TForm1>(IniPath(), QStringLiteral(PANNOTAR_BIN_DIR));
  // Every box's text is appended to boxes for the test to check; the icon kind is dropped.
  form_->SetMessageBoxHandler([this](IconKind, const QString& text) { boxes << text; });
  form_->show();
  form_->activateWindow();
  form_->FormActivate();
  return *form_;
}

// A workspace with no open form counts as idle at once.
bool UiWorkspace::WaitIdle(int limitMs) {
  const bool idle = QTest::qWaitFor(
      [this] { return !form_ || (!form_->CommandRunning() && !form_->DisplayOperationRunning()); },
      limitMs);
  // The operation's callback was posted as it ended.
  QCoreApplication::processEvents();
  return idle;
}

void UiWorkspace::Close() {
  if (form_) form_->close();
  form_.reset();
}

bool StartTwoTcpDisplays(UiWorkspace& ws, std::unique_ptr<DisplaySimulator>& first,
                         std::unique_ptr<DisplaySimulator>& second) {
  first = std::make_unique<DisplaySimulator>("00001111");
  second = std::make_unique<DisplaySimulator>("00002222");
  if (!first->ListenTcp(QHostAddress("127.0.0.1"), 0) ||
      !second->ListenTcp(QHostAddress("127.0.0.2"), first->TcpPort()))
    return false;
  ws.AddDisplay("First", "00001111", "127.0.0.1");
  ws.AddDisplay("Second", "00002222", "127.0.0.2");
  ws.Set("Global", "Port", QByteArray::number(first->TcpPort()));
  ws.Set("Global", "Repeat", "1");
  ws.Set("Global", "SelectedDisplays", "[First,Second]");
  return true;
}

}  // namespace pannotar::testing
