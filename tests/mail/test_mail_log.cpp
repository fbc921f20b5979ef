// The e-mail log: its entries' bytes, appending, and a log that cannot be written.
#include <QtTest>

#include "mail/mail_log.h"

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
};

QTEST_GUILESS_MAIN(TestMailLog)
#include "test_mail_log.moc"
