// The mail files beside ddata.ini: the e-mail log (its entries' bytes, appending, a log that cannot
// be written) and the relay's memory of relayed mails.
#include <QtTest>

#include "mail/mail_log.h"
#include "mail/relayed_mails.h"

using namespace pannotar;

namespace {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestMailLog : public QObject {
  Q_OBJECT

 private slots:
  // The month is English whatever the desktop's language; the text is code page 1250, CR LF
  // pairs inside it are kept, and entries are appended after the last byte already there.
  void entriesAreAppendedAsBytes() {
    QTemporaryDir dir;
    const QString path = MailLogPath(dir.path());
    QCOMPARE(path, dir.path() + QStringLiteral("/EmailLog.txt"));
    {
      QFile old(path);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("old entry");
    }
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QDateTime when(QDate(2026, 12, 8), QTime(21, 15, 42));
    MailLog log(path, [&when] { return when; });
    log.Append(QStringLiteral("Mail Confirmed"));
    when = QDateTime(QDate(2027, 3, 1), QTime(7, 5, 9));
    log.Append(QStringLiteral("Operator;Čerpadlo 3\r\nstojí"));
    log.AppendConnectionFailure(QStringLiteral("Authentication failed"));
    log.Append(QString());
    QLocale::setDefault(before);
    QCOMPARE(ReadAll(path), QByteArray("old entry"
                                       "Dec, 08. 21:15:42 : Mail Confirmed\r\n"
                                       "Mar, 01. 07:05:09 : Operator;\xC8"
                                       "erpadlo 3\r\nstoj\xED\r\n"
                                       "Mar, 01. 07:05:09 : Communication with POP3 server failed: "
                                       "Authentication failed\r\n"
                                       "Mar, 01. 07:05:09 : \r\n"));
  }

  void aLogThatCannotBeWrittenLosesTheEntry() {
    QTemporaryDir dir;
    MailLog log(dir.filePath(QStringLiteral("missing/EmailLog.txt")));
    log.Append(QStringLiteral("lost"));
    QVERIFY(!QFile::exists(log.Path()));
    MailLog systemClock(dir.filePath(QStringLiteral("EmailLog.txt")));
    systemClock.Append(QStringLiteral("now"));
    const QByteArray entry = ReadAll(systemClock.Path());
    QVERIFY(entry.endsWith(" : now\r\n"));
    QCOMPARE(entry.size(), 20 + 5);
  }

  // The relay's memory of relayed mails survives a restart, keeps only ids POP3 allows, forgets
  // what the mailbox no longer holds, keeps the newest MaxEntries, and takes a file too large
  // for it as empty.
  void relayedMailsAreRememberedWithinBounds() {
    QTemporaryDir dir;
    const QString path = RelayedMailsPath(dir.path());
    {
      RelayedMails memory(path);
      memory.AddRelayed("id-1");
      memory.AddSkipped("id-2");
      memory.AddRelayed("not an id");
      memory.AddRelayed(QByteArray(71, 'x'));
    }
    RelayedMails again(path);
    QCOMPARE(again.Size(), 2);
    QVERIFY(again.WasRelayed("id-1"));
    QVERIFY(!again.WasSkipped("id-1"));
    QVERIFY(again.WasSkipped("id-2"));
    QVERIFY(!again.WasRelayed("id-2"));
    again.KeepOnly({"id-2", "id-3"});
    QCOMPARE(RelayedMails(path).Size(), 1);

    QByteArray many;
    for (int n = 0; n < RelayedMails::MaxEntries + 10; ++n)
      many += "R m" + QByteArray::number(n) + '\n';
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(many);
    file.close();
    RelayedMails bounded(path);
    QCOMPARE(bounded.Size(), int(RelayedMails::MaxEntries));
    QVERIFY(!bounded.WasRelayed("m9"));
    QVERIFY(bounded.WasRelayed("m10"));
    bounded.AddSkipped("new");
    QCOMPARE(RelayedMails(path).Size(), int(RelayedMails::MaxEntries));
    QVERIFY(RelayedMails(path).WasSkipped("new"));

    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("R big\n" + QByteArray(RelayedMails::MaxFileBytes, 'R'));
    file.close();
    QCOMPARE(RelayedMails(path).Size(), 0);
  }
};

QTEST_GUILESS_MAIN(TestMailLog)
#include "test_mail_log.moc"
