#include "service/health_monitor.h"

#include <algorithm>

#include <QElapsedTimer>

#include "config/config_location.h"
#include "config/config_store.h"
#include "config/display_registry.h"
#include "config/health_settings.h"
#include "history/history_entry.h"
#include "history/history_store.h"
#include "links/serial_link.h"
#include "model/codepage.h"
#include "model/display_settings.h"
#include "model/frames.h"
#include "service/display_arbiter.h"
#include "transactions/display_link_settings.h"
#include "transactions/display_protocol.h"
#include "transactions/turn_link.h"

namespace pannotar {

namespace {

constexpr int SettingsAnswerBytes = 32;

// One probe: opens the link, sends P, gathers what comes back until 32 bytes are there or the
// answer window closes, closes the link (with the pause the display needs before its next client)
// and hands over what it found.
class HealthProbe : public QObject {
 public:
  HealthProbe(const LinkTarget& target, SerialLink* serial, PauseClock& pauses, QByteArray request,
              int windowMs, std::function<void()> released,
              std::function<void(const ProbeResult&)> done, QObject* parent)
      : QObject(parent),
        link_(new TurnLink(target, serial, pauses, this)),
        request_(std::move(request)),
        done_(std::move(done)) {
    window_.setSingleShot(true);
    window_.setInterval(windowMs);
    connect(&window_, &QTimer::timeout, this, [this] { Conclude(QStringLiteral("no answer")); });
    connect(link_, &TurnLink::Opened, this, [this] { link_->Send(request_); });
    connect(link_, &TurnLink::OpenFailed, this, [this](const QString& reason) {
      // Nothing was opened, so no pause is owed to the display.
      result_.Reason = QStringLiteral("link failed: ") + reason;
      Finish();
    });
    connect(link_, &TurnLink::Sent, this, [this] {
      clock_.start();
      window_.start();
    });
    connect(link_, &TurnLink::SendFailed, this,
            [this](const QString& reason) { Conclude(QStringLiteral("link failed: ") + reason); });
    connect(link_, &TurnLink::DataReady, this,
            [this] { Take(link_->Read(SettingsAnswerBytes * 2 - int(received_.size()))); });
    connect(link_, &TurnLink::Packet, this, [this](const QByteArray& packet) { Take(packet); });
    connect(link_, &TurnLink::Down, this,
            [this] { Conclude(QStringLiteral("link failed: the display closed the connection")); });
    connect(link_, &TurnLink::Released, this, [released = std::move(released)] { released(); });
    connect(link_, &TurnLink::Closed, this, [this] { Finish(); });
  }

  void Start() { link_->Open(); }

 private:
  void Take(const QByteArray& bytes) {
    if (concluded_) return;
    received_ += bytes.left(SettingsAnswerBytes * 2 - received_.size());
    if (received_.size() >= SettingsAnswerBytes) Conclude(QStringLiteral("no answer"));
  }

  // `silent`: the reason when nothing at all came.
  void Conclude(const QString& silent) {
    if (concluded_) return;
    concluded_ = true;
    window_.stop();
    const QByteArray busy(BusyText);
    if (received_.isEmpty()) {
      result_.Reason = silent;
    } else if (received_.size() >= 8 && busy.startsWith(received_.left(busy.size()))) {
      // It answers, but another client holds it: alive, and unusable for now.
      result_.Online = true;
      result_.Reason = QStringLiteral("busy");
      result_.RttMs = int(clock_.elapsed());
    } else if (ParseSettingsAnswer(received_, DisplaySettings{})) {
      result_.Online = true;
      result_.RttMs = int(clock_.elapsed());
    } else {
      result_.Reason = QStringLiteral("bad answer");
    }
    link_->Close();
  }

  void Finish() {
    if (!done_) return;
    auto done = std::move(done_);
    done_ = nullptr;
    // Called from inside the link's own signal: the probe goes once that is over.
    deleteLater();
    done(result_);
  }

