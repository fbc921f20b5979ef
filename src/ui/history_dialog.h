#pragma once

#include <memory>

#include <QDialog>

#include "history/history_store.h"

class QComboBox;
class QLabel;
class QTableWidget;

namespace pannotar {

class ConfigStore;
class LanguageTable;

// Options → History: the operations done on the displays, newest first, by whichever program ran
// them, with a filter by display. It reads history.sqlite beside ddata.ini; a history that cannot
// be read shows why in HistoryProblem and leaves the window working.
class HistoryDialog : public QDialog {
  Q_OBJECT

 public:
  // The rows shown at most: the operator looks back over days, the command line over years.
  static constexpr int ShownRows = 1000;

  HistoryDialog(const ConfigStore& config, const LanguageTable& language,
                QWidget* parent = nullptr);

  // Reads the rows of the chosen display again.
  void Refresh();

 private:
  std::unique_ptr<HistoryStore> store_;
  QComboBox* HistoryDisplay = nullptr;
  QTableWidget* HistoryTable = nullptr;
  QLabel* HistoryProblem = nullptr;
};

}  // namespace pannotar
