#pragma once

#include <QByteArray>
#include <QList>
#include <QStyledItemDelegate>

namespace pannotar {

// The mode cell of the attribute grid keeps the mode's number under this role beside its text, so
// that two modes with the same name stay two modes.
inline constexpr int ModeRole = Qt::UserRole + 1;

// The editors of the attribute grid: a spin box of the line times' range for the line time, a
// list of the two mode names for the line mode (AdvStringGrid1GetEditorType).
class GridEditorDelegate : public QStyledItemDelegate {
 public:
  // `modeNames` is the window's list, kept current by its language; not owned.
  GridEditorDelegate(const QList<QByteArray>* modeNames, QObject* parent)
      : QStyledItemDelegate(parent), modeNames_(modeNames) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;

 private:
  const QList<QByteArray>* modeNames_;
};

}  // namespace pannotar
