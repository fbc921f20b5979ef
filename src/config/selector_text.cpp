/*
 * Writes the selector text "[a,b]" from checked names and reads it back, either as a loose test
 * for one name or as the k-th name.
 */
#include "config/selector_text.h"

namespace pannotar {

QByteArray BuildSelectorText(const QList<QByteArray>& checkedNames) {
  QByteArray text = "[";
  for (qsizetype i = 0; i < checkedNames.size(); ++i) {
    if (i > 0) text += ',';
    text += checkedNames[i];
  }
  return text + ']';
}

bool SelectorTextChecks(const QByteArray& storedText, const QByteArray& name) {
  return storedText.contains(name + ',') || storedText.contains(name + ']');
}

QByteArray SelectedDisplayName(const QByteArray& selectorText, int k) {
  if (k < 0) return {};
  QByteArray inner = selectorText;
  if (inner.startsWith('[')) inner.remove(0, 1);
  if (inner.endsWith(']')) inner.chop(1);
  // "[]" checks nothing; without this an empty text would still name one (empty) display.
  if (inner.isEmpty()) return {};
  // Example: "[Hall,Lobby]" with k 1 leaves "Hall,Lobby", splits into two names and returns
  // "Lobby"; k 2 returns empty.
  const QList<QByteArray> names = inner.split(',');
  return k < names.size() ? names[k] : QByteArray();
}

}  // namespace pannotar
