#include "dovecot_fixture.h"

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

#include "links/wait.h"

namespace pannotar::mailtest {

namespace {

constexpr int StartLimitMs = 10000;
constexpr int StopLimitMs = 10000;

quint16 FreePort() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
  return server.serverPort();
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Runs openssl with `arguments` in `dir`; the reason when it fails.
QString Openssl(const QString& dir, const QStringList& arguments) {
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

Accounts MailAccounts() {
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    return {"nobody", "nogroup", nobody ? nobody->pw_uid : 65534, nobody ? nobody->pw_gid : 65534,
            true};
  }
  const passwd* me = ::getpwuid(::geteuid());
  return {me ? QByteArray(me->pw_name) : QByteArray::number(::geteuid()), QByteArray(),
          ::geteuid(), ::getegid(), false};
}

void Chown(const QString& path, const Accounts& a) {
  if (a.Root) [[maybe_unused]] const int ignored = ::chown(QFile::encodeName(path), a.Uid, a.Gid);
}

}  // namespace

bool DovecotFixture::Available() {
  return QFileInfo(QLatin1String(Program)).isExecutable();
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

bool DovecotFixture::MakeCertificates() {
  const QString d = dir_.path();
  const QStringList steps[] = {
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
       "-days", "2", "-subj", "/CN=Pannotar test CA"},
      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "other-ca.key", "-out",
       "other-ca.pem", "-days", "2", "-subj", "/CN=Pannotar other CA"},
      {"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
       "-subj", "/CN=127.0.0.1"},
      {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
       "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
  };
  if (!WriteFile(dir_.filePath(QStringLiteral("server.ext")),
                 "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                 "extendedKeyUsage=serverAuth\n")) {
    error_ = QStringLiteral("cannot write server.ext");
    return false;
  }
  for (const QStringList& step : steps) {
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
  tlsPort_ = FreePort();
  while (tlsPort_ == plainPort_) tlsPort_ = FreePort();
  const QByteArray dir = QFile::encodeName(d);
  QByteArray conf =
      "protocols = pop3\n"
      "listen = 127.0.0.1\n"
      "base_dir = " + dir + "/run\n"
      "state_dir = " + dir + "/state\n"
      "log_path = " + dir + "/dovecot.log\n"
      "ssl = yes\n"
      "ssl_cert = <" + dir + "/server.pem\n"
      "ssl_key = <" + dir + "/server.key\n"
      "disable_plaintext_auth = no\n"
      "auth_mechanisms = plain\n"
      "auth_failure_delay = 0\n"
      "mail_location = maildir:" + dir + "/mail/%u\n"
      "passdb {\n  driver = passwd-file\n"
      "  args = scheme=PLAIN username_format=%u " + dir + "/users\n}\n"
      "userdb {\n  driver = static\n"
      "  args = uid=" + QByteArray::number(accounts.Uid) + " gid=" +
      QByteArray::number(accounts.Gid) + " home=" + dir + "/mail/%u\n}\n"
      "service pop3-login {\n"
      "  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " +
      QByteArray::number(plainPort_) + "\n  }\n"
      "  inet_listener pop3s {\n    address = 127.0.0.1\n    port = " +
      QByteArray::number(tlsPort_) + "\n    ssl = yes\n  }\n";
  if (!accounts.Root) conf += "  chroot =\n  user = " + accounts.MailUser + "\n";
  conf += "}\n";
  if (!accounts.Root) {
    // Without root nothing can change users: every process runs as the test's user.
    conf += "default_login_user = " + accounts.MailUser + "\n"
            "default_internal_user = " + accounts.MailUser + "\n"
            "service anvil {\n  chroot =\n}\n";
  }
  if (!WriteFile(d + QStringLiteral("/dovecot.conf"), conf)) {
    error_ = QStringLiteral("cannot write dovecot.conf");
    return false;
  }

  process_.setProgram(QLatin1String(Program));
  process_.setArguments({QStringLiteral("-F"), QStringLiteral("-c"), d + QStringLiteral("/dovecot.conf")});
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
  for (int attempt = 0; attempt < StartLimitMs / 50 && !ready; ++attempt) {
    if (process_.state() != QProcess::Running) break;
    ready = serving();
    if (!ready) WaitFor(50);
  }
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
  return QFile::rename(temporary, MailDir() + QStringLiteral("/new/") + name);
}

int DovecotFixture::MailCount() const {
  int count = 0;
  for (const char* sub : {"new", "cur"})
    count += int(QDir(MailDir() + QLatin1Char('/') + QLatin1String(sub))
                     .entryList(QDir::Files)
                     .size());
  return count;
}

void DovecotFixture::Clear() {
  for (const char* sub : {"new", "cur"}) {
    QDir folder(MailDir() + QLatin1Char('/') + QLatin1String(sub));
    for (const QString& name : folder.entryList(QDir::Files)) folder.remove(name);
  }
}

}  // namespace pannotar::mailtest
