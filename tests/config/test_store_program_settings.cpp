// The typed program settings of the settings dialog's first four pages and the mail relay.

#include <QtTest>

#include "config/config_store.h"
#include "config/program_settings.h"

using namespace pannotar;

Q_DECLARE_METATYPE(pannotar::MailSecurity)

class TestStoreProgramSettings : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QVERIFY(dir_.isValid());
    path_ = dir_.filePath("ddata.ini");
    QFile::remove(path_);
  }

  void absentKeysReadAsTheDefaults() {
    ConfigStore store(path_);
    const ProgramSettings s = LoadProgramSettings(store);
    QCOMPARE(s, ProgramSettings());
    QCOMPARE(s.Com, QByteArray("1"));
    QCOMPARE(s.Repeat, 3);
    QVERIFY(s.Wait);
    QCOMPARE(s.Port, 8000);
    QCOMPARE(s.Transfermode, 1);
    QCOMPARE(s.SubjectMatch + s.BeepMatch + s.SoundMatch + s.RepeatMatch + s.SlideMatch,
             QByteArray("+d+b+s+n+l"));
    QVERIFY(s.DisplayAllMessages);
    QVERIFY(!s.DisplayMode);
    QVERIFY(s.RepeatMode);
    QCOMPARE(s.RepeatCount, 1);
  }

  // Repeat 0 is "do not wait"; an absent key waits with 3 retries.
  void waitFollowsTheRetries_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("repeat");
    QTest::addColumn<bool>("wait");
    QTest::newRow("zero") << QByteArray("0") << 0 << false;
    QTest::newRow("one") << QByteArray("1") << 1 << true;
    QTest::newRow("negative") << QByteArray("-2") << -2 << false;
  }
  void waitFollowsTheRetries() {
    QFETCH(QByteArray, stored);
    QFETCH(int, repeat);
    QFETCH(bool, wait);
    ConfigStore store(path_);
    store.WriteText("Global", "Repeat", stored);
    const ProgramSettings s = LoadProgramSettings(store);
    QCOMPARE(s.Repeat, repeat);
    QCOMPARE(s.Wait, wait);
  }

  void savedSettingsReadBackAndTheCodeIsScrambled() {
    ConfigStore store(path_);
    ProgramSettings s;
    s.Com = "3";
    s.Language = "/usr/share/pannotar/deutsch.lng";
    s.RequestOnStartup = true;
    s.Repeat = 0;
    s.Wait = false;
    s.Port = 9000;
    s.Transfermode = 0;
    s.PopServer = "pop.example.org";
    s.Username = "bob";
    s.Password = "secret";
    s.MailCheckInterval = 60;
    s.SubjectMatch = "#d";
    s.DisplaySender = true;
    s.DisplayAllMessages = false;
    s.DisplayMode = true;
    s.RepeatMode = false;
    s.RepeatCount = 5;
    s.BeepChecked = true;
    s.ScrollingChecked = true;
    s.SoundChecked = true;
    s.Security = MailSecurity::StartTls;
    s.MailPort = 1110;
    s.CaFile = "/etc/ssl/company-ca.pem";
    SaveProgramSettings(store, s);
    QCOMPARE(LoadProgramSettings(store), s);
    QCOMPARE(store.ReadText("Global", "ProgramCode"), ScramblePassword("secret", "bob"));
    QVERIFY(store.ReadText("Global", "ProgramCode") != QByteArray("secret"));
    QCOMPARE(store.ReadText("Email", "DisplayAllMessages"), QByteArray("0"));
    QCOMPARE(store.ReadText("Email", "SoundChecked"), QByteArray("1"));
    // The mail relay's view of the same keys.
    const MailAccount account = LoadMailAccount(store);
    QCOMPARE(account.Password, QByteArray("secret"));
    QCOMPARE(account.CheckIntervalSeconds, 60);
    QCOMPARE(store.ReadText("Email", "Security"), QByteArray("starttls"));
    QCOMPARE(account.Security, MailSecurity::StartTls);
    QCOMPARE(account.Port, 1110);
    QCOMPARE(account.CaFile, QByteArray("/etc/ssl/company-ca.pem"));
  }

  // The mailbox connection's keys as a hand-edited file may hold them. An absent port follows the
  // security; an unknown security never means clear text.
  void mailSecurityAndPort_data() {
    QTest::addColumn<QByteArray>("security");
    QTest::addColumn<QByteArray>("port");
    QTest::addColumn<MailSecurity>("expected");
    QTest::addColumn<int>("expectedPort");
    QTest::newRow("absent") << QByteArray() << QByteArray() << MailSecurity::None << 110;
    QTest::newRow("tls") << QByteArray("tls") << QByteArray() << MailSecurity::Tls << 995;
    QTest::newRow("STARTTLS, any case")
        << QByteArray(" StartTLS ") << QByteArray() << MailSecurity::StartTls << 110;
    QTest::newRow("none, own port")
        << QByteArray("none") << QByteArray("2110") << MailSecurity::None << 2110;
    QTest::newRow("typo reads as tls")
        << QByteArray("ssl") << QByteArray() << MailSecurity::Tls << 995;
    QTest::newRow("port out of range")
        << QByteArray("tls") << QByteArray("70000") << MailSecurity::Tls << 995;
    QTest::newRow("port not a number")
        << QByteArray("starttls") << QByteArray("pop") << MailSecurity::StartTls << 110;
  }
  void mailSecurityAndPort() {
    QFETCH(QByteArray, security);
    QFETCH(QByteArray, port);
    QFETCH(MailSecurity, expected);
    QFETCH(int, expectedPort);
    ConfigStore store(path_);
    if (!security.isEmpty()) store.WriteText("Email", "Security", security);
    if (!port.isEmpty()) store.WriteText("Email", "Port", port);
    const MailAccount account = LoadMailAccount(store);
    QCOMPARE(account.Security, expected);
    QCOMPARE(account.Port, expectedPort);
    const ProgramSettings settings = LoadProgramSettings(store);
    QCOMPARE(settings.Security, expected);
    QCOMPARE(settings.MailPort, expectedPort);
  }

 private:
  QTemporaryDir dir_;
  QString path_;
};

QTEST_GUILESS_MAIN(TestStoreProgramSettings)
#include "test_store_program_settings.moc"
