/*
 * Builds the history window and fills it from the HistoryStore found beside the configuration. The
 * display list sets the filter, and Refresh queries at most ShownRows rows and rebuilds the table
 * from them. A failed query shows its error text in HistoryProblem. Refresh runs once at
 * construction and again on each change of the chosen display.
 */
#include "ui/history_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "config/config_store.h"
#include "config/display_registry.h"
#include "lang/language_table.h"
#include "model/codepage.h"

namespace pannotar {

namespace {

// Column order of the table. Columns is the count and sizes both the table and the cells array in
// Refresh, so a new column goes before it and needs its own header label and cell.
enum Column {
  TimeColumn,
  ActorColumn,
  OperationColumn,
  DisplaysColumn,
  SlotColumn,
  TextColumn,
  Columns
};

}  // namespace

HistoryDialog::HistoryDialog(const ConfigStore& config, const LanguageTable& t, QWidget* parent)
    : QDialog(parent), store_(HistoryStore::Beside(config)) {
  setObjectName(QStringLiteral("HistoryDialog"));
  setWindowTitle(t.Str("History", "Title"));
  auto* root = new QVBoxLayout(this);

  auto* filter = new QHBoxLayout;
  auto* label = new QLabel(t.Str("History", "Display"), this);
  label->setObjectName(QStringLiteral("HistoryDisplayLabel"));
  HistoryDisplay = new QComboBox(this);
  HistoryDisplay->setObjectName(QStringLiteral("HistoryDisplay"));
  label->setBuddy(HistoryDisplay);
  // The first item shows every display (its data is empty); the others are the registered ones.
  HistoryDisplay->addItem(t.Str("History", "AllDisplays"), QString());
  const DisplayRegistry registry = DisplayRegistry::Load(config);
  for (const DisplayEntry& entry : registry.Entries()) {
    const QString name = FromCodePage(entry.Name);
    HistoryDisplay->addItem(name, name);
  }
  filter->addWidget(label);
  filter->addWidget(HistoryDisplay, 1);
  root->addLayout(filter);

  HistoryTable = new QTableWidget(0, Columns, this);
  HistoryTable->setObjectName(QStringLiteral("HistoryTable"));
  HistoryTable->setHorizontalHeaderLabels(
      {t.Str("History", "Time"), t.Str("History", "Actor"), t.Str("History", "Operation"),
       t.Str("History", "Displays"), t.Str("History", "Slot"), t.Str("History", "Message")});
  HistoryTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  HistoryTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  HistoryTable->verticalHeader()->hide();
  HistoryTable->horizontalHeader()->setStretchLastSection(true);
  HistoryTable->setWordWrap(false);
  root->addWidget(HistoryTable, 1);

  HistoryProblem = new QLabel(this);
  HistoryProblem->setObjectName(QStringLiteral("HistoryProblem"));
  HistoryProblem->setWordWrap(true);
  HistoryProblem->setTextInteractionFlags(Qt::TextSelectableByMouse);
  HistoryProblem->hide();
  root->addWidget(HistoryProblem);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  QPushButton* close = buttons->button(QDialogButtonBox::Close);
  close->setObjectName(QStringLiteral("HistoryClose"));
  close->setText(t.Str("History", "Close"));
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  root->addWidget(buttons);

  // Connected only after the items are added, so filling the list does not start queries; the
  // constructor's own Refresh below loads the first view.
  connect(HistoryDisplay, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
  resize(900, 500);
  Refresh();
}

void HistoryDialog::Refresh() {
  HistoryFilter filter;
  // The first item yields an empty string here; the other items pass the display's decoded name.
  filter.Display = HistoryDisplay->currentData().toString();
  filter.Limit = ShownRows;
  const HistoryRows rows = store_->Query(filter);
  // The text is set even on success (value_or gives an empty string), so an earlier problem does
  // not linger after a good query.
  HistoryProblem->setVisible(!rows.Ok());
  HistoryProblem->setText(rows.Error.value_or(QString()));
  // Going to zero rows first drops every old item, so no cell of an earlier query survives in
  // reused rows.
  HistoryTable->setRowCount(0);
  HistoryTable->setRowCount(rows.Entries.size());
  for (int r = 0; r < rows.Entries.size(); ++r) {
    const HistoryEntry& entry = rows.Entries[r];
    // Single-line cells: a message's rows are shown one after the other.
    QString text = entry.Text;
    // For example, "WELCOME TO\nPANNOTAR" becomes "WELCOME TO / PANNOTAR"; the tooltip below keeps
    // the original breaks.
    text.replace(QLatin1Char('\n'), QLatin1String(" / "));
    const QString cells[Columns] = {
        entry.Time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
        entry.Actor,
        entry.Operation,
        TargetsText(entry),
        entry.Slot ? QString::number(*entry.Slot) : QString(),
        text};
    for (int c = 0; c < Columns; ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (c == TextColumn) item->setToolTip(entry.Text);
      HistoryTable->setItem(r, c, item);
    }
  }
  // Widths follow the new contents on each refresh, while the last column still stretches over the
  // remaining space.
  HistoryTable->resizeColumnsToContents();
}

}  // namespace pannotar
