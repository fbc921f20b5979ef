#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QString>

#include "model/frames.h"
#include "model/message_record.h"
#include "sim/display_frames.h"

class QTcpServer;

namespace pannotar {

class SimChannel;
class SimUdpEndpoint;

// The ways a simulated display can misbehave, so that the editor's retries, checks and time
// limits can be exercised against a real peer. The defaults describe a well-behaved display.
struct Behaviour {
  // Slot commands (G) and every UDP request are swallowed: nothing stored, nothing answered.
  // Q and P are still answered.
  bool NoAcknowledge = false;
  // The first N-1 slot commands after the last acknowledgement are swallowed the same way, so
  // that the Nth attempt of a send is the first one that succeeds.
  int AcknowledgeFromAttempt = 1;
  // The R acknowledgement and the settings answer carry a corrupted check byte.
  bool WrongCheckByte = false;
  // Every new TCP client receives the 38-byte busy text on connecting and is never answered.
  bool Busy = false;
  // Silence between a complete request and the first byte of its answer (UDP answers too).
  int ReplyDelayMs = 0;
  // Every reply packet is written as two halves, this far apart. Longer than the serial reader's
  // 101 ms inter-byte limit, so a serial reader sees two packets.
  bool SplitReply = false;
  int SplitPauseMs = 200;
  // The first complete frame a TCP client sends closes its connection, unanswered.
  bool CloseConnection = false;
  // Silence between the packets of a readback on the serial line: the reader cuts packets at
  // 263 bytes or 101 ms of silence, so every G record and the K frame arrive as packets of their
  // own. 0 writes them back to back.
  int SerialPacketGapMs = 150;
  // An incomplete frame, or a header whose record does not arrive, is given up after this long
  // and its bytes are scanned again for frames.
  int FrameTimeoutMs = 1000;
  // Network settings sent over UDP are refused (answered with 0x00) and not taken.
  bool RefuseNetworkSettings = false;
  // Every UDP answer is sent this many times (a display heard twice in one search).
  int UdpAnswerCopies = 1;
};

enum class SimLink { Tcp, Serial, Udp };

// One unit of what the display received, in arrival order.
enum class FrameKind {
  CommandHeader,    // 8-byte G header
  Record,           // 255-byte message record following a G header with operation 1 or 2
  MessagesRequest,  // Q
  SettingsRequest,  // P
  Settings,         // 32-byte S frame
  Garbage,          // bytes that belong to no valid frame (bad check byte, stray bytes, ...)
  Datagram,         // one UDP datagram
};

struct ReceivedFrame {
  using Clock = std::chrono::steady_clock;

  FrameKind Kind = FrameKind::Garbage;
  QByteArray Bytes;
  SimLink Link = SimLink::Tcp;
  int Connection = 0;  // 1, 2, ... per accepted TCP client; 0 on the serial line and for UDP
  // False for frames addressed to another display (and for the record behind such a header).
  bool ForThisDisplay = true;
  Clock::time_point FirstByteAt;  // arrival of the frame's first byte
  Clock::time_point ReceivedAt;   // arrival of its last byte
};

// A message display that speaks the display's side of the link frames and the UDP datagrams.
// Everything is event driven: it runs in the thread of the code under test, or in a worker thread
// after moveToThread (then call the Q_INVOKABLE operations through the meta-object system). The
// state accessors are safe from any thread.
class DisplaySimulator : public QObject {
  Q_OBJECT
 public:
  // `serial` is the display's 8-digit hexadecimal serial; its last four digits are the address.
  // A serial that cannot be addressed makes a display that answers no link frame.
  explicit DisplaySimulator(const QByteArray& serial = "00000000", QObject* parent = nullptr);
  ~DisplaySimulator() override;

