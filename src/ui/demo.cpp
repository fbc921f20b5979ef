/*
 * Sets up a self-contained demo and runs the main form against it. One display simulator listens
 * on a local TCP port, another on a pseudo-terminal, and a configuration file registers both.
 * PrepareDemo checks the simulator program and picks or creates the folder. It writes the slots
 * file the simulators read, starts each simulator and waits for its endpoint line, and only then
 * writes the configuration. The DemoSession owns the processes and any temporary folder. End, also
 * run by its destructor, stops the simulators before the folder goes.
 */
#include "demo.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <exception>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>

#include "config/config_location.h"
#include "config/config_store.h"
#include "config/display_registry.h"
#include "config/language_setting.h"
#include "config/message_store.h"
#include "config/program_settings.h"
#include "config/selector_text.h"
#include "model/codepage.h"
#include "tform1.h"

namespace pannotar {

namespace {

// Used first for the process start and then again as a fresh deadline for the endpoint line, so a
// slow simulator may take up to twice this in all.
constexpr int SimulatorStartMs = 10000;
constexpr int SimulatorStopMs = 3000;
constexpr char SimulatorProgram[] = "pannotar-display-sim";
constexpr char SlotsFileName[] = "demo-slots.txt";

void SetError(QString* error, const QString& text) {
  if (error) *error = text;
}

// Starts one simulator and reads its "key: value" lines until `key` has come. The child gets
// SIGTERM when this program dies, so a killed demo leaves no simulator behind.
std::unique_ptr<QProcess> StartSimulator(const QString& program, const QStringList& arguments,
                                         const QString& key, QString* value, QString* error) {
  auto process = std::make_unique<QProcess>();
  process->setProgram(program);
  process->setArguments(arguments);
  process->setProcessChannelMode(QProcess::SeparateChannels);
  // Taken in the parent before the fork, so that the child can compare it with its own getppid.
  const pid_t parent = ::getpid();
  process->setChildProcessModifier([parent] {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have gone between the fork and the line above.
    if (::getppid() != parent) ::_exit(1);
  });
  process->start();
  if (!process->waitForStarted(SimulatorStartMs)) {
    SetError(error, QStringLiteral("%1: %2").arg(program, process->errorString()));
    return nullptr;
  }

  const QDeadlineTimer deadline(SimulatorStartMs);
  const QString prefix = key + QStringLiteral(": ");
  while (!deadline.hasExpired()) {
    while (process->canReadLine()) {
      const QString line = QString::fromLocal8Bit(process->readLine()).trimmed();
      if (line.startsWith(prefix)) {
        *value = line.mid(prefix.size());
        return process;
      }
    }
    // A simulator that exits without the line ends the wait at once instead of running out the
    // deadline.
    if (process->state() == QProcess::NotRunning) break;
    // Clamped to at least 1 ms, so the wait never gets 0 or a negative time; the outer loop then
    // checks the deadline.
    process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
  }

  // The simulator's own stderr explains best; without it the error names the missing prefix, as in
  // no "tcp:" line.
  QString reason = QString::fromLocal8Bit(process->readAllStandardError()).trimmed();
  if (reason.isEmpty()) reason = QStringLiteral("no \"%1\" line").arg(prefix.trimmed());
  SetError(error, QStringLiteral("%1: %2").arg(program, reason));
  // Still running here means the deadline passed, so it is killed and reaped rather than left
  // behind.
  if (process->state() != QProcess::NotRunning) {
    process->kill();
    process->waitForFinished(SimulatorStopMs);
  }
  return nullptr;
}

void StopSimulator(std::unique_ptr<QProcess>& process) {
  if (!process) return;
  if (process->state() != QProcess::NotRunning) {
    process->terminate();  // SIGTERM to this child's PID: it closes its sockets and pty in order
    if (!process->waitForFinished(SimulatorStopMs)) {
      process->kill();
      process->waitForFinished(SimulatorStopMs);
    }
  }
  // Leaves the pointer null, so a second End, from the destructor after an explicit one, does
  // nothing.
  process.reset();
}

MessageRecord DemoRecord() {
  MessageRecord message = NewMessageRecord(QTime::currentTime());
  message.Text = DemoMessage;
  message.LineTimes = {3, 3};
  message.LineModes = {LineMode::First, LineMode::First};
  return message;
}

// ddata.ini of the demo: both displays registered and checked, the TCP port and the pty of the
// simulators, the language file beside the program, and the example message in slot 1 of a
// display whose slot 1 is still empty.
void WriteDemoConfiguration(const QString& path, const DemoSession& session,
                            const QString& binDir) {
  // Whatever the file already holds is kept, so a reused folder keeps its other displays and
  // settings, and the two demo displays are added or updated.
  ConfigStore store(path);
  DisplayRegistry registry = DisplayRegistry::Load(store);
  const struct {
    QByteArray name, serial, ip;
  } displays[] = {{DemoTcpDisplay, DemoTcpSerial, "127.0.0.1"},
                  {DemoSerialDisplay, DemoSerialSerial, QByteArray()}};
  for (const auto& d : displays) {
    const DisplayChange change = registry.AddOrUpdateDisplay(store, d.name, d.serial, d.ip, false);
    // Thrown instead of returned; PrepareDemo catches it and turns it into its error text.
    if (!change.Ok()) throw std::runtime_error(change.Error.toStdString());
  }
  registry.SaveDisplayList(store);

  SaveSelectedDisplays(store, BuildSelectorText({DemoTcpDisplay, DemoSerialDisplay}));
  SaveLinkEndpoints(store, session.TcpPort(), QFile::encodeName(session.SerialDevice()));
  // The language setting is written only when the default language file is found from binDir.
  if (const auto language =
          FindLanguageFile(QString::fromLatin1(DefaultLanguageFileName), binDir)) {
    SaveLanguageSetting(store, ToCodePage(QDir::toNativeSeparators(*language)));
  }
  for (const auto& d : displays) {
    // A filled slot 1 is never overwritten, so a message stored by an earlier run in the same
    // folder survives.
    if (!IsSlotStored(store, d.name, 1)) SaveSlot(store, d.name, 1, DemoRecord());
  }
}

}  // namespace

DemoSession::DemoSession() = default;

DemoSession::~DemoSession() {
  End();
}

QString DemoSession::ConfigPath() const {
  return QDir(configDir_).filePath(QLatin1String(ConfigFileName));
}

QList<qint64> DemoSession::SimulatorPids() const {
  QList<qint64> pids;
  // Only running simulators are listed, the TCP one before the serial one.
  for (const auto* process : {tcpSim_.get(), serialSim_.get()}) {
    if (process && process->state() != QProcess::NotRunning) pids.append(process->processId());
  }
  return pids;
}

void DemoSession::End() {
  StopSimulator(tcpSim_);
  StopSimulator(serialSim_);
  // Runs after both simulators have stopped; resetting a temporary folder removes it with its
  // contents, while a folder the caller named has no ownDir_ and stays.
  ownDir_.reset();
}

std::unique_ptr<DemoSession> PrepareDemo(const QString& configDir, QString* error,
                                         const QString& binDir) {
  // An empty binDir means the running program's folder: the simulator and the language file are
  // both looked for there.
  const QString bin = binDir.isEmpty() ? QCoreApplication::applicationDirPath() : binDir;
  const QString program = QDir(bin).filePath(QLatin1String(SimulatorProgram));
  if (!QFileInfo(program).isExecutable()) {
    SetError(error, QStringLiteral("%1 not found beside the program").arg(program));
    return nullptr;
  }

  std::unique_ptr<DemoSession> session(new DemoSession());
  if (configDir.isEmpty()) {
    const QString temp = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    // QTemporaryDir replaces the XXXXXX with a unique suffix.
    session->ownDir_ = std::make_unique<QTemporaryDir>(QDir(temp).filePath("pannotar-demo-XXXXXX"));
    if (!session->ownDir_->isValid()) {
      SetError(
          error,
          QStringLiteral("cannot create a demo folder: %1").arg(session->ownDir_->errorString()));
      return nullptr;
    }
    session->configDir_ = session->ownDir_->path();
  } else {
    if (!QDir().mkpath(configDir)) {
      SetError(error, QStringLiteral("cannot create %1").arg(configDir));
      return nullptr;
    }
    session->configDir_ = QDir(configDir).absolutePath();
  }

  // The simulators answer a readback with the message the configuration stores in slot 1.
  const QString slotsFile = QDir(session->configDir_).filePath(QLatin1String(SlotsFileName));
  {
    QFile file(slotsFile);
    // The slot number, a space and the message; each CRLF inside the message becomes | so that the
    // message stays on one line.
    QByteArray line = QByteArray("1 ") + DemoMessage + "\n";
    line.replace("\r\n", "|");
    // A short write counts as a failure too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(line) != line.size()) {
      SetError(error, QStringLiteral("%1: %2").arg(slotsFile, file.errorString()));
      return nullptr;
    }
  }

