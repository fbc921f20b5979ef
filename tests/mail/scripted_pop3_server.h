#pragma once

#include <functional>
#include <utility>

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace pannotar::mailtest {

// A POP3 server on loopback that logs in anyone and answers each command with the reply given
// for its first word (anything else "+OK"); a reply may also be an action, for a server that
// stalls or drops the line at a chosen point. It keeps the commands it was sent, in order.
class ScriptedPop3Server : public QObject {
 public:
  using Action = std::function<void(QTcpSocket*)>;

  explicit ScriptedPop3Server(QMap<QByteArray, QByteArray> replies) : replies_(std::move(replies)) {
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      QTcpSocket* client = server_.nextPendingConnection();
      client->write("+OK ready\r\n");
      connect(client, &QTcpSocket::readyRead, client, [this, client] {
        while (client->canReadLine()) {
          const QByteArray word = client->readLine().trimmed().left(4).toUpper();
          commands << QString::fromLatin1(word);
          if (actions_.contains(word))
            actions_[word](client);
          else
            client->write(replies_.value(word, "+OK\r\n"));
        }
      });
    });
  }
  void OnCommand(const QByteArray& word, Action action) { actions_[word] = std::move(action); }
  quint16 Port() const { return server_.serverPort(); }

  QStringList commands;

 private:
  QTcpServer server_;
  QMap<QByteArray, QByteArray> replies_;
  QMap<QByteArray, Action> actions_;
};

}  // namespace pannotar::mailtest
