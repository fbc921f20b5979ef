#pragma once

#include <QByteArray>
#include <QComboBox>
#include <QIcon>
#include <QList>

class QStandardItemModel;

namespace pannotar {

// A drop-down list whose entries carry check boxes (the display selector, ComboBox1). Clicking an
// entry toggles it and leaves the list open; the closed box shows the selector text, the checked
// names as "[" name "," name "]". Names are code page 1250 bytes.
class CheckComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit CheckComboBox(QWidget* parent = nullptr);

  void SetEntries(const QList<QByteArray>& names);
  void ClearEntries() { SetEntries({}); }
  int EntryCount() const;
  QByteArray EntryName(int index) const;

  bool IsChecked(int index) const;
  // From code: no CheckedChanged.
  void SetChecked(int index, bool checked);
  // As the operator does it: CheckedChanged follows.
  void Toggle(int index);

  QList<QByteArray> CheckedNames() const;
  QByteArray SelectorText() const;

  // A mark beside an entry in the open list (the display's health) and its tooltip; a null icon
  // and an empty text take them away.
  void SetEntryMark(int index, const QIcon& icon, const QString& toolTip);
  QIcon EntryIcon(int index) const;
  QString EntryToolTip(int index) const;

 signals:
  void CheckedChanged();

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QStandardItemModel* model_;
};

}  // namespace pannotar
