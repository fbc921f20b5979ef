// pannotarctl mail check against the private dovecot: the stored account, over plain POP3 and
// TLS, and the failures a user meets first.
#include <QtTest>

#include "cli/support_cli.h"
#include "config/config_store.h"
#include "config/program_settings.h"
#include "dovecot_fixture.h"

using namespace pannotar;
using namespace pannotar::clitest;
using namespace pannotar::mailtest;

// Registers MailSecurity with Qt's meta-type system so that the data table below can hold it as a
// column and QFETCH can read it back.
Q_DECLARE_METATYPE(pannotar::MailSecurity)

class TestMailCli : public QObject {
  Q_OBJECT

 private slots:
  // One dovecot serves every row. Its two mails are delivered once, up front, so each successful
  // row prints "2\n" and the count check after each row expects exactly 2.
  void initTestCase() {
    PANNOTAR_REQUIRE(DovecotFixture::Available(), DovecotFixture::MissingText());
    QVERIFY2(server_.Start(), qPrintable(server_.Error()));
    QVERIFY(server_.Deliver("Subject: one\n\nfirst\n"));
    QVERIFY(server_.Deliver("Subject: two\n\nsecond\n"));
  }

  void check_data() {
    QTest::addColumn<MailSecurity>("security");
    QTest::addColumn<int>("caFile");  // 0 none, 1 the right CA, 2 a wrong one
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("plain") << MailSecurity::None << 0 << QByteArray("secret") << 0 << "2\n"
                           << QString();
    QTest::newRow("TLS") << MailSecurity::Tls << 1 << QByteArray("secret") << 0 << "2\n"
                         << QString();
    QTest::newRow("STARTTLS") << MailSecurity::StartTls << 1 << QByteArray("secret") << 0 << "2\n"
                              << QString();
    // The TLS port is given the CA that issued nothing, so the handshake fails with exit code 1.
    // The expected text is only a prefix, because the TLS library's reason follows it.
    QTest::newRow("wrong CA") << MailSecurity::Tls << 2 << QByteArray("secret") << 1 << QString()
                              << "pannotarctl: mail check: TLS failed: ";
    // This is the only row with a wrong password: dovecot delays every wrong password after the
    // first by 4.5 s, so a second such row would slow the run.
    QTest::newRow("wrong password")
        << MailSecurity::None << 0 << QByteArray("wrong") << 1 << QString()
        << "pannotarctl: mail check: Authentication failed\n";
    // An empty password gives exit code 2, not the 1 of the connection failures. Only the start of
    // the message is compared.
    QTest::newRow("no password") << MailSecurity::None << 0 << QByteArray() << 2 << QString()
                                 << "pannotarctl: no mail account: ";
  }
  void check() {
    QFETCH(MailSecurity, security);
    QFETCH(int, caFile);
    QFETCH(QByteArray, password);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // Each row gets a fresh folder, so no account settings carry over from an earlier row.
    ConfigFolder folder;
    {
      // The block ends the store's life before pannotarctl reads the same ini file.
      ConfigStore store(folder.IniPath());
      ProgramSettings s = LoadProgramSettings(store);
      s.PopServer = "127.0.0.1";
      s.Username = DovecotFixture::User();
      s.Password = password;
      s.Security = security;
      // STARTTLS upgrades the plain connection, so only implicit TLS takes the TLS port; None and
      // StartTls both use the plain port.
      s.MailPort = security == MailSecurity::Tls ? server_.TlsPort() : server_.PlainPort();
      // Index 0 leaves CaFile empty, 1 gives the issuing CA, and 2 gives the other one, encoded as
      // file-name bytes.
      s.CaFile = caFile == 0   ? QByteArray()
                 : caFile == 1 ? QFile::encodeName(server_.CaFile())
                               : QFile::encodeName(server_.OtherCaFile());
      SaveProgramSettings(store, s);
    }
    const CliRun run = folder.Run({QStringLiteral("mail"), QStringLiteral("check")});
    QVERIFY(run.Finished);
    QCOMPARE(run.ExitCode, exitCode);
    QCOMPARE(run.Out, out);
    // An empty expected text means stderr must be empty; otherwise stderr must start with it.
    QVERIFY2(err.isEmpty() ? run.Err.isEmpty() : run.Err.startsWith(err), qPrintable(run.Err));
    // This holds after failing rows too: a check only reads the mailbox.
    QCOMPARE(server_.MailCount(), 2);  // looked at, never taken
  }

  void helpNamesTheCommand() {
    const CliRun run = RunCli({QStringLiteral("--help")});
    QCOMPARE(run.ExitCode, 0);
    // The leading spaces and the space after the name match the command as an entry in the help
    // list, not just any mention of the words.
    QVERIFY(run.Out.contains(QLatin1String("  mail check ")));
  }

 private:
  DovecotFixture server_;
};

QTEST_GUILESS_MAIN(TestMailCli)
#include "test_mail_cli.moc"
