#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include "transactions/pause_clock.h"

namespace pannotar {

class DisplayArbiter;
class HistoryStore;
class SerialLink;
struct LinkTarget;

// What the monitor last knew of one display. State is "online", "offline" or "unknown" (never
// probed nor seen since the monitor started).
struct DisplayHealth {
  QString State = QStringLiteral("unknown");
  QDateTime Since;           // when State began (UTC); invalid while unknown
  QDateTime LastSeen;        // the last valid answer or acknowledged frame (UTC); invalid if none
  QString Reason;            // why the last probe failed ("no answer", "bad answer", "busy", ...)
  std::optional<int> RttMs;  // from the request to the whole answer, of the last answered probe
};

// What one probe found.
struct ProbeResult {
  bool Online = false;
  QString Reason;  // empty for a valid answer
  std::optional<int> RttMs;
};

// The health fields of a display as the API and `status --json` give them: health, since,
// last_seen (moments in the history's UTC form), reason, rtt_ms; null where there is none.
QJsonObject DisplayHealthJson(const DisplayHealth& health);

// The history row's operation for a change between online and offline.
inline constexpr char HealthOperation[] = "health";

// Watches whether the displays answer. A probe is the settings request P over the display's own
// link; a valid 32-byte answer within the settings answer window means online, anything else
// offline with the reason. Nothing is stored in ddata.ini: the answer only proves the display is
// there. Probes take their turn through the DisplayArbiter like any operation, so that a display
// (which takes one client at a time) never sees a probe beside an operation or a relay send; the
// serial line carries one probe at a time, TCP at most Parallel. The displays are probed one after
// the other, evenly spread over the interval, so a large fleet never gets one burst per interval.
//
// A display that an operation of any face (window, pannotarctl, API, relay) got an acknowledgement
// from counts as probed: the history tells, and such a display gets no extra traffic.
class HealthMonitor : public QObject {
  Q_OBJECT

 public:
  struct Options {
    int IntervalSeconds = 60;  // 0: no probes on a timer (ProbeAll still works)
    int Parallel = 16;         // TCP probes at once
    int AnswerWindowMs = 500;  // the settings answer window
    int ConnectTimeoutMs = 3000;
    QString SerialDevice;  // overrides the configured serial device (a test's pty)
  };
  static constexpr int DefaultServeSeconds = 60;
  static constexpr int DefaultParallel = 16;
  static constexpr int MaxParallel = 1024;
  // How long into its turn on the displays the monitor begins new probes.
  static constexpr int TurnMs = 1000;

  // Global/ProbeSeconds (default `defaultSeconds`) and Global/ProbeParallel (default 16) of the
  // folder's ddata.ini.
  static Options ReadOptions(const QString& configDir, int defaultSeconds);

  // `arbiter` and `history` may be null: without an arbiter probes go whenever they are due,
  // without a history no changes are recorded and no operation counts as a probe.
  HealthMonitor(QString configDir, Options options, DisplayArbiter* arbiter = nullptr,
                HistoryStore* history = nullptr, QObject* parent = nullptr);
  ~HealthMonitor() override;

  const Options& CurrentOptions() const { return options_; }
  // Begins probing on the interval (nothing when it is 0).
  void Start();
  // No more probes begin (the ones under way end as usual): for a service that stops.
  void Stop();
  // Probes every registered display once, whatever was seen lately; `done` once all ended.
  void ProbeAll(std::function<void()> done);

  // The display's health; unknown for one never probed.
  DisplayHealth Health(const QByteArray& name) const;
  // An acknowledged frame from the display: it counts as a valid probe.
  void DisplaySeen(const QByteArray& name, const QDateTime& when);
  // Whether a probe is under way (the monitor holds the displays).
  bool Probing() const { return inFlight_ > 0; }
  // Whether the arbiter's turn is the monitor's: from before its first probe begins until after
  // its last one has let go of its display.
  bool HoldsDisplays() const { return holding_; }

 signals:
  // Every change of a display's state (online, offline, unknown), with the new health.
  void StateChanged(const QByteArray& name, const pannotar::DisplayHealth& health);
  // A probe began or ended on a display.
  void ProbeStarted(const QByteArray& name);
  void ProbeEnded(const QByteArray& name, const pannotar::ProbeResult& result);

 private:
  struct Target;
  void PlanRound();
  void Tick();
  void Enqueue(const QByteArray& name);
  void Pump();
  void Fill();
  void ContinueLater();
  void StartProbe(const Target& target);
  void ProbeFinished(const Target& target, const ProbeResult& result);
  void Release();
  void CatchUpFromHistory();
  void Apply(const QByteArray& name, const ProbeResult& result, const QDateTime& when);
  void RecordChange(const QByteArray& name, const DisplayHealth& health);
  void LoadTargets();

  QString configDir_;
  Options options_;
  DisplayArbiter* arbiter_;
  HistoryStore* history_;
  std::unique_ptr<SerialLink> serial_;
  // The pauses of the probes' links; the probes go in the destructor's body, before it.
  PauseClock pauses_;
  QTimer tick_;
  QHash<QByteArray, Target> targets_;  // the registry as the round began
  QList<QByteArray> targetOrder_;      // its names in registry order
  QList<QByteArray> round_;            // still to be queued in this interval
  std::deque<QByteArray> queue_;
  QSet<QByteArray> queued_;
  QSet<QByteArray> forced_;  // probed even when seen lately (ProbeAll)
  QHash<QByteArray, DisplayHealth> health_;
  bool holding_ = false;  // the arbiter's turn is ours
  bool stopped_ = false;
  bool dying_ = false;
  int inFlight_ = 0;
  int tcpOpen_ = 0;  // TCP probes whose socket is open
  QElapsedTimer turnClock_;
  bool serialInFlight_ = false;
  QSet<QString> hostsInUse_;
  QDateTime historyCheckedTo_;
  std::function<void()> allDone_;
};

}  // namespace pannotar