  // Transports. Each returns false on failure (see errorString()); each may be called once.
  // Port 0 picks a free port.
  Q_INVOKABLE bool ListenTcp(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost),
                             quint16 port = 8000);
  // Creates a pseudo-terminal in raw mode; the editor opens serialPath() as its serial port.
  Q_INVOKABLE bool OpenPty();
  Q_INVOKABLE bool ListenUdp(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost),
                             quint16 port = 54324);
  // Stops listening and drops every connection, the pty and the UDP socket.
  Q_INVOKABLE void Close();

  quint16 TcpPort() const;
  QString SerialPath() const;
  quint16 UdpPort() const;
  QString ErrorString() const;

  // UDP answers go to the sender of the request unless a target is set here (a real display
  // broadcasts them; tests keep them on loopback, or broadcast inside a network namespace of
  // their own). Port 0 keeps the requester's port. Answers to the broadcast address
  // 255.255.255.255 are only sent where no interface but loopback is up (OnlyLoopbackInterfaces).
  void SetUdpReplyTarget(const QHostAddress& address, quint16 port);

  // One UDP datagram as this display takes it: recorded in frames(), and answered when it asks
  // this display (by its MAC, or every display by six zero bytes). What the display sends back,
  // each with its delay and target. listenUdp's socket, or a SimUdpEndpoint shared by several
  // displays, sends them.
  struct UdpReply {
    QByteArray Bytes;
    int DelayMs = 0;
    QHostAddress Target;
    quint16 Port = 0;
  };
  QList<UdpReply> AnswerDatagram(const QByteArray& bytes, const QHostAddress& sender,
                                 quint16 senderPort);

  QByteArray Serial() const { return serial_; }
  std::optional<DisplayAddressBytes> Address() const { return address_; }

  Behaviour CurrentBehaviour() const;
  void SetBehaviour(const Behaviour& behaviour);

  // Slots 0..31; slot 0 is the e-mail relay's and is stored but never reported by a readback.
  // A slot holds the raw 255-byte record it was written with, or nothing.
  static constexpr int LastSlot = 31;
  QByteArray SlotRecord(int slot) const;
  // Stores a record as if a G command with `operation` had written it; an empty record clears.
  // Returns false for a slot out of range or a record that is not 255 bytes.
  bool SetSlotRecord(int slot, const QByteArray& record, quint8 operation = 2);
  // The stored record decoded with the built-in day names.
  std::optional<MessageRecord> SlotMessage(int slot) const;
  int StoredSlotCount() const;  // slots 1..31 that hold a record
  // What the simulated board shows: the relay's message 0 while one is stored, otherwise the
  // record written last while its slot still holds it; empty for a dark board.
  QByteArray ShownRecord() const;

  // The 28 setting bytes (offsets 2-29 of the S frame and of the settings answer).
  QByteArray Settings() const;
  bool SetSettings(const QByteArray& bytes);

  NetworkIdentity Network() const;
  void SetNetwork(const NetworkIdentity& identity);

  // Every frame received so far (the latest DefaultFrameLogLimit by default), in arrival order.
  QList<ReceivedFrame> Frames() const;
  void ClearFrames();
  // Keeps only the latest `count` frames: a long-running simulator, or one that a peer floods,
  // must not grow without end. 0 keeps them all.
  static constexpr int DefaultFrameLogLimit = 100000;
  void SetFrameLogLimit(int count);

  // What one connection may have queued for the peer and not yet sent. A request that would add
  // to a longer queue goes unanswered, as a swamped display's would: a peer that asks without
  // reading the answers costs no more memory than this.
  static constexpr qint64 MaxUnsentBytes = 1024 * 1024;

  // The clock whose day and time an immediate message's acknowledgement reports.
  void SetClock(std::function<QDateTime()> clock);

 signals:
  void FrameReceived(const pannotar::ReceivedFrame& frame);
  // Emitted when a reply packet (or a half of a split one) has been handed to the transport.
  void ReplyWritten(const QByteArray& bytes, pannotar::SimLink link);
  // A slot was written or cleared by a G command, or the settings or network settings changed.
  void StateChanged();

 private:
  friend class SimChannel;
  void HandleFrame(SimChannel& channel, const ReceivedFrame& frame);
  void HandleSlotCommand(SimChannel& channel, quint8 slot, quint8 operation,
                         const QByteArray& record);
  void AnswerMessagesRequest(SimChannel& channel);
  void AnswerSettingsRequest(SimChannel& channel);
  void AcceptTcpClients();
  void Record(const ReceivedFrame& frame);

  const QByteArray serial_;
  const std::optional<DisplayAddressBytes> address_;

  mutable QMutex mutex_;  // guards everything below that tests read from other threads
  Behaviour behaviour_;
  std::array<QByteArray, LastSlot + 1> records_;
  std::array<quint8, LastSlot + 1> operations_{};
  int lastWritten_ = -1;  // the slot of the record written last
  QByteArray settings_;
  NetworkIdentity network_;
  QList<ReceivedFrame> frames_;
  int frameLogLimit_ = DefaultFrameLogLimit;
  std::function<QDateTime()> clock_;
  int commandsSinceAcknowledge_ = 0;
  QString error_;
  QHostAddress udpReplyAddress_;
  quint16 udpReplyPort_ = 0;

  QTcpServer* server_ = nullptr;
  SimUdpEndpoint* udp_ = nullptr;
  SimChannel* pty_ = nullptr;
  QString ptyPath_;
  quint16 tcpPort_ = 0;
  quint16 udpPort_ = 0;
  int nextConnection_ = 1;
};

}  // namespace pannotar

Q_DECLARE_METATYPE(pannotar::ReceivedFrame)
Q_DECLARE_METATYPE(pannotar::SimLink)
