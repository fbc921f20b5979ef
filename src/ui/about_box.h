#pragma once

#include <QDialog>
#include <QPixmap>
#include <QSize>
#include <QStringList>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace pannotar {

// The program's name as an amber LED board shows it, drawn dot by dot; the About box's picture.
QPixmap LedBoardLogo(QSize size);

// The project's home page and licence as this build was configured with them; empty when not given.
QString ProjectHomepage();
QString ProjectLicence();

// The lines of the About box's text: the version, the Qt it runs on, and the licence when known.
QStringList AboutFacts();

// The About box: the application's title, the facts of this build and its home page when it has
// one, closed with OK (the default button, result Accepted).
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
