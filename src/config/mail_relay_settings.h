#pragma once

#include <QByteArray>
#include <QtGlobal>

#include "config/program_settings.h"

namespace pannotar {

// The e-mail relay's settings as the relay reads them at every configuration load. Their defaults
// for a missing key are the relay's own and differ from those the settings dialog shows for the
// same keys (LoadProgramSettings): a file that never went through the dialog relays only marked
// mails, reads the options from the subject and repeats a mail 20 times.
struct MailRelaySettings {
  MailAccount Account;  // Email/PopServer, Username, the password, MailCheckInterval
  QByteArray SubjectMatch = "+d";
  QByteArray BeepMatch = "+b";
  QByteArray SoundMatch = "+s";
  QByteArray SlideMatch = "+l";
  QByteArray RepeatMatch = "+r";
  bool DisplayAllMessages = false;  // true: every mail; false: only subjects with SubjectMatch
  bool DisplayMode = true;          // true: options from the subject; false: the fixed options
  bool DisplaySender = false;       // true: the sender and ";" precede the body
  bool RepeatMode = false;          // true: repeat until confirmed; false: RepeatCount times
  int RepeatCount = 20;

  // The repetition a new mail starts with: 0 (until confirmed) or RepeatCount. A hand-edited
  // count outside the settings page's 1..1000 is brought into it: 0 would turn a counted mail into
  // one that waits for a confirmation nobody is asked for.
  int InitialRepeats() const { return RepeatMode ? 0 : qBound(1, RepeatCount, 1000); }
};
MailRelaySettings LoadMailRelaySettings(const ConfigStore& config);

// Email/BeepChecked, SoundChecked and ScrollingChecked: the options of the fixed display mode,
// read at every relayed mail so that a change in the file applies to the next mail.
struct FixedMailOptions {
  bool Beep = false;
  bool Sound = false;
  bool Scrolling = false;
};
FixedMailOptions LoadFixedMailOptions(const ConfigStore& config);

}  // namespace pannotar
