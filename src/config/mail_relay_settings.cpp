/*
 * Builds the relay's settings and its fixed-mode options from the Email section. Each missing key
 * takes the relay's default: text keys take it from a default-constructed struct, and flags take
 * it from literals that match the struct.
 */
#include "config/mail_relay_settings.h"

#include "config/config_store.h"
#include "config/ini_keys.h"

namespace pannotar {

MailRelaySettings LoadMailRelaySettings(const ConfigStore& config) {
  // d holds only the member defaults, and each read is handed one of them as the value for a
  // missing key.
  const MailRelaySettings d;
  MailRelaySettings s;
  s.Account = LoadMailAccount(config);
  s.SubjectMatch = config.ReadText(keys::Email, keys::SubjectMatch, d.SubjectMatch);
  s.BeepMatch = config.ReadText(keys::Email, keys::BeepMatch, d.BeepMatch);
  s.SoundMatch = config.ReadText(keys::Email, keys::SoundMatch, d.SoundMatch);
  s.SlideMatch = config.ReadText(keys::Email, keys::SlideMatch, d.SlideMatch);
  s.RepeatMatch = config.ReadText(keys::Email, keys::RepeatMatch, d.RepeatMatch);
  s.DisplayAllMessages = config.ReadInteger(keys::Email, keys::DisplayAllMessages, 0) != 0;
  // A missing DisplayMode reads as 1, so options come from the subject by default; any nonzero
  // number counts as true.
  s.DisplayMode = config.ReadInteger(keys::Email, keys::DisplayMode, 1) != 0;
  s.DisplaySender = config.ReadInteger(keys::Email, keys::DisplaySender, 0) != 0;
  s.RepeatMode = config.ReadInteger(keys::Email, keys::RepeatMode, 0) != 0;
  s.RepeatCount = config.ReadInteger(keys::Email, keys::RepeatCount, d.RepeatCount);
  return s;
}

FixedMailOptions LoadFixedMailOptions(const ConfigStore& config) {
  FixedMailOptions o;
  o.Beep = config.ReadInteger(keys::Email, keys::BeepChecked, 0) != 0;
  o.Sound = config.ReadInteger(keys::Email, keys::SoundChecked, 0) != 0;
  o.Scrolling = config.ReadInteger(keys::Email, keys::ScrollingChecked, 0) != 0;
  return o;
}

}  // namespace pannotar
