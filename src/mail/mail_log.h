#pragma once

#include <functional>

#include <QDateTime>
#include <QString>

namespace pannotar {

inline constexpr char MailLogFileName[] = "EmailLog.txt";

// EmailLog.txt in the configuration folder, beside ddata.ini: the GUI and the headless relay of
// one configuration write one log.
QString MailLogPath(const QString& configFolder);

// The text after the time stamp of a failed mailbox conversation.
QString ConnectionFailureText(const QString& error);

// The e-mail log: one entry per relayed mail, confirmation and failed mailbox conversation.
// Every entry is the time stamp "Dec, 08. 21:15:42 : ", the text and CR LF, appended in code page
// 1250; the file is never truncated. A log that cannot be written loses the entry and nothing
// else stops.
class MailLog {
 public:
  // `clock` gives the local time of an entry; the system clock when empty.
  explicit MailLog(QString path, std::function<QDateTime()> clock = {});

  void Append(const QString& text);
  // "Communication with POP3 server failed: " and the error.
  void AppendConnectionFailure(const QString& error);

  const QString& Path() const { return path_; }

 private:
  QString path_;
  std::function<QDateTime()> clock_;
};

// The time stamp of an entry made at `when`.
QString MailLogTimeStamp(const QDateTime& when);

}  // namespace pannotar
