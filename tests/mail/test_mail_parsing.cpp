// The mail parser on hand-made mails (header fields, encodings, MIME structure) and the reduction
// of attachment names to safe files.
#include <QtTest>

#include "mail/attachment_files.h"
#include "mail/mime_decoding.h"
#include "support_mail.h"

using namespace pannotar;
using pannotar::mailtest::FilesBelow;

namespace {

QList<QByteArray> Lines(const QByteArray& mail) {
  return mail.split('\n');
}

}  // namespace

class TestMailParsing : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives the subject and sender with the blank after the colon kept, an empty string
  // where the mail lacks the field, and the body as decoded lines.
  void fields_data() {
    QTest::addColumn<QByteArray>("mail");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QStringList>("body");
    QTest::newRow("capitals, ASCII kept as sent")
        << QByteArray("SUBJECT: Test +d\nfrom: Operator\n\nAB\nCD \n\nlast")
        << QStringLiteral(" Test +d") << QStringLiteral(" Operator")
        << QStringList({"AB", "CD ", "", "last"});
    QTest::newRow("the last of two fields wins")
        << QByteArray("Subject: one\nSubject: two\n\nx") << QStringLiteral(" two") << QString()
        << QStringList({"x"});
    // The continuation lines are joined. The blank between two adjacent encoded words is dropped,
    // so "Pumpe ü" and "berhitzt" become "Pumpe überhitzt", while the tab before the plain tokens
    // "+d +r3" stays.
    QTest::newRow("folded subject keeps its later tokens")
        << QByteArray("Subject: =?utf-8?Q?Pumpe_=C3=BC?=\n =?utf-8?Q?berhitzt?=\n\t+d +r3\n\nx")
        << QStringLiteral(" Pumpe überhitzt\t+d +r3") << QString() << QStringList({"x"});
    // Neither encoded word holds a whole character on its own. The bytes of adjacent words are
    // joined before they are turned into text, so together they give one "ä".
    QTest::newRow("one character over two encoded words")
        << QByteArray("Subject: x =?UTF-8?q?=C3?= =?utf-8?B?pA==?=\n\nx") << QStringLiteral(" x ä")
        << QString() << QStringList({"x"});
    QTest::newRow("encoded word and plain text")
        << QByteArray("From: =?iso-8859-2?Q?Ho=B9ek?= <h@example.org>\n\nx") << QString()
        << QStringLiteral(" Hošek <h@example.org>") << QStringList({"x"});
    // With no charset declared, 8-bit bytes are read as code page 1250: 0x8A gives Š and 0xE8
    // gives č, in the subject as in the body.
    QTest::newRow("undeclared 8-bit is the displays' code page")
        << QByteArray("Subject: \x8A\n\n\x8A\xE8") << QStringLiteral(" Š") << QString()
        << QStringList({QStringLiteral("Šč")});
    QTest::newRow("unknown charset reads as Latin-1")
        << QByteArray("Content-Type: text/plain; charset=x-no-such-set\n\ncaf\xE9") << QString()
        << QString() << QStringList({QStringLiteral("café")});
    // An "=" at a line end is a soft break. "100=" joins "km =", which in turn swallows the empty
    // line after it, making one body line. The lone "=" on the last line adds nothing, and "=ZZ"
    // is not a valid escape, so it stays as written.
    QTest::newRow("quoted-printable: soft breaks, malformed escapes kept")
        << QByteArray(
               "Content-Transfer-Encoding: Quoted-Printable\n"
               "Content-Type: text/plain; charset=\"utf-8\"\n\n"
               "a=3Db =ZZ 100=\nkm =\n\nnext=C3=A9\n=")
        << QString() << QString() << QStringList({"a=b =ZZ 100km ", QStringLiteral("nexté")});
    // The encoded lines are read as one stream. The decoded text is split at its own line breaks,
    // and a break at its very end adds no empty line.
    QTest::newRow("base64 with line breaks inside")
        << QByteArray("Content-Transfer-Encoding: base64\n\nb25lDQp0\nd28K\n") << QString()
        << QString() << QStringList({"one", "two"});
    // Without a blank line every line is head, so the body stays empty.
    QTest::newRow("no header end")
        << QByteArray("Subject: only") << QStringLiteral(" only") << QString() << QStringList();
    // With no text/plain part, the first text part becomes the body with its markup unchanged.
    QTest::newRow("html only: the first text part")
        << QByteArray(
               "Content-Type: multipart/alternative; boundary=b\n\n--b\n"
               "Content-Type: text/html\n\n<p>x</p>\n--b--")
        << QString() << QString() << QStringList({"<p>x</p>"});
    // A text/plain part marked as an attachment is passed over, and the next text part becomes the
    // body.
    QTest::newRow("a text attachment before the text")
        << QByteArray(
               "Content-Type: multipart/mixed; boundary=\"=_b\"\n\n--=_b\n"
               "Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\n"
               "attached\n--=_b\nContent-Type: text/plain\n\nthe text\n--=_b--\n")
        << QString() << QString() << QStringList({"the text"});
    // A part whose closing boundary line never comes runs to the end of the mail.
    QTest::newRow("multipart without its closing line")
        << QByteArray("Content-Type: multipart/mixed; boundary=b\n\n--b\n\nbody\nmore") << QString()
        << QString() << QStringList({"body", "more"});
    // Without a boundary parameter the multipart type is ignored and the body is read as plain
    // text.
    QTest::newRow("multipart without a boundary is text")
        << QByteArray("Content-Type: multipart/mixed\n\nplain after all") << QString() << QString()
        << QStringList({"plain after all"});
    // The "--b" line does not match the declared boundary, so it stays as an ordinary body line.
    QTest::newRow("multipart whose boundary never comes is text")
        << QByteArray("Content-Type: multipart/mixed; boundary=zz\n\n--b\nplain") << QString()
        << QString() << QStringList({"--b", "plain"});
  }
  // No row yields attachments, even the one whose text part is marked as an attachment.
  void fields() {
    QFETCH(QByteArray, mail);
    QFETCH(QString, subject);
    QFETCH(QString, from);
    QFETCH(QStringList, body);
    const ParsedMail parsed = ParseMail(Lines(mail));
    QCOMPARE(parsed.Message.Subject, subject);
    QCOMPARE(parsed.Message.From, from);
    QCOMPARE(parsed.Message.Body, body);
    QVERIFY(parsed.Message.Attachments.isEmpty());
  }

  // Head keeps the folded continuation as a line of its own, so it holds three lines. ContentType
  // instead joins the folded lines, dropping the break but keeping the tab.
  void headAndRawBodyAreTheLinesAsReceived() {
    const QByteArray mail =
        "Subject: x\nContent-Type: multipart/mixed; "
        "boundary=b;\n\tcharset=utf-8\n\n--b\n\nt\n--b--";
    const ParsedMail parsed = ParseMail(Lines(mail));
    QCOMPARE(parsed.Message.Head.size(), 3);
    QCOMPARE(parsed.Message.Head[2], QByteArray("\tcharset=utf-8"));
    QCOMPARE(parsed.Message.RawBody, QList<QByteArray>({"--b", "", "t", "--b--"}));
    QCOMPARE(parsed.Message.ContentType,
             QByteArray(" multipart/mixed; boundary=b;\tcharset=utf-8"));
    QCOMPARE(parsed.Message.Subject.size(), 2);
    // One subject field of 1000 characters is cut to 256, counting the leading blank.
    const ParsedMail longSubject = ParseMail({"Subject: " + QByteArray(1000, 's')});
    QCOMPARE(longSubject.Message.Subject.size(), 256);
  }

  // The parts other than the text, decoded, with their names as the mail gives them.
  void otherParts() {
    // An alternative part nested inside a mixed one. Its plain text becomes the body and its HTML
    // part goes to Others. After it come a PDF with an encoded-word name, a file with a
    // percent-encoded filename* parameter, and an image part with no content.
    const QByteArray mail =
        "Content-Type: multipart/mixed; boundary=o\n\n--o\n"
        "Content-Type: multipart/alternative; boundary=i\n\n--i\nContent-Type: text/plain\n\n"
        "text\n--i\nContent-Type: text/html\n\n<b>text</b>\n--i--\n--o\n"
        "Content-Type: application/pdf; name=\"=?utf-8?Q?Ber=C3=AFcht.pdf?=\"\n"
        "Content-Transfer-Encoding: base64\n\nJVBERi0x\n--o\n"
        "Content-Disposition: attachment; filename*=utf-8''%C3%A9t%C3%A9.txt\n\n"
        "summer\n--o\nContent-Type: image/png\n\n--o--\n";
    const ParsedMail parsed = ParseMail(Lines(mail));
    QCOMPARE(parsed.Message.Body, QStringList({"text"}));
    QCOMPARE(parsed.Others.size(), 3);  // the empty image has no content
    QCOMPARE(parsed.Others[0].ContentType, QByteArray("text/html"));
    QCOMPARE(parsed.Others[0].FileName, QString());
    QCOMPARE(parsed.Others[1].FileName, QStringLiteral("Berïcht.pdf"));
    QCOMPARE(parsed.Others[1].Content, QByteArray("%PDF-1"));
    QCOMPARE(parsed.Others[2].FileName, QStringLiteral("été.txt"));
    QCOMPARE(parsed.Others[2].Content, QByteArray("summer"));
    // With the second argument false, no other parts are collected at all.
    QVERIFY(ParseMail(Lines(mail), false).Others.isEmpty());
  }

  // A multipart nested without end is read to a fixed depth, then taken as text.
  void deepNestingIsBounded() {
    // Each level opens a multipart whose first part is again a multipart with a new boundary, 5000
    // levels deep. None of them is ever closed, and "end" follows after one more blank line.
    QByteArray mail;
    for (int i = 0; i < 5000; ++i)
      mail += "Content-Type: multipart/mixed; boundary=b" + QByteArray::number(i) + "\n\n--b" +
              QByteArray::number(i) + "\n";
    mail += "\nend";
    const ParsedMail parsed = ParseMail(Lines(mail));
    QVERIFY(!parsed.Message.Body.isEmpty());
    QCOMPARE(parsed.Message.Body.last(), QStringLiteral("end"));
  }

  // Only the last path component survives, whether split at / or \. Controls, NUL and the
  // direction override are dropped, leading dots and blanks go, and runs of dots shrink to one.
  // Characters in <>:|?*" become "_", and an empty result becomes "text.tmp".
  void safeNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("safe");
    QTest::newRow("up and out") << QStringLiteral("../../x") << QStringLiteral("x");
    QTest::newRow("absolute") << QStringLiteral("/etc/passwd") << QStringLiteral("passwd");
    QTest::newRow("backslashes") << QStringLiteral("..\\x") << QStringLiteral("x");
    QTest::newRow("drive and folders")
        << QStringLiteral("C:\\Users\\a\\report.doc") << QStringLiteral("report.doc");
    QTest::newRow("NUL and controls")
        << QString::fromLatin1("a\0b\r\n\x1b.txt", 10) << QStringLiteral("ab.txt");
    QTest::newRow("hidden") << QStringLiteral(".bashrc") << QStringLiteral("bashrc");
    QTest::newRow("only dots") << QStringLiteral("...") << QStringLiteral("text.tmp");
    QTest::newRow("empty") << QString() << QStringLiteral("text.tmp");
    QTest::newRow("inner dots") << QStringLiteral("a..b...txt") << QStringLiteral("a.b.txt");
    QTest::newRow("characters other systems refuse")
        << QStringLiteral("x<y>:z|?*\".txt") << QStringLiteral("x_y__z____.txt");
    QTest::newRow("blanks and dots at the ends")
        << QStringLiteral(" . name. ") << QStringLiteral("name");
    QTest::newRow("direction override")
        << QStringLiteral("abc\u202Etxt.exe") << QStringLiteral("abctxt.exe");
    // The length bound counts UTF-8 bytes. In each of the last three rows the result is 200 bytes:
    // 196 letters plus ".txt" with the extension kept, 100 two-byte "é", or 50 four-byte emoji,
    // none of them cut in half.
    QTest::newRow("10,000 characters") << QString(10000, QLatin1Char('n')) + QStringLiteral(".txt")
                                       << QString(196, QLatin1Char('n')) + QStringLiteral(".txt");
    QTest::newRow("long, two bytes each")
        << QString(10000, QChar(0xE9)) << QString(100, QChar(0xE9));
    QTest::newRow("long, no pair split") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(60)
                                         << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(50);
  }
  // Besides the expected name, every result must fit within MaxAttachmentNameBytes once encoded as
  // UTF-8.
  void safeNames() {
    QFETCH(QString, name);
    QFETCH(QString, safe);
    QCOMPARE(SafeAttachmentName(name), safe);
    QVERIFY(SafeAttachmentName(name).toUtf8().size() <= MaxAttachmentNameBytes);
  }

  // Hostile names, a planted link and a full folder of numbered names: every file is new and
  // inside the folder, and nothing outside it changes.
  void writtenOnlyInsideTheFolder() {
    // The folder already holds "x" as a link to a file outside it. Writing must neither follow
    // that link nor overwrite it.
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("parts"));
    const QString outside = root.filePath(QStringLiteral("outside.txt"));
    QFile target(outside);
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write("untouched");
    target.close();
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::link(outside, folder + QStringLiteral("/x")));

    // The first four names all reduce to "x". Since "x" is taken, they become "x_1", "passwd"
    // (from "/etc/passwd"), "x_2" and "x_3". The 10,000 y's are cut to 200.
    const QString names[] = {QStringLiteral("../../x"), QStringLiteral("/etc/passwd"),
                             QStringLiteral("..\\x"), QString::fromLatin1("x\0", 2),
                             QString(10000, QLatin1Char('y'))};
    QStringList written;
    for (const QString& name : names) {
      const auto result = WriteAttachment(folder, name, "data", 100);
      QVERIFY(result.has_value());
      written << *result;
    }
    QCOMPARE(written, QStringList({"x_1", "passwd", "x_2", "x_3", QString(200, QLatin1Char('y'))}));
    // The last argument is the size limit. 101 bytes against a limit of 100 is refused, and no
    // partial file is left behind.
    QVERIFY(!WriteAttachment(folder, QStringLiteral("big"), QByteArray(101, 'b'), 100));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/big")));

    QFile check(outside);
    QVERIFY(check.open(QIODevice::ReadOnly));
    QCOMPARE(check.readAll(), QByteArray("untouched"));
    for (const QString& file : FilesBelow(root.path()))
      QVERIFY2(file == QLatin1String("outside.txt") || file.startsWith(QLatin1String("parts/")),
               qPrintable(file));
    // Seven files in all: the outside file, the planted link and the five written parts.
    QCOMPARE(FilesBelow(root.path()).size(), 1 + 1 + 5);
  }
};

// The slots run under a console application, so no display is needed.
QTEST_GUILESS_MAIN(TestMailParsing)
#include "test_mail_parsing.moc"
