#pragma once

#include <QByteArray>
#include <QString>

namespace pannotar {

class ConfigStore;

// The Global keys that shape the display link, read when the program loads its settings (start-up
// and after the settings dialog closes).
struct DisplayLinkSettings {
  // Global/Repeat, 0..10: attempts = Repeat + 1; 0 means "do not wait for the display's answer".
  int Repeat = 3;
  // Global/Port: the TCP port of networked displays.
  quint16 Port = 8000;
  // Global/Com: the serial port number shown as "Com<n>" (2 until a valid key replaces it).
  int ComPort = 2;
  // The device a serial display is reached on (see SerialDeviceName in links/serial_link.h).
  QString SerialDevice;
  // Global/Transfermode: 0 = 7,e,2; 1 = 8,n,1.
  int Transfermode = 1;
  // Global/ParallelLinks, 1..MaxParallelLinks: how many TCP displays a send, remove, send all or
  // clear serves at the same time; 1 serves every display after the other. The default takes a
  // site's whole fleet in one round; the most is what a raised open-files limit carries easily.
  int Parallel = DefaultParallelLinks;
  static constexpr int DefaultParallelLinks = 256;
  static constexpr int MaxParallelLinks = 1024;

  bool WaitForAcknowledge() const { return Repeat != 0; }
  int Attempts() const { return Repeat + 1; }
};

// Reads Repeat, Port, Com, ComDevice, Transfermode and ParallelLinks from ddata.ini. `previous`
// supplies the serial port number that stays when Global/Com is not a single digit;
// `serialDeviceOverride` (a command-line option, or a test's pty) wins over Global/ComDevice and
// the port number.
DisplayLinkSettings ReadDisplayLinkSettings(const ConfigStore& config,
                                            const QString& serialDeviceOverride = {},
                                            const DisplayLinkSettings& previous = {});

// The IP key as the link connects to it: leading zeros of every octet removed, so
// "010.000.000.005" is 10.0.0.5 and "192.168.001.010" is 192.168.1.10. The last character is never
// removed, so "0" stays "0".
QByteArray NormaliseDisplayHost(const QByteArray& ip);

}  // namespace pannotar
