#pragma once

#include "config/program_settings.h"
#include "mail/pop3_client.h"

namespace pannotar {

// The POP3 client's options for the stored mailbox account: its server, user, password,
// security, port and CA file, 20 s for connecting and for every reply line, and no files written.
Pop3Options MailAccountOptions(const MailAccount& account);

}  // namespace pannotar
