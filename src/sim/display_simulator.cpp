/*
 * Plays the display's side of the link for an editor under test, over TCP clients and a
 * pseudo-terminal. Each connection is a SimChannel subclass: incoming bytes go through a
 * DisplayFrameReader, and the frames it cuts come to DisplaySimulator::HandleFrame. HandleFrame
 * logs every frame, decides whether it is addressed to this display, stores records and settings,
 * and queues answers back through the same channel's Send. A G header with a nonzero operation is
 * held in the channel's Pending until its record frame arrives on that channel. State that tests
 * read from other threads is kept under mutex_, and signals are emitted only after the lock is
 * released.
 */
#include "sim/display_simulator.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "model/record_codec.h"
#include "sim/display_frame_reader.h"
#include "sim/sim_udp_endpoint.h"

namespace pannotar {

namespace {

// Maps the reader's kinds one to one onto the public FrameKind; Garbage and anything unlisted fall
// through to Garbage, and Datagram is never produced here.
FrameKind KindOf(DisplayFrameReader::FrameKind kind) {
  using In = DisplayFrameReader::FrameKind;
  using Out = FrameKind;
  switch (kind) {
    case In::CommandHeader:
      return Out::CommandHeader;
    case In::Record:
      return Out::Record;
    case In::MessagesRequest:
      return Out::MessagesRequest;
    case In::SettingsRequest:
      return Out::SettingsRequest;
    case In::Settings:
      return Out::Settings;
    case In::Garbage:
      break;
  }
  return Out::Garbage;
}

}  // namespace

// One conversation with the editor: a TCP client or the pty. It cuts what arrives into frames,
// hands them to the simulator, and writes the answers with the pauses the behaviour asks for.
class SimChannel : public QObject {
 public:
  // The simulator is the QObject parent, so Close() finds every channel among its children.
  // expiry_ fires at the reader's next deadline, and outbox_ resumes Pump after a reply pause.
  SimChannel(DisplaySimulator* simulator, SimLink link, int connection)
      : QObject(simulator),
        simulator_(simulator),
        link_(link),
        connection_(connection),
        expiry_(this),
        outbox_(this) {
    expiry_.setSingleShot(true);
    expiry_.setTimerType(Qt::PreciseTimer);
    // Frames that the reader gives up on when their time runs out take the same Dispatch path as
    // freshly received ones.
    connect(&expiry_, &QTimer::timeout, this,
            [this] { Dispatch(reader_.Expire(DisplayFrameReader::Clock::now())); });
    outbox_.setSingleShot(true);
    outbox_.setTimerType(Qt::PreciseTimer);
    connect(&outbox_, &QTimer::timeout, this, &SimChannel::Pump);
  }

  SimLink Link() const { return link_; }
  int Connection() const { return connection_; }

  // Set for a TCP client that was told the display is busy: it is never answered.
  bool Busy = false;
  // Once set, Pump writes nothing more and HandleFrame logs frames but answers none.
  bool Closed = false;

  // The header's ForThisDisplay is kept here so that the record behind it inherits the address
  // decision.
  struct PendingHeader {
    quint8 Slot = 0;
    quint8 Operation = 0;
    bool ForThisDisplay = false;
  };
  std::optional<PendingHeader> Pending;

  void Received(const QByteArray& bytes) {
    // The timeout is read from the current behaviour on every chunk, so SetBehaviour takes effect
    // on the next read without a new reader.
    reader_.SetTimeout(std::chrono::milliseconds(simulator_->CurrentBehaviour().FrameTimeoutMs));
    Dispatch(reader_.Feed(bytes, DisplayFrameReader::Clock::now()));
  }

