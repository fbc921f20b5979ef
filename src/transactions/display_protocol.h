#pragma once

#include "model/frames.h"

namespace pannotar {

// Waits of the display protocol, shared by a turn served on its own and the side-by-side TCP
// conversations. The displays were built against these; shorter ones lose frames.
inline constexpr int PauseBeforeHeaderMs = 20;
inline constexpr int PauseBeforeRecordMs = 100;
inline constexpr int TcpCloseMs = 1000;

// Bounds the drain of stale replies before a record: a peer that keeps talking must not hold the
// send forever.
inline constexpr int MaxDrainReads = 16;

// What the acknowledgement wait keeps of a TCP reply: the R frame is 12 bytes, and a display may
// put a stale record or two in front of it. Older bytes go as new ones come, so a peer that
// floods the wait costs no memory beyond this.
// Why a display is not served: the registry keeps serials at eight hexadecimal digits, and a
// hand-edited one that cannot be addressed would make every frame go to the wrong display.
inline constexpr char UnaddressableSerial[] = "Display serial cannot be addressed";

inline constexpr int AckWindowBytes = 2 * ReadbackPacketSize;

}  // namespace pannotar
