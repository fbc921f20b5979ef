/*
 * Builds the attribute grid's cell editors: column 0 gets a spin box limited to MinLineTime
 * through MaxLineTime, and every other column gets a list of the window's current mode names. An
 * item's position in that list is the mode number kept under ModeRole.
 */
#include "grid_editor_delegate.h"

#include <QComboBox>
#include <QSpinBox>

#include "model/codepage.h"
#include "model/message_record.h"

namespace pannotar {

QWidget* GridEditorDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                          const QModelIndex& index) const {
  if (index.column() == 0) {
    auto* spin = new QSpinBox(parent);
    spin->setRange(MinLineTime, MaxLineTime);
    spin->setAlignment(Qt::AlignCenter);
    return spin;
  }
  auto* list = new QComboBox(parent);
  for (const QByteArray& name : *modeNames_) list->addItem(FromCodePage(name));
  return list;
}

void GridEditorDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
    spin->setValue(index.data(Qt::DisplayRole).toInt());
  } else if (auto* list = qobject_cast<QComboBox*>(editor)) {
    // The stored mode number picks the item by position, so two modes with the same name still
    // select the right one.
    list->setCurrentIndex(index.data(ModeRole).toInt());
  }
}

void GridEditorDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                      const QModelIndex& index) const {
  if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
    model->setData(index, spin->value(), Qt::DisplayRole);
  } else if (auto* list = qobject_cast<QComboBox*>(editor)) {
    // currentIndex() is -1 when the list is empty or nothing is chosen; that case is stored as
    // mode 0 rather than -1.
    const int mode = qMax(0, list->currentIndex());
    model->setData(index, mode, ModeRole);
    model->setData(index, list->currentText(), Qt::DisplayRole);
  }
}

}  // namespace pannotar
