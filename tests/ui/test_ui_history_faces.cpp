// One history for every face at once: the window (its copy dialog, in this process), pannotarctl
// (a shell loop of `display set`, each run a process of its own) and the service (sends through
// its HTTP API to a simulated display over TCP) record into the same history.sqlite while the
// others do. Every row of each arrives, under its own actor.

#include <functional>

#include <QDeadlineTimer>
#include <QHash>
#include <QListWidget>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>
#include <QToolButton>

#include "config/config_store.h"
#include "history/history_store.h"
#include "sim/display_simulator.h"
#include "support/service_process.h"
#include "support_ui.h"
#include "ui/tform2.h"

using namespace pannotar;
using namespace pannotar::testing;

class UiHistoryFacesTest : public QObject {
  Q_OBJECT

 private slots:
  void everyFaceRecordsAtOnce() {
    constexpr int Rounds = 10;
    const QString program = QStringLiteral(PANNOTAR_BIN_DIR "/pannotarctl");
    DisplaySimulator display("00001234");
    QVERIFY2(display.ListenTcp(QHostAddress(QStringLiteral("127.0.0.1")), 0),
             qPrintable(display.ErrorString()));
    UiWorkspace ws;
    ws.AddDisplay("Lobby", "00001234", "127.0.0.1");
    ws.AddDisplay("Hall", "0000ABCD");
    ws.Set("Global", "Port", QByteArray::number(display.TcpPort()));
    ws.Set("Lobby", "Message1", "Welcome");
    QProcess token;
    token.start(program, {QStringLiteral("--config-dir"), ws.Dir(), QStringLiteral("token"),
                          QStringLiteral("add"), QStringLiteral("alarm"), QStringLiteral("--role"),
                          QStringLiteral("operator")});
    QVERIFY(token.waitForFinished(ServiceProcess::LimitMs));
    const QString secret = QString::fromLatin1(token.readAllStandardOutput().trimmed());
    QVERIFY(!secret.isEmpty());
    ServiceProcess service(ws.Dir());
    QVERIFY2(service.Port() != 0, qPrintable(service.Err()));

    QProcess cli;
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    cli.start(QStringLiteral("bash"),
              {QStringLiteral("-c"),
               QStringLiteral("for i in $(seq %1); do \"$0\" --config-dir \"$1\" display set Hall "
                              "--serial 0000ABCD >/dev/null || exit 1; done")
                   .arg(Rounds),
               program, ws.Dir()});
    QVERIFY(cli.waitForStarted());

    // The service runs one operation at a time: each send starts when the one before answered.
    QNetworkAccessManager manager;
    int sent = 0;
    QList<int> refused;
    std::function<void()> sendNext = [&] {
      QNetworkRequest request(
          QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/send").arg(service.Port())));
      request.setRawHeader("Authorization", "Bearer " + secret.toLatin1());
      request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
      QNetworkReply* reply = manager.post(
          request,
          QStringLiteral(R"({"displays":["Lobby"],"slot":1,"message":{"text":"Round %1"}})")
              .arg(sent + 1)
              .toUtf8());
      connect(reply, &QNetworkReply::finished, this, [&, reply] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200) {
          refused << status;
          return;
        }
        if (++sent < Rounds) sendNext();
      });
    };
    sendNext();

    // The window copies Lobby onto Hall, one dialog after the other, while the others run.
    ConfigStore store(ws.IniPath());
    int copies = 0;
    QDeadlineTimer deadline(120000);
    while ((cli.state() != QProcess::NotRunning || (sent < Rounds && refused.isEmpty())) &&
           copies < 1000 && !deadline.hasExpired()) {
      TForm2 dialog(store);
      dialog.show();
      Find<QListWidget>(dialog, "ListBox1")->setCurrentRow(0);
      Find<QListWidget>(dialog, "ListBox2")->setCurrentRow(1);
      QTest::mouseClick(Find<QToolButton>(dialog, "SpeedButton1"), Qt::LeftButton);
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      ++copies;
      QTest::qWait(20);
    }
    QVERIFY(cli.state() == QProcess::NotRunning || cli.waitForFinished(ServiceProcess::LimitMs));
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(refused, QList<int>());
    QCOMPARE(sent, Rounds);

    HistoryStore history(ws.Dir());
    const HistoryRows rows = history.Query({QString(), std::nullopt, 0});
    QVERIFY2(rows.Ok(), qPrintable(rows.Error.value_or(QString())));
    QHash<QString, int> byActor;
    for (const HistoryEntry& entry : rows.Entries) ++byActor[entry.Actor];
    qInfo("%d copies from the window", copies);
    QCOMPARE(byActor.value(QStringLiteral("window")), copies);
    QCOMPARE(byActor.value(QStringLiteral("cli")), Rounds);
    QCOMPARE(byActor.value(QStringLiteral("api:alarm")), Rounds);
    QCOMPARE(rows.Entries.size(), copies + 2 * Rounds);
  }
};

QTEST_MAIN(UiHistoryFacesTest)
#include "test_ui_history_faces.moc"
