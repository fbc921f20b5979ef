#pragma once

#include <QDialog>
#include <QPixmap>
#include <QSize>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace pannotar {

// The program's name as an amber LED board shows it, drawn dot by dot; the About box's picture.
QPixmap LedBoardLogo(QSize size);

// The About box: the application's title, the maker's web address and postal address, closed with
// OK (the default button, result Accepted).
class TAboutBox1 : public QDialog {
  Q_OBJECT
 public:
  explicit TAboutBox1(QWidget* parent = nullptr);

 private:
  void FormCreate();

  QFrame* Panel1 = nullptr;
  QLabel* ProgramIcon = nullptr;
  QLabel* ProductName = nullptr;
  QLabel* Comments = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QPushButton* OKButton = nullptr;
};

}  // namespace pannotar
