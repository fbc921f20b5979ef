#include "config/program_settings.h"

#include "config/config_store.h"
#include "config/ini_keys.h"

namespace pannotar {

WindowPlace LoadWindowPlace(const ConfigStore& config) {
  const WindowPlace defaults;
  return {config.ReadInteger(keys::Global, keys::Left, defaults.Left),
          config.ReadInteger(keys::Global, keys::Top, defaults.Top)};
}

QByteArray LoadSelectedDisplays(const ConfigStore& config) {
  return config.ReadText(keys::Global, keys::SelectedDisplays, "0");
}

void SaveSelectedDisplays(ConfigStore& config, const QByteArray& selectorText) {
  config.WriteText(keys::Global, keys::SelectedDisplays, selectorText);
}

void SaveWindowState(ConfigStore& config, const WindowPlace& place,
                     const QByteArray& selectorText) {
  config.Update([&](IniDocument& doc) {
    doc.SetValue(keys::Global, keys::Left, QByteArray::number(place.Left));
    doc.SetValue(keys::Global, keys::Top, QByteArray::number(place.Top));
    doc.SetValue(keys::Global, keys::SelectedDisplays, selectorText);
  });
}

bool LoadRequestOnStartup(const ConfigStore& config) {
  return config.ReadInteger(keys::Global, keys::RequestOnStartup, 0) != 0;
}

CommunicationSettings LoadCommunicationSettings(const ConfigStore& config) {
  const CommunicationSettings defaults;
  CommunicationSettings s;
  s.Repeat = config.ReadInteger(keys::Global, keys::Repeat, defaults.Repeat);
  s.Port = config.ReadInteger(keys::Global, keys::Port, defaults.Port);
  s.Com = config.ReadText(keys::Global, keys::Com, defaults.Com);
  s.ComDevice = config.ReadText(keys::Global, keys::ComDevice);
  s.Transfermode = config.ReadInteger(keys::Global, keys::Transfermode, defaults.Transfermode);
  return s;
}

void SaveLinkEndpoints(ConfigStore& config, int port, const QByteArray& comDevice) {
  config.Update([&](IniDocument& doc) {
    doc.SetValue(keys::Global, keys::Port, QByteArray::number(port));
    doc.SetValue(keys::Global, keys::ComDevice, comDevice);
  });
}

MailAccount LoadMailAccount(const ConfigStore& config) {
  MailAccount account;
  account.PopServer = config.ReadText(keys::Email, keys::PopServer);
  account.Username = config.ReadText(keys::Email, keys::Username);
  // The password is unscrambled with the stored user name, as it was scrambled.
  account.Password =
      UnscramblePassword(config.ReadText(keys::Global, keys::ProgramCode), account.Username);
  account.CheckIntervalSeconds = config.ReadInteger(keys::Email, keys::MailCheckInterval, 0);
  return account;
}

bool IsSlotStored(const ConfigStore& config, const QByteArray& display, int slot) {
  return config.HasKey(display, keys::MessagePrefix + QByteArray::number(slot));
}

QByteArray LoadDisplaySerial(const ConfigStore& config, const QByteArray& display) {
  return config.ReadText(display, keys::Serial);
}

QByteArray LoadDisplayIp(const ConfigStore& config, const QByteArray& display) {
  return config.ReadText(display, keys::Ip);
}

}  // namespace pannotar