  // Queues reply packets: the first after the behaviour's reply delay, each further one after
  // `gapMs`; with split replies every packet goes out as two halves.
  void Send(const QList<QByteArray>& packets, int gapMs) {
    // The whole batch is dropped rather than trimmed, and the check comes before adding, so a
    // queue can overshoot MaxUnsentBytes by one batch.
    if (Unsent() > DisplaySimulator::MaxUnsentBytes) return;
    const Behaviour behaviour = simulator_->CurrentBehaviour();
    for (int i = 0; i < packets.size(); ++i) {
      // Example: with three packets, ReplyDelayMs 50 and gapMs 150, the waits before the packets
      // are 50, 150 and 150 ms.
      const int pause = i == 0 ? behaviour.ReplyDelayMs : gapMs;
      const QByteArray& packet = packets[i];
      if (behaviour.SplitReply && packet.size() > 1) {
        // A 9-byte packet goes out as 4 bytes after `pause`, then 5 bytes after SplitPauseMs.
        const int half = int(packet.size() / 2);
        steps_.push_back({pause, packet.left(half)});
        steps_.push_back({behaviour.SplitPauseMs, packet.mid(half)});
      } else {
        steps_.push_back({pause, packet});
      }
    }
    // While outbox_ runs, the front step's pause has already been zeroed, so calling Pump now
    // would write that step at once and cut the pause short; the timer's expiry picks up the new
    // steps instead.
    if (!outbox_.isActive()) Pump();
  }

  // Writes directly, outside the reply queue (the busy text on connecting).
  void SendNow(const QByteArray& bytes) {
    // This skips steps_, the unsent limit, the reply delay and splitting.
    Write(bytes);
    emit simulator_->ReplyWritten(bytes, link_);
  }

  virtual void Close() = 0;

 protected:
  virtual void Write(const QByteArray& bytes) = 0;
  // Bytes written but not yet taken by the transport.
  virtual qint64 Written() const = 0;

  // The largest read a channel takes at once; the transport holds the rest.
  static constexpr int MaxReadChunk = 65536;

 private:
  // Counts the transport's backlog plus every queued step, including steps still waiting out their
  // pause.
  qint64 Unsent() const {
    qint64 queued = Written();
    for (const Step& step : steps_) queued += step.Bytes.size();
    return queued;
  }

  // Frames are handed over in arrival order. Afterwards the expiry timer is re-armed for the
  // reader's next deadline, or stopped when none is pending.
  void Dispatch(const QList<DisplayFrameReader::Frame>& frames) {
    for (const auto& frame : frames) {
      ReceivedFrame received;
      received.Kind = KindOf(frame.Kind);
      received.Bytes = frame.Bytes;
      received.Link = link_;
      received.Connection = connection_;
      received.FirstByteAt = frame.FirstByteAt;
      received.ReceivedAt = frame.ReceivedAt;
      simulator_->HandleFrame(*this, received);
    }
    if (const auto deadline = reader_.NextDeadline()) {
      // Rounding up keeps the timer from firing before the deadline. A deadline already past gives
      // a negative wait, which is clamped to 0.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - DisplayFrameReader::Clock::now());
      expiry_.start(std::max<int>(0, int(wait.count())));
    } else {
      expiry_.stop();
    }
  }

  // A step with a pause arms outbox_ and has its pause zeroed, so the timeout writes it; steps
  // with no pause go out back to back in one call. A closed channel leaves its steps queued.
  void Pump() {
    while (!steps_.empty() && !Closed) {
      Step& step = steps_.front();
      if (step.PauseMs > 0) {
        outbox_.start(step.PauseMs);
        step.PauseMs = 0;
        return;
      }
      // The bytes are copied before pop_front, because `step` refers into the deque.
      const QByteArray bytes = step.Bytes;
      steps_.pop_front();
      Write(bytes);
      emit simulator_->ReplyWritten(bytes, link_);
    }
  }

  struct Step {
    int PauseMs;
    QByteArray Bytes;
  };

