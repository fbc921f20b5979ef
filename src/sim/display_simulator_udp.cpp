// The simulated display's side of the UDP exchanges: the information reply and the network
// settings answer.

#include <QMutexLocker>

#include "sim/display_simulator.h"
#include "sim/sim_udp_endpoint.h"

namespace pannotar {

namespace {

// Bounds a test's or an operator's wish for repeated answers.
constexpr int MaxAnswerCopies = 16;

}  // namespace

// Answers UDP datagrams for one simulated display through a shared endpoint bound by ListenUdp. A
// datagram counts when its first six bytes match the display's MAC or are all zero. Its seventh
// byte picks either an information reply or a network settings answer; a settings request is
// applied to a copy of the identity first. Replies go to the sender unless SetUdpReplyTarget
// redirects them.
bool DisplaySimulator::ListenUdp(const QHostAddress& address, quint16 port) {
  if (udp_) {
    QMutexLocker lock(&mutex_);
    error_ = QStringLiteral("already listening on UDP");
    return false;
  }
  auto* endpoint = new SimUdpEndpoint(this);
  if (!endpoint->Bind(address, port)) {
    QMutexLocker lock(&mutex_);
    error_ = endpoint->ErrorString();
    // The endpoint is deleted on a failed bind, so udp_ stays null and a later call may try again.
    delete endpoint;
    return false;
  }
  endpoint->AddDisplay(this);
  udp_ = endpoint;
  QMutexLocker lock(&mutex_);
  udpPort_ = endpoint->Port();
  return true;
}

void DisplaySimulator::SetUdpReplyTarget(const QHostAddress& address, quint16 port) {
  QMutexLocker lock(&mutex_);
  udpReplyAddress_ = address;
  udpReplyPort_ = port;
}

QList<DisplaySimulator::UdpReply> DisplaySimulator::AnswerDatagram(const QByteArray& bytes,
                                                                   const QHostAddress& sender,
                                                                   quint16 senderPort) {
  ReceivedFrame frame;
  frame.Kind = FrameKind::Datagram;
  frame.Bytes = bytes;
  frame.Link = SimLink::Udp;
  frame.FirstByteAt = frame.ReceivedAt = ReceivedFrame::Clock::now();

  QByteArray answer;
  UdpReply reply;
  int copies = 1;
  bool changed = false;
  {
    QMutexLocker lock(&mutex_);
    const auto& mac = network_.Mac;
    // Six zero bytes address every display.
    bool ours = bytes.size() > 6;
    // Both flags start false unless a seventh byte exists, so the bytes[6] read below is always in
    // range.
    bool everyone = ours;
    for (int i = 0; i < 6 && i < bytes.size(); ++i) {
      ours = ours && quint8(bytes[i]) == mac[size_t(i)];
      everyone = everyone && bytes[i] == 0;
    }
    frame.ForThisDisplay = ours || everyone;
    if (frame.ForThisDisplay && !behaviour_.NoAcknowledge) {
      if (quint8(bytes[6]) == ReportInformationCommand) {
        answer = BuildInformationReply(serial_, network_, settings_);
      } else if (quint8(bytes[6]) == SetNetworkSettingsCommand) {
        NetworkIdentity updated = network_;
        const bool accepted =
            !behaviour_.RefuseNetworkSettings && ApplyNetworkSettingsRequest(bytes, updated);
        if (accepted) {
          // Only an accepted request replaces the identity, and StateChanged fires only when the
          // new identity differs from the old.
          changed = updated != network_;
          network_ = updated;
        }
        answer = BuildNetworkSettingsAnswer(network_.Mac, accepted);
      }
    }
    reply.Target = udpReplyAddress_.isNull() ? sender : udpReplyAddress_;
    // A reply address set with port 0 still answers on the sender's port.
    reply.Port = udpReplyAddress_.isNull() || udpReplyPort_ == 0 ? senderPort : udpReplyPort_;
    reply.DelayMs = behaviour_.ReplyDelayMs;
    // A wish of 0 copies becomes 1; a wish of 40 becomes 16.
    copies = std::clamp(behaviour_.UdpAnswerCopies, 1, MaxAnswerCopies);
  }
  // Every datagram is recorded, whether addressed to this display or not, and outside the lock.
  Record(frame);
  if (changed) emit StateChanged();
  if (answer.isEmpty()) return {};
  reply.Bytes = answer;
  return QList<UdpReply>(copies, reply);
}

}  // namespace pannotar
