// The API tokens on a real file: only hashes are kept, in a file for its owner alone; a token
// verifies until removed; bad names and damaged files are clear errors that change nothing.

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "service/token_store.h"

using namespace pannotar;

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a missing file and an
// empty one compare equal.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Keeps all twelve permission bits (07777), setuid, setgid and sticky included, so any extra bit
// fails the 0600 check; a failed stat gives 0, which also fails it.
mode_t Mode(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

}  // namespace

class TokenStoreTest : public QObject {
  Q_OBJECT

 private slots:
  // 000 would leave group and other bits open if the store relied on the umask; 0277 strips even
  // the owner's write bit, so a file created under the umask alone would be 0400, not 0600.
  void fileIsTheOwnersAlone_data() {
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 000") << 0000;
    QTest::newRow("umask 022") << 0022;
    QTest::newRow("umask 277") << 0277;
  }
  void fileIsTheOwnersAlone() {
    QFETCH(int, mask);
    QTemporaryDir dir;
    TokenStore store(dir.path());
    // The umask is put back before any QVERIFY, because a failing check returns early and would
    // leave the mask in force for the later tests.
    const mode_t old = ::umask(mask);
    const NewToken first = store.Add(QStringLiteral("alarm"), TokenRole::Operator);
    const QString path = store.Path();
    const mode_t added = Mode(path);
    const TokenError removed = store.Remove(QStringLiteral("alarm"));
    ::umask(old);
    QVERIFY(first.Ok());
    QVERIFY(!removed);
    QCOMPARE(added, mode_t(0600));
    QCOMPARE(Mode(path), mode_t(0600));  // rewritten whole, still the owner's alone
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);  // the file and its lock
  }

  void keepsOnlyTheHash() {
    QTemporaryDir dir;
    TokenStore store(dir.path());
    const NewToken a = store.Add(QStringLiteral("alarm"), TokenRole::Operator);
    const NewToken b = store.Add(QStringLiteral("monitor"), TokenRole::Viewer);
    QVERIFY(a.Ok() && b.Ok());
    QVERIFY(a.Token != b.Token);
    // 256 bits, URL-safe base64 without padding.
    static const QRegularExpression urlSafe(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    // 32 bytes make 44 base64 characters with one '=' of padding (ceil(32/3) * 4), so 43
    // characters without it.
    QVERIFY2(urlSafe.match(a.Token).hasMatch(), qPrintable(a.Token));
    const QByteArray raw =
        QByteArray::fromBase64(a.Token.toLatin1(), QByteArray::Base64UrlEncoding);
    QCOMPARE(raw.size(), 32);

    const QByteArray file = ReadFile(store.Path());
    // The token must not appear in the file as text, as raw bytes, as hex or as plain base64.
    for (const QByteArray& form : {a.Token.toLatin1(), raw, raw.toHex(), raw.toBase64()})
      QVERIFY(!file.contains(form));
    // What the file holds is the hex SHA-256 of the token's text.
    QVERIFY(file.contains(
        QCryptographicHash::hash(a.Token.toLatin1(), QCryptographicHash::Sha256).toHex()));

    const TokenList list = store.List();
    QVERIFY(list.Ok());
    QCOMPARE(list.Tokens.size(), 2);
    QCOMPARE(list.Tokens[0].Name, QStringLiteral("alarm"));
    QCOMPARE(list.Tokens[0].Role, TokenRole::Operator);
    QCOMPARE(list.Tokens[1].Role, TokenRole::Viewer);
    // Only checks that the creation time is within a day of now.
    QVERIFY(qAbs(list.Tokens[0].Created.secsTo(QDateTime::currentDateTimeUtc())) < 24 * 3600);
  }

  void verifies() {
    QTemporaryDir dir;
    TokenStore store(dir.path());
    const QString alarm = store.Add(QStringLiteral("alarm"), TokenRole::Operator).Token;
    const QString monitor = store.Add(QStringLiteral("monitor"), TokenRole::Viewer).Token;
    QString wrong = alarm;
    // Position 10 always ends up different: an 'A' becomes 'B' and anything else becomes 'A'.
    wrong[10] = wrong[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');

    QCOMPARE(store.Verify(alarm), (TokenIdentity{QStringLiteral("alarm"), TokenRole::Operator}));
    QCOMPARE(store.Verify(monitor), (TokenIdentity{QStringLiteral("monitor"), TokenRole::Viewer}));
    // A fresh store on the same folder reads the file itself, so verifying does not depend on the
    // first store's memory.
    QCOMPARE(TokenStore(dir.path()).Verify(alarm)->Name,
             QStringLiteral("alarm"));  // another program
    // Each should fail: one character changed, one character short, empty, and 100000 characters.
    for (const QString& bad : {wrong, alarm.left(42), QString(), QString(100000, QLatin1Char('A'))})
      QVERIFY(!store.Verify(bad));

    // A TokenError tests false when there is no error, so this is a successful removal.
    QVERIFY(!store.Remove(QStringLiteral("alarm")));
    QVERIFY(!store.Verify(alarm));
    QVERIFY(store.Verify(monitor));
  }

  void refusesBadRequests_data() {
    QTest::addColumn<QString>("action");  // add or remove
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("duplicate") << "add"
                               << "alarm"
                               << "a token named alarm exists already";
    QTest::newRow("empty name") << "add"
                                << ""
                                << "a token name is 1 to 64";
    QTest::newRow("blank in name") << "add"
                                   << "fire alarm"
                                   << "a token name is 1 to 64";
    QTest::newRow("slash in name") << "add"
                                   << "../x"
                                   << "a token name is 1 to 64";
    QTest::newRow("letter beyond ASCII") << "add"
                                         << "Žár"
                                         << "a token name is 1 to 64";
    QTest::newRow("65 characters")
        << "add" << QString(65, QLatin1Char('a')) << "a token name is 1 to 64";
    QTest::newRow("remove unknown") << "remove"
                                    << "nobody"
                                    << "no token named nobody";
  }
  void refusesBadRequests() {
    QFETCH(QString, action);
    QFETCH(QString, name);
    QFETCH(QString, error);
    QTemporaryDir dir;
    TokenStore store(dir.path());
    // The existing "alarm" entry gives the duplicate case its clash and gives the file bytes to
    // compare afterwards.
    QVERIFY(store.Add(QStringLiteral("alarm"), TokenRole::Viewer).Ok());
    const QByteArray before = ReadFile(store.Path());
    const TokenError result =
        action == "add" ? store.Add(name, TokenRole::Operator).Error : store.Remove(name);
    QVERIFY(result);
    QVERIFY2(result->startsWith(error), qPrintable(*result));
    // Identical bytes show that a refused request does not rewrite the file.
    QCOMPARE(ReadFile(store.Path()), before);
  }

  // A file that is not a token file is reported and never written over.
  void hostileFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("error");
    // resize makes a 100 MB file of NUL bytes without writing them; the limit in the message is 1
    // MiB.
    QTest::newRow("100 MB of NUL bytes") << "huge"
                                         << "larger than 1048576 bytes";
    QTest::newRow("NUL bytes") << "nul"
                               << "line 1 is not a token entry";
    QTest::newRow("a stray line") << "stray"
                                  << "line 2 is not a token entry";
    // The hash is 63 characters, one short of the 64 hex characters of a SHA-256.
    QTest::newRow("a bad hash") << "hash"
                                << "line 1 is not a token entry";
    QTest::newRow("a FIFO") << "fifo"
                            << "not a regular file";
  }
  void hostileFiles() {
    QFETCH(QString, kind);
    QFETCH(QString, error);
    QTemporaryDir dir;
    TokenStore store(dir.path());
    QFile file(store.Path());
    if (kind == "fifo") {
      // A FIFO is not a regular file and has no content to check line by line; the store must
      // refuse it with that reason.
      QCOMPARE(::mkfifo(QFile::encodeName(store.Path()).constData(), 0600), 0);
    } else {
      QVERIFY(file.open(QIODevice::WriteOnly));
      if (kind == "stray")
        file.write("a viewer 2026-03-01T08:00:00Z " + QByteArray(64, 'a') + "\nrm -rf /\n");
      if (kind == "hash") file.write("a viewer 2026-03-01T08:00:00Z " + QByteArray(63, 'a') + "\n");
      if (kind == "nul") file.write(QByteArray(4096, '\0'));
      if (kind == "huge") QVERIFY(file.resize(100 * 1024 * 1024));
      file.close();
    }
    const QFileInfo before(store.Path());

    const TokenList list = store.List();
    QVERIFY(!list.Ok());
    QVERIFY2(list.Error->contains(store.Path()) && list.Error->contains(error),
             qPrintable(*list.Error));
    // Adding reports the same error as listing and hands out no token.
    const NewToken added = store.Add(QStringLiteral("alarm"), TokenRole::Operator);
    QCOMPARE(added.Error, list.Error);
    QVERIFY(added.Token.isEmpty());
    // Even removing "a", whose line is in the stray and hash files, is refused with an error.
    QVERIFY(store.Remove(QStringLiteral("a")));
    QVERIFY(!store.Verify(QString(43, QLatin1Char('a'))));

    const QFileInfo after(store.Path());
    // Same size and modification time: none of the calls above wrote to the file.
    QCOMPARE(after.size(), before.size());
    QCOMPARE(after.lastModified(), before.lastModified());
  }
};

QTEST_GUILESS_MAIN(TokenStoreTest)
#include "test_token_store.moc"
