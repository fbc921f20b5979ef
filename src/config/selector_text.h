#pragma once

#include <QByteArray>
#include <QList>

namespace pannotar {

// The main window's display selector lists its checked displays as one text, "[" + names joined
// by "," + "]" ("[]" when none is checked); Global/SelectedDisplays keeps that text between runs.

QByteArray BuildSelectorText(const QList<QByteArray>& checkedNames);

// Whether a reloaded selector checks the display `name` for the stored text: a plain substring
// test for the name followed by "," or by "]". It is deliberately loose (a display named "all"
// is checked by "[Hall,Lobby]"); stored selections of older files keep their meaning that way.
bool SelectorTextChecks(const QByteArray& storedText, const QByteArray& name);

// The name of the k-th checked display (k from 0) in a selector text; empty when the text lists
// fewer than k + 1 names.
QByteArray SelectedDisplayName(const QByteArray& selectorText, int k);

}  // namespace pannotar
