/*
 * Builds the POP3 client's options from a stored mail account. The server name comes from the code
 * page and is trimmed, and the account's security is mapped to the client's. The timeout,
 * keep-on-server and no-attachment choices are fixed here rather than read from the account.
 */
#include "mail/mail_account_options.h"

#include "model/codepage.h"

namespace pannotar {

namespace {

Pop3Security SecurityOf(MailSecurity security) {
  switch (security) {
    case MailSecurity::Tls:
      return Pop3Security::Tls;
    case MailSecurity::StartTls:
      return Pop3Security::StartTls;
    case MailSecurity::None:
      break;
  }
  return Pop3Security::None;
}

}  // namespace

Pop3Options MailAccountOptions(const MailAccount& account) {
  Pop3Options options;
  options.Host = FromCodePage(account.PopServer).trimmed();
  options.Security = SecurityOf(account.Security);
  // A port outside 1..65535, such as 0 or 70000, falls back to the default port for the mapped
  // security instead of being narrowed to quint16.
  options.Port = account.Port >= 1 && account.Port <= 65535 ? quint16(account.Port)
                                                            : DefaultPop3Port(options.Security);
  options.UserId = account.Username;
  options.Password = account.Password;
  options.CaFile = FromCodePage(account.CaFile);
  options.TimeOutMs = 20000;
  options.DeleteOnRead = false;
  options.AttachFilePath.clear();
  return options;
}

}  // namespace pannotar