  TurnLink* link_;
  QByteArray request_;
  std::function<void(const ProbeResult&)> done_;
  QTimer window_;
  QElapsedTimer clock_;
  QByteArray received_;
  ProbeResult result_;
  bool concluded_ = false;
};

bool ProvesPresence(const QString& outcome) {
  return outcome == QLatin1String("acknowledged") || outcome.startsWith(QLatin1String("received"));
}

}  // namespace

QJsonObject DisplayHealthJson(const DisplayHealth& health) {
  const auto time = [](const QDateTime& moment) {
    return moment.isValid() ? QJsonValue(HistoryTimeText(moment)) : QJsonValue();
  };
  return QJsonObject{
      {QStringLiteral("health"), health.State},
      {QStringLiteral("since"), time(health.Since)},
      {QStringLiteral("last_seen"), time(health.LastSeen)},
      {QStringLiteral("reason"),
       health.Reason.isEmpty() ? QJsonValue() : QJsonValue(health.Reason)},
      {QStringLiteral("rtt_ms"), health.RttMs ? QJsonValue(*health.RttMs) : QJsonValue()}};
}

struct HealthMonitor::Target {
  QByteArray Name;
  std::optional<QByteArray> Request;  // nothing for a serial that cannot be addressed
  LinkTarget Link;
};

HealthMonitor::Options HealthMonitor::ReadOptions(const QString& configDir, int defaultSeconds) {
  const HealthSettings settings =
      LoadHealthSettings(ConfigStore(ConfigFilePath(configDir)), defaultSeconds);
  Options options;
  options.IntervalSeconds = settings.ProbeSeconds;
  options.Parallel = settings.ProbeParallel;
  return options;
}

HealthMonitor::HealthMonitor(QString configDir, Options options, DisplayArbiter* arbiter,
                             HistoryStore* history, QObject* parent)
    : QObject(parent),
      configDir_(std::move(configDir)),
      options_(std::move(options)),
      arbiter_(arbiter),
      history_(history),
      serial_(std::make_unique<SerialLink>()) {
  options_.Parallel = std::clamp(options_.Parallel, 1, MaxParallel);
  historyCheckedTo_ = QDateTime::currentDateTimeUtc();
  connect(&tick_, &QTimer::timeout, this, &HealthMonitor::Tick);
  if (arbiter_) connect(arbiter_, &DisplayArbiter::Free, this, &HealthMonitor::Pump);
}

HealthMonitor::~HealthMonitor() {
  // The probes under way go with their links; the displays are free again.
  const bool held = holding_;
  holding_ = false;
  dying_ = true;
  qDeleteAll(findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly));
  if (held && arbiter_) arbiter_->OperationEnded();
}

void HealthMonitor::Start() {
  stopped_ = false;
  if (options_.IntervalSeconds <= 0) return;
  // The first probe comes one step after the start, not at once: a service that is restarted
  // again and again must not flood its displays.
  PlanRound();
}

void HealthMonitor::PlanRound() {
  // ddata.ini is read once a round: a fleet's registry is large, and the probes of a round are
  // many. A display added or removed meanwhile is seen by the next round.
  LoadTargets();
  round_ = targetOrder_;
  const qint64 count = std::max<qint64>(1, round_.size());
  tick_.start(int(std::max<qint64>(1, qint64(options_.IntervalSeconds) * 1000 / count)));
}

void HealthMonitor::Stop() {
  stopped_ = true;
  tick_.stop();
  round_.clear();
  queue_.clear();
  queued_.clear();
  forced_.clear();
}

void HealthMonitor::Tick() {
  if (stopped_) return;
  if (round_.isEmpty()) PlanRound();
  if (round_.isEmpty()) return;
  Enqueue(round_.takeFirst());
  Pump();
}

void HealthMonitor::ProbeAll(std::function<void()> done) {
  allDone_ = std::move(done);
  LoadTargets();
  for (const QByteArray& name : targetOrder_) {
    forced_.insert(name);
    Enqueue(name);
  }
  QMetaObject::invokeMethod(this, &HealthMonitor::Pump, Qt::QueuedConnection);
}

void HealthMonitor::Enqueue(const QByteArray& name) {
  if (queued_.contains(name)) return;
  queued_.insert(name);
  queue_.push_back(name);
}

