#pragma once

#include <QByteArray>
#include <QString>

namespace pannotar {

class ConfigStore;

// The program-wide settings of ddata.ini, typed, with their defaults. Nothing else in the program
// names these keys.

// Global/Left and Global/Top: where the main window was.
struct WindowPlace {
  int Left = 50;
  int Top = 50;
};
WindowPlace LoadWindowPlace(const ConfigStore& config);

// Global/SelectedDisplays: the selector's text "[name,name]" of the checked displays; "0" when the
// key is absent (no selection was ever saved).
QByteArray LoadSelectedDisplays(const ConfigStore& config);
void SaveSelectedDisplays(ConfigStore& config, const QByteArray& selectorText);
// Closing the window: its place and the selection in one write.
void SaveWindowState(ConfigStore& config, const WindowPlace& place, const QByteArray& selectorText);

// Global/RequestOnStartup: read the displays' messages back when the program starts.
bool LoadRequestOnStartup(const ConfigStore& config);

// Global/ShowPreview: the main window shows the board preview under the editor (1, the default) or
// not (0).
bool LoadShowPreview(const ConfigStore& config);
void SaveShowPreview(ConfigStore& config, bool show);

// Global/HistoryDays: how many days the send history keeps its rows (365 unless set; 0 keeps
// them all). A negative or non-numeric value reads as the default.
inline constexpr int DefaultHistoryDays = 365;
int LoadHistoryDays(const ConfigStore& config);

// Global/MqttBroker: HOST:PORT of the broker the service bridges to; empty: no bridge.
// Global/SiteName: the site's word in the MQTT topics; empty: the machine's host name.
QString LoadMqttBroker(const ConfigStore& config);
QString LoadSiteName(const ConfigStore& config);

// The communication keys of Global, as stored: their rules (ranges, the one-digit port number)
// are applied by whoever opens the links.
struct CommunicationSettings {
  int Repeat = 3;           // Global/Repeat
  int Port = 8000;          // Global/Port
  QByteArray Com = "1";     // Global/Com
  QByteArray ComDevice;     // Global/ComDevice: a device path that wins over Com
  int Transfermode = 1;     // Global/Transfermode: 0 = 7,e,2; 1 = 8,n,1
  int ParallelLinks = 256;  // Global/ParallelLinks: TCP displays served at the same time
};
CommunicationSettings LoadCommunicationSettings(const ConfigStore& config);
// Writes the TCP port and the serial device (what a prepared configuration, the demo's, sets).
void SaveLinkEndpoints(ConfigStore& config, int port, const QByteArray& comDevice);

// Email/Security: how the mailbox connection is protected. Stored as "none" (also what an absent
// key reads as, so older files behave as before), "tls" or "starttls".
enum class MailSecurity { None, Tls, StartTls };
// The stored text of a choice, and a stored text read back. A value that is none of the three
// reads as Tls: a typing mistake must never send the password in clear.
QByteArray MailSecurityText(MailSecurity security);
MailSecurity ParseMailSecurity(const QByteArray& text);
// Email/Port when the key is absent or not a port number: 995 for implicit TLS, else 110.
int DefaultMailPort(MailSecurity security);

// The mailbox account: Email/PopServer, Email/Username, the password kept scrambled in
// Global/ProgramCode, Email/MailCheckInterval in seconds (0 = no polling), and the connection's
// Email/Security, Email/Port and Email/CAFile.
struct MailAccount {
  QByteArray PopServer;
  QByteArray Username;
  QByteArray Password;
  int CheckIntervalSeconds = 0;
  MailSecurity Security = MailSecurity::None;
  int Port = 110;
  QByteArray CaFile;  // optional PEM file of an extra certificate authority to trust

  // Polling runs only with a server, a user name and a password.
  bool Complete() const {
    return !PopServer.isEmpty() && !Username.isEmpty() && !Password.isEmpty();
  }
};
MailAccount LoadMailAccount(const ConfigStore& config);

// Everything the settings dialog's program, advanced and e-mail pages edit, with the defaults a
// missing key reads as. The mail relay reads the Email part from here as well.
struct ProgramSettings {
  // Global
  QByteArray Com = "1";  // as stored; the page shows it as a port number 1..8 when it is one
  QByteArray Language;
  bool RequestOnStartup = false;
  int Repeat = 3;    // retries; 0 means the program does not wait for a display's answer
  bool Wait = true;  // Repeat read with default 1 is at least 1
  int Port = 8000;
  int Transfermode = 1;
  // Email (the password lives scrambled with the user name in Global/ProgramCode)
  QByteArray PopServer;
  QByteArray Username;
  QByteArray Password;
  int MailCheckInterval = 0;
  QByteArray SubjectMatch = "+d";
  QByteArray BeepMatch = "+b";
  QByteArray SoundMatch = "+s";
  QByteArray RepeatMatch = "+n";
  QByteArray SlideMatch = "+l";
  bool DisplaySender = false;
  bool DisplayAllMessages = true;
  bool DisplayMode = false;  // true: read the display mode from the subject
  bool RepeatMode = true;    // true: repeat until confirmed; false: RepeatCount times
  int RepeatCount = 1;
  bool BeepChecked = false;
  bool ScrollingChecked = false;
  bool SoundChecked = false;
  MailSecurity Security = MailSecurity::None;
  int MailPort = 110;  // Email/Port
  QByteArray CaFile;   // Email/CAFile

  bool operator==(const ProgramSettings&) const = default;
};
ProgramSettings LoadProgramSettings(const ConfigStore& config);
// Writes every key above in one atomic write, booleans as 1 or 0. Throws ConfigWriteError and
// leaves the file as it was.
void SaveProgramSettings(ConfigStore& config, const ProgramSettings& settings);

// Message<n> of a display's section: whether slot n holds a stored message.
bool IsSlotStored(const ConfigStore& config, const QByteArray& display, int slot);

// A display's address keys: its serial (written "serial", read also as "Serial") and its IP.
QByteArray LoadDisplaySerial(const ConfigStore& config, const QByteArray& display);
QByteArray LoadDisplayIp(const ConfigStore& config, const QByteArray& display);

}  // namespace pannotar
