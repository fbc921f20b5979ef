#include "config/display_registry.h"

#include <algorithm>
#include <climits>

#include "model/codepage.h"

namespace pannotar {

namespace {

const QByteArray GlobalSection = "Global";
const QByteArray DisplaysSection = "Displays";
const QByteArray CountKey = "NofDisplays";

constexpr int MaxDisplays = DisplayRegistry::MaxDisplays;

QByteArray ListKey(int n) {
  return "Display" + QByteArray::number(n);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// NofDisplays as the file has it (0 when it is no integer).
int ListedCount(const IniDocument& doc) {
  bool ok = false;
  const QByteArray text = doc.Value(GlobalSection, CountKey).value_or("0");
  qint64 count = text.size() > 2 && (text.startsWith("0x") || text.startsWith("0X"))
                     ? text.mid(2).toLongLong(&ok, 16)
                     : text.toLongLong(&ok, 10);
  if (!ok) count = 0;
  return int(std::clamp<qint64>(count, 0, INT_MAX));
}

// The entries the program works with: the first MaxDisplays of the list.
int StoredCount(const IniDocument& doc) {
  return std::min(ListedCount(doc), MaxDisplays);
}

}  // namespace

bool SameSectionName(const QByteArray& a, const QByteArray& b) {
  return a.size() == b.size() && FromCodePage(a).compare(FromCodePage(b), Qt::CaseInsensitive) == 0;
}

DisplayRegistry DisplayRegistry::Load(const ConfigStore& store) {
  DisplayRegistry registry;
  const std::shared_ptr<const IniDocument> view = store.View();
  const IniDocument& doc = *view;
  registry.listedInFile_ = ListedCount(doc);
  const int count = StoredCount(doc);
  for (int n = 1; n <= count; ++n) {
    const QByteArray name = doc.Value(DisplaysSection, ListKey(n)).value_or("");
    if (name.isEmpty()) continue;
    // Every listed entry is its own display: two stored displays that share a serial must not be
    // merged into one here, or the next save would fold one section into the other.
    DisplayEntry entry;
    entry.Name = name;
    entry.Serial = doc.Value(name, "Serial").value_or("");
    entry.Ip = doc.Value(name, "IP").value_or("");
    entry.StoredSection = name;
    entry.Networked = !doc.Value(name, "MAC").value_or("").isEmpty();
    entry.Saved = true;
    registry.entries_.append(entry);
  }
  return registry;
}

int DisplayRegistry::IndexOf(const QByteArray& name) const {
  for (int i = 0; i < Count(); ++i) {
    if (entries_[i].Name == name) return i;
  }
  return -1;
}

int DisplayRegistry::CaseClash(const QByteArray& name, int except) const {
  for (int i = 0; i < Count(); ++i) {
    if (i != except && SameSectionName(entries_[i].Name, name)) return i;
  }
  return -1;
}

QByteArray DisplayRegistry::FreeName(QByteArray name, int except, bool ignoreCase) const {
  for (;;) {
    bool taken = false;
    for (int i = 0; i < Count() && !taken; ++i) {
      if (i == except) continue;
      taken = ignoreCase ? SameSectionName(entries_[i].Name, name) : entries_[i].Name == name;
    }
    if (!taken) return name;
    name += "_1";
  }
}

bool DisplayRegistry::SectionClaimed(const QByteArray& section, int except) const {
  for (int i = 0; i < Count(); ++i) {
    if (i == except) continue;
    if (SameSectionName(entries_[i].Name, section) ||
        (entries_[i].Saved && SameSectionName(entries_[i].StoredSection, section))) {
      return true;
    }
  }
  return false;
}

DisplayChange DisplayRegistry::AddOrUpdateDisplay(const ConfigStore& store, const QByteArray& name,
                                                  const QByteArray& serial, const QByteArray& ip,
                                                  bool searchRunning) {
  DisplayChange change;
  for (int i = 0; i < Count(); ++i) {
    if (entries_[i].Serial != serial) continue;
    change.Index = i;
    if (!name.isEmpty() && name != entries_[i].Name) {
      change.Error = ValidateDisplayName(name);
      if (!change.Ok()) return change;
      entries_[i].Name = FreeName(name, i, true);
      change.Renamed = true;
    }
    entries_[i].Ip = ip;
    return change;
  }

  if (Count() >= MaxDisplays) {
    change.Error = QStringLiteral("The program handles at most %1 displays.").arg(MaxDisplays);
    return change;
  }
  const QByteArray wanted = name.isEmpty() ? serial : name;
  change.Error = ValidateDisplayName(wanted);
  if (!change.Ok()) return change;
  DisplayEntry entry;
  // A display found by the network search is named by its serial, which may already be another
  // display's name; two displays must never share a section.
  entry.Name = FreeName(wanted, -1, true);
  entry.Serial = serial;
  entry.Ip = ip;
  entry.StoredSection = entry.Name;
  entry.Networked = searchRunning || !store.ReadText(entry.Name, "MAC").isEmpty();
  entries_.append(entry);
  change.Index = Count() - 1;
  change.Created = true;
  return change;
}

QByteArray DisplayRegistry::NewDisplayName(const QList<QByteArray>& otherNodeTexts) const {
  for (int n = 1;; ++n) {
    const QByteArray candidate = NewDisplayBaseName + ' ' + QByteArray::number(n);
    const bool taken =
        CaseClash(candidate, -1) >= 0 ||
        std::any_of(otherNodeTexts.begin(), otherNodeTexts.end(),
                    [&](const QByteArray& text) { return SameSectionName(text, candidate); });
    if (!taken) return candidate;
  }
}

DisplayChange DisplayRegistry::AddNewDisplay(const ConfigStore& store,
                                             const QList<QByteArray>& otherNodeTexts,
                                             bool searchRunning) {
  return AddOrUpdateDisplay(store, NewDisplayName(otherNodeTexts), NewDisplaySerial, {},
                            searchRunning);
}

DisplayChange DisplayRegistry::RenameDisplay(int index, const QByteArray& text) {
  DisplayChange change;
  change.Index = index;
  DisplayEntry& entry = entries_[index];
  if (std::all_of(text.begin(), text.end(), IsBlank) || text == entry.Name) return change;
  change.Error = ValidateDisplayName(text);
  if (!change.Ok()) return change;
  const QByteArray name = FreeName(text, index, false);
  const int clash = CaseClash(name, index);
  if (clash >= 0) {
    change.Error =
        QStringLiteral(
            "The display \"%1\" already has this name in other letter case. Display "
            "names that differ only in letter case would share one section of ddata.ini.")
            .arg(FromCodePage(entries_[clash].Name));
    return change;
  }
  change.Renamed = name != entry.Name;
  entry.Name = name;
  return change;
}

void DisplayRegistry::RemoveDisplay(ConfigStore& store, int index) {
  const DisplayEntry entry = entries_.at(index);
  store.Update([&](IniDocument& doc) {
    if (!SectionClaimed(entry.Name, index)) doc.EraseSection(entry.Name);
    if (!entry.Saved) return;
    const int listed = ListedCount(doc);
    const int count = std::min(listed, MaxDisplays);
    // The display's own line in the list: normally at its position in the registry, but a file
    // whose list had gaps was loaded without them.
    int k = 0;
    if (index + 1 <= count &&
        SameSectionName(doc.Value(DisplaysSection, ListKey(index + 1)).value_or(""),
                        entry.StoredSection)) {
      k = index + 1;
    }
    for (int p = 1; p <= count && k == 0; ++p) {
      if (SameSectionName(doc.Value(DisplaysSection, ListKey(p)).value_or(""),
                          entry.StoredSection)) {
        k = p;
      }
    }
    if (k == 0) return;
    const QByteArray stored = doc.Value(DisplaysSection, ListKey(k)).value_or("");
    doc.DeleteKey(DisplaysSection, ListKey(k));
    for (int i = k; i < count; ++i) {
      doc.SetValue(DisplaysSection, ListKey(i),
                   doc.Value(DisplaysSection, ListKey(i + 1)).value_or("Internal Error"));
    }
    doc.DeleteKey(DisplaysSection, ListKey(count));
    // Past the limit the list goes on beyond what was shifted: its length stays.
    if (listed <= MaxDisplays) doc.SetValue(GlobalSection, CountKey, QByteArray::number(count - 1));
    if (!SectionClaimed(stored, index)) doc.EraseSection(stored);
  });
  entries_.removeAt(index);
}

void DisplayRegistry::SaveDisplayList(ConfigStore& store) {
  store.Update([&](IniDocument& doc) {
    const int oldCount = StoredCount(doc);
    // Every renamed section is taken out before any is written back, so that names passed on
    // from one display to another (Hall -> Gate while Lobby -> Hall) never mix two sections.
    QList<QList<KeyValue>> moved(Count());
    QList<bool> renamed(Count(), false);
    for (int i = 0; i < Count(); ++i) {
      const DisplayEntry& e = entries_[i];
      if (e.Saved && e.StoredSection != e.Name) {
        renamed[i] = true;
        moved[i] = doc.Values(e.StoredSection);
      }
    }
    for (int i = 0; i < Count(); ++i) {
      if (renamed[i]) doc.EraseSection(entries_[i].StoredSection);
    }
    for (int p = 1; p <= Count(); ++p)
      doc.SetValue(DisplaysSection, ListKey(p), entries_[p - 1].Name);
    for (int k = Count() + 1; k <= oldCount; ++k) doc.DeleteKey(DisplaysSection, ListKey(k));
    // With no display and no count in the file there is nothing to record: the list stays absent
    // rather than a Global section being made for it. A list longer than the program handles
    // keeps its length and its entries past the limit: they were never loaded, so writing the
    // count would drop them.
    if ((Count() > 0 || doc.Value(GlobalSection, CountKey)) && ListedCount(doc) <= MaxDisplays) {
      doc.SetValue(GlobalSection, CountKey, QByteArray::number(Count()));
    }
    for (int i = 0; i < Count(); ++i) {
      const DisplayEntry& e = entries_[i];
      for (const KeyValue& kv : moved[i]) doc.SetValue(e.Name, kv.first, kv.second);
      doc.SetValue(e.Name, "serial", e.Serial);
      doc.SetValue(e.Name, "IP", e.Ip);
    }
  });
  for (DisplayEntry& e : entries_) {
    e.StoredSection = e.Name;
    e.Saved = true;
  }
}

QString DisplayRegistry::ValidateDisplayName(const QByteArray& name) {
  if (name.isEmpty()) return QStringLiteral("A display needs a name.");
  if (IsBlank(name.front()) || IsBlank(name.back())) {
    return QStringLiteral("A display name cannot begin or end with a blank.");
  }
  if (std::any_of(name.begin(), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    return QStringLiteral("A display name cannot contain control characters.");
  }
  if (name.contains(']')) {
    return QStringLiteral(
        "A display name cannot contain \"]\": it would end the name of the "
        "display's section in ddata.ini.");
  }
  if (name.contains(',')) {
    return QStringLiteral(
        "A display name cannot contain \",\": the display selector separates "
        "display names with commas.");
  }
  for (const QByteArray& reserved : {GlobalSection, QByteArray("Email"), DisplaysSection}) {
    if (SameSectionName(name, reserved)) {
      return QStringLiteral(
                 "\"%1\" cannot be a display name: ddata.ini uses that section for the "
                 "program's own settings.")
          .arg(QString::fromLatin1(reserved));
    }
  }
  return {};
}

bool DisplayRegistry::SerialKeyAllowed(int qtKey, Qt::KeyboardModifiers modifiers) {
  if (modifiers & (Qt::AltModifier | Qt::ControlModifier)) return true;
  return (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) || (qtKey >= Qt::Key_A && qtKey <= Qt::Key_F) ||
         qtKey == Qt::Key_Backspace || qtKey == Qt::Key_Delete || qtKey == Qt::Key_Shift;
}

int DisplayRegistry::SerialErrorPosition(const QByteArray& serial) {
  int last = 0;
  for (int pos = 1; pos <= 8; ++pos) {
    if (pos > serial.size() || !IsHexDigit(serial[pos - 1])) last = pos;
  }
  return last;
}

}  // namespace pannotar
