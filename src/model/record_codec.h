#pragma once

#include <optional>

#include <QByteArray>

#include "message_record.h"

namespace pannotar {

inline constexpr int MessageRecordSize = 255;
inline constexpr quint8 AnyDayCode = 0x58;  // "X": any day
// The record's text area: eleven line slots of 22 bytes (mode, time, 20 characters), or a sliding
// text ended by fill bytes.
inline constexpr int RecordTextAreaStart = 11;
inline constexpr int RecordTextAreaEnd = 252;  // its last byte
inline constexpr int RecordLineSlotSize = 22;
inline constexpr quint8 RecordSlidingFill = 0x10;

// The record's day byte for a DayCode: 0x58 for "xxx" in any letter case, 1-7 for the first day
// name equal to it ignoring case (empty names never match), 1-7 for a single digit 1-7 (what the
// day field turns into a name). Anything else cannot come from the editor and is sent as any day
// rather than as a byte the display would misread.
quint8 DayByteFromCode(const QByteArray& dayCode, const DayNames& days);

// The DayCode for a day byte received from a display: the day's name for 1-7, "xxx" for 0x58 and
// for every byte that names no day (also a day whose name the day list leaves empty).
QByteArray DayCodeFromByte(quint8 day, const DayNames& days);

// The 255-byte wire form of a message. `days` is the current day list (DayCode is matched
// against it, case-insensitively). Pure; no side effects.
// The record is always 255 bytes, ending in its check byte and 0x04; a message the editor cannot
// produce is brought into the record's domain rather than spilling into neighbouring bits:
// - Priority outside 0-2 is sent as Normal, Beep outside 0-2 as 0, Repetition is kept within
//   1-9, PeriodDays within 0-7 and line times within 1-59; a line mode other than the first is
//   sent as the second.
// - Line mode sends the first 11 editor rows (EditorRows); a row without an entry in LineTimes or
//   LineModes gets time 3 and the first mode, as the grid gives a new row.
// - Sliding mode drops line breaks (the editor joins its rows without separators) and cuts the
//   text to 241 characters, 221 with SoftEnd, so that at least one 0x10 always ends the text. Its
//   line count is 1 for a text and 0 for none: the sliding editor is not 20 columns wide, and the
//   display does not read the count of a sliding text.
QByteArray BuildMessageRecord(const MessageRecord& message, const DayNames& days);

// Decodes a 255-byte record received from a display back into a message, by the field rules of
// the readback. Returns nothing when `record` is not 255 bytes long. Fields the editor keeps within
// limits are kept there (Priority outside 0-2 becomes Normal, Repetition 1-9, PeriodDays 0-7,
// times within a day); Beep other than 0-2 stays 0; the immediate flag and SoftEnd are not
// restored (a soft end comes back as its 20 spaces at the end of the text, which encodes to the
// same bytes).
// Line mode: the line count is the low nibble of byte 6, at most 11 (the text area holds eleven
// slots). The text is the line slots' 20 characters joined in order, with one space added after
// every line whose 20th character is not a space, except after the eleventh, so that EditorRows
// breaks it where the display does. Sliding mode: the text area (offsets 11-252) up to the first
// 0x10; the check byte at 253 is never text. CR and LF bytes in received text become spaces, as
// they would otherwise make rows the display does not have.
std::optional<MessageRecord> DecodeMessageRecord(const QByteArray& record, const DayNames& days);

// The day field's check, shared by the editor and the command-line tool: "xxx" in any case is
// kept; a number 1..7 becomes the name of that day; a day name in any case (matched as the
// encoder matches it) is kept as typed. Nothing for anything else, and nothing for a day the
// language file leaves unnamed: an empty day code would shift the stored time.
std::optional<QByteArray> CheckDayText(const QByteArray& text, const DayNames& days);

// Replaces the eight Central European letters (S/Z/C/c with caron or acute) by plain letters;
// every other byte stays.
QByteArray ReplaceWeirdCharacters(QByteArray text);

}  // namespace pannotar
