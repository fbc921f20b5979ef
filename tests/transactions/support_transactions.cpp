/*
 * Test scaffolding for the transaction tests. RecordingReporter turns each reporter callback into
 * one text event. TestTransactions turns each asynchronous operation into a call that returns its
 * result. TestConfig builds a ddata.ini in a temporary folder and derives a TransactionContext
 * from it. ScriptedPty and ScriptedTcpPeer are fake peers: each answers once six request bytes
 * have arrived, the pty with timed packets and the TCP peer with fixed bytes per client.
 */
#include "support_transactions.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include "sim/display_simulator.h"
#include "support/await_result.h"
#include "support/event_depth.h"

namespace pannotar::testing {

void RecordingReporter::MessageBox(IconKind icon, const QString& text) {
  // Indexed by the enumerator's value, so this order must follow IconKind's.
  static const char* const kinds[] = {"Plain", "Information", "Warning", "Error"};
  events << QStringLiteral("Box:%1:").arg(QLatin1String(kinds[int(icon)])) + text;
}

QString OutcomeName(SendOutcome outcome) {
  switch (outcome) {
    case SendOutcome::Acknowledged:
      return "acknowledged";
    case SendOutcome::Unverified:
      return "unverified";
    case SendOutcome::NotResponding:
      return "not responding";
    case SendOutcome::Busy:
      return "busy";
    case SendOutcome::LinkFailed:
      return "link failed";
    case SendOutcome::Cancelled:
      return "cancelled";
  }
  // Reached only for a value outside the listed enumerators; an empty name is returned.
  return {};
}

void RecordingReporter::DisplayResult(const DisplayOutcome& outcome) {
  events << QStringLiteral("Result:%1:%2:%3")
                .arg(QString::fromLatin1(outcome.Display))
                .arg(outcome.Slot)
                .arg(OutcomeName(outcome.Outcome));
  outcomes << outcome;
}

TestTransactions::TestTransactions(RecordingReporter& reporter, TransactionContext context)
    : DisplayTransactions(reporter, std::move(context)) {
  // The reporter is captured by reference, so it must outlive these transactions.
  QObject::connect(this, &DisplayTransactions::RunningChanged, this, [&reporter](bool running) {
    reporter.events << (running ? "Suspend" : "Resume");
  });
}

QList<DisplayOutcome> TestTransactions::SendAndWait(const MessageRecord& message, quint8 slot,
                                                    SendMode mode, bool showBusy) {
  // The count is reset before the operation starts, so Deepest() afterwards reflects this run
  // alone. The result is whatever the operation passes to `done`.
  EventDepthApplication::ResetDeepest();
  return AwaitResult<QList<DisplayOutcome>>(
      [&](auto done) { SendToCheckedDisplays(message, slot, mode, showBusy, std::move(done)); });
}

QList<DisplayOutcome> TestTransactions::SendAllAndWait() {
  EventDepthApplication::ResetDeepest();
  return AwaitResult<QList<DisplayOutcome>>([&](auto done) { SendAllMessages(std::move(done)); });
}

QList<DisplayOutcome> TestTransactions::ClearAndWait() {
  EventDepthApplication::ResetDeepest();
  return AwaitResult<QList<DisplayOutcome>>([&](auto done) { DeleteAllMessages(std::move(done)); });
}

ReadbackResult TestTransactions::RequestAndWait(int display) {
  EventDepthApplication::ResetDeepest();
  return AwaitResult<ReadbackResult>([&](auto done) { RequestMessages(display, std::move(done)); });
}

SettingsResult TestTransactions::SendSettingsAndWait(const QByteArray& display) {
  EventDepthApplication::ResetDeepest();
  return AwaitResult<SettingsResult>(
      [&](auto done) { SendDisplaySettings(display, std::move(done)); });
}

SettingsResult TestTransactions::RefreshSettingsAndWait(const QByteArray& display,
                                                        const QByteArray& serial) {
  EventDepthApplication::ResetDeepest();
  return AwaitResult<SettingsResult>(
      [&](auto done) { RefreshDisplaySettings(display, serial, std::move(done)); });
}

// The prefix match is case-sensitive and anchored at the start, so "Busy:" picks "Busy:SENDING"
// but not "ShowBusy".
QStringList RecordingReporter::Only(const QString& prefix) const {
  QStringList out;
  for (const QString& event : events)
    if (event.startsWith(prefix)) out << event;
  return out;
}

// "progress=DONE %1/%2" is what yields texts such as "DONE 6/6" in the busy events.
LanguageTable TestLanguage() {
  return LanguageTable::FromBytes(
      "[Dialogs]\r\n"
      "notresponding=NOT RESPONDING\r\n"
      "netbusy=NET BUSY\r\n"
      "serialbusy=SERIAL BUSY\r\n"
      "netopen=NET OPEN\r\n"
      "serialopen=SERIAL OPEN\r\n"
      "[Main]\r\n"
      "retry=\" left \"\r\n"
      "sending=SENDING\r\n"
      "Nomessage=EMPTY\r\n"
      "progress=DONE %1/%2\r\n"
      "failed=\"FAILED \"\r\n"
      "[Messages]\r\n"
      "msg01=ACCEPTED\r\n"
      "msg02=FOUND\r\n"
      "msg03=ANSWERED\r\n"
      "msg04=NEW\r\n"
      "msg05=ZERO ADDRESS\r\n"
      "msg06=NO NTP\r\n"
      "msg07=TIMEOUT\r\n"
      "msg08=NO SETTINGS\r\n"
      "msg09=LAYOUT\r\n"
      "msg10=COUNT\r\n"
      "msg11=LENGTH\r\n"
      "msg12=NO ANSWER\r\n"
      "msg14=SENDING SETTINGS\r\n"
      "msg15=SEARCHING\r\n"
      "msg16=READING SETTINGS\r\n"
      "msg17=STORING\r\n"
      "msg18=REQUESTING\r\n"
      "msg19=WAITING\r\n"
      "[DaysOfWeek]\r\n"
      "Mon=\r\nTue=\r\nWed=\r\nThu=\r\nFri=\r\nSat=\r\nSun=\r\n");
}

// dir_ is declared before store_, so the folder exists by the time the store's path is taken from
// it.
TestConfig::TestConfig()
    : store_(std::make_unique<ConfigStore>(dir_.filePath("ddata.ini"))),
      language_(TestLanguage()) {}

void TestConfig::AddDisplay(const QByteArray& name, const QByteArray& serial,
                            const QByteArray& ip) {
  // Displays are numbered from 1 in call order: the second call writes Display2 and sets
  // NofDisplays to 2. A repeated name is not detected and is listed twice.
  ++displays_;
  store_->WriteText("Displays", "Display" + QByteArray::number(displays_), name);
  store_->WriteInteger("Global", "NofDisplays", displays_);
  store_->WriteText(name, "serial", serial);
  store_->WriteText(name, "IP", ip);
}

void TestConfig::AddSimDisplay(const QByteArray& name, const DisplaySimulator& sim) {
  // A nonzero TCP port means the simulator listens on TCP. Port is a single global, so every TCP
  // display must share it, and the last call's port wins. Likewise the last pty simulator's path
  // becomes the serial device.
  if (sim.TcpPort() != 0) {
    AddDisplay(name, sim.Serial(), "127.0.0.1");
    SetGlobal("Port", QByteArray::number(sim.TcpPort()));
  } else {
    AddDisplay(name, sim.Serial(), "");
    serialDevice_ = sim.SerialPath();
  }
}

void TestConfig::SetGlobal(const QByteArray& key, const QByteArray& value) {
  store_->WriteText("Global", key, value);
}

TransactionContext TestConfig::Context(const QList<QByteArray>& checked,
                                       const QString& serialDevice) const {
  TransactionContext context;
  context.Config = store_.get();
  context.Language = &language_;
  context.CheckedDisplays = checked;
  // A device given by the caller takes precedence over the stored simulator path.
  context.Link =
      ReadDisplayLinkSettings(*store_, serialDevice.isEmpty() ? serialDevice_ : serialDevice);
  return context;
}

MessageRecord TestMessage(const QByteArray& text) {
  MessageRecord message;
  message.Text = text;
  // Rows are counted by CRLF: "A\r\nB" gives two rows, with times 3 and 4 and modes First then
  // Second.
  const int rows = text.count("\r\n") + 1;
  for (int i = 0; i < rows; ++i) {
    message.LineTimes << 3 + i;
    message.LineModes << (i % 2 ? LineMode::Second : LineMode::First);
  }
  message.DayCode = "xxx";
  message.NextTime = QTime(8, 15, 0);
  message.Priority = 2;
  message.Repetition = 4;
  return message;
}

// Port 0 lets the system pick a free port; after close nothing listens there. If listening fails,
// serverPort() is 0.
quint16 ClosedLoopbackPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  const quint16 port = probe.serverPort();
  probe.close();
  return port;
}

