#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

class QProcess;

namespace pannotar {

// The two simulated displays of the demo.
inline constexpr char DemoTcpDisplay[] = "Lobby";
inline constexpr char DemoSerialDisplay[] = "Hall";
inline constexpr char DemoTcpSerial[] = "00000101";
inline constexpr char DemoSerialSerial[] = "00000202";
// Slot 1 of both displays holds this two-line message, so that the window has something to show.
inline constexpr char DemoMessage[] = "WELCOME TO\r\nPANNOTAR";

// A demo in progress: two pannotar-display-sim processes (one on loopback TCP, one on a pty) and
// the configuration folder whose ddata.ini registers them. Keep it alive while the window runs;
// ending it (or destroying it) ends both simulators by their PIDs and removes a folder it created.
// The simulators also end when this program dies without ending them (they get SIGTERM when
// their parent goes).
class DemoSession {
 public:
  ~DemoSession();
  DemoSession(const DemoSession&) = delete;
  DemoSession& operator=(const DemoSession&) = delete;

  QString ConfigDir() const { return configDir_; }
  QString ConfigPath() const;
  QString TcpEndpoint() const { return tcpEndpoint_; }  // "127.0.0.1:PORT"
  quint16 TcpPort() const { return tcpPort_; }
  QString SerialDevice() const { return serialDevice_; }  // "/dev/pts/N"
  QList<qint64> SimulatorPids() const;

  // Ends both simulators: SIGTERM, and SIGKILL for one that has not ended within a few seconds.
  void End();

 private:
  friend std::unique_ptr<DemoSession> PrepareDemo(const QString&, QString*, const QString&);
  DemoSession();

  std::unique_ptr<QTemporaryDir> ownDir_;
  QString configDir_;
  std::unique_ptr<QProcess> tcpSim_;
  std::unique_ptr<QProcess> serialSim_;
  QString tcpEndpoint_;
  quint16 tcpPort_ = 0;
  QString serialDevice_;
};

// Starts the simulators (pannotar-display-sim from `binDir`, by default the folder of this
// program) and writes the demo configuration into `configDir` (empty: a fresh folder under the
// temporary location, removed when the session ends). An existing ddata.ini there is updated, not
// replaced: Lobby and Hall are added or refreshed, the other displays and their messages stay.
// Returns null and sets `error` when a simulator cannot be started or the file cannot be written;
// whatever was started is ended again then.
std::unique_ptr<DemoSession> PrepareDemo(const QString& configDir, QString* error = nullptr,
                                         const QString& binDir = {});

// `pannotar --demo`: PrepareDemo, then the main window on the demo's folder until it closes.
// `configDir` is the --config-dir option (empty for a fresh temporary folder). Returns the
// program's exit code: 0, or 1 when the demo could not be prepared. `openItem` names a menu item
// of the main window to trigger once it is shown (the screenshot script opens dialogs so).
int RunDemo(const QString& configDir, const QString& openItem = {});

}  // namespace pannotar
