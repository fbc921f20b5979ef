/*
 * Runs a private dovecot POP3 server for the mail tests inside the fixture's temporary folder.
 * Start makes certificates with openssl, builds a maildir and a password file, writes a config
 * naming two free loopback ports, launches dovecot in the foreground and polls until both ports
 * accept connections. Options then hands out client settings for that server; Deliver, MailCount
 * and Clear work directly on the maildir files. Stop, also run by the destructor, ends the
 * process. Options only gives usable ports after a successful Start, since Start picks them.
 */
#include "dovecot_fixture.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace pannotar::mailtest {

namespace {

constexpr int StartLimitMs = 10000;
constexpr int StopLimitMs = 10000;

// The port is released when the server goes out of scope, so it is only likely, not certain, to be
// free when dovecot binds it; 0 means listen failed.
quint16 FreePort() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
  return server.serverPort();
}

// True only when the file opened and every byte was written; an existing file is truncated.
bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Runs openssl with `arguments` in `dir`; the reason when it fails.
QString Openssl(const QString& dir, const QStringList& arguments) {
  // An empty result means success; the error names the first argument, the openssl subcommand, and
  // carries openssl's standard error. The run is given at most 30 seconds.
  QProcess p;
  p.setWorkingDirectory(dir);
  p.start(QStringLiteral("openssl"), arguments);
  if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return QStringLiteral("openssl %1: %2")
        .arg(arguments.first(), QString::fromLocal8Bit(p.readAllStandardError()));
  return {};
}

// As root, dovecot runs the mail processes as an unprivileged user who must own the mailbox;
// otherwise everything runs as the user of the test.
struct Accounts {
  QByteArray MailUser;
  QByteArray MailGroup;
  uid_t Uid;
  gid_t Gid;
  bool Root;
};

// As root without a "nobody" entry the ids fall back to 65534, while the group name stays
// "nogroup". Otherwise missing passwd or group entries are replaced by the numeric id written as
// text.
Accounts MailAccounts() {
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    return {"nobody", "nogroup", nobody ? nobody->pw_uid : 65534, nobody ? nobody->pw_gid : 65534,
            true};
  }
  const passwd* me = ::getpwuid(::geteuid());
  const group* mine = ::getgrgid(::getegid());
  return {me ? QByteArray(me->pw_name) : QByteArray::number(::geteuid()),
          mine ? QByteArray(mine->gr_name) : QByteArray::number(::getegid()), ::geteuid(),
          ::getegid(), false};
}

// A failure shows in dovecot's log, which Start reports when the server does not come up.
void Chown(const QString& path, const Accounts& a) {
  // Only root changes ownership; without root every file already belongs to the test's user.
  if (a.Root && ::chown(QFile::encodeName(path).constData(), a.Uid, a.Gid) != 0)
    qWarning("chown %s failed", qPrintable(path));
}

}  // namespace

// The environment variable, when set and non-empty, overrides the default path.
QString DovecotFixture::Program() {
  const QString chosen = qEnvironmentVariable("PANNOTAR_TEST_DOVECOT");
  return chosen.isEmpty() ? QStringLiteral("/usr/sbin/dovecot") : chosen;
}

bool DovecotFixture::Available() {
  return QFileInfo(Program()).isExecutable();
}

QString DovecotFixture::MissingText() {
  return QStringLiteral("dovecot is not installed (%1; Debian package dovecot-pop3d)")
      .arg(Program());
}

DovecotFixture::~DovecotFixture() {
  Stop();
}

QString DovecotFixture::CaFile() const {
  return dir_.filePath(QStringLiteral("ca.pem"));
}

QString DovecotFixture::OtherCaFile() const {
  return dir_.filePath(QStringLiteral("other-ca.pem"));
}

QString DovecotFixture::MailDir() const {
  return dir_.filePath(QStringLiteral("mail/") + QLatin1String(User()));
}

// Only Tls uses the TLS port; every other security mode uses the plain port. The CA file is left
// empty only for None.
Pop3Options DovecotFixture::Options(Pop3Security security) const {
  Pop3Options o;
  o.Host = QStringLiteral("127.0.0.1");
  o.Security = security;
  o.Port = security == Pop3Security::Tls ? tlsPort_ : plainPort_;
  o.UserId = User();
  o.Password = Password();
  o.CaFile = security == Pop3Security::None ? QString() : CaFile();
  o.TimeOutMs = 5000;
  return o;
}

