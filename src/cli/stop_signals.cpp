/*
 * Turns SIGTERM and SIGINT into a read event of the Qt loop through a socket pair. The handler
 * writes one byte to one end, a QSocketNotifier on the other end wakes the loop, and the slot from
 * OnStop drains the byte and calls stop. The pair is a file-level global, which is why only one
 * instance may exist at a time.
 */
#include "cli/stop_signals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

#include <QObject>
#include <QSocketNotifier>

#include "cli/cli_error.h"

namespace pannotar {

namespace {

// The handler may only write a byte: the loop reads it and does the rest.
int signalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

}  // namespace

StopSignals::StopSignals() {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
    throw UsageError(QStringLiteral("cannot set up the signal handling"));
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes system calls the signal interrupts instead of failing them with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
}

StopSignals::~StopSignals() {
  notifier_.reset();
  ::signal(SIGTERM, SIG_DFL);
  ::signal(SIGINT, SIG_DFL);
  ::close(signalPipe[0]);
  ::close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
}

void StopSignals::OnStop(QObject* context, std::function<void()> stop) {
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, context,
                   [this, stop = std::move(stop)] {
                     char byte = 0;
                     [[maybe_unused]] const ssize_t got = ::read(signalPipe[0], &byte, 1);
                     // Disabling the notifier keeps stop to one call even when later signals queue
                     // more bytes.
                     notifier_->setEnabled(false);
                     stop();
                   });
}

}  // namespace pannotar
