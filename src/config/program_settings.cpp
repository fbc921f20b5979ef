/*
 * Typed reads and writes of the Global and Email keys, plus a few per-display keys, through
 * ConfigStore, each key named by the constants of ini_keys.h. Loaders supply a value for every
 * missing key, taken from a default-constructed struct or a literal, and some bring out-of-range
 * values back into range. Savers that touch several keys do so in one Update, so those keys change
 * together. LoadMailAccount and LoadProgramSettings read the mail account the same way: the
 * password comes from Global/ProgramCode unscrambled with the user name, and the port falls back
 * to one chosen by the security mode.
 */
#include "config/program_settings.h"

#include "config/config_store.h"
#include "config/ini_keys.h"
#include "model/codepage.h"

namespace pannotar {

WindowPlace LoadWindowPlace(const ConfigStore& config) {
  const WindowPlace defaults;
  const ConfigStore::ReadBatch batch(config);  // both keys from one look at the file
  // Missing keys take WindowPlace's own defaults.
  return {config.ReadInteger(keys::Global, keys::Left, defaults.Left),
          config.ReadInteger(keys::Global, keys::Top, defaults.Top)};
}

QByteArray LoadSelectedDisplays(const ConfigStore& config) {
  // A missing key reads as "0".
  return config.ReadText(keys::Global, keys::SelectedDisplays, "0");
}

void SaveSelectedDisplays(ConfigStore& config, const QByteArray& selectorText) {
  config.WriteText(keys::Global, keys::SelectedDisplays, selectorText);
}

void SaveWindowState(ConfigStore& config, const WindowPlace& place,
                     const QByteArray& selectorText) {
  // Position and selection go in one write, so the three keys change together or not at all.
  config.Update([&](IniDocument& doc) {
    doc.SetValue(keys::Global, keys::Left, QByteArray::number(place.Left));
    doc.SetValue(keys::Global, keys::Top, QByteArray::number(place.Top));
    doc.SetValue(keys::Global, keys::SelectedDisplays, selectorText);
  });
}

bool LoadRequestOnStartup(const ConfigStore& config) {
  return config.ReadInteger(keys::Global, keys::RequestOnStartup, 0) != 0;
}

bool LoadShowPreview(const ConfigStore& config) {
  // The preview is on unless the key is present and 0.
  return config.ReadInteger(keys::Global, keys::ShowPreview, 1) != 0;
}

int LoadHistoryDays(const ConfigStore& config) {
  const int days = config.ReadInteger(keys::Global, keys::HistoryDays, DefaultHistoryDays);
  // A negative stored value falls back to the default; 0 and above are kept as they are.
  return days < 0 ? DefaultHistoryDays : days;
}

QString LoadMqttBroker(const ConfigStore& config) {
  // Read as Latin-1 and trimmed; the result is empty when the key is absent.
  return QString::fromLatin1(config.ReadText(keys::Global, keys::MqttBroker)).trimmed();
}

QString LoadSiteName(const ConfigStore& config) {
  // Unlike the broker, the site name is decoded with FromCodePage before trimming.
  return FromCodePage(config.ReadText(keys::Global, keys::SiteName)).trimmed();
}

void SaveShowPreview(ConfigStore& config, bool show) {
  config.WriteInteger(keys::Global, keys::ShowPreview, show ? 1 : 0);
}

CommunicationSettings LoadCommunicationSettings(const ConfigStore& config) {
  const CommunicationSettings defaults;
  CommunicationSettings s;
  // Each missing key takes the value of a default-constructed CommunicationSettings; only
  // ComDevice defaults to empty.
  s.Repeat = config.ReadInteger(keys::Global, keys::Repeat, defaults.Repeat);
  s.Port = config.ReadInteger(keys::Global, keys::Port, defaults.Port);
  s.Com = config.ReadText(keys::Global, keys::Com, defaults.Com);
  s.ComDevice = config.ReadText(keys::Global, keys::ComDevice);
  s.Transfermode = config.ReadInteger(keys::Global, keys::Transfermode, defaults.Transfermode);
  s.ParallelLinks = config.ReadInteger(keys::Global, keys::ParallelLinks, defaults.ParallelLinks);
  return s;
}

void SaveLinkEndpoints(ConfigStore& config, int port, const QByteArray& comDevice) {
  // Port and ComDevice change in one write.
  config.Update([&](IniDocument& doc) {
    doc.SetValue(keys::Global, keys::Port, QByteArray::number(port));
    doc.SetValue(keys::Global, keys::ComDevice, comDevice);
  });
}

QByteArray MailSecurityText(MailSecurity security) {
  // MailSecurity::None, and any value outside the three cases, ends at "none".
  switch (security) {
    case MailSecurity::Tls:
      return "tls";
    case MailSecurity::StartTls:
      return "starttls";
    case MailSecurity::None:
      break;
  }
  return "none";
}

MailSecurity ParseMailSecurity(const QByteArray& text) {
  // Matching ignores case and surrounding blanks, so " StartTLS " gives StartTls. Any text other
  // than empty, none or starttls, such as "ssl", gives Tls.
  const QByteArray value = text.trimmed().toLower();
  if (value.isEmpty() || value == "none") return MailSecurity::None;
  if (value == "starttls") return MailSecurity::StartTls;
  return MailSecurity::Tls;
}

int DefaultMailPort(MailSecurity security) {
  // Tls uses 995; None and StartTls use 110.
  return security == MailSecurity::Tls ? 995 : 110;
}

namespace {

MailSecurity LoadMailSecurity(const ConfigStore& config) {
  return ParseMailSecurity(config.ReadText(keys::Email, keys::Security));
}

int LoadMailPort(const ConfigStore& config, MailSecurity security) {
  const int port = config.ReadInteger(keys::Email, keys::Port, 0);
  // A missing, zero, negative or too-large port (for example 70000) gives the default for the
  // security mode, so a Tls account without a Port key uses 995.
  return port >= 1 && port <= 65535 ? port : DefaultMailPort(security);
}

}  // namespace

MailAccount LoadMailAccount(const ConfigStore& config) {
  MailAccount account;
  account.PopServer = config.ReadText(keys::Email, keys::PopServer);
  account.Username = config.ReadText(keys::Email, keys::Username);
  // The password is unscrambled with the stored user name, as it was scrambled.
  account.Password =
      UnscramblePassword(config.ReadText(keys::Global, keys::ProgramCode), account.Username);
  // A missing interval reads as 0.
  account.CheckIntervalSeconds = config.ReadInteger(keys::Email, keys::MailCheckInterval, 0);
  account.Security = LoadMailSecurity(config);
  // Security is read first because the port's default depends on it.
  account.Port = LoadMailPort(config, account.Security);
  account.CaFile = config.ReadText(keys::Email, keys::CaFile);
  return account;
}

// The dialog's defaults for missing keys differ from the relay's for the same keys: here
// DisplayAllMessages and RepeatMode default to on, and DisplayMode to off.
ProgramSettings LoadProgramSettings(const ConfigStore& config) {
  const ProgramSettings d;
  ProgramSettings s;
  s.Com = config.ReadText(keys::Global, keys::Com, d.Com);
  s.Language = config.ReadText(keys::Global, keys::Language);
  s.RequestOnStartup = config.ReadInteger(keys::Global, keys::RequestOnStartup, 0) != 0;
  s.Repeat = config.ReadInteger(keys::Global, keys::Repeat, d.Repeat);
  // Wait comes from the same Global/Repeat key: true when it reads 1 or more, and true when the
  // key is missing, since that reads as 1.
  s.Wait = config.ReadInteger(keys::Global, keys::Repeat, 1) >= 1;
  s.Port = config.ReadInteger(keys::Global, keys::Port, d.Port);
  s.Transfermode = config.ReadInteger(keys::Global, keys::Transfermode, d.Transfermode);
  s.PopServer = config.ReadText(keys::Email, keys::PopServer);
  s.Username = config.ReadText(keys::Email, keys::Username);
  // Unscrambled with the user name read just above, the same pairing SaveProgramSettings uses when
  // it scrambles.
  s.Password = UnscramblePassword(config.ReadText(keys::Global, keys::ProgramCode), s.Username);
  s.MailCheckInterval = config.ReadInteger(keys::Email, keys::MailCheckInterval, 0);
  s.SubjectMatch = config.ReadText(keys::Email, keys::SubjectMatch, d.SubjectMatch);
  s.BeepMatch = config.ReadText(keys::Email, keys::BeepMatch, d.BeepMatch);
  s.SoundMatch = config.ReadText(keys::Email, keys::SoundMatch, d.SoundMatch);
  s.RepeatMatch = config.ReadText(keys::Email, keys::RepeatMatch, d.RepeatMatch);
  s.SlideMatch = config.ReadText(keys::Email, keys::SlideMatch, d.SlideMatch);
  s.DisplaySender = config.ReadInteger(keys::Email, keys::DisplaySender, 0) != 0;
  s.DisplayAllMessages = config.ReadInteger(keys::Email, keys::DisplayAllMessages, 1) != 0;
  s.DisplayMode = config.ReadInteger(keys::Email, keys::DisplayMode, 0) != 0;
  s.RepeatMode = config.ReadInteger(keys::Email, keys::RepeatMode, 1) != 0;
  s.RepeatCount = config.ReadInteger(keys::Email, keys::RepeatCount, d.RepeatCount);
  s.BeepChecked = config.ReadInteger(keys::Email, keys::BeepChecked, 0) != 0;
  s.ScrollingChecked = config.ReadInteger(keys::Email, keys::ScrollingChecked, 0) != 0;
  s.SoundChecked = config.ReadInteger(keys::Email, keys::SoundChecked, 0) != 0;
  s.Security = LoadMailSecurity(config);
  s.MailPort = LoadMailPort(config, s.Security);
  s.CaFile = config.ReadText(keys::Email, keys::CaFile);
  return s;
}

void SaveProgramSettings(ConfigStore& config, const ProgramSettings& s) {
  const auto number = [](int value) { return QByteArray::number(value); };
  const auto flag = [](bool on) { return QByteArray(on ? "1" : "0"); };
  // Every field goes in one Update, so the settings change together or not at all.
  config.Update([&](IniDocument& doc) {
    doc.SetValue(keys::Global, keys::Com, s.Com);
    doc.SetValue(keys::Global, keys::Language, s.Language);
    // Scrambled with s.Username, the name saved beside it, so a later load unscrambles it with the
    // same name.
    doc.SetValue(keys::Global, keys::ProgramCode, ScramblePassword(s.Password, s.Username));
    doc.SetValue(keys::Global, keys::RequestOnStartup, flag(s.RequestOnStartup));
    doc.SetValue(keys::Global, keys::Repeat, number(s.Repeat));
    doc.SetValue(keys::Global, keys::Transfermode, number(s.Transfermode));
    doc.SetValue(keys::Global, keys::Port, number(s.Port));
    doc.SetValue(keys::Email, keys::PopServer, s.PopServer);
    doc.SetValue(keys::Email, keys::Username, s.Username);
    doc.SetValue(keys::Email, keys::SubjectMatch, s.SubjectMatch);
    doc.SetValue(keys::Email, keys::BeepMatch, s.BeepMatch);
    doc.SetValue(keys::Email, keys::SoundMatch, s.SoundMatch);
    doc.SetValue(keys::Email, keys::SlideMatch, s.SlideMatch);
    doc.SetValue(keys::Email, keys::RepeatMatch, s.RepeatMatch);
    doc.SetValue(keys::Email, keys::MailCheckInterval, number(s.MailCheckInterval));
    doc.SetValue(keys::Email, keys::DisplaySender, flag(s.DisplaySender));
    doc.SetValue(keys::Email, keys::DisplayAllMessages, flag(s.DisplayAllMessages));
    doc.SetValue(keys::Email, keys::DisplayMode, flag(s.DisplayMode));
    doc.SetValue(keys::Email, keys::RepeatMode, flag(s.RepeatMode));
    doc.SetValue(keys::Email, keys::RepeatCount, number(s.RepeatCount));
    doc.SetValue(keys::Email, keys::BeepChecked, flag(s.BeepChecked));
    doc.SetValue(keys::Email, keys::ScrollingChecked, flag(s.ScrollingChecked));
    doc.SetValue(keys::Email, keys::SoundChecked, flag(s.SoundChecked));
    doc.SetValue(keys::Email, keys::Security, MailSecurityText(s.Security));
    // MailPort is written under Email/Port, which LoadMailPort reads back; a value outside
    // 1..65535 there reads as the security mode's default.
    doc.SetValue(keys::Email, keys::Port, number(s.MailPort));
    doc.SetValue(keys::Email, keys::CaFile, s.CaFile);
  });
}

bool IsSlotStored(const ConfigStore& config, const QByteArray& display, int slot) {
  // True when Message<slot>, for example "Message4", is in the display's section, as HasKey
  // reports; the slot's other keys are not looked at.
  return config.HasKey(display, keys::MessagePrefix + QByteArray::number(slot));
}

QByteArray LoadDisplaySerial(const ConfigStore& config, const QByteArray& display) {
  // Empty when the section has no serial key.
  return config.ReadText(display, keys::Serial);
}

QByteArray LoadDisplayIp(const ConfigStore& config, const QByteArray& display) {
  return config.ReadText(display, keys::Ip);
}

}  // namespace pannotar
