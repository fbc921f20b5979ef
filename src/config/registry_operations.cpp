#include "config/registry_operations.h"

#include "config/display_registry.h"
#include "model/codepage.h"

namespace pannotar {

namespace {

const QByteArray SerialKey = "serial";
const QByteArray IpKey = "IP";
// The static address the network settings write into a display: as much the source display's own
// as IP, so a copy leaves it behind too.
const QByteArray DisplayIpKey = "DIP";

constexpr int SerialLength = 8;

QString Quoted(const QByteArray& name) {
  return QStringLiteral("\"%1\"").arg(FromCodePage(name));
}

RegistryResult Refused(const QString& error) {
  RegistryResult result;
  result.Error = error;
  return result;
}

RegistryResult UnknownDisplay(const QByteArray& name) {
  return Refused(QStringLiteral("There is no display %1.").arg(Quoted(name)));
}

// Another display than `except` whose serial is `serial`, or -1.
int SerialOwner(const DisplayRegistry& registry, const QByteArray& serial, int except) {
  for (int i = 0; i < registry.Count(); ++i) {
    if (i != except && registry.At(i).Serial.compare(serial, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

QString CheckNewSerial(const DisplayRegistry& registry, const QByteArray& serial, int except) {
  const QString invalid = ValidateSerial(serial);
  if (!invalid.isEmpty()) return invalid;
  const int owner = SerialOwner(registry, serial, except);
  if (owner < 0) return {};
  return QStringLiteral("The display %1 already has the serial %2.")
      .arg(Quoted(registry.At(owner).Name), QString::fromLatin1(serial));
}

bool SameKey(const QByteArray& a, const QByteArray& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

}  // namespace

QString ValidateSerial(const QByteArray& serial) {
  const int position = DisplayRegistry::SerialErrorPosition(serial);
  if (serial.size() <= SerialLength && position == 0) return {};
  if (serial.size() > SerialLength)
    return QStringLiteral("A serial number has %1 hexadecimal digits; \"%2\" has %3 characters.")
        .arg(SerialLength)
        .arg(FromCodePage(serial))
        .arg(serial.size());
  return QStringLiteral(
             "A serial number has %1 hexadecimal digits (0-9, A-F); position %2 of \"%3\" is not "
             "one.")
      .arg(SerialLength)
      .arg(position)
      .arg(FromCodePage(serial));
}

RegistryResult AddDisplay(ConfigStore& store, const QByteArray& name, const QByteArray& serial,
                          const QByteArray& ip) {
  DisplayRegistry registry = DisplayRegistry::Load(store);
  if (const QString invalid = DisplayRegistry::ValidateDisplayName(name); !invalid.isEmpty())
    return Refused(invalid);
  for (const DisplayEntry& entry : registry.Entries()) {
    if (SameSectionName(entry.Name, name))
      return Refused(QStringLiteral("There is already a display %1.").arg(Quoted(entry.Name)));
  }
  if (const QString refused = CheckNewSerial(registry, serial, -1); !refused.isEmpty())
    return Refused(refused);
  const DisplayChange change = registry.AddOrUpdateDisplay(store, name, serial, ip, false);
  if (!change.Ok()) return Refused(change.Error);
  registry.SaveDisplayList(store);
  RegistryResult result;
  result.Name = registry.At(change.Index).Name;
  result.Created = change.Created;
  return result;
}

RegistryResult RenameDisplay(ConfigStore& store, const QByteArray& name,
                             const QByteArray& newName) {
  DisplayRegistry registry = DisplayRegistry::Load(store);
  const int index = registry.IndexOf(name);
  if (index < 0) return UnknownDisplay(name);
  // A blank name is ignored by the registry; here it is a mistake to be told about.
  if (newName.trimmed().isEmpty()) return Refused(DisplayRegistry::ValidateDisplayName({}));
  const DisplayChange change = registry.RenameDisplay(index, newName);
  if (!change.Ok()) return Refused(change.Error);
  registry.SaveDisplayList(store);
  RegistryResult result;
  result.Name = registry.At(index).Name;
  return result;
}

RegistryResult RemoveDisplay(ConfigStore& store, const QByteArray& name) {
  DisplayRegistry registry = DisplayRegistry::Load(store);
  const int index = registry.IndexOf(name);
  if (index < 0) return UnknownDisplay(name);
  registry.RemoveDisplay(store, index);
  RegistryResult result;
  result.Name = name;
  return result;
}

RegistryResult SetDisplaySerial(ConfigStore& store, const QByteArray& name,
                                const QByteArray& serial) {
  DisplayRegistry registry = DisplayRegistry::Load(store);
  const int index = registry.IndexOf(name);
  if (index < 0) return UnknownDisplay(name);
  if (const QString refused = CheckNewSerial(registry, serial, index); !refused.isEmpty())
    return Refused(refused);
  registry.SetSerial(index, serial);
  registry.SaveDisplayList(store);
  RegistryResult result;
  result.Name = name;
  return result;
}

RegistryResult SetDisplayAddress(ConfigStore& store, const QByteArray& name, const QByteArray& ip) {
  DisplayRegistry registry = DisplayRegistry::Load(store);
  const int index = registry.IndexOf(name);
  if (index < 0) return UnknownDisplay(name);
  registry.SetIp(index, ip);
  registry.SaveDisplayList(store);
  RegistryResult result;
  result.Name = name;
  return result;
}

RegistryResult RegisterReportedDisplay(ConfigStore& store, const QByteArray& serial,
                                       const QByteArray& ip) {
  DisplayRegistry registry = DisplayRegistry::Load(store);
  const DisplayChange change = registry.AddOrUpdateDisplay(store, {}, serial, ip, true);
  if (!change.Ok()) return Refused(change.Error);
  registry.SaveDisplayList(store);
  RegistryResult result;
  result.Name = registry.At(change.Index).Name;
  result.Created = change.Created;
  return result;
}

DisplayLinkKeys LoadDisplayLinkKeys(const ConfigStore& store, const QByteArray& section) {
  return {store.ReadText(section, SerialKey), store.ReadText(section, IpKey)};
}

bool CopyDisplayMessages(ConfigStore& store, const QByteArray& from, const QByteArray& to) {
  if (SameSectionName(from, to)) return false;
  store.Update([&](IniDocument& doc) {
    const QByteArray serial = doc.Value(to, SerialKey).value_or("");
    const QByteArray ip = doc.Value(to, IpKey).value_or("");
    const QList<KeyValue> values = doc.Values(from);
    doc.EraseSection(to);
    for (const KeyValue& kv : values) {
      if (SameKey(kv.first, IpKey) || SameKey(kv.first, DisplayIpKey)) continue;
      doc.SetValue(to, kv.first, kv.second);
    }
    doc.SetValue(to, SerialKey, serial);
    if (!ip.isEmpty()) doc.SetValue(to, IpKey, ip);
  });
  return true;
}

}  // namespace pannotar
