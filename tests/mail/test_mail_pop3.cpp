// The POP3 client against a real dovecot on loopback: log-in, statistics, fetching with decoding,
// deleting, plain, implicit TLS and STARTTLS, and the certificate checks.
#include <QtTest>

#include "dovecot_fixture.h"
#include "mail/pop3_client.h"
#include "support/event_depth.h"
#include "support_mail.h"

using namespace pannotar;
using namespace pannotar::mailtest;

// Registering Pop3Security as a metatype lets it serve as a QTest data column and be read back
// with QFETCH in the TLS tests.
Q_DECLARE_METATYPE(pannotar::Pop3Security)

namespace {

// Builds a minimal mail with LF line ends; each header value keeps the space after its colon,
// which is why the expected subjects and senders below start with a space.
QByteArray PlainMail(const QByteArray& subject, const QByteArray& body) {
  return "From: Alarm <alarm@example.org>\nTo: display@example.org\nSubject: " + subject +
         "\nMessage-ID: <" + subject.toHex() + "@example.org>\n\n" + body;
}

}  // namespace

// All cases share one DovecotFixture; it is started once and emptied before every case, so mail
// numbers and counts start fresh each time.
class TestMailPop3 : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The availability check comes before the start, so a missing server is reported with the
    // fixture's own text rather than a failed start.
    PANNOTAR_REQUIRE(DovecotFixture::Available(), DovecotFixture::MissingText());
    QVERIFY2(server_.Start(), qPrintable(server_.Error()));
  }
  // init runs before every test function and every data row, so no mail delivered by one case is
  // seen by the next.
  void init() { server_.Clear(); }

  void wrongPasswordIsAnAuthenticationFailure() {
    Pop3Options options = server_.Options();
    options.Password = "wrong";
    Pop3Client client;
    client.SetOptions(options);
    QVERIFY(!AwaitConnect(client));
    QCOMPARE(client.LastError(), QStringLiteral("Authentication failed"));
    QVERIFY(!client.IsConnected());
    // A failed log-in leaves neither a connection nor a mail count behind.
    QCOMPARE(client.MailCount(), 0);
  }

  void emptyMailboxCountsZero() {
    Pop3Client client;
    client.SetOptions(server_.Options());
    QVERIFY2(AwaitConnect(client), qPrintable(client.LastError()));
    QVERIFY(client.IsConnected());
    QCOMPARE(client.MailCount(), 0);
    QVERIFY2(AwaitDisconnect(client), qPrintable(client.LastError()));
    QVERIFY(!client.IsConnected());
  }

  // A deletion takes effect with QUIT; the mail after it moves up to number 1. Lines that begin
  // with a full stop come back as they were sent, the lone "." included.
  void fetchDeleteAndQuit() {
    // The lone "." would end a POP3 multi-line reply unless it is dot-stuffed, so this body checks
    // that the stuffing done on the way out is undone on the way in.
    QVERIFY(server_.Deliver(PlainMail("First +d", "Pump 3 down\n.hidden\n.\n..two\nend\n")));
    QVERIFY(server_.Deliver(PlainMail("Second", "Second body\n")));
    Pop3Client client;
    client.SetOptions(server_.Options());
    QVERIFY2(AwaitConnect(client), qPrintable(client.LastError()));
    // Messages are numbered from 1, in the order they were delivered.
    QCOMPARE(client.MailCount(), 2);
    QVERIFY2(AwaitFetch(client, 1), qPrintable(client.LastError()));
    const MailMessage& m = client.Message();
    QCOMPARE(m.Subject, QStringLiteral(" First +d"));
    QCOMPARE(m.From, QStringLiteral(" Alarm <alarm@example.org>"));
    QCOMPARE(m.MessageId, QByteArray(" <" + QByteArray("First +d").toHex() + "@example.org>"));
    QCOMPARE(m.Body, QStringList({"Pump 3 down", ".hidden", ".", "..two", "end"}));
    // RawBody holds the same lines as undecoded bytes, again without their line ends.
    QCOMPARE(m.RawBody, QList<QByteArray>({"Pump 3 down", ".hidden", ".", "..two", "end"}));
    QVERIFY(m.Attachments.isEmpty());
    QVERIFY(AwaitDelete(client, 1));
    QVERIFY(AwaitDisconnect(client));
    // The server's count drops only after the disconnect, which is when the deletion takes effect.
    QCOMPARE(server_.MailCount(), 1);

    // The same client object can connect again after a disconnect.
    QVERIFY(AwaitConnect(client));
    QCOMPARE(client.MailCount(), 1);
    QVERIFY(AwaitFetch(client, 1));
    QCOMPARE(client.Message().Subject, QStringLiteral(" Second"));
    // Without QUIT nothing is deleted.
    QVERIFY(AwaitDelete(client, 1));
    // The deleted message can no longer be fetched in this session; LastError holds the server's
    // whole "-ERR" line, CRLF included.
    QVERIFY(!AwaitFetch(client, 1));
    QVERIFY(client.LastError().startsWith(QLatin1String("-ERR")));
    QVERIFY(client.LastError().endsWith(QLatin1String("\r\n")));
    // An "-ERR" reply does not close the connection.
    QVERIFY(client.IsConnected());
    client.SetOptions(server_.Options());  // the same options; the connection stays
    // Connect on a live connection is refused, and the existing session is kept.
    QVERIFY(!AwaitConnect(client));
    QCOMPARE(client.LastError(), QStringLiteral("Already connected"));
    QVERIFY(client.IsConnected());
  }

  void fetchWithoutConnectionFails() {
    Pop3Client client;
    client.SetOptions(server_.Options());
    QVERIFY(!AwaitFetch(client, 1));
    // The error text here is "Not Connected", which differs in case from "Already connected"; the
    // comparisons match it exactly.
    QCOMPARE(client.LastError(), QStringLiteral("Not Connected"));
    QVERIFY(!AwaitDelete(client, 1));
    QCOMPARE(client.LastError(), QStringLiteral("Not Connected"));
    // Disconnecting a client that never connected still reports success.
    QVERIFY(AwaitDisconnect(client));
  }

  void decodedAsSent_data() {
    QTest::addColumn<QByteArray>("mail");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QStringList>("body");
    // The soft line break "=\n" joins "Pump =C3=BC" and "ber Soll" into one line; the subject and
    // sender use encoded words that must be decoded.
    QTest::newRow("quoted-printable utf-8, encoded words")
        << QByteArray(
               "From: =?utf-8?Q?J=C3=BCrgen?= <j@example.org>\n"
               "Subject: =?utf-8?B?UHVtcGUgw7xiZXJoaXR6dA==?= +d\n"
               "MIME-Version: 1.0\n"
               "Content-Type: text/plain; charset=utf-8\n"
               "Content-Transfer-Encoding: quoted-printable\n\n"
               "Pump =C3=BC=\nber Soll\nZeile 2\n")
        << QStringLiteral(" Pumpe überhitzt +d") << QStringLiteral(" Jürgen <j@example.org>")
        << QStringList({QStringLiteral("Pump über Soll"), QStringLiteral("Zeile 2")});
    // The body uses CRLF line ends inside the base64, and it still splits into two lines; with no
    // From header the expected sender is a null QString.
    QTest::newRow("base64 iso-8859-2")
        << QByteArray(
               "Subject: Kotel\nContent-Type: text/plain; charset=\"ISO-8859-2\"\n"
               "Content-Transfer-Encoding: base64\n\n" +
               QByteArray("\xE8\x65rpadlo \xB9patn\xEC\r\nkonec\r\n").toBase64() + "\n")
        << QStringLiteral(" Kotel") << QString()
        << QStringList({QStringLiteral("čerpadlo špatně"), QStringLiteral("konec")});
    // The preamble and the HTML part are dropped; only the first text/plain part becomes the body.
    QTest::newRow("multipart alternative, text first")
        << QByteArray(
               "Subject: Alarm +d\nMIME-Version: 1.0\n"
               "Content-Type: multipart/alternative; boundary=\"b1\"\n\n"
               "preamble\n--b1\nContent-Type: text/plain; charset=us-ascii\n\n"
               "Fire in hall 2\n--b1\nContent-Type: text/html\n\n<p>Fire</p>\n--b1--\n")
        << QStringLiteral(" Alarm +d") << QString() << QStringList({"Fire in hall 2"});
    // The plain part sits second, inside the inner alternative, and is still found; the PDF must
    // produce neither an Attachments entry nor a file.
    QTest::newRow("nested mixed: html first, plain inside, attachment")
        << QByteArray(
               "Subject: Nested\nContent-Type: multipart/mixed; boundary=outer\n\n"
               "--outer\nContent-Type: multipart/alternative; boundary=inner\n\n"
               "--inner\nContent-Type: text/html\n\n<b>x</b>\n"
               "--inner\nContent-Type: text/plain; charset=utf-8\n"
               "Content-Transfer-Encoding: 8bit\n\nGr\xC3\xBC\xC3\x9F"
               "e\n--inner--\n"
               "--outer\nContent-Type: application/pdf; name=report.pdf\n"
               "Content-Transfer-Encoding: base64\n\nJVBERi0=\n--outer--\n")
        << QStringLiteral(" Nested") << QString() << QStringList({QStringLiteral("Grüße")});
  }
  // Through the server, the client gives the text a display needs: decoded from its transfer
  // encoding and charset, the first plain-text part of a multipart mail, and no files.
  void decodedAsSent() {
    QFETCH(QByteArray, mail);
    QFETCH(QString, subject);
    QFETCH(QString, from);
    QFETCH(QStringList, body);
    QVERIFY(server_.Deliver(mail));
    const QString before = QDir::currentPath();
    QTemporaryDir cwd;
    // A fresh working directory catches any file the fetch writes to a relative path.
    QDir::setCurrent(cwd.path());
    Pop3Client client;
    client.SetOptions(server_.Options());
    QVERIFY2(AwaitConnect(client), qPrintable(client.LastError()));
    QVERIFY2(AwaitFetch(client, 1), qPrintable(client.LastError()));
    // The old directory is restored right after the fetch, before any comparison can end the
    // function.
    QDir::setCurrent(before);
    QCOMPARE(client.Message().Subject, subject);
    QCOMPARE(client.Message().From, from);
    QCOMPARE(client.Message().Body, body);
    QVERIFY(client.Message().Attachments.isEmpty());
    QVERIFY(FilesBelow(cwd.path()).isEmpty());
    QVERIFY(AwaitDisconnect(client));
  }

  // Attachment names that try to leave the folder or break the file system: every file lands in
  // the folder under a plain name, a second fetch numbers the names, and nothing appears anywhere
  // else.
  void attachmentsStayInTheirFolder() {
    QByteArray mail =
        "Subject: Files\nContent-Type: multipart/mixed; boundary=XX\n\n"
        "--XX\nContent-Type: text/plain\n\nSee the files\n";
    // The names cover a relative climb, an absolute path, a backslash path, an overlong name, a
    // leading dot, and an empty name.
    const QByteArray names[] = {
        "../../x", "/etc/passwd", "..\\\\x", QByteArray(10000, 'n') + ".txt", ".hidden", ""};
    // Each part's content is "part N" in delivery order, so a saved file can be traced to its
    // name; "/etc/passwd" is part 1.
    int n = 0;
    for (const QByteArray& name : names) {
      mail +=
          "--XX\nContent-Type: application/octet-stream\n"
          "Content-Disposition: attachment; filename=\"" +
          name +
          "\"\n"
          "Content-Transfer-Encoding: base64\n\n" +
          QByteArray("part " + QByteArray::number(n++)).toBase64() + "\n";
    }
    mail += "--XX--\n";
    QVERIFY(server_.Deliver(mail));

    QTemporaryDir root;
    // Neither "box" nor "files" exists yet, and the rest of root is watched, so any file written
    // outside the folder shows up.
    const QString folder = root.filePath(QStringLiteral("box/files"));
    Pop3Options options = server_.Options();
    options.AttachFilePath = folder;
    Pop3Client client;
    client.SetOptions(options);
    QVERIFY(AwaitConnect(client));
    QVERIFY2(AwaitFetch(client, 1), qPrintable(client.LastError()));
    // The 10000-character name is cut to 196 characters plus ".txt", 200 in all.
    const QString longName = QString(196, QLatin1Char('n')) + QStringLiteral(".txt");
    // "..\\x" also reduces to "x", which is taken, so it becomes "x_1"; an empty name becomes
    // "text.tmp".
    const QStringList expected = {"x", "passwd", "x_1", longName, "hidden", "text.tmp"};
    QCOMPARE(client.Message().Attachments, expected);
    QCOMPARE(client.Message().Body.mid(0, 3),
             QStringList({"See the files", "", "File \"x\" extracted"}));
    // One text line, plus two lines for each of the 6 files, gives 13.
    QCOMPARE(client.Message().Body.size(), 1 + 2 * 6);
    QVERIFY(AwaitFetch(client, 1));
    // Fetching the same message again finds the earlier names taken; the counter goes before the
    // extension, and "x" moves on to "x_2" because "x_1" already exists.
    QCOMPARE(client.Message().Attachments,
             QStringList({"x_2", "passwd_1", "x_3", QString(196, QLatin1Char('n')) + "_1.txt",
                          "hidden_1", "text_1.tmp"}));
    QVERIFY(AwaitDisconnect(client));

    QStringList all = FilesBelow(root.path());
    for (const QString& file : all)
      QVERIFY2(file.startsWith(QLatin1String("box/files/")), qPrintable(file));
    // 12 files are 6 for each of the two fetches, all under box/files.
    QCOMPARE(all.size(), 12);
    QFile first(folder + QStringLiteral("/passwd"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    // "passwd" holds part 1, which shows the decoded content went to the sanitised name.
    QCOMPARE(first.readAll(), QByteArray("part 1"));
  }

  void tlsWithTheRightAuthority_data() {
    QTest::addColumn<Pop3Security>("security");
    QTest::newRow("implicit TLS") << Pop3Security::Tls;
    QTest::newRow("STARTTLS") << Pop3Security::StartTls;
  }
  void tlsWithTheRightAuthority() {
    QFETCH(Pop3Security, security);
    QVERIFY(server_.Deliver(PlainMail("Secret +d", "Over TLS\n")));
    // The deepest nesting is reset before any client work, so the check at the end sees only this
    // test's loops.
    EventDepthApplication::ResetDeepest();
    Pop3Client client;
    // Options(security) gives the fixture's settings for the chosen mode, including the right CA.
    client.SetOptions(server_.Options(security));
    QVERIFY2(AwaitConnect(client), qPrintable(client.LastError()));
    QCOMPARE(client.MailCount(), 1);
    QVERIFY(AwaitFetch(client, 1));
    QCOMPARE(client.Message().Body, QStringList({"Over TLS"}));
    QVERIFY(AwaitDisconnect(client));
    // The handshakes and every step ran on the test's own event loop.
    QCOMPARE(EventDepthApplication::Deepest(), 1);
  }

  // A server the client cannot verify gets no password and is read nothing from: a CA that did
  // not issue its certificate, the system's store alone, or a name the certificate is not for.
  void tlsRefusesAServerItCannotVerify_data() {
    QTest::addColumn<Pop3Security>("security");
    // The int column picks the CA file: 0 the other CA, 1 an empty path, 2 the fixture's own CA.
    QTest::addColumn<int>("caFile");  // 0 the wrong CA, 1 none, 2 the right CA
    QTest::addColumn<QString>("host");
    const QString ip = QStringLiteral("127.0.0.1");
    const QString name = QStringLiteral("localhost");
    QTest::newRow("TLS, wrong CA") << Pop3Security::Tls << 0 << ip;
    QTest::newRow("TLS, system store only") << Pop3Security::Tls << 1 << ip;
    // The right CA is paired with "localhost", so only the name check can fail.
    QTest::newRow("TLS, name not in the certificate") << Pop3Security::Tls << 2 << name;
    QTest::newRow("STARTTLS, wrong CA") << Pop3Security::StartTls << 0 << ip;
    QTest::newRow("STARTTLS, name not in the certificate") << Pop3Security::StartTls << 2 << name;
  }
  void tlsRefusesAServerItCannotVerify() {
    QFETCH(Pop3Security, security);
    QFETCH(int, caFile);
    QFETCH(QString, host);
    QVERIFY(server_.Deliver(PlainMail("Secret +d", "Not for strangers\n")));
    Pop3Options options = server_.Options(security);
    options.Host = host;
    options.CaFile = caFile == 0   ? server_.OtherCaFile()
                     : caFile == 1 ? QString()
                                   : server_.CaFile();
    Pop3Client client;
    client.SetOptions(options);
    // Connect must fail in every row.
    QVERIFY(!AwaitConnect(client));
    QVERIFY2(client.LastError().startsWith(QLatin1String("TLS failed: ")),
             qPrintable(client.LastError()));
    // "TLS failed: " is 12 characters; requiring more than 14 makes sure a reason follows the
    // prefix.
    QVERIFY2(client.LastError().size() > 14, qPrintable(client.LastError()));
    QVERIFY(!client.IsConnected());
    QCOMPARE(client.MailCount(), 0);
    // An empty head and the server count still at 1 show that nothing was read and nothing was
    // deleted.
    QVERIFY(client.Message().Head.isEmpty());
    QCOMPARE(server_.MailCount(), 1);
  }

  void unreadableCaFileIsATlsFailure() {
    Pop3Options options = server_.Options(Pop3Security::Tls);
    // The fixture's users file is not PEM data, so loading the CA fails with its own reason.
    options.CaFile = server_.Dir() + QStringLiteral("/users");  // not a certificate
    Pop3Client client;
    client.SetOptions(options);
    QVERIFY(!AwaitConnect(client));
    QVERIFY2(client.LastError().startsWith(QLatin1String("TLS failed: no PEM certificate")),
             qPrintable(client.LastError()));
  }

 private:
  // The fixture is shared by every case and kept for the whole run.
  DovecotFixture server_;
};

// The event-depth test main goes with the EventDepthApplication depth checks in the TLS test.
PANNOTAR_EVENT_DEPTH_TEST_MAIN(TestMailPop3)
#include "test_mail_pop3.moc"
