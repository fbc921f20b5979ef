#pragma once

#include <QDialog>

namespace pannotar {

// The About box: the application's title and the maker's lines, closed with OK.
class TAboutBox1 : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox1(QWidget* parent = nullptr);
};

}  // namespace pannotar
