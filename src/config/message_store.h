#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTime>

#include "config/config_store.h"
#include "model/message_record.h"

namespace pannotar {

// The message set of a display lives in the display's own section of ddata.ini, ten keys per slot
// (Message<n>, Lines<n>, Sliding<n>, Soft<n>, Time<n>, Period<n>, Beep<n>, Immidiate<n>,
// Priority<n>, Repeat<n>) plus NofMessages. Nothing is kept in memory between calls.
// Writing functions throw ConfigWriteError and then leave the file as it was.

// The label of slot n in the slot list: the number, one space and the stored text with a leading
// 0xFE turned into a space and every 0xFF line separator into a space.
QByteArray SlotLabel(int n, const QByteArray& storedText);

// The 31 labels of a display's slots; a slot without Message<n> shows `noMessageText` (the
// language text Main/Nomessage). An empty section gives an empty list: there is no display to
// list, and the caller keeps what it shows.
QList<QByteArray> ListSlots(const ConfigStore& store, const QByteArray& section,
                            const QByteArray& noMessageText);

struct SlotLoad {
  MessageRecord Record;
  bool TimeStored = false;  // the section has a Time<n> key
  QString Error;            // set when a stored value could not be converted; Record is then void

  bool Ok() const { return Error.isEmpty(); }
};

// Slot n of `section`. Missing keys give the values of a new message, its appearance time taken
// from `now`. A stored Beep<n> outside 0..2 keeps `currentBeep`, the sound choice the editor holds.
// A Time<n> or Period<n> that cannot be converted gives an error and no message.
SlotLoad LoadSlot(const ConfigStore& store, const QByteArray& section, int n, QTime now,
                  int currentBeep = 0);

// Writes `message` as slot n in one atomic write. Returns false, writing nothing, for an empty
// section name or a slot outside 1..MessageSlotCount.
bool SaveSlot(ConfigStore& store, const QByteArray& section, int n, const MessageRecord& message);

// Removes the ten keys of slot n and lowers NofMessages when it is above 0. Other slots keep
// their numbers. Slot 0 (the e-mail relay's) has no keys, but still lowers NofMessages.
void DeleteSlot(ConfigStore& store, const QByteArray& section, int n);

// After a display erased all its messages: every message key of the section goes and NofMessages
// becomes 0. The display's serial, IP and device settings stay.
void ClearSlots(ConfigStore& store, const QByteArray& section);

// The readback's clearing: NofMessages = 0 and the ten keys of slots 1..31 removed.
void ClearMessageKeys(ConfigStore& store, const QByteArray& section);

// The next-appearance clock: every stored slot of `section` whose appearance time equals `now`
// (whole seconds) moves on by its period's hours and minutes, wrapping past midnight, with its day
// set to "xxx". Returns the slots moved and their new times. A stored time or period that cannot
// be read ends the pass there, as the slots before it were already handled. One atomic write.
QList<QPair<int, QTime>> AdvanceStoredTimes(ConfigStore& store, const QByteArray& section,
                                            QTime now);

}  // namespace pannotar