  DisplaySimulator* simulator_;
  SimLink link_;
  int connection_;
  DisplayFrameReader reader_;
  QTimer expiry_;
  QTimer outbox_;
  std::deque<Step> steps_;
};

namespace {

// Wraps an accepted socket; the socket becomes this channel's child, so it is deleted with the
// channel.
class TcpChannel final : public SimChannel {
 public:
  TcpChannel(DisplaySimulator* simulator, QTcpSocket* socket, int connection)
      : SimChannel(simulator, SimLink::Tcp, connection), socket_(socket) {
    socket_->setParent(this);
    // What the editor sends and the reader has not taken stays in the kernel beyond this.
    socket_->setReadBufferSize(MaxReadChunk);
    // Halves of a split reply must leave as separate segments.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket_, &QTcpSocket::readyRead, this, [this] { Received(socket_->readAll()); });
    // The peer hung up. deleteLater is used because this runs inside the socket's own signal.
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
      Closed = true;
      deleteLater();
    });
  }

  // Close can be called more than once; deletion is deferred so that a caller in the middle of
  // HandleFrame can still use the channel reference.
  void Close() override {
    if (Closed) return;
    Closed = true;
    socket_->disconnectFromHost();
    deleteLater();
  }

 protected:
  // flush hands the socket as much as it will take now; whatever remains is reported by
  // bytesToWrite.
  void Write(const QByteArray& bytes) override {
    socket_->write(bytes);
    socket_->flush();
  }
  qint64 Written() const override { return socket_->bytesToWrite(); }

 private:
  QTcpSocket* socket_;
};

// The display's end of a pseudo-terminal. The simulator keeps its own descriptor of the slave
// side open for its whole life: without it the master reports a hang-up (EIO, readable for ever)
// each time the editor closes its port, and the line would be gone between two transactions.
class PtyChannel final : public SimChannel {
 public:
  // The master side is nonblocking (see OpenPty). The read notifier stays on, while the write
  // notifier is enabled only while pending_ holds bytes the kernel refused.
  PtyChannel(DisplaySimulator* simulator, int master, int slave)
      : SimChannel(simulator, SimLink::Serial, 0), master_(master), slave_(slave) {
    reader_ = new QSocketNotifier(master_, QSocketNotifier::Read, this);
    connect(reader_, &QSocketNotifier::activated, this, &PtyChannel::ReadAvailable);
    writer_ = new QSocketNotifier(master_, QSocketNotifier::Write, this);
    writer_->setEnabled(false);
    connect(writer_, &QSocketNotifier::activated, this, &PtyChannel::Flush);
  }

  // Closed guards Close, so a destructor that runs after an explicit Close does not close the
  // descriptors twice.
  ~PtyChannel() override { Close(); }

  void Close() override {
    if (Closed) return;
    Closed = true;
    reader_->setEnabled(false);
    writer_->setEnabled(false);
    ::close(master_);
    ::close(slave_);
  }

 protected:
  // The bytes are appended behind any that still wait, which keeps the order when an earlier write
  // was only partly taken.
  void Write(const QByteArray& bytes) override {
    pending_.append(bytes);
    Flush();
  }
  qint64 Written() const override { return pending_.size(); }

 private:
  // Reads 512 bytes at a time until MaxReadChunk is reached, the line is empty (EAGAIN), end of
  // file (0) or an error; only a real error disables the notifier.
  void ReadAvailable() {
    char buffer[512];
    QByteArray bytes;
    // A line that is written faster than it is read is taken a chunk per wake-up; the notifier
    // wakes again for the rest.
    while (bytes.size() < MaxReadChunk) {
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) {
        bytes.append(buffer, n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        // A failing line would otherwise wake us for ever.
        reader_->setEnabled(false);
      }
      break;
    }
    if (!bytes.isEmpty()) Received(bytes);
  }

