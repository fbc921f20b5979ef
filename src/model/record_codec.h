#pragma once

#include <optional>

#include <QByteArray>

#include "message_record.h"

namespace pannotar {

inline constexpr int MessageRecordSize = 255;

// The 255-byte wire form of a message. `days` is the current day list (DayCode is matched
// against it, case-insensitively). Pure; no side effects.
QByteArray BuildMessageRecord(const MessageRecord& message, const DayNames& days);

// Decodes a 255-byte record received from a display back into a message, by the field rules of the
// readback. Returns nothing when `record` is not 255 bytes long.
std::optional<MessageRecord> DecodeMessageRecord(const QByteArray& record, const DayNames& days);

// Replaces the eight Central European letters (S/Z/C/c with caron or acute) by plain letters;
// every other byte stays.
QByteArray ReplaceWeirdCharacters(QByteArray text);

}  // namespace pannotar
