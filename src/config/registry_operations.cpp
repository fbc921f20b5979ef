#include "config/registry_operations.h"

#include <algorithm>
#include <functional>

#include "config/display_registry.h"
#include "config/display_settings_store.h"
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

// A registry step reads the list, decides and writes it back: another program must not change
// the list between the read and the write.
template <typename Step>
auto UnderLock(ConfigStore& store, Step step) {
  decltype(step()) result;
  store.Locked([&] { result = step(); });
  return result;
}

// Loads the registry, finds the display `name` and applies `change` to it, which returns why it
// refused or nothing. The list is saved after a change that went through, unless `save` is off
// (a change that writes the file itself).
RegistryResult ChangeDisplay(ConfigStore& store, const QByteArray& name,
                             const std::function<QString(DisplayRegistry&, int)>& change,
                             bool save = true) {
  return UnderLock(store, [&]() -> RegistryResult {
    DisplayRegistry registry = DisplayRegistry::Load(store);
    const int index = registry.IndexOf(name);
    if (index < 0) return UnknownDisplay(name);
    if (const QString refused = change(registry, index); !refused.isEmpty())
      return Refused(refused);
    RegistryResult result;
    result.Name = save ? registry.At(index).Name : name;
    if (save) registry.SaveDisplayList(store);
    return result;
  });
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
  return UnderLock(store, [&]() -> RegistryResult {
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
  });
}

RegistryResult RenameDisplay(ConfigStore& store, const QByteArray& name,
                             const QByteArray& newName) {
  return ChangeDisplay(store, name, [&](DisplayRegistry& registry, int index) {
    // A blank name is ignored by the registry; here it is a mistake to be told about.
    if (newName.trimmed().isEmpty()) return DisplayRegistry::ValidateDisplayName({});
    return registry.RenameDisplay(index, newName).Error;
  });
}

RegistryResult RemoveDisplay(ConfigStore& store, const QByteArray& name) {
  return ChangeDisplay(
      store, name,
      [&](DisplayRegistry& registry, int index) {
        registry.RemoveDisplay(store, index);
        return QString();
      },
      false);
}

RegistryResult SetDisplaySerial(ConfigStore& store, const QByteArray& name,
                                const QByteArray& serial) {
  return ChangeDisplay(store, name, [&](DisplayRegistry& registry, int index) {
    const QString refused = CheckNewSerial(registry, serial, index);
    if (refused.isEmpty()) registry.SetSerial(index, serial);
    return refused;
  });
}

RegistryResult SetDisplayAddress(ConfigStore& store, const QByteArray& name, const QByteArray& ip) {
  return ChangeDisplay(store, name, [&](DisplayRegistry& registry, int index) {
    registry.SetIp(index, ip);
    return QString();
  });
}

RegistryResult RegisterReportedDisplay(ConfigStore& store, const QByteArray& serial,
                                       const QByteArray& ip) {
  return UnderLock(store, [&]() -> RegistryResult {
    DisplayRegistry registry = DisplayRegistry::Load(store);
    const DisplayChange change = registry.AddOrUpdateDisplay(store, {}, serial, ip, true);
    if (!change.Ok()) return Refused(change.Error);
    registry.SaveDisplayList(store);
    RegistryResult result;
    result.Name = registry.At(change.Index).Name;
    result.Created = change.Created;
    return result;
  });
}

DisplayLinkKeys LoadDisplayLinkKeys(const ConfigStore& store, const QByteArray& section) {
  return {store.ReadText(section, SerialKey), store.ReadText(section, IpKey)};
}

bool CopyDisplayMessages(ConfigStore& store, const QByteArray& from, const QByteArray& to) {
  if (SameSectionName(from, to)) return false;
  // Which display a section describes: its serial, where it is reached, the address configured in
  // it and what it reported about its hardware. The target keeps its own; the serial is written
  // back as "Serial".
  QList<QByteArray> identity{"Serial", IpKey, DisplayIpKey};
  identity << ReportedIdentityKeys();
  const auto isIdentity = [&identity](const QByteArray& key) {
    return std::any_of(identity.begin(), identity.end(),
                       [&key](const QByteArray& k) { return SameKey(k, key); });
  };
  store.Update([&](IniDocument& doc) {
    QList<KeyValue> kept;
    for (const QByteArray& key : identity) {
      const QByteArray value = doc.Value(to, key).value_or("");
      // The registry needs a serial; the other keys come back only when the target had them.
      if (SameKey(key, SerialKey) || !value.isEmpty()) kept.append({key, value});
    }
    const QList<KeyValue> values = doc.Values(from);
    doc.EraseSection(to);
    for (const KeyValue& kv : values) {
      if (!isIdentity(kv.first)) doc.SetValue(to, kv.first, kv.second);
    }
    for (const KeyValue& kv : kept) doc.SetValue(to, kv.first, kv.second);
  });
  return true;
}

}  // namespace pannotar