  // Writes until pending_ is empty. On EAGAIN it enables the write notifier, which calls Flush
  // again once the line is writable. Any other result, including a zero-byte write, discards what
  // is left.
  void Flush() {
    while (!pending_.isEmpty()) {
      const ssize_t n = ::write(master_, pending_.constData(), size_t(pending_.size()));
      if (n > 0) {
        pending_.remove(0, n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        writer_->setEnabled(true);
        return;
      }
      pending_.clear();  // the line is gone; nobody can receive these bytes
    }
    // Turning the notifier off once nothing waits keeps a descriptor that is always writable from
    // waking the loop.
    writer_->setEnabled(false);
  }

  int master_;
  int slave_;
  QSocketNotifier* reader_ = nullptr;
  QSocketNotifier* writer_ = nullptr;
  QByteArray pending_;
};

}  // namespace

// serial_ is upper-cased, while the address is taken from the serial as given; with no address,
// HandleFrame never marks an addressed frame as this display's. The default clock is wall time
// until SetClock replaces it, and the metatype registration lets both signals cross threads
// queued.
DisplaySimulator::DisplaySimulator(const QByteArray& serial, QObject* parent)
    : QObject(parent),
      serial_(serial.toUpper()),
      address_(DisplayAddress(serial)),
      settings_(DefaultDisplaySettings()),
      clock_([] { return QDateTime::currentDateTime(); }) {
  qRegisterMetaType<ReceivedFrame>();
  qRegisterMetaType<SimLink>();
}

DisplaySimulator::~DisplaySimulator() {
  Close();
}

// server_ is checked without the lock because it is touched only in the simulator's own thread;
// error_ is written under the lock because ErrorString may be read from elsewhere.
bool DisplaySimulator::ListenTcp(const QHostAddress& address, quint16 port) {
  if (server_) {
    QMutexLocker lock(&mutex_);
    error_ = QStringLiteral("already listening on TCP");
    return false;
  }
  server_ = new QTcpServer(this);
  if (!server_->listen(address, port)) {
    QMutexLocker lock(&mutex_);
    error_ = server_->errorString();
    delete server_;
    server_ = nullptr;
    return false;
  }
  connect(server_, &QTcpServer::newConnection, this, &DisplaySimulator::AcceptTcpClients);
  QMutexLocker lock(&mutex_);
  // After listening on port 0 this reports the port that was actually chosen.
  tcpPort_ = server_->serverPort();
  return true;
}

void DisplaySimulator::AcceptTcpClients() {
  // Drains every waiting connection per signal. Connection numbers start at 1 and are never
  // reused.
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    auto* channel = new TcpChannel(this, socket, nextConnection_++);
    // Busy is decided at accept time and stays set on that channel even if the behaviour changes
    // later.
    if (CurrentBehaviour().Busy) {
      channel->Busy = true;
      channel->SendNow(QByteArray(BusyText));
    }
  }
}

