/*
 * Builds a modal dialog with two lists of the same display names and, on Copy, copies the stored
 * data of the display picked on the left onto the one picked on the right through
 * CopyDisplayMessages. Then it records the change in the registry history and closes. The
 * constructor creates and lays out the widgets, then calls FormCreate to fill both lists from the
 * registry. Button1Click loads the registry again and takes the selected rows as indices into it,
 * so the lists must stay in registry order.
 */
#include "tform2.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>

#include "config/display_registry.h"
#include "config/registry_operations.h"
#include "history/registry_history.h"
#include "menu_icon.h"
#include "model/codepage.h"

namespace pannotar {

TForm2::TForm2(ConfigStore& config, QWidget* parent) : QDialog(parent), config_(config) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Copy"));
  setWindowFlag(Qt::Tool);
  setModal(true);

  Label2 = new QLabel(QStringLiteral("Copy all messages:"), this);
  Label2->setObjectName(QStringLiteral("Label2"));
  Label3 = new QLabel(QStringLiteral("From:"), this);
  Label3->setObjectName(QStringLiteral("Label3"));
  Label4 = new QLabel(QStringLiteral("To:"), this);
  Label4->setObjectName(QStringLiteral("Label4"));
  ListBox1 = new QListWidget(this);
  ListBox1->setObjectName(QStringLiteral("ListBox1"));
  ListBox2 = new QListWidget(this);
  ListBox2->setObjectName(QStringLiteral("ListBox2"));
  Label3->setBuddy(ListBox1);
  Label4->setBuddy(ListBox2);
  SpeedButton1 = new QToolButton(this);
  SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
  SpeedButton1->setText(QStringLiteral("Copy"));
  SpeedButton1->setIcon(MenuIcon("edit-copy", QColor(0x00, 0x83, 0x8f), 'C'));
  SpeedButton1->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  SpeedButton1->setAutoRaise(true);
  connect(SpeedButton1, &QToolButton::clicked, this, &TForm2::Button1Click);

  auto* grid = new QGridLayout(this);
  grid->addWidget(Label2, 0, 0, 1, 2);
  grid->addWidget(Label3, 1, 0);
  grid->addWidget(Label4, 1, 1);
  grid->addWidget(ListBox1, 2, 0);
  grid->addWidget(ListBox2, 2, 1);
  grid->addWidget(SpeedButton1, 3, 1, Qt::AlignRight);
  setTabOrder(ListBox1, ListBox2);
  setTabOrder(ListBox2, SpeedButton1);

  FormCreate();
}

// Both lists get the names in registry order, so a row number is also a registry index. With no
// displays both lists stay empty, currentRow is -1, and Button1Click then does nothing.
void TForm2::FormCreate() {
  const DisplayRegistry registry = DisplayRegistry::Load(config_);
  for (const DisplayEntry& entry : registry.Entries()) {
    ListBox1->addItem(FromCodePage(entry.Name));
    ListBox2->addItem(FromCodePage(entry.Name));
  }
  if (ListBox1->count() > 0) {
    ListBox1->setCurrentRow(0);
    ListBox2->setCurrentRow(0);
  }
}

void TForm2::Button1Click() {
  const int from = ListBox1->currentRow();
  const int to = ListBox2->currentRow();
  // Nothing to copy onto itself (both lists start on the first display); the dialog stays open.
  if (from < 0 || to < 0 || from == to) return;
  const DisplayRegistry registry = DisplayRegistry::Load(config_);
  // The registry is read anew here, so if ddata.ini now holds fewer displays than the lists show,
  // a row past its end copies nothing and leaves the dialog open.
  if (from >= registry.Count() || to >= registry.Count()) return;
  // The raw stored names are passed on, not the converted text shown in the lists.
  const QByteArray source = registry.At(from).Name;
  const QByteArray target = registry.At(to).Name;
  CopyDisplayMessages(config_, source, target);
  // The row the command line's copy leaves too. The copy is made whether or not the history
  // takes it; this dialog has no status line to say so, the program's log has.
  if (const HistoryError error = RecordRegistryChange(config_, QLatin1String(actors::Window),
                                                      target, registry_change::CopiedFrom(source)))
    qWarning("%s", qPrintable(*error));
  // Reached whether or not the history write failed, since the copy itself has already been made.
  accept();
}

}  // namespace pannotar
