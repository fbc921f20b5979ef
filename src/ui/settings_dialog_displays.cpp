// The settings dialog's display pages: the registry (add, rename, remove, serial and address,
// network search) and the clock and network settings of one display, with their exchanges.

#include <QBoxLayout>
#include <QComboBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>

#include "config/display_settings_store.h"
#include "config/udp_settings.h"
#include "history/registry_history.h"
#include "lang/language_table.h"
#include "model/codepage.h"
#include "settings_daylight_page.h"
#include "settings_dialog.h"
#include "settings_network_page.h"
#include "transactions/display_transactions.h"
#include "transactions/network_transactions.h"

namespace pannotar {

// --- Construction ---

QWidget* TSettingsDlg::BuildDaylightPage() {
  QLabel* title = nullptr;
  QWidget* page = NewPage("TabSheet4", "Label12", &title);
  pageTitles_ << title;
  daylight_ = new DaylightPage(language_);
  static_cast<QVBoxLayout*>(page->layout())->addWidget(daylight_);
  connect(daylight_, &DaylightPage::SendClicked, this, [this] { Button3Click(); });
  connect(daylight_, &DaylightPage::RefreshClicked, this, [this] { Button6Click(); });
  connect(daylight_, &DaylightPage::DateRefused, this,
          [this] { ShowBox(IconKind::Error, BadDateText()); });
  return page;
}

QWidget* TSettingsDlg::BuildNetworkPage() {
  QLabel* title = nullptr;
  QWidget* page = NewPage("TabSheet3", "Label8", &title);
  pageTitles_ << title;
  networkPage_ = new NetworkPage(language_);
  static_cast<QVBoxLayout*>(page->layout())->addWidget(networkPage_);
  connect(networkPage_, &NetworkPage::SendClicked, this, [this] { Button5Click(); });
  connect(networkPage_, &NetworkPage::RefreshClicked, this, [this] { Button7Click(); });
  return page;
}

// --- Registry ---

void TSettingsDlg::BuildDisplayUi(int index) {
  const DisplayEntry& entry = registry_.At(index);
  DisplayUi ui;
  ui.Node = new QTreeWidgetItem;
  topNodes_[4]->addChild(ui.Node);
  if (entry.Networked) {
    ui.NetworkNode = new QTreeWidgetItem(QStringList{pageTitles_[6]->text()});
    ui.Node->addChild(ui.NetworkNode);
  }
  ui.DaylightNode = new QTreeWidgetItem(QStringList{pageTitles_[5]->text()});
  ui.Node->addChild(ui.DaylightNode);

  // A page like the template: the title strip with the display's name, then its three fields.
  ui.Page = NewPage("", "", &ui.Title);
  auto* layout = static_cast<QVBoxLayout*>(ui.Page->layout());
  ui.Title->setObjectName(QString());
  ui.NameLabel = new QLabel(QStringLiteral("Name:"));
  ui.SerialLabel = new QLabel(QStringLiteral("Serial:"));
  ui.IpLabel = new QLabel(QStringLiteral("IP:"));
  ui.Name = new QLineEdit(FromCodePage(entry.Name));
  ui.Serial = new QLineEdit(FromCodePage(entry.Serial));
  ui.Serial->setMaxLength(8);
  ui.Ip = new QLineEdit(FromCodePage(entry.Ip));
  const QString n = QString::number(index + 1);
  ui.Page->setObjectName(QStringLiteral("DisplayPage") + n);
  ui.Name->setObjectName(QStringLiteral("DisplayName") + n);
  ui.Serial->setObjectName(QStringLiteral("DisplaySerial") + n);
  ui.Ip->setObjectName(QStringLiteral("DisplayIP") + n);
  ui.NameLabel->setBuddy(ui.Name);
  ui.SerialLabel->setBuddy(ui.Serial);
  ui.IpLabel->setBuddy(ui.Ip);
  auto* form = new QFormLayout;
  form->addRow(ui.NameLabel, ui.Name);
  form->addRow(ui.SerialLabel, ui.Serial);
  form->addRow(ui.IpLabel, ui.Ip);
  layout->addLayout(form);
  layout->addStretch();
  for (QLineEdit* edit : {ui.Name, ui.Serial}) edit->installEventFilter(this);
  PageControl1->addWidget(ui.Page);

  QLineEdit* name = ui.Name;
  QLineEdit* serial = ui.Serial;
  QLineEdit* ip = ui.Ip;
  connect(name, &QLineEdit::textEdited, this, [this, name] {
    if (const int i = DisplayIndexOfField(name); i >= 0) DisplayNameChange(i);
  });
  connect(serial, &QLineEdit::textChanged, this, [this, serial] {
    if (const int i = DisplayIndexOfField(serial); i >= 0) {
      registry_.SetSerial(i, ToCodePage(serial->text()));
    }
  });
  connect(ip, &QLineEdit::textChanged, this, [this, ip] {
    if (const int i = DisplayIndexOfField(ip); i >= 0) registry_.SetIp(i, ToCodePage(ip->text()));
  });
  displays_.insert(index, ui);
  ShowDisplayName(index);
}

void TSettingsDlg::ShowDisplayName(int index) {
  DisplayUi& ui = displays_[index];
  const QString name = FromCodePage(registry_.At(index).Name);
  ui.Node->setText(0, name);
  ui.Title->setText(name);
  if (ui.Name->text() != name && !ui.Name->hasFocus()) ui.Name->setText(name);
  if (language_.Find("SettingsDialog", "Dispname")) {
    ui.NameLabel->setText(Str("SettingsDialog", "Dispname"));
  }
  if (language_.Find("SettingsDialog", "serial")) {
    ui.SerialLabel->setText(Str("SettingsDialog", "serial"));
  }
  if (language_.Find("SettingsDialog", "IP")) ui.IpLabel->setText(Str("SettingsDialog", "IP"));
  if (ui.NetworkNode) ui.NetworkNode->setText(0, pageTitles_[6]->text());
  ui.DaylightNode->setText(0, pageTitles_[5]->text());
}

int TSettingsDlg::DisplayIndexOfNode(const QTreeWidgetItem* node) const {
  for (int i = 0; i < displays_.size(); ++i) {
    if (displays_[i].Node == node) return i;
  }
  return -1;
}

int TSettingsDlg::DisplayIndexOfField(const QObject* field) const {
  for (int i = 0; i < displays_.size(); ++i) {
    const DisplayUi& ui = displays_[i];
    if (ui.Name == field || ui.Serial == field || ui.Ip == field) return i;
  }
  return -1;
}

QList<QByteArray> TSettingsDlg::OtherNodeTexts() const {
  QList<QByteArray> texts{ToCodePage(topNodes_[4]->text(0))};
  for (const DisplayUi& ui : displays_) {
    for (int i = 0; i < ui.Node->childCount(); ++i) texts << ToCodePage(ui.Node->child(i)->text(0));
  }
  return texts;
}

int TSettingsDlg::AddOrUpdateDisplay(const QByteArray& name, const QByteArray& serial,
                                     const QByteArray& ip, bool operatorAdded) {
  const int before = registry_.Count();
  const DisplayChange change =
      registry_.AddOrUpdateDisplay(config_, name, serial, ip, network_->IsRunning());
  if (!change.Ok()) {
    ShowBox(IconKind::Error, change.Error);
    return -1;
  }
  if (change.Created || registry_.Count() > before) {
    BuildDisplayUi(change.Index);
    // A display a network reply registered is not what the operator is looking at: the pages
    // keep the display they hold, which is stored from them when its node is left.
    if (operatorAdded) {
      PageControl1->setCurrentWidget(displays_[change.Index].Page);
      LoadDisplaySettings(registry_.At(change.Index).Name);
      displays_[change.Index].Name->setFocus();
    }
  } else {
    DisplayUi& ui = displays_[change.Index];
    const QSignalBlocker blockName(ui.Name);
    ShowDisplayName(change.Index);
    ui.Name->setText(FromCodePage(registry_.At(change.Index).Name));
    ui.Ip->setText(FromCodePage(registry_.At(change.Index).Ip));
  }
  return change.Index;
}

void TSettingsDlg::Button2Click() {
  registryChanged_ = true;
  const int index = AddOrUpdateDisplay(registry_.NewDisplayName(OtherNodeTexts()),
                                       DisplayRegistry::NewDisplaySerial, {}, true);
  if (index < 0) return;
  QTreeWidgetItem* node = displays_[index].Node;
  topNodes_[4]->setExpanded(true);
  node->setExpanded(true);
  if (TreeView1->currentItem() == node) {
    TreeView1Change();
  } else {
    TreeView1->setCurrentItem(node);  // runs the navigation step, which saves the list
  }
  displays_[index].Name->setFocus();
}

void TSettingsDlg::Button1Click() {
  const int index = DisplayIndexOfNode(TreeView1->currentItem());
  if (index < 0) return;
  registryChanged_ = true;
  if (!Writing([&] { registry_.RemoveDisplay(config_, index); })) return;
  const DisplayUi ui = displays_.takeAt(index);
  if (ui.AtOpening) removedSinceOpening_ << ui.AtOpening->Name;
  if (currentDisplay_ == ToCodePage(ui.Name->text())) currentDisplay_.clear();
  // The node before the removed one in tree order: the previous display (its own node), or
  // "Displays" when the first display went.
  QTreeWidgetItem* next = index > 0 ? displays_[index - 1].Node : topNodes_[4];
  {
    const QSignalBlocker blocker(TreeView1);
    delete ui.Node;
  }
  PageControl1->removeWidget(ui.Page);
  ui.Page->deleteLater();
  TreeView1->setCurrentItem(next);
  if (TreeView1->currentItem() == next) TreeView1Change();
}

void TSettingsDlg::DisplayNameChange(int) {
  registryChanged_ = true;
}

void TSettingsDlg::DispNameExit(int index) {
  const DisplayChange change =
      registry_.RenameDisplay(index, ToCodePage(displays_[index].Name->text()));
  if (!change.Ok()) {
    ShowBox(IconKind::Error, change.Error);
    displays_[index].Name->setText(FromCodePage(registry_.At(index).Name));
    return;
  }
  if (change.Renamed) {
    registryChanged_ = true;
    displays_[index].Name->setText(FromCodePage(registry_.At(index).Name));
    ShowDisplayName(index);
  }
}

bool TSettingsDlg::PrepareUdp() {
  const UdpSettingsLoad udp = LoadUdpSettings(config_);
  if (!udp.Ok()) {
    ShowBox(IconKind::Error, udp.Error);
    return false;
  }
  network_->SetUdpSettings(udp.Settings);
  return true;
}

void TSettingsDlg::Button4Click() {
  // The search registers what it finds in the file: the list there must be the dialog's first.
  registryChanged_ = true;
  if (!NavigationStep()) return;
  if (!PrepareUdp()) return;
  // The search writes the registry as displays answer; the dialog's list is read anew after it.
  network_->SearchDisplays(NetworkTransactions::MinSearchWindowMs, [this](const SearchResult&) {
    registryChanged_ = true;
    NavigationStep();
  });
}

void TSettingsDlg::OnDisplayReported(const ReportedDisplay& display) {
  // The exchange stored the display and its settings; the dialog shows it as registered.
  registryChanged_ = true;
  const int index = AddOrUpdateDisplay({}, display.Serial, display.Ip, false);
  if (index < 0) return;
  // Only the display whose pages are open shows what it reported; another display's values
  // never reach them.
  if (!currentDisplay_.isEmpty() && currentDisplay_ == registry_.At(index).Name) {
    LoadDisplaySettings(registry_.At(index).Name);
  }
  if (!displays_[index].NetworkNode) {
    displays_[index].NetworkNode = new QTreeWidgetItem(QStringList{pageTitles_[6]->text()});
    displays_[index].Node->insertChild(0, displays_[index].NetworkNode);
  }
}

void TSettingsDlg::RecordRegistryChanges() {
  // The rows the command line leaves for the same changes, one per display and change.
  QList<std::pair<QByteArray, QString>> changes;
  for (const QByteArray& name : removedSinceOpening_)
    changes.append({name, registry_change::Removed()});
  for (int i = 0; i < displays_.size() && i < registry_.Count(); ++i) {
    const DisplayEntry& now = registry_.At(i);
    const std::optional<DisplayEntry>& before = displays_[i].AtOpening;
    if (!before) {
      changes.append({now.Name, registry_change::Added()});
      continue;
    }
    if (before->Name != now.Name)
      changes.append({before->Name, registry_change::RenamedTo(now.Name)});
    if (before->Serial != now.Serial || before->Ip != now.Ip)
      changes.append({now.Name, registry_change::Updated()});
  }
  if (changes.isEmpty()) return;
  std::unique_ptr<HistoryStore> own;
  HistoryStore* history = context_.History;
  if (!history) {
    own = HistoryStore::Beside(config_);
    history = own.get();
  }
  for (const auto& [display, what] : changes) {
    const HistoryError error =
        RecordRegistryChange(*history, QLatin1String(actors::Window), display, what);
    if (error && context_.Reporter) context_.Reporter->HistoryNotRecorded(*error);
  }
}

QByteArray TSettingsDlg::HiddenListDisplay() const {
  const int index = ComboBox7->currentIndex();
  return index >= 0 && index < registry_.Count() ? registry_.At(index).Name : QByteArray();
}

// --- Display settings pages ---

void TSettingsDlg::EnableDisplayPages(bool on) {
  for (QWidget* widget :
       {PageControl1->widget(5), PageControl1->widget(6), static_cast<QWidget*>(ComboBox7)}) {
    widget->setEnabled(on);
  }
  daylight_->EnableDisplayFields(on);
}

void TSettingsDlg::LoadDisplaySettings(const QByteArray& section) {
  if (section.isEmpty()) return;
  const DisplaySettingsLoad load = pannotar::LoadDisplaySettings(config_, section);
  if (!load.Ok()) ShowBox(IconKind::Error, load.Problems.join(QLatin1Char('\n')));
  daylight_->Load(load.Settings);
  networkPage_->Load(LoadNetworkSettings(config_, section));
}

void TSettingsDlg::SaveDisplaySettings(const QByteArray& section) {
  if (section.trimmed().isEmpty()) return;
  // The callers have made sure the dates are dates (DisplayPagesAcceptable).
  const std::optional<DisplaySettings> clock = daylight_->Save();
  if (!clock) return;
  const StoredNetworkSettings network = networkPage_->Save();
  // Both groups of keys under one lock: no other program writes the section in between.
  config_.Locked([&] {
    pannotar::SaveDisplaySettings(config_, section, *clock);
    SaveNetworkSettings(config_, section, network);
  });
}

QString TSettingsDlg::BadDateText() const {
  return language_.Find("Messages", "baddate")
             ? Str("Messages", "baddate")
             : QStringLiteral(
                   "The date is incomplete or not a date of the calendar. Correct it, "
                   "or press Escape to put back the date the field had.");
}

bool TSettingsDlg::DisplayPagesAcceptable() {
  if (currentDisplay_.isEmpty()) return true;
  const auto problem = daylight_->FindDateProblem();
  if (!problem) return true;
  // Back to the page that holds the refused date, whatever node the operator went for. A click
  // into the tree selects the clicked node after this step has run, so the node is selected
  // again once the click is through.
  const auto backToDaylightNode = [this, display = currentDisplay_] {
    const int index = registry_.IndexOf(display);
    if (index < 0) return;
    const QSignalBlocker blocker(TreeView1);
    TreeView1->setCurrentItem(displays_[index].DaylightNode);
  };
  backToDaylightNode();
  QTimer::singleShot(0, TreeView1, backToDaylightNode);
  PageControl1->setCurrentIndex(5);
  daylight_->SetSendVisible(true);
  Button1->setVisible(false);
  daylight_->ShowDateProblem(*problem);
  ShowBox(IconKind::Error, BadDateText());
  return false;
}

bool TSettingsDlg::CheckSerialField(QLineEdit* field) {
  const int position = DisplayRegistry::SerialErrorPosition(ToCodePage(field->text()));
  if (position == 0) return true;
  field->setFocus();
  // A missing character cannot be selected: the cursor goes where it is missing.
  if (position <= field->text().size()) {
    field->setSelection(position - 1, 1);
  } else {
    field->setCursorPosition(field->text().size());
  }
  return false;
}

bool TSettingsDlg::DisplayEventFilter(QObject* watched, QEvent* event) {
  const int display = DisplayIndexOfField(watched);
  if (event->type() == QEvent::KeyPress && display >= 0 && watched == displays_[display].Serial) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Only what can be part of a serial reaches the field; moving around stays possible.
    if (!key->text().isEmpty() && !key->text().at(0).isSpace() &&
        !DisplayRegistry::SerialKeyAllowed(key->key(), key->modifiers())) {
      return true;
    }
    if (key->key() == Qt::Key_Space) return true;
    return false;
  }
  if (event->type() != QEvent::FocusOut) return false;
  // A check that takes the focus back does so after the focus change has finished.
  auto* field = qobject_cast<QLineEdit*>(watched);
  if (!field) return false;
  if (display >= 0 && field == displays_[display].Name) {
    DispNameExit(display);
  } else if (display >= 0 && field == displays_[display].Serial) {
    QTimer::singleShot(0, field, [this, field] {
      if (isVisible()) CheckSerialField(field);
    });
  }
  return false;
}

