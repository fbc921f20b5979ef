#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include "mail/pop3_client.h"
#include "support/require.h"

namespace pannotar::mailtest {

// A private dovecot POP3 server for tests: its own configuration, mailbox, certificates and
// log in a temporary folder, listening on two free ports of 127.0.0.1 only:
//  - plain POP3, which offers STLS;
//  - POP3 over implicit TLS.
// The server's certificate is issued by a CA made for this run, for 127.0.0.1 (and not for
// "localhost", so that a name mismatch can be shown); a second CA that issued nothing stands for
// a wrong one. Mails are delivered by writing them into the maildir, as a delivery agent does.
// The server ends with the fixture (by its process id), or with the test process.
//
// dovecot delays every wrong password after the first by 4.5 s per client address: a test run
// should fail a log-in once per server.
class DovecotFixture {
 public:
  // /usr/sbin/dovecot, or the program PANNOTAR_TEST_DOVECOT names (which lets a test show that a
  // missing server fails the run under CI).
  static QString Program();
  static bool Available();
  static QString MissingText();

  DovecotFixture() = default;
  ~DovecotFixture();
  DovecotFixture(const DovecotFixture&) = delete;
  DovecotFixture& operator=(const DovecotFixture&) = delete;

  // Makes the certificates, writes the configuration, starts the server and waits until it
  // accepts connections. False with Error() when any step fails.
  bool Start();
  void Stop();
  QString Error() const { return error_; }

  QString Dir() const { return dir_.path(); }
  quint16 PlainPort() const { return plainPort_; }
  quint16 TlsPort() const { return tlsPort_; }
  QString CaFile() const;       // the CA that issued the server's certificate
  QString OtherCaFile() const;  // a CA that issued nothing the server shows
  static QByteArray User() { return "testuser"; }
  static QByteArray Password() { return "secret"; }

  // The client's options for this server: the right port for the security, the right CA,
  // 127.0.0.1, the test account, a short time-out.
  Pop3Options Options(Pop3Security security = Pop3Security::None) const;

  // Delivers a mail (lines ended by LF or CR LF; stored with CR LF). Mails are numbered in the
  // order of delivery.
  bool Deliver(const QByteArray& mail);
  // The mails in the mailbox now.
  int MailCount() const;
  // Empties the mailbox.
  void Clear();

 private:
  QString MailDir() const;
  bool MakeCertificates();

  QTemporaryDir dir_;
  QProcess process_;
  quint16 plainPort_ = 0;
  quint16 tlsPort_ = 0;
  int delivered_ = 0;
  QString error_;
};

}  // namespace pannotar::mailtest
