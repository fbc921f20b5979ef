#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

#include "mail/mail_message.h"

namespace pannotar {

enum class Pop3Security {
  None,      // plain POP3 (port 110 by default)
  Tls,       // implicit TLS from the first byte (port 995 by default)
  StartTls,  // plain connection upgraded with STLS before the log-in; refuses to go on in clear
};

// The error of a fetch that ended because the mail is larger than the bounds of Pop3Options.
inline constexpr char MailTooLargeError[] = "Mail too large";

// The default port of a security choice.
quint16 DefaultPop3Port(Pop3Security security);

struct Pop3Options {
  QString Host;
  quint16 Port = 110;
  QByteArray UserId;
  QByteArray Password;
  Pop3Security Security = Pop3Security::None;
  QString CaFile;         // optional PEM file of an extra certificate authority to trust
  int TimeOutMs = 20000;  // for connecting and for each reply line
  // Bounds against a hostile or broken server: a reply line longer than MaxLineBytes, or a mail
  // longer than MaxMailBytes, ends the fetch with an error and closes the connection.
  qint64 MaxLineBytes = 64 * 1024;
  qint64 MaxMailBytes = 16 * 1024 * 1024;
  // Also the lines of one mail: a mail of short lines costs more memory than its bytes.
  qint64 MaxMailLines = 300000;
  // The most entries a LIST or UIDL answer may hold, whatever STAT reported.
  int MaxListEntries = 100000;
  // The longest a whole mail (or a LIST or UIDL answer) may take to arrive: a server that trickles
  // line after line just inside TimeOutMs must still end.
  int FetchTimeOutMs = 300000;
  bool DeleteOnRead = false;
  // Folder in which parts after the first are written as files; empty writes none.
  QString AttachFilePath;
  qint64 MaxAttachmentBytes = 16 * 1024 * 1024;
};

// A POP3 client (RFC 1939: USER, PASS, STAT, LIST, UIDL, RETR, DELE, QUIT; STLS from RFC 2595).
// Every call returns when it is done; the waits turn the calling thread's event loop
// (links/wait.h), so the window and the displays' links are served meanwhile. A call made while
// another call of the same client is in progress (from an event handled during a wait) returns
// false at once and does nothing. On failure a call returns false and LastError() holds the text:
//   "Authentication failed", "Not Connected", "Socket readln aborted" (no complete reply line in
//   time), the link's texts ("Connection Timed out", "Connection Failed", "Host Lookup Failed"),
//   a TLS failure naming its reason ("TLS failed: ..."), or the server's negative reply line as
//   received. A broken conversation ("Line too long", "Mail too large", "Mail transfer aborted:
//   ...", "Connection closed by the server") also closes the connection.
class Pop3Client : public QObject {
  Q_OBJECT
 public:
  explicit Pop3Client(QObject* parent = nullptr);
  ~Pop3Client() override;

  void SetOptions(const Pop3Options& options);
  const Pop3Options& Options() const;

  // Opens the connection, logs in and reads the mailbox statistics (MailCount).
  bool Connect();
  // Fetches mail n (1-based) into Message().
  bool GetMailMessage(int n);
  // Marks mail n for deletion; it goes when the server handles QUIT.
  bool DeleteMailMessage(int n);
  // Logs out (QUIT) and closes the connection whatever the answer; nothing when not connected.
  bool Disconnect();
  // The size in octets of every mail (LIST), by mail number. Nothing when the server refused the
  // command (the connection stands) or the conversation broke (LastError; the connection is
  // closed then).
  std::optional<QMap<int, qint64>> MailSizes();
  // The unique id of every mail (UIDL), by mail number; nothing as for MailSizes. A server without
  // UIDL refuses it and stays connected.
  std::optional<QMap<int, QByteArray>> UniqueIds();
  // Ends the conversation at once, without QUIT: a call waiting for the server returns false
  // with "Aborted". For a program that closes; deletions marked in this session do not happen.
  void Abort();

  bool IsConnected() const;
  bool IsBusy() const;
  int MailCount() const;
  const MailMessage& Message() const;
  QString LastError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace pannotar
