// pannotar-display-sim: one or more simulated message displays on loopback TCP, a pty and UDP,
// for trying the editor without hardware and for tests that need a display in another process.

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTextStream>

#include "model/board_preview.h"
#include "model/editor_rows.h"
#include "model/record_codec.h"
#include "render/ansi_player.h"
#include "render/dot_font.h"
#include "render/offscreen_gui.h"
#include "sim/display_simulator.h"
#include "sim/sim_udp_endpoint.h"

using namespace pannotar;

namespace {

// This is file scope because the signal handler can reach nothing else. Index 0 is read by the
// event loop; index 1 is written by the handler.
int signalPipe[2] = {-1, -1};

// write() is async-signal-safe, so the handler only makes the socket readable and leaves the work
// to the event loop. The byte's value is never looked at.
void OnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so sockets and the pty are closed in order.
bool InstallSignalHandlers(QCoreApplication& app) {
  // SOCK_CLOEXEC keeps both ends out of any program this process executes.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return false;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
  // The notifier is a child of app, so the captured reference outlives it. Disabling the notifier
  // makes a second signal leave a byte unread instead of quitting again.
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
    char byte;
    // A signal arriving before exec() leaves its byte waiting, so the loop quits as soon as it
    // starts.
    [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &byte, 1);
    notifier->setEnabled(false);
    app.quit();
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART restarts system calls the signal interrupts instead of letting them fail with
  // EINTR.
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

// This is the same test BuildInformationReply applies. Doing it here turns a bad --serial into a
// usage error before any display exists.
bool IsSerial(const QByteArray& serial) {
  if (serial.size() != 8) return false;
  for (char c : serial) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Accepts '-' or ':' between parts, even mixed, e.g. "00-50-C2-00-00-01". An empty or non-hex part
// fails toUInt, and so does one above FF.
std::optional<std::array<quint8, 6>> ParseMac(const QString& text) {
  const QStringList parts = text.split(QRegularExpression(QStringLiteral("[-:]")));
  if (parts.size() != 6) return std::nullopt;
  std::array<quint8, 6> mac{};
  for (int i = 0; i < 6; ++i) {
    bool ok = false;
    const uint value = parts[i].toUInt(&ok, 16);
    if (!ok || value > 0xFF) return std::nullopt;
    mac[size_t(i)] = quint8(value);
  }
  return mac;
}

std::optional<std::array<quint8, 4>> ParseIp(const QString& text) {
  const QHostAddress address(text);
  if (address.protocol() != QAbstractSocket::IPv4Protocol) return std::nullopt;
  const quint32 value = address.toIPv4Address();
  return std::array<quint8, 4>{
      {quint8(value >> 24), quint8(value >> 16), quint8(value >> 8), quint8(value)}};
}

// One message per line: "<slot> <text>". "|" separates the lines of a line-mode message; a text
// that starts with "~" is one sliding text. Empty lines and lines starting with "#" are skipped.
// Texts are taken byte for byte (code page 1250).
bool LoadSlots(const QString& path, DisplaySimulator& display, QTextStream& err) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    err << "cannot read " << path << ": " << file.errorString() << Qt::endl;
    return false;
  }
  int lineNumber = 0;
  while (!file.atEnd()) {
    ++lineNumber;
    QByteArray line = file.readLine();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    // Lines of only blanks count as empty. lineNumber still counts skipped lines, so error
    // messages match the file.
    if (line.trimmed().isEmpty() || line.startsWith('#')) continue;
    const qsizetype space = line.indexOf(' ');
    bool ok = false;
    // The slot is the text before the first space: "3 Hello" gives slot 3 and text "Hello". A line
    // without a space fails even when it is a valid number.
    const int slot = (space < 0 ? line : line.left(space)).toInt(&ok);
    if (!ok || slot < 1 || slot > DisplaySimulator::LastSlot || space < 0) {
      err << path << ":" << lineNumber << ": expected \"<slot 1-31> <text>\"" << Qt::endl;
      return false;
    }
    MessageRecord message;
    QByteArray text = line.mid(space + 1);
    if (text.startsWith('~')) {
      message.LongText = true;
      // The "~" is dropped and the sliding text is cut to LongTextMaxChars, with no error for a
      // longer one.
      message.Text = text.mid(1).left(LongTextMaxChars);
    } else {
      // replace() changes text in place: "A|B" becomes "A\r\nB".
      message.Text = text.replace('|', "\r\n");
      // Only line-mode messages are limited in rows; too many rows stops the whole load with an
      // error.
      if (EditorRows(message.Text).size() > EditorMaxRows) {
        err << path << ":" << lineNumber << ": more than " << EditorMaxRows << " lines" << Qt::endl;
        return false;
      }
    }
    display.SetSlotRecord(slot, BuildMessageRecord(message, BuiltInDayNames()));
  }
  return true;
}

// Short names for the --verbose log; link frames go by their letter.
const char* KindName(FrameKind kind) {
  switch (kind) {
    case FrameKind::CommandHeader:
      return "G";
    case FrameKind::Record:
      return "record";
    case FrameKind::MessagesRequest:
      return "Q";
    case FrameKind::SettingsRequest:
      return "P";
    case FrameKind::Settings:
      return "S";
    case FrameKind::Garbage:
      return "garbage";
    case FrameKind::Datagram:
      return "udp";
  }
  return "?";
}

const char* LinkName(SimLink link) {
  switch (link) {
    case SimLink::Tcp:
      return "tcp";
    case SimLink::Serial:
      return "serial";
    case SimLink::Udp:
      return "udp";
  }
  return "?";
}

// --show: the board plays, in this terminal, what the display shows (ShownRecord), over and over,
// starting again whenever that changes.
class BoardShow : public QObject {
 public:
  // Each chunk the player produces is written to stdout and flushed at once, so the drawing keeps
  // pace with it.
  BoardShow(const DotFont& font, DisplaySimulator& display)
      : player_(font,
                [](const QByteArray& bytes) {
                  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
                  std::fflush(stdout);
                }),
        display_(display) {
    // Follow runs on every state change but ignores any that leave ShownRecord the same, so the
    // playback restarts only when the shown message changes.
    QObject::connect(&display, &DisplaySimulator::StateChanged, this, [this] { Follow(); });
    Follow();
  }
  ~BoardShow() override {
    // ESC [0m resets the terminal's colours and attributes, so the shell is not left in the
    // board's colours.
    std::fputs("\x1b[0m", stdout);
    std::fflush(stdout);
  }

