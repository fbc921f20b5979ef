#include "cli/cli_support.h"

#include <algorithm>

#include <QFile>
#include <QFileInfo>

#include "cli/cli_error.h"
#include "config/config_location.h"
#include "config/language_setting.h"
#include "history/history_store.h"
#include "model/codepage.h"
#include "model/network_addresses.h"

namespace pannotar {

Environment LoadEnvironment(const Invocation& inv) {
  if (!inv.ConfigDir.isEmpty() && !QFileInfo(inv.ConfigDir).isDir())
    throw UsageError(QStringLiteral("configuration folder not found: %1").arg(inv.ConfigDir));
  const QString path = ConfigFilePath(inv.ConfigDir);
  const QFileInfo info(path);
  if (info.exists()) {
    QFile file(path);
    // The store reads a file it cannot open as empty; for the tool that would be a display list
    // that is silently gone.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
      throw UsageError(QStringLiteral("cannot read %1").arg(path));
  }
  Environment env;
  env.Config = std::make_unique<ConfigStore>(path);
  // One look at the file for all of it, however large the file and however many displays.
  const ConfigStore::ReadBatch batch(*env.Config);
  if (const QString problem = env.Config->ReadProblem(); !problem.isEmpty())
    throw UsageError(problem);
  // Resolved without writing it back: a query or a refused command leaves ddata.ini as it was.
  env.Language.LoadFile(LanguageFilePath(*env.Config));
  env.Registry = DisplayRegistry::Load(*env.Config);
  if (env.Registry.BeyondLimit()) {
    PrintErr(QStringLiteral("warning: %1 lists %2 displays, more than the %3 this program handles; "
                            "only the first %3 are used, the others stay in the file\n")
                 .arg(path)
                 .arg(env.Registry.ListedInFile())
                 .arg(DisplayRegistry::MaxDisplays));
  }
  return env;
}

void CheckOptions(const Invocation& inv, const QStringList& allowed) {
  static const QStringList toolOptions = {"--config-dir", "--serial-device", "--broadcast",
                                          "--udp-ports",  "--verbose",       "--help"};
  QStringList given(inv.GivenOptions.begin(), inv.GivenOptions.end());
  std::sort(given.begin(), given.end());
  for (const QString& option : given) {
    if (toolOptions.contains(option) || allowed.contains(option)) continue;
    if (allowed.contains(QStringLiteral("MESSAGE")) && IsMessageOption(option)) continue;
    throw UsageError(QStringLiteral("option %1 does not apply to %2").arg(option, inv.Command));
  }
}

void CheckOperands(const Invocation& inv, const QString& operands) {
  const QStringList names = operands.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (inv.Operands.size() < names.size())
    throw UsageError(QStringLiteral("%1 needs %2").arg(inv.Command, operands));
  if (inv.Operands.size() > names.size())
    throw UsageError(
        QStringLiteral("%1: unexpected operand \"%2\"").arg(inv.Command, inv.Operands.last()));
}

QByteArray DisplayNameBytes(const QString& name) {
  const QByteArray bytes = ToCodePage(name);
  if (FromCodePage(bytes) != name)
    throw UsageError(QStringLiteral("unknown display: %1").arg(name));
  return bytes;
}

QByteArray ResolveOneDisplay(const Environment& env, const QString& name) {
  const int index = env.Registry.IndexOf(DisplayNameBytes(name));
  if (index < 0) throw UsageError(QStringLiteral("unknown display: %1").arg(name));
  return env.Registry.At(index).Name;
}

QByteArray DottedAddress(const QString& option, const QString& text) {
  const auto octets = ParseIpv4Address(text.toLatin1());
  if (!octets || text.count(QLatin1Char('.')) != 3)
    throw UsageError(QStringLiteral("%1 \"%2\" is not a dotted IPv4 address").arg(option, text));
  return Ipv4ToText(*octets);
}

// Text from ddata.ini as a terminal may receive it: control bytes a hand-edited or damaged file
// holds are printed as escapes, never raw.
QString Printable(const QByteArray& bytes) {
  return EscapeControlCharacters(FromCodePage(bytes));
}

// The writer escapes the C0 controls inside strings already; DEL and the C1 controls it leaves
// raw. Their bytes (7F, and C2 80..C2 9F in UTF-8) occur in the output only inside strings.
QString Json(const QJsonDocument& document) {
  const QByteArray utf8 = document.toJson(QJsonDocument::Indented);
  QByteArray out;
  out.reserve(utf8.size());
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    const quint8 b = quint8(utf8[i]);
    if (b == 0x7F) {
      out += "\\u007f";
    } else if (b == 0xC2 && i + 1 < utf8.size() && quint8(utf8[i + 1]) >= 0x80 &&
               quint8(utf8[i + 1]) <= 0x9F) {
      out += "\\u00" + QByteArray::number(quint8(utf8[++i]), 16);
    } else {
      out += char(b);
    }
  }
  return QString::fromUtf8(out);
}

void PrintResult(const QByteArray& display, const QString& text) {
  PrintOut(Printable(display) + QStringLiteral(": ") + EscapeControlCharacters(text) +
           QLatin1Char('\n'));
}

TransactionRun::TransactionRun(const Environment& env, const Invocation& inv,
                               const QList<QByteArray>& names)
    : Reporter(inv.Verbose, StandardErrorIsTerminal()) {
  TransactionContext context;
  context.Config = env.Config.get();
  context.Language = &env.Language;
  context.CheckedDisplays = names;
  context.Link = ReadDisplayLinkSettings(*env.Config, inv.SerialDevice);
  if (!inv.Parallel.isEmpty()) {
    bool ok = false;
    const int parallel = inv.Parallel.toInt(&ok);
    if (!ok || parallel < 1 || parallel > DisplayLinkSettings::MaxParallelLinks)
      throw UsageError(QStringLiteral("--parallel must be a number from 1 to %1, not \"%2\"")
                           .arg(DisplayLinkSettings::MaxParallelLinks)
                           .arg(inv.Parallel));
    context.Link.Parallel = parallel;
  }
  Transactions = std::make_unique<DisplayTransactions>(Reporter, context);
  History = HistoryStore::Beside(*env.Config);
  Transactions->SetHistory(History.get(), QLatin1String(actors::Cli));
}

TransactionRun::~TransactionRun() = default;

}  // namespace pannotar
