#pragma once

// A fleet of simulated TCP displays for the benchmarks: display k is its own simulator on its own
// loopback address (127.0.0.2, 127.0.0.3, ...), all on one port, served by a process of their own
// (the benchmark started again with `--simulators N`), so that the CPU time a benchmark measures
// is its own. Also the CPU clock both read.

#include <sys/resource.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <QString>

#include "links/open_files.h"
#include "sim/display_simulator.h"

namespace pannotar::bench {

// CPU time of the process (RUSAGE_SELF) or of the calling thread (RUSAGE_THREAD), in ms.
inline double CpuMs(int who = RUSAGE_SELF) {
  rusage usage{};
  getrusage(who, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The system's part of CpuMs: for a TCP fleet on loopback it includes the delivery of each frame
// into the simulators' sockets, which the kernel does in the sender's time.
inline double SystemMs(int who = RUSAGE_SELF) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_stime.tv_sec * 1000.0 + usage.ru_stime.tv_usec / 1000.0;
}

inline QByteArray Serial(int k) {
  return QByteArray::number(0x1000 + k, 16).rightJustified(8, '0');
}

inline QByteArray Name(int k) {
  return "Display " + QByteArray::number(k + 1);
}

inline QHostAddress AddressOf(int k) {
  return QHostAddress(quint32(0x7F000000u + quint32(k) + 2));
}

// The simulators' process: displays 0..count-1 listening on one port, which it prints on its first
// line ("port N", or "failed"); it serves them until it is ended. `frameLogLimit` above 0 bounds
// each simulator's frame log, for a long run.
inline int ServeSimulators(QCoreApplication& app, int count, int frameLogLimit = 0) {
  RaiseOpenFileLimit();
  std::vector<std::unique_ptr<DisplaySimulator>> sims;
  quint16 port = 0;
  for (int k = 0; k < count; ++k) {
    sims.push_back(std::make_unique<DisplaySimulator>(Serial(k)));
    if (frameLogLimit > 0) sims.back()->SetFrameLogLimit(frameLogLimit);
    if (!sims.back()->ListenTcp(AddressOf(k), port)) {
      std::printf("failed\n");
      std::fflush(stdout);
      return 1;
    }
    if (port == 0) port = sims.back()->TcpPort();
  }
  std::printf("port %u\n", unsigned(port));
  std::fflush(stdout);
  return app.exec();
}

// Starts the simulators' process for `count` displays; returns their port, 0 on failure.
inline quint16 StartSimulators(QProcess& process, int count) {
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--simulators"), QString::number(count)});
  // A tool, not the program: it may wait for its helper process.
  if (!process.waitForStarted(10000)) return 0;
  while (!process.canReadLine())
    if (!process.waitForReadyRead(60000)) return 0;
  const QByteArray line = process.readLine().trimmed();
  return line.startsWith("port ") ? quint16(line.mid(5).toUInt()) : 0;
}

}  // namespace pannotar::bench
