/*
 * Collects a display's settings answer over a fixed count of timer ticks, emitting Tick at start
 * and on each tick, then Closed with at most SettingsFrameSize bytes.
 */
#include "settings_answer_window.h"

#include "model/display_settings.h"
#include "turn_link.h"

namespace pannotar {

SettingsAnswerWindow::SettingsAnswerWindow(TurnLink& link, int ticks, int tickMs, QObject* parent)
    : QObject(parent), link_(link), ticks_(ticks) {
  timer_.setInterval(tickMs);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &SettingsAnswerWindow::OnTick);
  connect(&link_, &TurnLink::Packet, this, [this](const QByteArray& packet) {
    // A packet that crosses the size is kept whole; the cut to SettingsFrameSize happens at close.
    if (open_ && received_.size() < SettingsFrameSize) received_ += packet;
  });
}

void SettingsAnswerWindow::Start() {
  tick_ = 0;
  emit Tick(0, ticks_);
  timer_.start();
}

void SettingsAnswerWindow::OnTick() {
  ++tick_;
  emit Tick(tick_, ticks_);
  if (tick_ < ticks_) return;
  timer_.stop();
  open_ = false;
  // One read of whatever is pending, its errors ignored: a missing answer says the rest.
  if (link_.IsTcp()) received_ = link_.Read();
  received_ = received_.left(SettingsFrameSize);
  emit Closed();
}

}  // namespace pannotar
