#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <Qt>

#include "config/config_store.h"

namespace pannotar {

// One known display. Its name is also the name of its section in ddata.ini.
struct DisplayEntry {
  QByteArray Name;
  QByteArray Serial;         // up to 8 hexadecimal digits, kept as typed
  QByteArray Ip;             // empty for a serial display
  QByteArray StoredSection;  // the section the display is stored under; differs from Name
                             // after a rename until the list is saved
  bool Networked = false;    // MAC was set when the display was set up, or a search found it
  bool Saved = false;        // listed in ddata.ini (loaded from it, or saved since)
};

// What a registry operation did. Error is a message for the operator when a name was refused;
// nothing changed then.
struct DisplayChange {
  int Index = -1;        // position of the display concerned (0-based), -1 when none
  bool Created = false;  // a new display was appended
  bool Renamed = false;  // the display's name changed
  QString Error;

  bool Ok() const { return Error.isEmpty(); }
};

// The ordered displays as the settings dialog edits them. The dialog holds one for as long as it
// is open and calls it as the operator acts; changes reach ddata.ini through SaveDisplayList
// (and at once for RemoveDisplay). Persistent form: Global/NofDisplays, Displays/Display<n>,
// and serial and IP in each display's section.
class DisplayRegistry {
 public:
  inline static const QByteArray NewDisplayBaseName = "New display";
  inline static const QByteArray NewDisplaySerial = "00000000";
  // The most displays the program lists. A hand-edited NofDisplays of millions must not make a
  // loader or the removal's shifting loop run for minutes; no installation has anywhere near
  // this many displays.
  static constexpr int MaxDisplays = 9999;

  // The list as ddata.ini holds it, up to MaxDisplays entries. An entry without a name
  // (NofDisplays larger than the entries present) is left out: no display can live in a section
  // without a name.
  static DisplayRegistry Load(const ConfigStore& store);

  // Global/NofDisplays as the file had it when loaded.
  int ListedInFile() const { return listedInFile_; }
  // The file lists more displays than the program handles: only the first MaxDisplays are here,
  // and the operator should be told. The list in the file is never written back shorter for it:
  // SaveDisplayList and RemoveDisplay leave NofDisplays and the entries past MaxDisplays alone
  // while the file lists more than MaxDisplays.
  bool BeyondLimit() const { return listedInFile_ > MaxDisplays; }

  const QList<DisplayEntry>& Entries() const { return entries_; }
  int Count() const { return static_cast<int>(entries_.size()); }
  const DisplayEntry& At(int index) const { return entries_.at(index); }
  // The display named `name` exactly, or -1.
  int IndexOf(const QByteArray& name) const;

  // A display with `serial` (exact comparison) takes `name` when it is not empty, and `ip`.
  // Otherwise a new display is appended, named `name`, or its serial when `name` is empty; a new
  // display whose name another display already has gets "_1" appended until it is free. No
  // display is appended beyond MaxDisplays (Error says so).
  // A display is networked when its section holds a MAC or a network search is running.
  DisplayChange AddOrUpdateDisplay(const ConfigStore& store, const QByteArray& name,
                                   const QByteArray& serial, const QByteArray& ip,
                                   bool searchRunning);

  // "New display N" with the smallest N that matches no display name and none of
  // `otherNodeTexts` (the texts of the tree's "Displays" node and of the display child nodes).
  QByteArray NewDisplayName(const QList<QByteArray>& otherNodeTexts) const;

  // Add new display: AddOrUpdateDisplay(NewDisplayName(...), "00000000", empty IP). A display
  // that still has serial 00000000 takes the new name instead of a second one being created.
  DisplayChange AddNewDisplay(const ConfigStore& store, const QList<QByteArray>& otherNodeTexts,
                              bool searchRunning);

  // The Name field of display `index` was left with `text`. A blank text or the current name
  // changes nothing; a text that another display has as its name gets "_1" appended until it is
  // free. A name the file cannot hold, or one that differs only in letter case from another
  // display's name, is refused. The stored section keeps the old name until SaveDisplayList.
  DisplayChange RenameDisplay(int index, const QByteArray& text);

  void SetSerial(int index, const QByteArray& serial) { entries_[index].Serial = serial; }
  void SetIp(int index, const QByteArray& ip) { entries_[index].Ip = ip; }

  // Removes display `index` from the registry and from the file at once: its section goes, the
  // later Display<i> move down by one ("Internal Error" fills a missing entry), NofDisplays is
  // lowered. In a file that lists more than MaxDisplays, only the entries up to MaxDisplays move
  // and NofDisplays stays. Throws ConfigWriteError; the registry is unchanged then.
  void RemoveDisplay(ConfigStore& store, int index);

  // Writes the registry into the file in one atomic write: Display1..Display<Count> in order,
  // NofDisplays, and serial and IP in each display's section. A renamed display's section moves
  // to its new name with every key in file order. Throws ConfigWriteError.
  void SaveDisplayList(ConfigStore& store);

  // Empty when `name` can be a display name; otherwise why not. Refused: an empty name, leading
  // or trailing blanks, control characters, "]" (it ends a section name), "," (the selector text
  // separates names with it) and the names of the program's own sections.
  static QString ValidateDisplayName(const QByteArray& name);

  // Serial field input: whether a key press may reach the field (hexadecimal digits, letters A-F,
  // Backspace, Delete, Shift, and anything with Alt or Ctrl held).
  static bool SerialKeyAllowed(int qtKey, Qt::KeyboardModifiers modifiers);
  // The last position (1-based, 1..8) that holds no hexadecimal digit, or 0 when all eight do.
  static int SerialErrorPosition(const QByteArray& serial);

 private:
  // Index of another display whose name equals `name` ignoring letter case, or -1.
  int CaseClash(const QByteArray& name, int except) const;
  QByteArray FreeName(QByteArray name, int except, bool ignoreCase) const;
  bool SectionClaimed(const QByteArray& section, int except) const;

  QList<DisplayEntry> entries_;
  int listedInFile_ = 0;
};

// Display names match the file's section names without regard to case (code page 1250 letters
// included).
bool SameSectionName(const QByteArray& a, const QByteArray& b);

}  // namespace pannotar
