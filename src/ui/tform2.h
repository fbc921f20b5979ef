#pragma once

#include <QDialog>

class QLabel;
class QListWidget;
class QToolButton;

namespace pannotar {

class ConfigStore;

// The copy dialog: everything stored for one display (its message slots and other settings) is
// copied onto another display in ddata.ini, the target keeping its own serial and address. It
// talks to no display. Its texts are fixed, not from the language file.
class TForm2 : public QDialog {
  Q_OBJECT
 public:
  explicit TForm2(ConfigStore& config, QWidget* parent = nullptr);

  void Button1Click();

 private:
  void FormCreate();

  ConfigStore& config_;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QListWidget* ListBox1 = nullptr;
  QListWidget* ListBox2 = nullptr;
  QToolButton* SpeedButton1 = nullptr;
};

}  // namespace pannotar
