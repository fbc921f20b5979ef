#pragma once

#include <QByteArray>
#include <QList>

#include "display_link_settings.h"

namespace pannotar {

class ConfigStore;
class LanguageTable;

// What the overall limit of a readback is derived from (ReadbackDeadlineMs): the time a complete
// answer takes on the display's line, plus the silence the protocol allows. The program keeps the
// defaults; tests shorten them, so that a peer that trickles bytes is cut off within seconds.
struct ReadbackTiming {
  // The display's own line, also behind the network adapter of a TCP display.
  int LineBaud = 9600;
  // Start bit, 7 data bits, parity and 2 stop bits: the slower of the two framings.
  int BitsPerByte = 11;
  // TCP: silence after the last data that ends the wait (the display pauses while it reads its
  // memory).
  int InactivityMs = 10000;
};

// The longest a TCP readback may take from its request on: 31 records and the end frame at the
// line's speed, plus one inactivity limit. 19,349 ms with the defaults.
int ReadbackDeadlineMs(const ReadbackTiming& timing);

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
  // How long a TCP display has to acknowledge a slot command. Displays need the full default;
  // tests shorten it so that a display that never answers costs seconds, not minutes.
  int TcpAcknowledgeMs = 6000;
  ReadbackTiming Readback;
};

}  // namespace pannotar