void HealthMonitor::LoadTargets() {
  const ConfigStore config(ConfigFilePath(configDir_));
  const DisplayLinkSettings link = ReadDisplayLinkSettings(config, options_.SerialDevice);
  targets_.clear();
  targetOrder_.clear();
  const DisplayRegistry registry = DisplayRegistry::Load(config);
  for (const DisplayEntry& entry : registry.Entries()) {
    Target target;
    target.Name = entry.Name;
    if (DisplayAddress(entry.Serial)) target.Request = BuildSettingsRequest(entry.Serial);
    target.Link.Tcp = !entry.Ip.isEmpty();
    target.Link.Host = QString::fromLatin1(NormaliseDisplayHost(entry.Ip)).trimmed();
    target.Link.Port = link.Port;
    target.Link.ConnectTimeoutMs = options_.ConnectTimeoutMs;
    target.Link.SerialDevice = link.SerialDevice;
    target.Link.ComPort = link.ComPort;
    target.Link.Transfermode = link.Transfermode;
    targets_.insert(target.Name, target);
    targetOrder_ << target.Name;
  }
}

void HealthMonitor::Pump() {
  if (holding_ || queue_.empty()) {
    if (!holding_ && allDone_ && queue_.empty()) {
      auto done = std::move(allDone_);
      allDone_ = nullptr;
      done();
    }
    return;
  }
  if (arbiter_ && !arbiter_->TakeForOperation()) return;  // Free comes when it is our turn
  holding_ = true;
  turnClock_.start();
  CatchUpFromHistory();
  Fill();
  if (inFlight_ == 0) Release();
}

void HealthMonitor::Fill() {
  // Probes begin only early in a turn: the turn ends when the last of them has closed its link, so
  // an operation or the relay waiting for the displays is held off for little more than TurnMs.
  if (!holding_ || turnClock_.elapsed() >= TurnMs) return;
  const QDateTime now = QDateTime::currentDateTimeUtc();
  std::deque<QByteArray> later;
  while (!queue_.empty()) {
    const QByteArray name = queue_.front();
    queue_.pop_front();
    const auto found = targets_.constFind(name);
    if (found == targets_.cend()) {  // removed from the registry meanwhile
      queued_.remove(name);
      health_.remove(name);
      continue;
    }
    const DisplayHealth& known = health_[name];
    if (!forced_.contains(name) && known.LastSeen.isValid() &&
        known.LastSeen.secsTo(now) < options_.IntervalSeconds) {
      queued_.remove(name);  // an operation saw it: no extra traffic
      continue;
    }
    const Target& target = *found;
    const bool free = target.Link.Tcp
                          ? tcpOpen_ < options_.Parallel && !hostsInUse_.contains(target.Link.Host)
                          : !serialInFlight_;
    if (!free) {
      later.push_back(name);
      continue;
    }
    queued_.remove(name);
    forced_.remove(name);
    StartProbe(target);
  }
  for (QByteArray& name : queue_) later.push_back(std::move(name));
  queue_ = std::move(later);
}

void HealthMonitor::StartProbe(const Target& target) {
  ++inFlight_;
  // A TCP probe holds one of the Parallel connections until its socket is closed, and its display
  // until the pause after the close is over.
  auto connection = std::make_shared<bool>(target.Link.Tcp);
  if (target.Link.Tcp) {
    ++tcpOpen_;
    hostsInUse_.insert(target.Link.Host);
  } else {
    serialInFlight_ = true;
  }
  const auto letGo = [this, connection] {
    if (!*connection) return;
    *connection = false;
    --tcpOpen_;
  };
  emit ProbeStarted(target.Name);
  if (!target.Request) {
    ProbeResult result;
    result.Reason = QStringLiteral("link failed: ") + QString::fromLatin1(UnaddressableSerial);
    QMetaObject::invokeMethod(
        this,
        [this, target, result, letGo] {
          letGo();
          ProbeFinished(target, result);
        },
        Qt::QueuedConnection);
    return;
  }
  // The next serial probe starts only once this one's link is gone: nothing of it is left on the
  // shared line then, so this one ends when its link is gone.
  auto serialResult = std::make_shared<ProbeResult>();
  auto* probe = new HealthProbe(
      target.Link, serial_.get(), pauses_, *target.Request, options_.AnswerWindowMs,
      [this, letGo] {
        letGo();
        ContinueLater();
      },
      [this, target, letGo, serialResult](const ProbeResult& result) {
        letGo();
        if (target.Link.Tcp)
          ProbeFinished(target, result);
        else
          *serialResult = result;
      },
      this);
  if (!target.Link.Tcp)
    connect(probe, &QObject::destroyed, this, [this, target, serialResult] {
      if (!dying_) ProbeFinished(target, *serialResult);
    });
  probe->Start();
}