  // Port 0 leaves the choice to the simulator, which reports the port it took in its "tcp" line.
  session->tcpSim_ = StartSimulator(program,
                                    {"--serial", DemoTcpSerial, "--bind", "127.0.0.1", "--tcp-port",
                                     "0", "--slots-from", slotsFile},
                                    QStringLiteral("tcp"), &session->tcpEndpoint_, error);
  if (!session->tcpSim_) return nullptr;
  bool ok = false;
  const uint port = session->tcpEndpoint_.section(QLatin1Char(':'), -1).toUInt(&ok);
  if (!ok || port == 0 || port > 65535) {
    SetError(error,
             QStringLiteral("%1: unexpected endpoint %2").arg(program, session->tcpEndpoint_));
    return nullptr;
  }
  session->tcpPort_ = quint16(port);

  session->serialSim_ = StartSimulator(
      program, {"--serial", DemoSerialSerial, "--pty", "--no-tcp", "--slots-from", slotsFile},
      QStringLiteral("serial"), &session->serialDevice_, error);
  // Returning null destroys the session, whose destructor stops the TCP simulator already running
  // and removes a temporary folder.
  if (!session->serialSim_) return nullptr;

  try {
    // Written last, because it needs both endpoints.
    WriteDemoConfiguration(session->ConfigPath(), *session, bin);
  } catch (const std::exception& e) {
    SetError(error,
             QStringLiteral("%1: %2").arg(session->ConfigPath(), QString::fromUtf8(e.what())));
    return nullptr;
  }
  return session;
}