// The order matters: the last step signs the server's request with ca.pem and ca.key, made by the
// first. The second CA is unrelated to the server certificate. On failure error_ holds the reason,
// and the loop stops at the first failing step.
bool DovecotFixture::MakeCertificates() {
  const QString d = dir_.path();
  const QStringList steps[] = {
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
       "-days", "2", "-subj", "/CN=Pannotar test CA"},
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other-ca.key", "-out",
       "other-ca.pem", "-days", "2", "-subj", "/CN=Pannotar other CA"},
      {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
       "-subj", "/CN=127.0.0.1"},
      {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
       "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
  };
  if (!WriteFile(dir_.filePath(QStringLiteral("server.ext")),
                 "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                 "extendedKeyUsage=serverAuth\n")) {
    error_ = QStringLiteral("cannot write server.ext");
    return false;
  }
  for (const QStringList& step : steps) {
    // Each step overwrites error_, so a run in which every step succeeds leaves it empty.
    error_ = Openssl(d, step);
    if (!error_.isEmpty()) return false;
  }
  return true;
}

bool DovecotFixture::Start() {
  if (!dir_.isValid()) {
    error_ = QStringLiteral("no temporary folder");
    return false;
  }
  const Accounts accounts = MailAccounts();
  // The mail processes must reach the mailbox inside the folder.
  QFile::setPermissions(dir_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                         QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                         QFileDevice::ExeOther);
  if (!MakeCertificates()) return false;
  const QString d = dir_.path();
  for (const char* sub : {"run", "state", "mail"}) QDir(d).mkpath(QLatin1String(sub));
  // mkpath also creates mail/<user> itself on the way.
  for (const char* sub : {"new", "cur", "tmp"}) QDir(MailDir()).mkpath(QLatin1String(sub));
  for (const QString& path :
       {d + QStringLiteral("/mail"), MailDir(), MailDir() + QStringLiteral("/new"),
        MailDir() + QStringLiteral("/cur"), MailDir() + QStringLiteral("/tmp")})
    Chown(path, accounts);
  if (!WriteFile(d + QStringLiteral("/users"), User() + ":{PLAIN}" + Password() + "\n")) {
    error_ = QStringLiteral("cannot write users");
    return false;
  }

  plainPort_ = FreePort();
  // Both probe servers are already closed, so the same port can come back twice; the loop draws
  // again until they differ.
  tlsPort_ = FreePort();
  while (tlsPort_ == plainPort_) tlsPort_ = FreePort();
  // The @NAMES@ are filled in below.
  QByteArray conf = R"(protocols = pop3
listen = 127.0.0.1
base_dir = @DIR@/run
state_dir = @DIR@/state
log_path = @DIR@/dovecot.log
ssl = yes
ssl_cert = <@DIR@/server.pem
ssl_key = <@DIR@/server.key
disable_plaintext_auth = no
auth_mechanisms = plain
auth_failure_delay = 0
mail_location = maildir:@DIR@/mail/%u
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u @DIR@/users
}
userdb {
  driver = static
  args = uid=@UID@ gid=@GID@ home=@DIR@/mail/%u
}
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = @PLAIN@
  }
  inet_listener pop3s {
    address = 127.0.0.1
    port = @TLS@
    ssl = yes
  }
)";
  // Without root nothing can change users or chroot: every process runs as the test's user.
  if (!accounts.Root) {
    conf += R"(  chroot =
  user = @USER@
}
default_login_user = @USER@
default_internal_user = @USER@
default_internal_group = @GROUP@
service anvil {
  chroot =
}
)";
  } else {
    conf += "}\n";
  }
  // The folder path goes in as local 8-bit bytes, the same form the file functions use.
  conf.replace("@DIR@", QFile::encodeName(d))
      .replace("@PLAIN@", QByteArray::number(plainPort_))
      .replace("@TLS@", QByteArray::number(tlsPort_))
      .replace("@UID@", QByteArray::number(accounts.Uid))
      .replace("@GID@", QByteArray::number(accounts.Gid))
      .replace("@USER@", accounts.MailUser)
      .replace("@GROUP@", accounts.MailGroup);
  if (!WriteFile(d + QStringLiteral("/dovecot.conf"), conf)) {
    error_ = QStringLiteral("cannot write dovecot.conf");
    return false;
  }

  process_.setProgram(Program());
  process_.setArguments(
      {QStringLiteral("-F"), QStringLiteral("-c"), d + QStringLiteral("/dovecot.conf")});
  // Merged channels let the failure report below read stdout and stderr together.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  // The server goes with the test process, even one that crashed.
  process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  process_.start();
  if (!process_.waitForStarted(StartLimitMs)) {
    error_ = QStringLiteral("dovecot did not start: ") + process_.errorString();
    return false;
  }
  // Ready once it accepts a connection on both ports; it takes some 60 ms.
  const auto serving = [this] {
    for (quint16 port : {plainPort_, tlsPort_}) {
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, port);
      if (!probe.waitForConnected(200)) return false;
    }
    return true;
  };
  bool ready = false;
  // StartLimitMs / 50 gives 200 rounds; each can also wait up to 200 ms per port, so the whole
  // wait may exceed ten seconds. A process that exits ends the loop early.
  for (int attempt = 0; attempt < StartLimitMs / 50 && !ready; ++attempt) {
    if (process_.state() != QProcess::Running) break;
    ready = serving();
    if (!ready) QTest::qWait(50);
  }
  // The reported error joins dovecot's own output with its log file, and Stop clears up a process
  // that still runs.
  if (!ready || process_.state() != QProcess::Running) {
    QFile log(d + QStringLiteral("/dovecot.log"));
    log.open(QIODevice::ReadOnly);
    error_ = QStringLiteral("dovecot is not serving: ") +
             QString::fromLocal8Bit(process_.readAll() + log.readAll());
    Stop();
    return false;
  }
  return true;
}

