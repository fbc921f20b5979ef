/*
 * Keeps the names as checkable rows of a standard item model, each row holding the raw bytes under
 * a private role beside the converted text. Filters on the popup's view and viewport turn a mouse
 * release or Space into Toggle without closing the list, and each toggle emits CheckedChanged. The
 * closed box is painted by hand with the selector text of the checked names instead of the current
 * item.
 */
#include "check_combo_box.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "config/selector_text.h"
#include "model/codepage.h"

namespace pannotar {

namespace {
// Lets EntryName and CheckedNames return the bytes exactly as given, not the converted display
// text.
constexpr int NameRole = Qt::UserRole + 1;
}

CheckComboBox::CheckComboBox(QWidget* parent)
    : QComboBox(parent), model_(new QStandardItemModel(this)) {
  setModel(model_);
  // Mouse releases arrive at the viewport and key presses at the view, so eventFilter needs both.
  view()->viewport()->installEventFilter(this);
  view()->installEventFilter(this);
}

void CheckComboBox::SetEntries(const QList<QByteArray>& names) {
  model_->clear();
  for (const QByteArray& name : names) {
    auto* item = new QStandardItem(FromCodePage(name));
    item->setData(name, NameRole);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setData(Qt::Unchecked, Qt::CheckStateRole);
    model_->appendRow(item);
  }
  update();
}

int CheckComboBox::EntryCount() const {
  return model_->rowCount();
}

QByteArray CheckComboBox::EntryName(int index) const {
  // The index must lie in 0 to EntryCount() - 1; unlike Toggle, no check is made here.
  return model_->item(index)->data(NameRole).toByteArray();
}

bool CheckComboBox::IsChecked(int index) const {
  return model_->item(index)->checkState() == Qt::Checked;
}

void CheckComboBox::SetChecked(int index, bool checked) {
  model_->item(index)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  update();
}

void CheckComboBox::Toggle(int index) {
  // Space with no current row gives row -1, which is ignored without a signal.
  if (index < 0 || index >= EntryCount()) return;
  SetChecked(index, !IsChecked(index));
  emit CheckedChanged();
}

QList<QByteArray> CheckComboBox::CheckedNames() const {
  QList<QByteArray> names;
  for (int i = 0; i < EntryCount(); ++i) {
    if (IsChecked(i)) names.append(EntryName(i));
  }
  return names;
}

void CheckComboBox::SetEntryMark(int index, const QIcon& icon, const QString& toolTip) {
  if (index < 0 || index >= EntryCount()) return;
  QStandardItem* item = model_->item(index);
  item->setData(icon.isNull() ? QVariant() : QVariant(icon), Qt::DecorationRole);
  item->setData(toolTip.isEmpty() ? QVariant() : QVariant(toolTip), Qt::ToolTipRole);
}

QIcon CheckComboBox::EntryIcon(int index) const {
  return index >= 0 && index < EntryCount()
             ? model_->item(index)->data(Qt::DecorationRole).value<QIcon>()
             : QIcon();
}

QString CheckComboBox::EntryToolTip(int index) const {
  return index >= 0 && index < EntryCount() ? model_->item(index)->toolTip() : QString();
}

QByteArray CheckComboBox::SelectorText() const {
  return BuildSelectorText(CheckedNames());
}

void CheckComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  // Shows the checked names, for example [A,B] with A and B checked, whatever the current item is.
  option.currentText = FromCodePage(SelectorText());
  // Cleared so that a health mark on the current row does not show in the closed box.
  option.currentIcon = {};
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

bool CheckComboBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view()->viewport() && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QModelIndex index = view()->indexAt(mouse->position().toPoint());
    if (index.isValid()) Toggle(index.row());
    // True even for a release outside any row, so QComboBox never gets the event and does not
    // close the popup.
    return true;  // the list stays open for the next entry
  }
  if (watched == view() && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space) {
      Toggle(view()->currentIndex().row());
      return true;
    }
  }
  return QComboBox::eventFilter(watched, event);
}

}  // namespace pannotar