void HealthMonitor::ProbeFinished(const Target& target, const ProbeResult& result) {
  --inFlight_;
  if (target.Link.Tcp)
    hostsInUse_.remove(target.Link.Host);
  else
    serialInFlight_ = false;
  Apply(target.Name, result, QDateTime::currentDateTimeUtc());
  emit ProbeEnded(target.Name, result);
  ContinueLater();
}

void HealthMonitor::ContinueLater() {
  // Called from inside a link's own signal: the next probe may want the same serial line, which
  // that link lets go of only once its signal is over.
  QMetaObject::invokeMethod(
      this,
      [this] {
        Fill();
        if (inFlight_ == 0) Release();
      },
      Qt::QueuedConnection);
}

void HealthMonitor::Release() {
  if (!holding_) return;
  holding_ = false;
  if (arbiter_)
    arbiter_->OperationEnded();  // Free follows, and Pump with it
  else
    QMetaObject::invokeMethod(this, &HealthMonitor::Pump, Qt::QueuedConnection);
}

void HealthMonitor::DisplaySeen(const QByteArray& name, const QDateTime& when) {
  ProbeResult seen;
  seen.Online = true;
  Apply(name, seen, when);
}

void HealthMonitor::CatchUpFromHistory() {
  if (!history_) return;
  HistoryFilter filter;
  filter.Since = historyCheckedTo_;
  filter.Limit = 0;
  const HistoryRows rows = history_->Query(filter);
  if (!rows.Ok()) return;
  historyCheckedTo_ = QDateTime::currentDateTimeUtc();
  // Oldest first, so that the last seen moment is the latest.
  for (auto it = rows.Entries.crbegin(); it != rows.Entries.crend(); ++it) {
    if (it->Actor == QLatin1String(actors::Health)) continue;
    for (const HistoryTarget& display : it->Displays)
      if (ProvesPresence(display.Outcome)) DisplaySeen(ToCodePage(display.Display), it->Time);
  }
}

void HealthMonitor::Apply(const QByteArray& name, const ProbeResult& result,
                          const QDateTime& when) {
  DisplayHealth& health = health_[name];
  const QString state = result.Online ? QStringLiteral("online") : QStringLiteral("offline");
  const QString before = health.State;
  if (result.Online) {
    if (!health.LastSeen.isValid() || health.LastSeen < when) health.LastSeen = when;
    if (result.RttMs) health.RttMs = result.RttMs;
  }
  // A probe's reason stays until the next probe; an operation's acknowledgement clears it.
  health.Reason = result.Reason;
  if (before == state) return;
  health.State = state;
  health.Since = when;
  if (before != QLatin1String("unknown")) RecordChange(name, health);
  emit StateChanged(name, health);
}

void HealthMonitor::RecordChange(const QByteArray& name, const DisplayHealth& health) {
  if (!history_) return;
  HistoryEntry entry;
  entry.Time = health.Since;
  entry.Actor = QString::fromLatin1(actors::Health);
  entry.Operation = QString::fromLatin1(HealthOperation);
  const QString outcome =
      health.Reason.isEmpty() ? health.State : health.State + QStringLiteral(": ") + health.Reason;
  entry.Displays = {{FromCodePage(name), outcome}};
  // The history is advice: a change that could not be recorded has still happened.
  (void)history_->Record(entry);
}

DisplayHealth HealthMonitor::Health(const QByteArray& name) const {
  return health_.value(name);
}

}  // namespace pannotar