ScriptedPty::ScriptedPty(QList<QByteArray> packets, int gapMs)
    : packets_(std::move(packets)), gapMs_(gapMs) {
  // On failure both descriptors are -1, so Ok() is false, HangUp closes nothing, and no notifier
  // or timer is made.
  if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
    master_ = slave_ = -1;
    return;
  }
  // Raw mode passes bytes through unaltered. A nonblocking master lets the read loop in OnReadable
  // stop on EAGAIN instead of blocking.
  termios line{};
  ::tcgetattr(slave_, &line);
  ::cfmakeraw(&line);
  ::tcsetattr(slave_, TCSANOW, &line);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  path_ = QString::fromLocal8Bit(::ttyname(slave_));
  // The slave stays open here for the peer's whole life: without it the master hangs up each
  // time the program closes its port.
  notifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
  // Both lambdas capture `this`; the notifier and timer are owned by this object, so they go away
  // with it.
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
  timer_ = std::make_unique<QTimer>();
  timer_->setSingleShot(true);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { WriteNext(); });
}

ScriptedPty::~ScriptedPty() {
  HangUp();
}

void ScriptedPty::HangUp() {
  // The notifier is dropped before its descriptor is closed, so it never watches a closed
  // descriptor.
  notifier_.reset();
  if (master_ >= 0) ::close(master_);
  if (slave_ >= 0) ::close(slave_);
  master_ = slave_ = -1;
}

