// pannotarctl token add | list | remove through the real program, checked against the store.

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include "service/token_store.h"
#include "support_cli.h"

using namespace pannotar;
using namespace pannotar::clitest;

// Each test builds its own ConfigFolder, so no token file carries over between tests.
class CliTokensTest : public QObject {
  Q_OBJECT

 private slots:
  // Adds two tokens and checks that the store verifies the first with its role. It checks that the
  // list shows names and roles but never the token or its hash, and that remove revokes the token.
  void roundTrip() {
    ConfigFolder folder;
    const CliRun added = folder.Run({"token", "add", "alarm", "--role", "operator"});
    QCOMPARE(added.ExitCode, 0);
    QCOMPARE(added.OutLines().size(), 1);  // the token alone
    const QString token = added.OutLines().first();
    QCOMPARE(token.size(), 43);
    // No --role is given, so the list below shows monitor as a viewer.
    QCOMPARE(folder.Run({"token", "add", "monitor"}).ExitCode, 0);

    const TokenStore store(folder.Dir());
    QCOMPARE(store.Verify(token), (TokenIdentity{QStringLiteral("alarm"), TokenRole::Operator}));

    const CliRun list = folder.Run({"token", "list"});
    QCOMPARE(list.ExitCode, 0);
    QCOMPARE(list.OutLines().size(), 2);
    QVERIFY(list.OutLines()[0].startsWith(QStringLiteral("alarm\toperator\t2")));
    QVERIFY(list.OutLines()[1].startsWith(QStringLiteral("monitor\tviewer\t2")));
    const QByteArray hash =
        QCryptographicHash::hash(token.toLatin1(), QCryptographicHash::Sha256).toHex();
    // Neither the token itself nor its SHA-256 hex digest may appear anywhere in the listing.
    QVERIFY(!list.Out.contains(token) && !list.Out.contains(QString::fromLatin1(hash)));
    const QJsonArray json =
        QJsonDocument::fromJson(folder.Run({"token", "list", "--json"}).Out.toUtf8()).array();
    QCOMPARE(json.size(), 2);
    // QJsonObject::keys() is sorted, so this fixes the exact set of fields per entry: created,
    // name and role, with no token or hash.
    QCOMPARE(json[0].toObject().keys(), (QStringList{"created", "name", "role"}));

    const CliRun removed = folder.Run({"token", "remove", "alarm"});
    QCOMPARE(removed.ExitCode, 0);
    // A successful remove prints nothing on standard output.
    QCOMPARE(removed.Out, QString());
    QVERIFY(!store.Verify(token));
    QCOMPARE(folder.Run({"token", "list"}).OutLines().size(), 1);
  }

  // Two programs adding tokens at once: each change is made under the lock to the file as it is
  // then, so neither loses the other's tokens.
  void concurrentAddsLoseNone() {
    ConfigFolder folder;
    constexpr int Each = 20;
    QProcess shells[2];
    // The script gets the program path as $0 and the folder as $1. Each shell adds p0-0 to p0-19
    // or p1-0 to p1-19 and exits 1 on the first failed add.
    for (int p = 0; p < 2; ++p) {
      shells[p].start(
          QStringLiteral("/bin/sh"),
          {QStringLiteral("-c"),
           QStringLiteral("i=0; while [ $i -lt %1 ]; do \"$0\" --config-dir \"$1\" token add "
                          "p%2-$i >/dev/null || exit 1; i=$((i+1)); done")
               .arg(Each)
               .arg(p),
           QStringLiteral(PANNOTAR_BIN_DIR "/pannotarctl"), folder.Dir()});
    }
    for (QProcess& shell : shells) {
      // Two minutes for twenty runs per shell leaves margin on slow machines.
      QVERIFY(shell.waitForFinished(120000));
      QCOMPARE(shell.exitCode(), 0);
    }
    const TokenList list = TokenStore(folder.Dir()).List();
    QVERIFY(list.Ok());
    // Forty tokens in all; any update lost between the two writers would leave fewer.
    QCOMPARE(list.Tokens.size(), 2 * Each);
  }

  // Each refused command line with a fragment of the error it must print.
  void refuses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("duplicate") << QStringList{"token", "add", "alarm"}
                               << "a token named alarm exists already";
    QTest::newRow("bad role") << QStringList{"token", "add", "x", "--role", "admin"}
                              << "--role takes viewer or operator";
    QTest::newRow("bad name") << QStringList{"token", "add", "a b"} << "a token name is 1 to 64";
    QTest::newRow("no name") << QStringList{"token", "add"} << "token needs add NAME";
    QTest::newRow("remove unknown") << QStringList{"token", "remove", "x"} << "no token named x";
    QTest::newRow("no action") << QStringList{"token"} << "token takes add, list or remove";
    // --role belongs only to add.
    QTest::newRow("role on list") << QStringList{"token", "list", "--role", "viewer"} << "--role";
  }
  // A refused command exits 2, prints nothing on standard output and leaves the token file's bytes
  // as the one successful add left them.
  void refuses() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    ConfigFolder folder;
    // alarm exists first, so the duplicate row has something to collide with and the file has
    // content to compare.
    QCOMPARE(folder.Run({"token", "add", "alarm"}).ExitCode, 0);
    QFile file(TokenStore(folder.Dir()).Path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const CliRun run = folder.Run(arguments);
    QCOMPARE(run.ExitCode, 2);
    QCOMPARE(run.Out, QString());
    QVERIFY2(run.Err.contains(error), qPrintable(run.Err));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
  }
};

QTEST_GUILESS_MAIN(CliTokensTest)
#include "test_cli_tokens.moc"
