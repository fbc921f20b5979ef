#pragma once

// The mailbox account of the test's dovecot as the settings dialog writes it into ddata.ini:
// implicit TLS with the test's CA, polled every second, each mail shown until confirmed, sent to
// the selected display `display`. What the relay's tests of pannotarctl and of serve start from.

#include <QByteArray>

#include "config/config_store.h"
#include "mail/dovecot_fixture.h"

namespace pannotar::mailtest {

inline void WriteRelayAccount(ConfigStore& store, const DovecotFixture& server,
                              const QByteArray& display) {
  const Pop3Options options = server.Options(Pop3Security::Tls);
  store.WriteText("Email", "PopServer", "127.0.0.1");
  store.WriteText("Email", "Username", DovecotFixture::User());
  store.WriteText("Global", "ProgramCode",
                  ScramblePassword(DovecotFixture::Password(), DovecotFixture::User()));
  store.WriteText("Email", "Security", "tls");
  store.WriteText("Email", "Port", QByteArray::number(options.Port));
  store.WriteText("Email", "CAFile", options.CaFile.toLocal8Bit());
  store.WriteText("Email", "MailCheckInterval", "1");
  store.WriteText("Email", "RepeatMode", "1");
  store.WriteText("Global", "SelectedDisplays", "[" + display + "]");
}

}  // namespace pannotar::mailtest
