// The displays' health as the main window runs it: the probes on Global/ProbeSeconds, the arbiter
// that gives each display to one client at a time (probes, the window's commands, the relay and
// the settings dialog), and the marks in the display selector.
#include <utility>

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QScopeGuard>

#include "check_combo_box.h"
#include "config/health_settings.h"
#include "mail/mail_relay.h"
#include "service/display_arbiter.h"
#include "service/health_monitor.h"
#include "tform1.h"
#include "transactions/display_transactions.h"

namespace pannotar {

namespace {

// A filled circle in the state's colour: drawn here, so that it looks the same under any font.
QIcon StateIcon(const QString& state) {
  const QColor colour = state == QLatin1String("online")    ? QColor(0, 170, 0)
                        : state == QLatin1String("offline") ? QColor(210, 0, 0)
                                                            : QColor(150, 150, 150);
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(colour.darker(140));
  painter.setBrush(colour);
  painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  painter.end();
  return QIcon(pixmap);
}

}  // namespace

void TForm1::CreateArbiter() {
  arbiter_ = std::make_unique<DisplayArbiter>(relay_.get());
  // The relay's transactions are the window's too: when they go idle, whatever waited may go.
  connect(transactions_.get(), &DisplayTransactions::RunningChanged, arbiter_.get(),
          [this](bool running) {
            if (!running) arbiter_->RelayIdle();
          });
  // Connected before any monitor is: the operator's command goes before the next probes.
  connect(arbiter_.get(), &DisplayArbiter::Free, this,
          [this] { Guarded([this] { DisplaysFree(); }); });
}

void TForm1::ApplyHealthSettings() {
  // The dialog's closing applies what it left in the file, once.
  if (settingsOpen_ > 0 || destroying_) return;
  const HealthSettings settings = LoadHealthSettings(config_, HealthSettings::WindowDefaultSeconds);
  if (settings.ProbeSeconds <= 0) {
    // Its destructor hands a turn it held back to the arbiter.
    health_.reset();
  } else {
    HealthMonitor::Options options;
    options.IntervalSeconds = settings.ProbeSeconds;
    options.Parallel = settings.ProbeParallel;
    options.SerialDevice = serialDeviceOverride_;
    const bool same = health_ &&
                      health_->CurrentOptions().IntervalSeconds == options.IntervalSeconds &&
                      health_->CurrentOptions().Parallel == options.Parallel &&
                      health_->CurrentOptions().SerialDevice == options.SerialDevice;
    if (!same) {
      health_.reset();
      health_ = std::make_unique<HealthMonitor>(QFileInfo(config_.Path()).absolutePath(), options,
                                                arbiter_.get(), history_.get());
      const auto show = [this](const QByteArray& name) { Guarded([&] { ShowHealthMark(name); }); };
      connect(health_.get(), &HealthMonitor::StateChanged, this,
              [show](const QByteArray& name, const DisplayHealth&) { show(name); });
      // Every probe moves the last seen moment on, whether the state changed or not.
      connect(health_.get(), &HealthMonitor::ProbeEnded, this,
              [show](const QByteArray& name, const ProbeResult&) { show(name); });
    }
    health_->Start();
  }
  ShowHealthMarks();
}

void TForm1::RunWithProbesHeld(const std::function<void()>& run) {
  const auto whole = [this, run] {
    ++settingsOpen_;
    const auto after = qScopeGuard([this] {
      --settingsOpen_;
      ApplyHealthSettings();
      // A command that came meanwhile and found the displays held.
      DisplaysFree();
    });
    run();
  };
  if (health_) health_->Stop();
  if (!health_ || !health_->HoldsDisplays()) return whole();
  waitingSettings_ = whole;
  ShowProbeWait(true);
}

void TForm1::DisplaysFree() {
  if (destroying_) return;
  CloseIfPending();
  if (waitingSettings_ && !(health_ && health_->HoldsDisplays())) {
    // From the event loop rather than from inside the arbiter's signal: the dialog is modal.
    QMetaObject::invokeMethod(
        this,
        [this, run = std::exchange(waitingSettings_, {})] {
          ShowProbeWait(false);
          Guarded(run);
        },
        Qt::QueuedConnection);
    return;
  }
  if (waitingOperation_ && arbiter_->TakeForOperation()) {
    const std::function<void()> run = std::exchange(waitingOperation_, {});
    ShowProbeWait(false);
    run();
  }
}

void TForm1::ShowProbeWait(bool on) {
  QLabel* panel = statusPanels_[RetryStatusPanel];
  const QString text = language_.Str("Main", "probewait");
  if (on)
    panel->setText(text);
  else if (panel->text() == text)
    panel->clear();
}

void TForm1::ShowHealthMarks() {
  for (int i = 0; i < ComboBox1->EntryCount(); ++i) {
    if (health_)
      ShowHealthMark(ComboBox1->EntryName(i));
    else
      ComboBox1->SetEntryMark(i, {}, {});
  }
}

void TForm1::ShowHealthMark(const QByteArray& name) {
  if (!health_) return;
  const DisplayHealth health = health_->Health(name);
  for (int i = 0; i < ComboBox1->EntryCount(); ++i) {
    if (ComboBox1->EntryName(i) == name)
      ComboBox1->SetEntryMark(i, StateIcon(health.State), HealthToolTip(health));
  }
}

QString TForm1::HealthToolTip(const DisplayHealth& health) const {
  const char* stateKey = health.State == QLatin1String("online")    ? "healthonline"
                         : health.State == QLatin1String("offline") ? "healthoffline"
                                                                    : "healthunknown";
  const QString seen = health.LastSeen.isValid()
                           ? QLocale().toString(health.LastSeen.toLocalTime(), QLocale::ShortFormat)
                           : language_.Str("Main", "healthnever");
  QString text = language_.Str("Main", stateKey) + QLatin1Char('\n') +
                 language_.Str("Main", "healthlastseen") + QLatin1Char(' ') + seen;
  if (!health.Reason.isEmpty())
    text += QLatin1Char('\n') + language_.Str("Main", "healthreason") + QLatin1Char(' ') +
            HealthReasonText(health.Reason);
  return text;
}

// The monitor's reasons are the service's words; the window says them in the operator's language,
// with what the link reported (an operating system's text) as it came.
QString TForm1::HealthReasonText(const QString& reason) const {
  static const struct {
    const char* Reason;
    const char* Key;
  } Words[] = {
      {"no answer", "healthnoanswer"}, {"bad answer", "healthbadanswer"}, {"busy", "healthbusy"}};
  for (const auto& word : Words)
    if (reason == QLatin1String(word.Reason)) return language_.Str("Main", word.Key);
  const QLatin1String linkFailed("link failed: ");
  if (reason.startsWith(linkFailed))
    return language_.Str("Main", "healthlinkfailed") + QLatin1Char(' ') +
           reason.mid(linkFailed.size());
  return reason;
}

}  // namespace pannotar