int RunDemo(const QString& configDir, const QString& openItem) {
  QString error;
  std::unique_ptr<DemoSession> session = PrepareDemo(configDir, &error);
  if (!session) {
    QTextStream(stderr) << "pannotar --demo: " << error << Qt::endl;
    QMessageBox::critical(nullptr, QString(), error);
    return 1;
  }
  const QList<qint64> pids = session->SimulatorPids();
  // value gives 0 when a pid is absent.
  QTextStream(stdout) << "demo folder: " << session->ConfigDir() << "\n"
                      << DemoTcpDisplay << ": tcp " << session->TcpEndpoint() << " pid "
                      << pids.value(0) << "\n"
                      << DemoSerialDisplay << ": serial " << session->SerialDevice() << " pid "
                      << pids.value(1) << Qt::endl;

  try {
    // Built inside the try, so that an exception from the form or its event loop ends in a message
    // box and the simulators are still stopped below.
    TForm1 form(session->ConfigPath());
    form.show();
    if (!openItem.isEmpty()) {
      // After the first activation has loaded the configuration and listed the slots.
      QTimer::singleShot(1000, &form, [&form, openItem] {
        if (auto* item = form.findChild<QAction*>(openItem)) item->trigger();
      });
    }
    QApplication::exec();
  } catch (const std::exception& e) {
    QMessageBox::critical(nullptr, QString(), QString::fromUtf8(e.what()));
  }
  session->End();
  // 0 also when the form threw, since the message box already reported it.
  return 0;
}

}  // namespace pannotar
