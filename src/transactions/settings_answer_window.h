#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

namespace pannotar {

class TurnLink;

// The window in which a display's settings answer is collected after the P request: `ticks`
// progress steps of `tickMs` each. Serial packets are gathered as they come, from the request on
// until the window closes; over TCP
// what is pending is read once at its end. The answer is the first 32 bytes.
class SettingsAnswerWindow : public QObject {
  Q_OBJECT

 public:
  SettingsAnswerWindow(TurnLink& link, int ticks, int tickMs, QObject* parent = nullptr);

  void Start();
  const QByteArray& Answer() const { return received_; }

 signals:
  void Tick(int tick, int ticks);
  void Closed();

 private:
  void OnTick();

  TurnLink& link_;
  int ticks_;
  int tick_ = 0;
  QTimer timer_;
  QByteArray received_;
  bool open_ = true;
};

}  // namespace pannotar