 private:
  void Follow() {
    const QByteArray record = display_.ShownRecord();
    // started_ makes the first call play even when the record equals the still-empty shown_.
    if (started_ && record == shown_) return;
    started_ = true;
    shown_ = record;
    // A record that gives no board program plays an empty BoardProgram.
    player_.Play(BoardProgramFromRecord(record).value_or(BoardProgram{}), true);
  }

  AnsiPlayer player_;
  DisplaySimulator& display_;
  QByteArray shown_;
  bool started_ = false;
};

// Declared ahead so that main can stay above it.
int Run(QCoreApplication& app, bool show);

}  // namespace

int main(int argc, char** argv) {
  // --show draws with a font, which needs a QGuiApplication; the offscreen platform needs no
  // display, and its start-up chatter is kept off the terminal the board is drawn in.
  bool show = false;
  // The choice must be made before any application object exists, so argv is scanned by hand; the
  // parser runs later inside Run.
  for (int i = 1; i < argc; ++i) show = show || std::strcmp(argv[i], "--show") == 0;
  if (show) {
    OffscreenGuiArguments gui(argc, argv);
    QGuiApplication app(gui.Count(), gui.Values());
    return Run(app, true);
  }
  QCoreApplication app(argc, argv);
  return Run(app, false);
}

namespace {

int Run(QCoreApplication& app, bool show) {
  QCoreApplication::setApplicationName(QStringLiteral("pannotar-display-sim"));
  QTextStream out(stdout);
  QTextStream err(stderr);

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "A simulated message display (or several) for trying pannotar without hardware.\n"
      "Prints one line per endpoint: \"tcp: ADDR:PORT\", \"serial: PATH\", \"udp: ADDR:PORT\"\n"
      "(preceded by \"display: SERIAL\" when there are several displays)."));
  parser.addHelpOption();
  const QCommandLineOption serialOption(
      {QStringLiteral("serial"), QStringLiteral("display")},
      QStringLiteral("Serial number, 8 hexadecimal digits; repeat for several displays."),
      QStringLiteral("NUMBER"));
  const QCommandLineOption tcpPortOption(
      QStringLiteral("tcp-port"),
      QStringLiteral("TCP port (default 8000; 0 picks a free one). Further displays take the "
                     "following ports."),
      QStringLiteral("N"), QStringLiteral("8000"));
  const QCommandLineOption bindOption(QStringLiteral("bind"),
                                      QStringLiteral("TCP address (default 127.0.0.1)."),
                                      QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
  const QCommandLineOption noTcpOption(QStringLiteral("no-tcp"),
                                       QStringLiteral("Do not listen on TCP."));
  const QCommandLineOption ptyOption(
      QStringLiteral("pty"), QStringLiteral("Create a pseudo-terminal for the serial link."));
  const QCommandLineOption udpOption(
      QStringLiteral("udp"), QStringLiteral("Answer the network settings and search datagrams."));
  const QCommandLineOption udpBindOption(QStringLiteral("udp-bind"),
                                         QStringLiteral("UDP address (default 127.0.0.1)."),
                                         QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
  const QCommandLineOption udpPortOption(QStringLiteral("udp-port"),
                                         QStringLiteral("UDP port (default 54324)."),
                                         QStringLiteral("N"), QStringLiteral("54324"));
  const QCommandLineOption udpReplyOption(
      QStringLiteral("udp-reply"),
      QStringLiteral("Send UDP answers to ADDR:PORT instead of the requester."),
      QStringLiteral("ADDR:PORT"));
  const QCommandLineOption udpBroadcastOption(
      QStringLiteral("udp-reply-broadcast"),
      QStringLiteral("Broadcast UDP answers to 255.255.255.255 (the requester's port), as a real "
                     "display does. Refused where an interface other than loopback is up: use it "
                     "inside a network namespace of your own."));
  const QCommandLineOption macOption(
      QStringLiteral("mac"),
      QStringLiteral("MAC address, e.g. 00-50-C2-00-00-01; further displays count up from it."),
      QStringLiteral("MAC"));
  const QCommandLineOption typeOption(QStringLiteral("type"),
                                      QStringLiteral("Display type reported over UDP (12 chars)."),
                                      QStringLiteral("TEXT"));
  const QCommandLineOption swOption(QStringLiteral("sw"),
                                    QStringLiteral("Software version reported over UDP (8 chars)."),
                                    QStringLiteral("TEXT"));
  const QCommandLineOption netSwOption(
      QStringLiteral("netsw"),
      QStringLiteral("Network software version reported over UDP (8 chars)."),
      QStringLiteral("TEXT"));
  const QCommandLineOption refuseNetOption(
      QStringLiteral("refuse-net"), QStringLiteral("Refuse network settings sent over UDP."));
  const QCommandLineOption udpCopiesOption(QStringLiteral("udp-copies"),
                                           QStringLiteral("Send every UDP answer N times (1-16)."),
                                           QStringLiteral("N"), QStringLiteral("1"));
  const QCommandLineOption ipOption(QStringLiteral("ip"),
                                    QStringLiteral("IP address the display reports over UDP."),
                                    QStringLiteral("ADDR"));
  const QCommandLineOption noAckOption(QStringLiteral("no-ack"),
                                       QStringLiteral("Never acknowledge slot commands."));
  const QCommandLineOption ackFromOption(
      QStringLiteral("ack-from"), QStringLiteral("Acknowledge only the Nth attempt of a command."),
      QStringLiteral("N"), QStringLiteral("1"));
  const QCommandLineOption wrongCheckOption(
      QStringLiteral("wrong-check"),
      QStringLiteral("Corrupt the check byte of acknowledgements and settings answers."));
  const QCommandLineOption busyOption(
      QStringLiteral("busy"), QStringLiteral("Tell every TCP client another user is connected."));
  const QCommandLineOption delayOption(QStringLiteral("delay"),
                                       QStringLiteral("Wait MS before answering."),
                                       QStringLiteral("MS"), QStringLiteral("0"));
  const QCommandLineOption splitOption(QStringLiteral("split"),
                                       QStringLiteral("Write every reply in two halves."));
  const QCommandLineOption splitPauseOption(
      QStringLiteral("split-pause"), QStringLiteral("Pause between the halves (default 200)."),
      QStringLiteral("MS"), QStringLiteral("200"));
  const QCommandLineOption closeOption(
      QStringLiteral("close"), QStringLiteral("Close a TCP connection on its first frame."));
  const QCommandLineOption serialGapOption(
      QStringLiteral("serial-gap"),
      QStringLiteral("Silence between readback packets on the pty (default 150)."),
      QStringLiteral("MS"), QStringLiteral("150"));
  const QCommandLineOption slotsOption(
      QStringLiteral("slots-from"),
      QStringLiteral("Preload messages: lines \"<slot> <text>\", \"|\" between lines, \"~\" before "
                     "a sliding text."),
      QStringLiteral("FILE"));
  const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                         QStringLiteral("Log every frame received to stderr."));
  const QCommandLineOption showOption(
      QStringLiteral("show"),
      QStringLiteral("Play in this terminal what the (first) display shows: the message received "
                     "last, or message 0 while one is stored. A model of the board, drawn with "
                     "the 5x7 font of xfonts-base."));
  parser.addOptions(
      {serialOption,    tcpPortOption,   bindOption,    noTcpOption,      ptyOption,
       udpOption,       udpBindOption,   udpPortOption, udpReplyOption,   udpBroadcastOption,
       macOption,       typeOption,      swOption,      netSwOption,      ipOption,
       refuseNetOption, udpCopiesOption, noAckOption,   ackFromOption,    wrongCheckOption,
       busyOption,      delayOption,     splitOption,   splitPauseOption, closeOption,
       serialGapOption, slotsOption,     verboseOption, showOption});
  // On --help or an unknown option, process() prints and ends the program.
  parser.process(app);

  // Usage errors exit with 2; failures to open an endpoint exit with 1.
  auto usage = [&err](const QString& message) {
    err << "pannotar-display-sim: " << message << Qt::endl;
    return 2;
  };
  // Both bounds are inclusive. A value that is not a whole number gives nothing, just like one out
  // of range.
  auto number = [&parser](const QCommandLineOption& option, int low,
                          int high) -> std::optional<int> {
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < low || value > high) return std::nullopt;
    return value;
  };

  QList<QByteArray> serials;
  // Upper-casing makes "abcd1234" and "ABCD1234" the same display in the printed output.
  for (const QString& s : parser.values(serialOption)) serials.append(s.toLatin1().toUpper());
  // Without --serial there is one display, serial 00000000.
  if (serials.isEmpty()) serials.append("00000000");
  for (const QByteArray& s : serials) {
    if (!IsSerial(s)) return usage(QStringLiteral("serial must be 8 hexadecimal digits: ") + s);
  }

  Behaviour behaviour;
  behaviour.NoAcknowledge = parser.isSet(noAckOption);
  behaviour.WrongCheckByte = parser.isSet(wrongCheckOption);
  behaviour.Busy = parser.isSet(busyOption);
  behaviour.SplitReply = parser.isSet(splitOption);
  behaviour.CloseConnection = parser.isSet(closeOption);
  behaviour.RefuseNetworkSettings = parser.isSet(refuseNetOption);
  const auto udpCopies = number(udpCopiesOption, 1, 16);
  const auto ackFrom = number(ackFromOption, 1, 1000);
  const auto delay = number(delayOption, 0, 3600000);
  const auto splitPause = number(splitPauseOption, 0, 3600000);
  const auto serialGap = number(serialGapOption, 0, 3600000);
  const auto tcpPort = number(tcpPortOption, 0, 65535);
  const auto udpPort = number(udpPortOption, 0, 65535);
  // All numbers are checked before any is used, so one message covers them all.
  if (!ackFrom || !delay || !splitPause || !serialGap || !tcpPort || !udpPort || !udpCopies) {
    return usage(QStringLiteral("a numeric option is out of range"));
  }
  behaviour.AcknowledgeFromAttempt = *ackFrom;
  behaviour.ReplyDelayMs = *delay;
  behaviour.SplitPauseMs = *splitPause;
  behaviour.SerialPacketGapMs = *serialGap;
  behaviour.UdpAnswerCopies = *udpCopies;

  const QHostAddress bindAddress(parser.value(bindOption));
  const QHostAddress udpAddress(parser.value(udpBindOption));
  if (bindAddress.isNull() || udpAddress.isNull()) return usage(QStringLiteral("bad bind address"));
  // With port 0 each display gets a free port, so only a fixed start is checked. For example,
  // --tcp-port 65534 with three serials would need 65536 and is refused.
  if (!parser.isSet(noTcpOption) && *tcpPort != 0 && *tcpPort + serials.size() - 1 > 65535) {
    return usage(QStringLiteral("not enough TCP ports above --tcp-port"));
  }

  std::optional<std::array<quint8, 6>> mac;
  // The assignment inside the condition keeps the parsed value for use below.
  if (parser.isSet(macOption) && !(mac = ParseMac(parser.value(macOption)))) {
    return usage(QStringLiteral("bad MAC address"));
  }
  std::optional<std::array<quint8, 4>> ip;
  if (parser.isSet(ipOption) && !(ip = ParseIp(parser.value(ipOption)))) {
    return usage(QStringLiteral("bad IP address"));
  }
  QHostAddress udpReplyAddress;
  quint16 udpReplyPort = 0;
  if (parser.isSet(udpReplyOption)) {
    const QString target = parser.value(udpReplyOption);
    // lastIndexOf keeps the colons of an IPv6 address: "::1:9000" gives address "::1" and port
    // 9000.
    const qsizetype colon = target.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    // Without a colon the port stays 0, and port 0 is refused below.
    const uint port = colon < 0 ? 0 : target.mid(colon + 1).toUInt(&ok);
    udpReplyAddress = QHostAddress(target.left(colon));
    if (colon < 0 || !ok || port == 0 || port > 65535 || udpReplyAddress.isNull()) {
      return usage(QStringLiteral("bad --udp-reply target"));
    }
    udpReplyPort = quint16(port);
  }
  if (parser.isSet(udpBroadcastOption)) {
    if (parser.isSet(udpReplyOption))
      return usage(QStringLiteral("--udp-reply and --udp-reply-broadcast exclude each other"));
    // A broadcast from a machine's own network reaches every host on it.
    if (!OnlyLoopbackInterfaces())
      return usage(QStringLiteral(
          "--udp-reply-broadcast is refused: a network interface other than loopback is up "
          "(run it inside a network namespace, e.g. unshare -n)"));
    // udpReplyPort stays 0 here; the option's help says answers then go to the requester's port.
    udpReplyAddress = QHostAddress(QHostAddress::Broadcast);
  }

  // Installed before any socket or pty is opened, so a signal during start-up still ends the loop
  // once it runs.
  if (!InstallSignalHandlers(app)) return usage(QStringLiteral("cannot install signal handlers"));

  // All displays answer on one UDP socket, as displays on one network all hear a broadcast.
  std::unique_ptr<SimUdpEndpoint> udp;
  if (parser.isSet(udpOption)) {
    udp = std::make_unique<SimUdpEndpoint>();
    // A failed bind ends the program before any display is created.
    if (!udp->Bind(udpAddress, quint16(*udpPort))) {
      err << "UDP " << udpAddress.toString() << ":" << *udpPort << ": " << udp->ErrorString()
          << Qt::endl;
      return 1;
    }
  }

  std::vector<std::unique_ptr<DisplaySimulator>> displays;
  for (int i = 0; i < serials.size(); ++i) {
    auto display = std::make_unique<DisplaySimulator>(serials[i]);
    display->SetBehaviour(behaviour);
    display->SetFrameLogLimit(1000);  // nothing here reads the log; --verbose prints as it goes
    NetworkIdentity identity = display->Network();
    if (mac) identity.Mac = *mac;
    // Several displays on one network need MACs of their own.
    identity.Mac[5] = quint8(identity.Mac[5] + i);
    if (ip) identity.Ip = *ip;
    if (parser.isSet(typeOption)) identity.Type = parser.value(typeOption).toLatin1();
    if (parser.isSet(swOption)) identity.Software = parser.value(swOption).toLatin1();
    if (parser.isSet(netSwOption)) identity.NetSoftware = parser.value(netSwOption).toLatin1();
    display->SetNetwork(identity);
    // Every display loads the same file; a bad file ends the program with 1.
    if (parser.isSet(slotsOption) && !LoadSlots(parser.value(slotsOption), *display, err)) return 1;
    // A null address means neither --udp-reply nor --udp-reply-broadcast was given.
    if (!udpReplyAddress.isNull()) display->SetUdpReplyTarget(udpReplyAddress, udpReplyPort);

    // This header line comes before that display's endpoint lines, so a reader can tell which
    // lines belong to which display.
    if (serials.size() > 1) out << "display: " << serials[i] << Qt::endl;
    if (!parser.isSet(noTcpOption)) {
      // --tcp-port 0 asks for a free port for every display; otherwise display i takes the start
      // port plus i.
      const quint16 port = *tcpPort == 0 ? 0 : quint16(*tcpPort + i);
      if (!display->ListenTcp(bindAddress, port)) {
        err << "TCP " << bindAddress.toString() << ":" << port << ": " << display->ErrorString()
            << Qt::endl;
        return 1;
      }
      // TcpPort() reports the port actually bound, which is the only way to learn it when 0 was
      // asked.
      out << "tcp: " << bindAddress.toString() << ":" << display->TcpPort() << Qt::endl;
    }
    if (parser.isSet(ptyOption)) {
      if (!display->OpenPty()) {
        err << "pty: " << display->ErrorString() << Qt::endl;
        return 1;
      }
      out << "serial: " << display->SerialPath() << Qt::endl;
    }
    if (udp) {
      udp->AddDisplay(display.get());
      // All displays share one socket, so the same UDP line is printed once per display.
      out << "udp: " << udpAddress.toString() << ":" << udp->Port() << Qt::endl;
    }
    if (parser.isSet(verboseOption)) {
      // The serial is copied into the lambda because serials[i] is read only inside this pass of
      // the loop.
      const QByteArray serial = serials[i];
      QObject::connect(display.get(), &DisplaySimulator::FrameReceived, &app,
                       [serial](const ReceivedFrame& frame) {
                         QTextStream log(stderr);
                         log << serial << " " << LinkName(frame.Link) << " " << KindName(frame.Kind)
                             << (frame.ForThisDisplay ? "" : " (not for this display)") << ": "
                             << frame.Bytes.toHex(' ') << Qt::endl;
                       });
    }
    displays.push_back(std::move(display));
  }
  // QTextStream buffers, so the flush lets a parent process read every endpoint line before the
  // loop starts.
  out.flush();

  std::unique_ptr<BoardShow> board;
  if (show) {
    QString problem;
    const std::optional<DotFont> font =
        LoadDotFont(QString::fromLatin1(DefaultDotFontPath), &problem);
    // A font that cannot be loaded is a usage error, exit code 2.
    if (!font) return usage(problem);
    // Only the first display is shown; displays is never empty, since serials always holds at
    // least one.
    board = std::make_unique<BoardShow>(*font, *displays.front());
  }

  const int result = app.exec();
  // The board goes first, since it holds a reference to the front display; its destructor resets
  // the terminal's colours before the displays close.
  board.reset();
  for (auto& display : displays) display->Close();
  return result;
}

}  // namespace
