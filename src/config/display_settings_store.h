#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include "config/config_store.h"
#include "model/display_settings.h"
#include "model/network_frames.h"

namespace pannotar {

// A display's clock and network settings as its section of ddata.ini keeps them. Every key name
// and stored text form lives here; the faces and the transactions work with the typed values.
// Writing functions throw ConfigWriteError and then leave the file as it was.

// One stored key with its value as the file holds it (or would hold it for a missing key: the
// default), for the faces that list stored settings by key.
struct StoredValue {
  QByteArray Key;
  QByteArray Text;
  bool Integer = false;  // the value is written as a decimal integer
};

// --- Clock and presentation: Date1, DOW1, SWTime1, Date2, DOW2, SWTime2, the four offsets,
// Bright, Lang, Format ---

struct DisplaySettingsLoad {
  DisplaySettings Settings;  // missing keys and integers that do not read keep the defaults
  // What the stored values do not allow: a date or time that does not read, a value outside
  // the limits of CheckDisplaySettings. The settings are not to be sent or stored back then.
  QStringList Problems;

  bool Ok() const { return Problems.isEmpty(); }
};

DisplaySettingsLoad LoadDisplaySettings(const ConfigStore& store, const QByteArray& section);

// Writes every clock key in one atomic write. Nothing is written for an empty section name.
void SaveDisplaySettings(ConfigStore& store, const QByteArray& section,
                         const DisplaySettings& settings);

// The keys as SaveDisplaySettings writes them, in file order.
QList<StoredValue> DisplaySettingsValues(const DisplaySettings& settings);

// The stored forms of a clock change's date and time: "25.03.xx" (every year) or "30.03.26"
// (next year only), and "02:00:00".
QByteArray ClockChangeDateText(const ClockChange& change);
QByteArray ClockChangeTimeText(const ClockChange& change);

// --- Network page and what the display last reported: DHCP, DIP, NetMask, Gateway, NTP1-NTP3,
// Stratum, NTPi, MAC, Type, SW, NETSW ---

struct StoredNetworkSettings {
  bool Dhcp = false;
  QByteArray Ip;  // DIP: the static address to configure in the display (not the IP key)
  QByteArray Mask;
  QByteArray Gateway;
  QByteArray Ntp1;
  QByteArray Ntp2;
  QByteArray Ntp3;
  int Stratum = MaxNtpStratum;
  int NtpInterval = 0;
  // As the display last reported them; an empty MAC means it never did.
  QByteArray Mac;
  QByteArray Type;
  QByteArray Software;
  QByteArray NetSoftware;

  bool operator==(const StoredNetworkSettings&) const = default;
};

StoredNetworkSettings LoadNetworkSettings(const ConfigStore& store, const QByteArray& section);

// The keys of what a display reported about its own hardware (MAC, Type, SW, NETSW). They belong
// to that display alone: a copy onto another display leaves them behind.
const QList<QByteArray>& ReportedIdentityKeys();

// Writes every network key in one atomic write. Nothing is written for an empty section name.
void SaveNetworkSettings(ConfigStore& store, const QByteArray& section,
                         const StoredNetworkSettings& settings);

QList<StoredValue> NetworkSettingsValues(const StoredNetworkSettings& settings);

// The stored texts as the send request carries them. Error names the field that does not convert
// (an address field's text by the settings page's rule, a stratum outside 1-15, an interval
// outside 0-65535); the settings are not to be sent then.
struct NetworkSettingsConversion {
  NetworkSettings Settings;
  QString Error;
  bool Ok() const { return Error.isEmpty(); }
};
NetworkSettingsConversion ToNetworkSettings(const StoredNetworkSettings& stored);

// The six address fields as the page shows them once each has been left: the dotted texts of
// `addresses`.
void SetAddressTexts(StoredNetworkSettings& stored, const NetworkSettings& addresses);

// What a display reported in its information reply, in the stored text forms: the addresses
// dotted, the MAC as "00-50-C2-00-00-01", the character fields byte for byte up to the first zero
// byte (a zero byte cannot be kept inside an INI value).
StoredNetworkSettings StoredFromInformation(const DisplayInformation& information);

}  // namespace pannotar
