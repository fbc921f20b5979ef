#pragma once

#include <QByteArray>
#include <QList>

#include "display_link_settings.h"

namespace pannotar {

class ConfigStore;
class LanguageTable;

// What a transaction needs from whoever runs it. The GUI fills it from its display selector and its
// loaded settings before each command; the CLI from its options.
struct TransactionContext {
  ConfigStore* Config = nullptr;            // ddata.ini; must outlive the transaction
  const LanguageTable* Language = nullptr;  // texts and day names; must outlive the transaction
  // Section names of the checked displays, in the order of the display selector. The current
  // display k of a transaction is CheckedDisplays[k].
  QList<QByteArray> CheckedDisplays;
  DisplayLinkSettings Link;
  // Limit for a TCP connect (and for each TCP send).
  int ConnectTimeoutMs = 5000;
};

}  // namespace pannotar