void ScriptedPty::OnReadable() {
  if (hangUpOnRequest) {
    HangUp();
    return;
  }
  char buffer[512];
  ssize_t n;
  while ((n = ::read(master_, buffer, sizeof buffer)) > 0) received_.append(buffer, int(n));
  // Any error other than EAGAIN or EINTR disables the notifier, so a dead line cannot keep firing
  // it.
  if (n < 0 && errno != EAGAIN && errno != EINTR) notifier_->setEnabled(false);
  // The Q request is six bytes; answer once it is whole.
  if (!answered_ && received_.size() >= 6) {
    // Only the first request is answered; later bytes are still collected in received_.
    answered_ = true;
    timer_->start(gapMs_);
  }
}

void ScriptedPty::WriteNext() {
  if (packets_.isEmpty()) return;
  const QByteArray packet = packets_.takeFirst();
  // A short or failed write drops the rest of the script.
  if (::write(master_, packet.constData(), size_t(packet.size())) != packet.size()) return;
  // Each remaining packet follows gapMs after the previous one.
  if (!packets_.isEmpty()) timer_->start(gapMs_);
}

ScriptedTcpPeer::ScriptedTcpPeer(QByteArray answer, bool closeAfter)
    : answer_(std::move(answer)), closeAfter_(closeAfter) {
  // Listening on port 0 picks a free loopback port, which Port() reports.
  server_.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        received_ += socket->readAll();
        // The per-socket property answers each client once. received_ collects bytes from every
        // client together.
        if (received_.size() < 6 || socket->property("answered").toBool()) return;
        socket->setProperty("answered", true);
        socket->write(answer_);
        socket->flush();
        if (closeAfter_) socket->disconnectFromHost();
      });
      // Each socket deletes itself once the client disconnects.
      QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
}

}  // namespace pannotar::testing
