#pragma once

// pannotarctl serve as a process on a free loopback port, and a real HTTP client for it: what the
// service's tests share.

#include <signal.h>

#include <memory>

#include <QByteArrayList>
#include <QJsonDocument>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include "cli/support_cli.h"
#include "support/service_process.h"

namespace pannotar::servicetest {

using clitest::CliRun;
using clitest::ConfigFolder;

inline constexpr int LimitMs = ServiceProcess::LimitMs;
using Service = ServiceProcess;
using Answer = ServiceAnswer;

inline Answer Call(quint16 port, const QByteArray& method, const QString& path,
                   const QString& token, const QByteArray& body = {}) {
  return CallService(port, method, path, token, body);
}

// Bytes written as they stand, for what a polite client never sends; the answer's status code.
inline int RawStatus(quint16 port, const QByteArray& bytes) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(LimitMs)) return 0;
  socket.write(bytes);
  QByteArray answer;
  while (!answer.contains("\r\n") && socket.waitForReadyRead(LimitMs)) answer += socket.readAll();
  static const QRegularExpression status(QStringLiteral("^HTTP/1\\.[01] (\\d{3})"));
  const QRegularExpressionMatch m = status.match(QString::fromLatin1(answer));
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

inline QString AddToken(const ConfigFolder& folder, const QString& name, const QString& role) {
  const CliRun run = folder.Run(
      {QStringLiteral("token"), QStringLiteral("add"), name, QStringLiteral("--role"), role});
  return run.Out.trimmed();
}

// The requests started together on one client, as an operator's burst of calls; the answers in
// the order of `bodies`.
inline QList<Answer> CallAll(quint16 port, const QByteArray& method, const QString& path,
                             const QString& token, const QByteArrayList& bodies) {
  QNetworkAccessManager manager;
  QList<std::shared_ptr<QNetworkReply>> replies;
  for (const QByteArray& body : bodies) {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    replies.append(
        std::shared_ptr<QNetworkReply>(manager.sendCustomRequest(request, method, body)));
  }
  (void)QTest::qWaitFor(
      [&] {
        for (const auto& reply : replies)
          if (!reply->isFinished()) return false;
        return true;
      },
      LimitMs * 3);
  QList<Answer> answers;
  for (const auto& reply : replies)
    answers.append(reply->isFinished()
                       ? Answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                                reply->readAll()}
                       : Answer{});
  return answers;
}

inline QJsonDocument Json(const Answer& answer) {
  return QJsonDocument::fromJson(answer.Body);
}

}  // namespace pannotar::servicetest