// Does nothing when no process runs, so the destructor is harmless after a failed Start. SIGTERM
// comes first; SIGKILL only if the process outlives StopLimitMs.
void DovecotFixture::Stop() {
  if (process_.state() == QProcess::NotRunning) return;
  const qint64 pid = process_.processId();
  if (pid > 0) ::kill(pid_t(pid), SIGTERM);
  if (!process_.waitForFinished(StopLimitMs) && pid > 0) {
    ::kill(pid_t(pid), SIGKILL);
    process_.waitForFinished(StopLimitMs);
  }
}

bool DovecotFixture::Deliver(const QByteArray& mail) {
  QByteArray bytes = mail;
  // Turning CRLF into LF first and then every LF into CRLF gives uniform CRLF line ends without
  // doubling a carriage return already present.
  bytes.replace("\r\n", "\n");
  bytes.replace("\n", "\r\n");
  // Maildir names sort by their time part: a counter keeps the delivery order.
  const QString name = QStringLiteral("%1.M%2P%3.pannotar-test")
                           .arg(1700000000 + delivered_)
                           .arg(delivered_)
                           .arg(QCoreApplication::applicationPid());
  ++delivered_;
  const QString temporary = MailDir() + QStringLiteral("/tmp/") + name;
  if (!WriteFile(temporary, bytes)) return false;
  Chown(temporary, MailAccounts());
  // Writing into tmp and then renaming into new means the server only ever sees whole messages.
  return QFile::rename(temporary, MailDir() + QStringLiteral("/new/") + name);
}

// Counts files in new and cur; anything left in tmp is not counted.
int DovecotFixture::MailCount() const {
  int count = 0;
  for (const char* sub : {"new", "cur"})
    count +=
        int(QDir(MailDir() + QLatin1Char('/') + QLatin1String(sub)).entryList(QDir::Files).size());
  return count;
}

// delivered_ is not reset, so later deliveries keep names that sort after earlier ones.
void DovecotFixture::Clear() {
  for (const char* sub : {"new", "cur"}) {
    QDir folder(MailDir() + QLatin1Char('/') + QLatin1String(sub));
    for (const QString& name : folder.entryList(QDir::Files)) folder.remove(name);
  }
}

}  // namespace pannotar::mailtest
