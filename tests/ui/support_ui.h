#pragma once

#include <memory>

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include "sim/display_simulator.h"
#include "ui/tform1.h"

namespace pannotar::testing {

// A configuration folder of its own and the main window opened on it, with default.lng from the
// build's bin folder. Message boxes are written down instead of shown.
class UiWorkspace {
 public:
  UiWorkspace();
  QString IniPath() const { return dir_.filePath("ddata.ini"); }
  QString Dir() const { return dir_.path(); }

  // Writes ddata.ini as given (LF line ends are fine).
  void WriteIni(const QByteArray& text);
  // Registers a display: Displays/Display<n>, NofDisplays, serial and IP in its section.
  void AddDisplay(const QByteArray& name, const QByteArray& serial, const QByteArray& ip = {});
  // The usual start of an editor test: one TCP display, Lobby, registered and selected.
  void AddSelectedLobby();
  void Set(const QByteArray& section, const QByteArray& key, const QByteArray& value);
  QByteArray Read(const QByteArray& section, const QByteArray& key) const;
  bool Has(const QByteArray& section, const QByteArray& key) const;

  // Creates the window, shows it and runs its first activation.
  TForm1& Open();
  void Close();
  TForm1& Form() { return *form_; }
  // Turns the event loop until the window's command and any other operation with a display (the
  // settings dialog's) have ended and called back; false when they did not within the limit.
  bool WaitIdle(int limitMs = 120000);

  QStringList boxes;

 private:
  QTemporaryDir dir_;
  int displays_ = 0;
  std::unique_ptr<TForm1> form_;
};

// Two displays, one per loopback address on one port: First (00001111 at 127.0.0.1) and Second
// (00002222 at 127.0.0.2), registered in `ws` and both checked; Repeat 1 (two attempts before a
// display counts as silent). False when a simulator cannot listen.
bool StartTwoTcpDisplays(UiWorkspace& ws, std::unique_ptr<DisplaySimulator>& first,
                         std::unique_ptr<DisplaySimulator>& second);

// A child of the window by its objectName; the test stops when there is none.
template <typename T>
T* Find(QObject& parent, const char* name) {
  T* child = parent.findChild<T*>(QLatin1String(name));
  if (!child) qFatal("no child %s", name);
  return child;
}

}  // namespace pannotar::testing