bool DisplaySimulator::OpenPty() {
  // Records the message and returns false, so each failure path is a single return.
  auto fail = [this](const QString& what) {
    QMutexLocker lock(&mutex_);
    error_ = what;
    return false;
  };
  if (pty_) return fail(QStringLiteral("the pty is already open"));
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    return fail(QStringLiteral("openpty: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
  }
  // Raw: no echo of what we write, no line editing, no CR/LF translation in either direction.
  termios line{};
  // If tcgetattr fails, the line keeps the terminal's default settings.
  if (::tcgetattr(slave, &line) == 0) {
    ::cfmakeraw(&line);
    ::cfsetispeed(&line, B9600);
    ::cfsetospeed(&line, B9600);
    ::tcsetattr(slave, TCSANOW, &line);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  // This path is what the editor opens as its serial port.
  const char* name = ::ttyname(slave);
  if (!name) {
    ::close(master);
    ::close(slave);
    return fail(QStringLiteral("ttyname: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
  }
  {
    QMutexLocker lock(&mutex_);
    ptyPath_ = QString::fromLocal8Bit(name);
  }
  pty_ = new PtyChannel(this, master, slave);
  return true;
}

// The server and UDP endpoint go first so nothing new arrives. Then every SimChannel child, the
// pty included, is closed and deleted, which is why pty_ is simply cleared. children() returns a
// copy, so deleting while iterating is fine.
void DisplaySimulator::Close() {
  delete server_;
  server_ = nullptr;
  delete udp_;
  udp_ = nullptr;
  for (QObject* child : children()) {
    if (auto* channel = dynamic_cast<SimChannel*>(child)) {
      channel->Close();
      delete channel;
    }
  }
  pty_ = nullptr;
  QMutexLocker lock(&mutex_);
  ptyPath_.clear();
  tcpPort_ = 0;
  udpPort_ = 0;
}

quint16 DisplaySimulator::TcpPort() const {
  QMutexLocker lock(&mutex_);
  return tcpPort_;
}

QString DisplaySimulator::SerialPath() const {
  QMutexLocker lock(&mutex_);
  return ptyPath_;
}

quint16 DisplaySimulator::UdpPort() const {
  QMutexLocker lock(&mutex_);
  return udpPort_;
}

QString DisplaySimulator::ErrorString() const {
  QMutexLocker lock(&mutex_);
  return error_;
}

Behaviour DisplaySimulator::CurrentBehaviour() const {
  QMutexLocker lock(&mutex_);
  return behaviour_;
}

// Resetting the counter makes AcknowledgeFromAttempt count from this change.
void DisplaySimulator::SetBehaviour(const Behaviour& behaviour) {
  QMutexLocker lock(&mutex_);
  behaviour_ = behaviour;
  commandsSinceAcknowledge_ = 0;
}

QByteArray DisplaySimulator::SlotRecord(int slot) const {
  if (slot < 0 || slot > LastSlot) return {};
  QMutexLocker lock(&mutex_);
  return records_[slot];
}

bool DisplaySimulator::SetSlotRecord(int slot, const QByteArray& record, quint8 operation) {
  if (slot < 0 || slot > LastSlot) return false;
  // An empty record clears the slot; any other record must be exactly MessageRecordSize bytes.
  if (!record.isEmpty() && record.size() != MessageRecordSize) return false;
  {
    QMutexLocker lock(&mutex_);
    records_[slot] = record;
    // lastWritten_ is not moved when a slot is cleared, so ShownRecord then returns that slot's
    // empty record.
    operations_[slot] = record.isEmpty() ? 0 : operation;
    if (!record.isEmpty()) lastWritten_ = slot;
  }
  emit StateChanged();
  return true;
}

QByteArray DisplaySimulator::ShownRecord() const {
  QMutexLocker lock(&mutex_);
  if (!records_[0].isEmpty()) return records_[0];
  return lastWritten_ >= 0 ? records_[size_t(lastWritten_)] : QByteArray();
}

std::optional<MessageRecord> DisplaySimulator::SlotMessage(int slot) const {
  const QByteArray record = SlotRecord(slot);
  if (record.isEmpty()) return std::nullopt;
  return DecodeMessageRecord(record, BuiltInDayNames());
}

int DisplaySimulator::StoredSlotCount() const {
  QMutexLocker lock(&mutex_);
  int count = 0;
  // Slot 0 is left out of the count.
  for (int slot = 1; slot <= LastSlot; ++slot) count += records_[slot].isEmpty() ? 0 : 1;
  return count;
}

QByteArray DisplaySimulator::Settings() const {
  QMutexLocker lock(&mutex_);
  return settings_;
}

bool DisplaySimulator::SetSettings(const QByteArray& bytes) {
  if (bytes.size() != SettingsByteCount) return false;
  {
    QMutexLocker lock(&mutex_);
    settings_ = bytes;
  }
  emit StateChanged();
  return true;
}

NetworkIdentity DisplaySimulator::Network() const {
  QMutexLocker lock(&mutex_);
  return network_;
}

void DisplaySimulator::SetNetwork(const NetworkIdentity& identity) {
  {
    QMutexLocker lock(&mutex_);
    network_ = identity;
  }
  emit StateChanged();
}

QList<ReceivedFrame> DisplaySimulator::Frames() const {
  QMutexLocker lock(&mutex_);
  return frames_;
}

void DisplaySimulator::ClearFrames() {
  QMutexLocker lock(&mutex_);
  frames_.clear();
}

// A negative count becomes 0, meaning no limit. Example: a limit of 3 with 5 frames logged drops
// the oldest 2.
void DisplaySimulator::SetFrameLogLimit(int count) {
  QMutexLocker lock(&mutex_);
  frameLogLimit_ = std::max(0, count);
  if (frameLogLimit_ > 0 && frames_.size() > frameLogLimit_) {
    frames_.remove(0, frames_.size() - frameLogLimit_);
  }
}

void DisplaySimulator::SetClock(std::function<QDateTime()> clock) {
  QMutexLocker lock(&mutex_);
  clock_ = std::move(clock);
}

// The signal is emitted after the lock is released, because QMutex is not recursive and a directly
// connected slot may call Frames().
void DisplaySimulator::Record(const ReceivedFrame& frame) {
  {
    QMutexLocker lock(&mutex_);
    frames_.append(frame);
    if (frameLogLimit_ > 0 && frames_.size() > frameLogLimit_) frames_.removeFirst();
  }
  emit FrameReceived(frame);
}

// Every frame is logged with its address decision before anything is answered, including garbage
// and frames meant for other displays.
void DisplaySimulator::HandleFrame(SimChannel& channel, const ReceivedFrame& incoming) {
  using Kind = FrameKind;
  ReceivedFrame frame = incoming;
  const QByteArray& b = frame.Bytes;
  switch (frame.Kind) {
    case Kind::CommandHeader:
    case Kind::MessagesRequest:
    case Kind::SettingsRequest:
      // Bytes 2 and 3 carry the target address; without an address_ nothing matches.
      frame.ForThisDisplay = address_ && MatchDisplayAddress(*address_, quint8(b[2]), quint8(b[3]));
      break;
    case Kind::Record:
      frame.ForThisDisplay = channel.Pending && channel.Pending->ForThisDisplay;
      break;
    case Kind::Settings:
      frame.ForThisDisplay = true;  // the S frame carries no address
      break;
    case Kind::Garbage:
    case Kind::Datagram:
      frame.ForThisDisplay = false;
      break;
  }
  Record(frame);

  // Garbage leaves Pending untouched, so a header can still be followed by its record.
  if (channel.Busy || channel.Closed || frame.Kind == Kind::Garbage) return;
  // This applies to TCP only, and the frame is logged first.
  if (channel.Link() == SimLink::Tcp && CurrentBehaviour().CloseConnection) {
    channel.Close();
    return;
  }

  switch (frame.Kind) {
    // Any header replaces the previous pending one, so a header whose record never came is
    // dropped. A nonzero operation waits for its record even when the header is for another
    // display, so that record is consumed without being applied. Operation 0 clears the slot
    // straight away.
    case Kind::CommandHeader: {
      const quint8 slot = quint8(b[4]);
      const quint8 operation = quint8(b[5]);
      channel.Pending.reset();
      if (operation != 0) {
        channel.Pending = SimChannel::PendingHeader{slot, operation, frame.ForThisDisplay};
      } else if (frame.ForThisDisplay) {
        HandleSlotCommand(channel, slot, operation, {});
      }
      break;
    }
    case Kind::Record:
      if (channel.Pending && channel.Pending->ForThisDisplay) {
        HandleSlotCommand(channel, channel.Pending->Slot, channel.Pending->Operation, b);
      }
      // A second record with no new header is logged but not applied.
      channel.Pending.reset();
      break;
    case Kind::MessagesRequest:
      if (frame.ForThisDisplay) AnswerMessagesRequest(channel);
      break;
    case Kind::SettingsRequest:
      if (frame.ForThisDisplay) AnswerSettingsRequest(channel);
      break;
    case Kind::Settings:
      // The setting bytes sit at offsets 2 to 29 of the S frame; SetSettings rejects any other
      // length.
      SetSettings(b.mid(2, SettingsByteCount));
      break;
    case Kind::Garbage:
    case Kind::Datagram:
      break;
  }
}

// The attempt counter rises before any check. A swallowed, out-of-range or invalid command leaves
// it raised, and only a stored command resets it.
void DisplaySimulator::HandleSlotCommand(SimChannel& channel, quint8 slot, quint8 operation,
                                         const QByteArray& record) {
  QByteArray acknowledge;
  {
    QMutexLocker lock(&mutex_);
    ++commandsSinceAcknowledge_;
    // Example: with AcknowledgeFromAttempt 3, attempts 1 and 2 are swallowed and attempt 3 is
    // stored and acknowledged.
    if (behaviour_.NoAcknowledge || commandsSinceAcknowledge_ < behaviour_.AcknowledgeFromAttempt) {
      return;
    }
    // A display has no slot beyond 31, and a record that fails its check byte was garbled on the
    // line: neither is taken, and the silence makes the editor try again.
    if (slot > LastSlot) return;
    if (operation != 0 && !IsValidMessageRecord(record)) return;
    // Operation 0 clears the slot; any other operation stores the record.
    records_[slot] = operation == 0 ? QByteArray() : record;
    operations_[slot] = operation;
    if (operation != 0) lastWritten_ = slot;
    commandsSinceAcknowledge_ = 0;

    // An immediate message appears at once, so its next appearance is now on the display's clock.
    const bool immediate = operation != 0 && (quint8(record[4]) & 0xF0) == 0x30;
    if (immediate) {
      // clock_ is called while mutex_ is held, so a clock set with SetClock must not call the
      // simulator's locking accessors.
      const QDateTime now = clock_();
      acknowledge = BuildAcknowledge(*address_, slot, true, quint8(now.date().dayOfWeek()),
                                     quint8(now.time().hour()), quint8(now.time().minute()),
                                     quint8(now.time().second()));
    } else {
      acknowledge = BuildAcknowledge(*address_, slot, false);
    }
    // Byte 10 of the acknowledgement is inverted.
    if (behaviour_.WrongCheckByte) acknowledge[10] = char(acknowledge[10] ^ 0xFF);
  }
  // The signal is emitted and the reply queued only after the lock is released.
  emit StateChanged();
  channel.Send({acknowledge}, 0);
}

// Sends one record reply per stored slot from 1 to 31 in slot order, then an end frame carrying
// their count, or a lone negative frame when none is stored. Example: with slots 3 and 7 stored,
// two record replies are followed by an end frame with count 2. The gap between packets applies
// only on the serial line.
void DisplaySimulator::AnswerMessagesRequest(SimChannel& channel) {
  QList<QByteArray> packets;
  int gap = 0;
  {
    QMutexLocker lock(&mutex_);
    for (int slot = 1; slot <= LastSlot; ++slot) {
      if (records_[slot].isEmpty()) continue;
      packets.append(BuildRecordReply(*address_, quint8(slot), operations_[slot], records_[slot]));
    }
    gap = channel.Link() == SimLink::Serial ? behaviour_.SerialPacketGapMs : 0;
  }
  packets.append(packets.isEmpty() ? BuildNegativeFrame(*address_)
                                   : BuildEndFrame(*address_, quint8(packets.size())));
  channel.Send(packets, gap);
}

void DisplaySimulator::AnswerSettingsRequest(SimChannel& channel) {
  QByteArray answer;
  {
    QMutexLocker lock(&mutex_);
    answer = BuildSettingsAnswer(settings_);
    // Byte 30 of the settings answer is inverted.
    if (behaviour_.WrongCheckByte) answer[30] = char(answer[30] ^ 0xFF);
  }
  channel.Send({answer}, 0);
}

}  // namespace pannotar
