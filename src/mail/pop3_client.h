#pragma once

#include <functional>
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

// A POP3 client (RFC 1939: USER, PASS, STAT, LIST, UIDL, RETR, DELE, QUIT; STLS from RFC 2595),
// driven by the socket's signals and timers: every step returns at once and reports its end
// through its callback, exactly once and always later from the event loop (never from inside the
// call that started it), so that whatever else the thread serves (a window, the displays' links,
// a service's requests) goes on meanwhile and nothing waits in a nested event loop. One step runs
// at a time: a call made while another runs returns false and does nothing but call back with a
// failure (LastError stays the running step's). Destroying the client drops the callbacks of a
// step in progress and closes the connection.
//
// On failure a step calls back with false and LastError() holds the text:
//   "Authentication failed", "Not Connected", "Socket readln aborted" (no complete reply line in
//   time), the link's texts ("Connection Timed out", "Connection Failed", "Host Lookup Failed"),
//   a TLS failure naming its reason ("TLS failed: ..."), or the server's negative reply line as
//   received. A broken conversation ("Line too long", "Mail too large", "Mail transfer aborted:
//   ...", "Connection closed by the server") also closes the connection.
class Pop3Client : public QObject {
  Q_OBJECT
 public:
  using Done = std::function<void(bool ok)>;
  template <typename Value>
  using ListingDone = std::function<void(const std::optional<QMap<int, Value>>&)>;

  explicit Pop3Client(QObject* parent = nullptr);
  ~Pop3Client() override;

  void SetOptions(const Pop3Options& options);
  const Pop3Options& Options() const;

  // Opens the connection, logs in and reads the mailbox statistics (MailCount).
  bool Connect(Done done);
  // Fetches mail n (1-based) into Message().
  bool GetMailMessage(int n, Done done);
  // Marks mail n for deletion; it goes when the server handles QUIT.
  bool DeleteMailMessage(int n, Done done);
  // Logs out (QUIT) and closes the connection whatever the answer; nothing when not connected.
  bool Disconnect(Done done);
  // The size in octets of every mail (LIST), by mail number. Nothing when the server refused the
  // command (the connection stands) or the conversation broke (LastError; the connection is
  // closed then).
  bool MailSizes(ListingDone<qint64> done);
  // The unique id of every mail (UIDL), by mail number; nothing as for MailSizes. A server without
  // UIDL refuses it and stays connected.
  bool UniqueIds(ListingDone<QByteArray> done);
  // Ends the conversation at once, without QUIT: a step in progress calls back with false and
  // "Aborted". For a program that closes; deletions marked in this session do not happen.
  void Abort();

  bool IsConnected() const;
  // A step runs: its callback has not come yet.
  bool IsBusy() const;
  int MailCount() const;
  const MailMessage& Message() const;
  QString LastError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace pannotar
