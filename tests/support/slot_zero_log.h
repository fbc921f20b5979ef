#pragma once

// What a simulated display was given for the e-mail relay's slot 0, shared by the relay's tests
// of the core, the command line and the main window.

#include <QString>
#include <QStringList>

#include "model/codepage.h"
#include "model/frames.h"
#include "model/record_codec.h"
#include "sim/display_simulator.h"

namespace pannotar::testing {

// One entry per slot command to slot 0, in order: "9x TEXT" for a message shown 9 times (its
// text with the line breaks and padding made single spaces), "remove" for the removal.
inline QStringList SlotZeroLog(const DisplaySimulator& sim) {
  QStringList out;
  const QByteArray removal = BuildCommandHeader(*sim.address(), 0, 0);
  for (const ReceivedFrame& frame : sim.frames()) {
    if (frame.kind == FrameKind::CommandHeader && frame.bytes == removal) out << "remove";
    if (frame.kind != FrameKind::Record) continue;
    const auto m = DecodeMessageRecord(frame.bytes, BuiltInDayNames());
    out << QStringLiteral("%1x %2").arg(m->Repetition).arg(FromCodePage(m->Text).simplified());
  }
  return out;
}

}  // namespace pannotar::testing
