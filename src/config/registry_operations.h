#pragma once

#include <QByteArray>
#include <QString>

#include "config/config_store.h"

namespace pannotar {

// The display registry's operations as whole steps on ddata.ini, for faces that act on the file
// directly (the command line, the network search): each loads the registry, applies one change
// with the registry's rules and texts, and saves it. Names are matched exactly, as the registry
// matches them. A refused change writes nothing and says why in Error; a write the file system
// refuses throws ConfigWriteError and leaves the file as it was.

struct RegistryResult {
  QString Error;    // for the operator; empty when the change was made
  QByteArray Name;  // the display's name afterwards (a rename may append "_1")
  bool Created = false;

  bool Ok() const { return Error.isEmpty(); }
};

// Why `serial` cannot be a display's serial (8 hexadecimal digits), or empty.
QString ValidateSerial(const QByteArray& serial);

// A new display, appended to the list. Refused: a name the registry does not allow or that
// another display has (in any letter case: they would share a section), an invalid serial, and a
// serial that another display already has (the network search tells displays apart by serial, so
// a second one would never be updated). `ip` is where the display is reached over TCP; empty for
// a serial display.
RegistryResult AddDisplay(ConfigStore& store, const QByteArray& name, const QByteArray& serial,
                          const QByteArray& ip);

// Renames a display by the registry's rule: a name that another display has gets "_1" appended
// until it is free. The display's section moves with it, settings and messages included.
RegistryResult RenameDisplay(ConfigStore& store, const QByteArray& name, const QByteArray& newName);

// Removes the display and its section; the later displays move up in the list.
RegistryResult RemoveDisplay(ConfigStore& store, const QByteArray& name);

// A new serial (refused as AddDisplay refuses one) or TCP address for a registered display.
RegistryResult SetDisplaySerial(ConfigStore& store, const QByteArray& name,
                                const QByteArray& serial);
RegistryResult SetDisplayAddress(ConfigStore& store, const QByteArray& name, const QByteArray& ip);

// A display that reported itself over the network: the display with this serial gets the reported
// address; without one a new display named after the serial is added (Created).
RegistryResult RegisterReportedDisplay(ConfigStore& store, const QByteArray& serial,
                                       const QByteArray& ip);

// The keys the links need from a display's section.
struct DisplayLinkKeys {
  QByteArray Serial;
  QByteArray Ip;
};
DisplayLinkKeys LoadDisplayLinkKeys(const ConfigStore& store, const QByteArray& section);

// Copies everything stored for display `from` onto display `to` in one atomic write: the target's
// section is erased and every key of the source is copied except those that say which display it
// is: serial, IP (where the program reaches it), DIP (the static address configured in it), MAC,
// Type, SW and NETSW (what it reported about its hardware); any letter case. The target keeps its
// own serial and, when it had them, its own values of the others. Keys are compared whole: a
// message whose text contains "IP=" is copied like any other. False, writing nothing, when both
// name the same section.
bool CopyDisplayMessages(ConfigStore& store, const QByteArray& from, const QByteArray& to);

}  // namespace pannotar