// --- Exchanges with the display ---

void TSettingsDlg::Button3Click() {
  // What is sent is what the file holds: the pages are written first.
  registryChanged_ = true;
  if (!NavigationStep()) return;
  const QByteArray display = HiddenListDisplay();
  if (display.isEmpty() || !context_.Display) return;
  context_.Display->SendDisplaySettings(display, [](const SettingsResult&) {});
}

void TSettingsDlg::Button6Click() {
  const QByteArray display = HiddenListDisplay();
  if (display.isEmpty() || !context_.Display) return;
  // The request goes to the serial the display's page shows, saved or not yet.
  const int index = registry_.IndexOf(display);
  const QByteArray serial = index >= 0 ? ToCodePage(displays_[index].Serial->text()) : QByteArray();
  // The page takes the answer when it comes, if the dialog is still there.
  const QPointer<TSettingsDlg> self = this;
  context_.Display->RefreshDisplaySettings(display, serial, [self](const SettingsResult& result) {
    if (self && result.Outcome == SettingsOutcome::Received) self->daylight_->Load(result.Settings);
  });
}

void TSettingsDlg::Button5Click() {
  const QByteArray display = HiddenListDisplay();
  if (display.isEmpty()) return;
  networkPage_->NormaliseAddresses();
  const StoredNetworkSettings settings = networkPage_->Save();
  if (!PrepareUdp()) return;
  network_->SendNetworkSettings(display, settings,
                                [this, display, ip = settings.Ip](const NetworkResult& result) {
                                  if (result.Outcome != NetworkOutcome::Accepted) return;
                                  const int index = registry_.IndexOf(display);
                                  if (index >= 0) displays_[index].Ip->setText(FromCodePage(ip));
                                });
}

void TSettingsDlg::Button7Click() {
  const QByteArray display = HiddenListDisplay();
  if (display.isEmpty()) return;
  if (!PrepareUdp()) return;
  // What the display reports reaches the pages through DisplayReported.
  network_->RefreshNetworkSettings(display, {});
}

}  // namespace pannotar
