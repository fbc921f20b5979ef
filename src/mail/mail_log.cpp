#include "mail/mail_log.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include "model/codepage.h"

namespace pannotar {

QString MailLogPath(const QString& configFolder) {
  return QDir(configFolder).filePath(QLatin1String(MailLogFileName));
}

QString ConnectionFailureText(const QString& error) {
  return QStringLiteral("Communication with POP3 server failed: ") + error;
}

QString MailLogTimeStamp(const QDateTime& when) {
  // The C locale's English month names: a log read by support or by a script must not change its
  // form with the desktop's language.
  return QLocale::c().toString(when, QStringLiteral("MMM, dd. HH:mm:ss : "));
}

MailLog::MailLog(QString path, std::function<QDateTime()> clock)
    : path_(std::move(path)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return QDateTime::currentDateTime(); };
}

void MailLog::Append(const QString& text) {
  QFile file(path_);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) return;
  // One write of the whole entry, so that two programs appending at once do not interleave
  // within an entry.
  file.write(ToCodePage(MailLogTimeStamp(clock_()) + text) + "\r\n");
}

void MailLog::AppendConnectionFailure(const QString& error) {
  Append(ConnectionFailureText(error));
}

}  // namespace pannotar
