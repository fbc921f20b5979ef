// The settings dialog's display pages: the registry (add, rename, remove, serial and address,
// network search) and the clock and network settings of one display, with their exchanges.

#include <QBoxLayout>
#include <QComboBox>
#include <QDate>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QTreeWidget>

#include "config/display_settings_store.h"
#include "config/udp_settings.h"
#include "lang/language_table.h"
#include "model/codepage.h"
#include "model/network_addresses.h"
#include "settings_dialog.h"
#include "settings_dialog_widgets.h"
#include "transactions/display_transactions.h"
#include "transactions/network_transactions.h"

namespace pannotar {

namespace {

using namespace settings_widgets;

// The stored date separator: the file is shared between machines, so it does not follow the
// locale.
constexpr char DateSeparator = '.';

QString TwoDigits(int value) {
  return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// The clock group's date field mask: day and month digits, then "xx" (every year) or the two
// digits of the current year (next year only), which cannot be edited.
QString DateMask(bool nextYear) {
  const QString year =
      nextYear ? TwoDigits(QDate::currentDate().year() % 100) : QStringLiteral("xx");
  QString mask = QStringLiteral("99.99.");
  for (QChar c : year) mask += QLatin1Char('\\') + c;
  return mask + QStringLiteral(";_");
}

}  // namespace

// --- Construction ---

QWidget* TSettingsDlg::BuildDaylightPage() {
  QLabel* title = nullptr;
  QWidget* page = NewPage("TabSheet4", "Label12", &title);
  pageTitles_ << title;
  Label9 = NewLabel("Label9", "Disp brightness:");
  AdvSpinEdit4 = NewSpin("AdvSpinEdit4", MinBrightness, MaxBrightness);
  Label10 = NewLabel("Label10", "Disp. Language:");
  ComboBox2 = Named(new QComboBox, "ComboBox2");
  ComboBox2->addItems({QStringLiteral("English"), QStringLiteral("Deutch")});
  Label26 = NewLabel("Label26", "Winter offset:");
  AdvSpinEdit9 = NewSpin("AdvSpinEdit9", -MaxOffsetHours, MaxOffsetHours);
  AdvSpinEdit10 = NewSpin("AdvSpinEdit10", 0, MaxOffsetMinutes);
  Label27 = NewLabel("Label27", "h");
  Label28 = NewLabel("Label28", "min");
  Label33 = NewLabel("Label33", "Summer offset:");
  AdvSpinEdit5 = NewSpin("AdvSpinEdit5", -MaxOffsetHours, MaxOffsetHours);
  AdvSpinEdit8 = NewSpin("AdvSpinEdit8", 0, MaxOffsetMinutes);
  Label30 = NewLabel("Label30", "h");
  Label31 = NewLabel("Label31", "min");
  const auto offset = [](const char* name, QSpinBox* hours, QLabel* h, QSpinBox* minutes,
                         QLabel* min) {
    auto* panel = Named(new QWidget, name);
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(hours);
    row->addWidget(h);
    row->addWidget(new QLabel(QStringLiteral(":")));
    row->addWidget(minutes);
    row->addWidget(min);
    row->addStretch();
    return panel;
  };
  auto* form = new QFormLayout;
  form->addRow(Label9, AdvSpinEdit4);
  form->addRow(Label10, ComboBox2);
  form->addRow(Label26, offset("Panel2", AdvSpinEdit9, Label27, AdvSpinEdit10, Label28));
  form->addRow(Label33, offset("Panel1", AdvSpinEdit5, Label30, AdvSpinEdit8, Label31));
  Label9->setBuddy(AdvSpinEdit4);
  Label10->setBuddy(ComboBox2);
  Label26->setBuddy(AdvSpinEdit9);
  Label33->setBuddy(AdvSpinEdit5);

  const auto group = [this](const char* name, const char* caption, QRadioButton*& everyYear,
                            const char* everyName, QRadioButton*& nextYear, const char* nextName,
                            QLabel*& leading, const char* leadingName, QComboBox*& weekday,
                            const char* weekdayName, QLabel*& after, const char* afterName,
                            QLineEdit*& date, const char* dateName, QLabel*& at, const char* atName,
                            QTimeEdit*& time, const char* timeName) {
    auto* box = Named(new QGroupBox(QLatin1String(caption)), name);
    everyYear = Named(new QRadioButton(QStringLiteral("Dates are the same every year")), everyName);
    nextYear =
        Named(new QRadioButton(QStringLiteral("Set the dates for next year only")), nextName);
    leading = NewLabel(leadingName, "Clock changes on first");
    weekday = Named(new QComboBox, weekdayName);
    for (const char* day : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) {
      weekday->addItem(QLatin1String(day));
    }
    after = NewLabel(afterName, "after");
    date = Named(new QLineEdit, dateName);
    date->installEventFilter(this);
    at = NewLabel(atName, "at");
    time = Named(new QTimeEdit, timeName);
    time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    auto* rule = new QHBoxLayout;
    rule->addWidget(leading);
    rule->addWidget(weekday);
    rule->addWidget(after);
    rule->addStretch();
    auto* when = new QHBoxLayout;
    when->addWidget(date);
    when->addWidget(at);
    when->addWidget(time);
    when->addStretch();
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(everyYear);
    layout->addWidget(nextYear);
    layout->addLayout(rule);
    layout->addLayout(when);
    return box;
  };
  GroupBox1 = group("GroupBox1", "Winter -> Summer Time:", RadioButton1, "RadioButton1",
                    RadioButton2, "RadioButton2", Label13, "Label13", ComboBox4, "ComboBox4",
                    Label14, "Label14", MaskEdit1, "MaskEdit1", Label16, "Label16", Time1, "Time1");
  GroupBox5 = group("GroupBox5", "Summer -> Winter Timer:", RadioButton11, "RadioButton11",
                    RadioButton12, "RadioButton12", Label17, "Label17", ComboBox5, "ComboBox5",
                    Label18, "Label18", MaskEdit3, "MaskEdit3", Label20, "Label20", Time2, "Time2");
  connect(RadioButton1, &QRadioButton::toggled, this, [this] { RadioButton1Click(); });
  connect(RadioButton11, &QRadioButton::toggled, this, [this] { RadioButton11Click(); });

  Button3 = Named(new QPushButton(QStringLiteral("Send Settings")), "Button3");
  Button6 = Named(new QPushButton(QStringLiteral("Refresh Settings")), "Button6");
  Button3->hide();
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button6);
  buttons->addStretch();
  buttons->addWidget(Button3);

  auto* layout = static_cast<QVBoxLayout*>(page->layout());
  layout->addLayout(form);
  layout->addWidget(GroupBox1);
  layout->addWidget(GroupBox5);
  layout->addStretch();
  layout->addLayout(buttons);
  return page;
}

QWidget* TSettingsDlg::BuildNetworkPage() {
  QLabel* title = nullptr;
  QWidget* page = NewPage("TabSheet3", "Label8", &title);
  pageTitles_ << title;
  PageControl2 = Named(new QTabWidget, "PageControl2");
  TabSheet12 = Named(new QWidget, "TabSheet12");
  TabSheet11 = Named(new QWidget, "TabSheet11");
  PageControl2->addTab(TabSheet12, QStringLiteral("Network"));
  PageControl2->addTab(TabSheet11, QStringLiteral("Info"));

  Label45 = NewLabel("Label45", "DHCP:");
  RadioButton4 = Named(new QRadioButton(QStringLiteral("enable")), "RadioButton4");
  RadioButton10 = Named(new QRadioButton(QStringLiteral("disable")), "RadioButton10");
  RadioButton10->setChecked(true);
  connect(RadioButton4, &QRadioButton::toggled, this, [this] { RadioButton4Click(); });
  auto* dhcp = new QHBoxLayout;
  dhcp->addWidget(RadioButton4);
  dhcp->addWidget(RadioButton10);
  dhcp->addStretch();
  auto* form = new QFormLayout(TabSheet12);
  form->addRow(Label45, dhcp);
  const auto address = [&](QLabel*& label, const char* labelName, const char* text,
                           QLineEdit*& edit, const char* editName) {
    label = NewLabel(labelName, text);
    edit = Named(new QLineEdit, editName);
    edit->setMaxLength(15);
    edit->installEventFilter(this);
    label->setBuddy(edit);
    form->addRow(label, edit);
  };
  address(Label49, "Label49", "IP:", Edit6, "Edit6");
  address(Label50, "Label50", "Mask:", Edit7, "Edit7");
  address(Label51, "Label51", "Gateway:", Edit8, "Edit8");
  address(Label52, "Label52", "NTP1:", Edit9, "Edit9");
  address(Label53, "Label53", "NTP2:", Edit10, "Edit10");
  address(Label54, "Label54", "NTP3:", Edit11, "Edit11");
  Label_63 = NewLabel("Label_63", "Stratum:");
  SpinEdit7 = NewSpin("SpinEdit7", MinNtpStratum, MaxNtpStratum);
  form->addRow(Label_63, SpinEdit7);
  // The displays in use keep their own NTP interval; the field only carries the stored value.
  Label_64 = NewLabel("Label_64", "NTP interval:");
  SpinEdit11 = NewSpin("SpinEdit11", 0, MaxNtpInterval);
  form->addRow(Label_64, SpinEdit11);
  Label_64->hide();
  SpinEdit11->hide();
  Button5 = Named(new QPushButton(QStringLiteral("Send Settings")), "Button5");
  Button7 = Named(new QPushButton(QStringLiteral("Refresh Settings")), "Button7");
  connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
  connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button7);
  buttons->addStretch();
  buttons->addWidget(Button5);
  form->addRow(buttons);

  auto* info = new QFormLayout(TabSheet11);
  const auto value = [&](QLabel*& caption, const char* captionName, const char* text,
                         QLabel*& shown, const char* shownName) {
    caption = NewLabel(captionName, text);
    shown = NewLabel(shownName, "unknown");
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    info->addRow(caption, shown);
  };
  value(Label55, "Label55", "Tip:", Label56, "Label56");
  value(Label58, "Label58", "Verzija SW:", Label57, "Label57");
  value(Label60, "Label60", "Verzija NET SW:", Label59, "Label59");
  value(Label61, "Label61", "MAC:", Label62, "Label62");

  auto* layout = static_cast<QVBoxLayout*>(page->layout());
  layout->addWidget(PageControl2);
  layout->addStretch();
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
                                     const QByteArray& ip, bool takeFocus) {
  const int before = registry_.Count();
  const DisplayChange change =
      registry_.AddOrUpdateDisplay(config_, name, serial, ip, network_->IsRunning());
  if (!change.Ok()) {
    ShowBox(IconKind::Error, change.Error);
    return -1;
  }
  if (change.Created || registry_.Count() > before) {
    BuildDisplayUi(change.Index);
    PageControl1->setCurrentWidget(displays_[change.Index].Page);
    LoadDisplaySettings(registry_.At(change.Index).Name);
    if (takeFocus) displays_[change.Index].Name->setFocus();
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

void TSettingsDlg::Button4Click() {
  // The search registers what it finds in the file: the list there must be the dialog's first.
  registryChanged_ = true;
  if (!NavigationStep()) return;
  const UdpSettingsLoad udp = LoadUdpSettings(config_);
  if (!udp.Ok()) {
    ShowBox(IconKind::Error, udp.Error);
    return;
  }
  network_->SetUdpSettings(udp.Settings);
  network_->SearchDisplays();
  registryChanged_ = true;
  NavigationStep();
}

void TSettingsDlg::OnDisplayReported(const ReportedDisplay& display) {
  // The exchange stored the display and its settings; the dialog shows it as registered.
  registryChanged_ = true;
  const int index = AddOrUpdateDisplay({}, display.Serial, display.Ip, false);
  if (index < 0) return;
  if (ComboBox7->currentIndex() == index || currentDisplay_ == registry_.At(index).Name) {
    LoadDisplaySettings(registry_.At(index).Name);
  }
  if (!displays_[index].NetworkNode) {
    displays_[index].NetworkNode = new QTreeWidgetItem(QStringList{pageTitles_[6]->text()});
    displays_[index].Node->insertChild(0, displays_[index].NetworkNode);
  }
}

QByteArray TSettingsDlg::HiddenListDisplay() const {
  const int index = ComboBox7->currentIndex();
  return index >= 0 && index < registry_.Count() ? registry_.At(index).Name : QByteArray();
}

// --- Display settings pages ---

void TSettingsDlg::EnableDisplayPages(bool on) {
  for (QWidget* widget : {PageControl1->widget(5), PageControl1->widget(6),
                          static_cast<QWidget*>(ComboBox7), static_cast<QWidget*>(AdvSpinEdit4),
                          static_cast<QWidget*>(ComboBox2), static_cast<QWidget*>(Button3)}) {
    widget->setEnabled(on);
  }
}

void TSettingsDlg::ApplyDateMode(QLineEdit* field, bool nextYear) {
  const QString dayMonth = field->text().left(5);
  field->setInputMask(DateMask(nextYear));
  field->setText(dayMonth);
}

void TSettingsDlg::RadioButton1Click() {
  const bool nextYear = RadioButton2->isChecked();
  const char* key = nextYear ? "swt1" : "swt2";
  Label13->setText(language_.Find("SettingsDialog", key)
                       ? Str("SettingsDialog", key)
                       : QLatin1String(nextYear ? "Clock changes on" : "Clock changes on first"));
  Label14->setVisible(!nextYear);
  ComboBox4->setVisible(!nextYear);
  ApplyDateMode(MaskEdit1, nextYear);
}

void TSettingsDlg::RadioButton11Click() {
  const bool nextYear = RadioButton12->isChecked();
  const char* key = nextYear ? "swt1" : "swt2";
  Label17->setText(language_.Find("SettingsDialog", key)
                       ? Str("SettingsDialog", key)
                       : QLatin1String(nextYear ? "Clock changes on" : "Clock changes on first"));
  Label18->setVisible(!nextYear);
  ComboBox5->setVisible(!nextYear);
  ApplyDateMode(MaskEdit3, nextYear);
}

void TSettingsDlg::RadioButton4Click() {
  const bool manual = RadioButton10->isChecked();
  for (QLineEdit* edit : {Edit6, Edit7, Edit8}) edit->setEnabled(manual);
}

void TSettingsDlg::LoadDisplaySettings(const QByteArray& section) {
  if (section.isEmpty()) return;
  const DisplaySettingsLoad load = pannotar::LoadDisplaySettings(config_, section);
  if (!load.Ok()) ShowBox(IconKind::Error, load.Problems.join(QLatin1Char('\n')));
  const DisplaySettings& s = load.Settings;
  const auto date = [](const ClockChange& change) {
    return TwoDigits(change.Day) + QLatin1Char(DateSeparator) + TwoDigits(change.Month);
  };
  (s.WinterToSummer.EveryYear ? RadioButton1 : RadioButton2)->setChecked(true);
  RadioButton1Click();
  MaskEdit1->setText(date(s.WinterToSummer));
  (s.SummerToWinter.EveryYear ? RadioButton11 : RadioButton12)->setChecked(true);
  RadioButton11Click();
  MaskEdit3->setText(date(s.SummerToWinter));
  Time1->setTime(QTime(s.WinterToSummer.Hour, s.WinterToSummer.Minute, s.WinterToSummer.Second));
  Time2->setTime(QTime(s.SummerToWinter.Hour, s.SummerToWinter.Minute, s.SummerToWinter.Second));
  // The weekday of a next-year rule is not used; the list keeps a valid entry for it.
  ComboBox4->setCurrentIndex(qBound(0, s.WinterToSummer.Weekday - 1, 6));
  ComboBox5->setCurrentIndex(qBound(0, s.SummerToWinter.Weekday - 1, 6));
  AdvSpinEdit4->setValue(s.Brightness);
  ComboBox2->setCurrentIndex(s.Language < ComboBox2->count() ? s.Language : 0);
  ComboBox3->setCurrentIndex(s.TimeFormat);
  AdvSpinEdit5->setValue(s.SummerOffsetHours);
  AdvSpinEdit8->setValue(s.SummerOffsetMinutes);
  AdvSpinEdit9->setValue(s.WinterOffsetHours);
  AdvSpinEdit10->setValue(s.WinterOffsetMinutes);

  const StoredNetworkSettings n = LoadNetworkSettings(config_, section);
  SpinEdit11->setValue(n.NtpInterval);
  SpinEdit7->setValue(n.Stratum);
  Label56->setText(FromCodePage(n.Type));
  Label57->setText(FromCodePage(n.Software));
  Label59->setText(FromCodePage(n.NetSoftware));
  Label62->setText(FromCodePage(n.Mac));
  (n.Dhcp ? RadioButton4 : RadioButton10)->setChecked(true);
  RadioButton4Click();
  Edit7->setText(FromCodePage(n.Mask));
  Edit8->setText(FromCodePage(n.Gateway));
  Edit9->setText(FromCodePage(n.Ntp1));
  Edit10->setText(FromCodePage(n.Ntp2));
  Edit11->setText(FromCodePage(n.Ntp3));
  Edit6->setText(FromCodePage(n.Ip));
}

void TSettingsDlg::SaveDisplaySettings(const QByteArray& section) {
  if (section.trimmed().isEmpty()) return;
  const auto change = [](const QLineEdit* date, const QTimeEdit* time, const QComboBox* weekday,
                         bool everyYear) {
    ClockChange c;
    const QString text = date->text();
    c.Day = text.mid(0, 2).trimmed().toInt();
    c.Month = text.mid(3, 2).trimmed().toInt();
    c.EveryYear = everyYear;
    c.Year = everyYear ? 0 : text.mid(6, 2).toInt();
    c.Weekday = weekday->currentIndex() + 1;
    c.Hour = time->time().hour();
    c.Minute = time->time().minute();
    c.Second = time->time().second();
    return c;
  };
  DisplaySettings s;
  s.WinterToSummer = change(MaskEdit1, Time1, ComboBox4, RadioButton1->isChecked());
  s.SummerToWinter = change(MaskEdit3, Time2, ComboBox5, RadioButton11->isChecked());
  s.Brightness = AdvSpinEdit4->value();
  s.Language = qMax(0, ComboBox2->currentIndex());
  s.TimeFormat = qMax(0, ComboBox3->currentIndex());
  s.SummerOffsetHours = AdvSpinEdit5->value();
  s.SummerOffsetMinutes = AdvSpinEdit8->value();
  s.WinterOffsetHours = AdvSpinEdit9->value();
  s.WinterOffsetMinutes = AdvSpinEdit10->value();

  StoredNetworkSettings n;
  n.Type = ToCodePage(Label56->text());
  n.Software = ToCodePage(Label57->text());
  n.NetSoftware = ToCodePage(Label59->text());
  n.Mac = ToCodePage(Label62->text());
  n.Dhcp = RadioButton4->isChecked();
  n.Mask = ToCodePage(Edit7->text());
  n.Gateway = ToCodePage(Edit8->text());
  n.Ntp1 = ToCodePage(Edit9->text());
  n.Ntp2 = ToCodePage(Edit10->text());
  n.Ntp3 = ToCodePage(Edit11->text());
  n.Ip = ToCodePage(Edit6->text());
  n.NtpInterval = SpinEdit11->value();
  n.Stratum = SpinEdit7->value();
  // Both groups of keys under one lock: no other program writes the section in between.
  config_.Locked([&] {
    pannotar::SaveDisplaySettings(config_, section, s);
    SaveNetworkSettings(config_, section, n);
  });
}

// --- Field checks on leaving ---

bool TSettingsDlg::CheckDateField(QLineEdit* field) {
  const QString text = field->text();
  if (!field->hasAcceptableInput()) {
    ShowBox(IconKind::Error,
            QStringLiteral("Invalid input value.  Use escape key to abandon changes"));
    field->setFocus();
    return false;
  }
  if (text.mid(0, 2).toInt() > MaxClockDay) {
    field->setFocus();
    field->setSelection(0, 2);
    return false;
  }
  if (text.mid(3, 2).toInt() > MaxClockMonth) {
    field->setFocus();
    field->setSelection(3, 2);
    return false;
  }
  return true;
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

void TSettingsDlg::NormaliseAddressField(QLineEdit* field) {
  if (const auto text = RewriteIpv4FieldText(ToCodePage(field->text()))) {
    field->setText(FromCodePage(*text));
  }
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
  if (field == MaskEdit1 || field == MaskEdit3) {
    QTimer::singleShot(0, field, [this, field] {
      if (isVisible()) CheckDateField(field);
    });
  } else if (field == Edit6 || field == Edit7 || field == Edit8 || field == Edit9 ||
             field == Edit10 || field == Edit11) {
    NormaliseAddressField(field);
  } else if (display >= 0 && field == displays_[display].Name) {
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
  context_.Display->SendDisplaySettings(display);
}

void TSettingsDlg::Button6Click() {
  const QByteArray display = HiddenListDisplay();
  if (display.isEmpty() || !context_.Display) return;
  const SettingsResult result = context_.Display->RefreshDisplaySettings(display);
  if (result.Outcome == SettingsOutcome::Received) LoadDisplaySettings(display);
}

void TSettingsDlg::Button5Click() {
  const QByteArray display = HiddenListDisplay();
  if (display.isEmpty()) return;
  for (QLineEdit* edit : {Edit6, Edit7, Edit8, Edit9, Edit10, Edit11}) NormaliseAddressField(edit);
  StoredNetworkSettings n = LoadNetworkSettings(config_, display);
  n.Dhcp = RadioButton4->isChecked();
  n.Ip = ToCodePage(Edit6->text());
  n.Mask = ToCodePage(Edit7->text());
  n.Gateway = ToCodePage(Edit8->text());
  n.Ntp1 = ToCodePage(Edit9->text());
  n.Ntp2 = ToCodePage(Edit10->text());
  n.Ntp3 = ToCodePage(Edit11->text());
  n.Stratum = SpinEdit7->value();
  n.NtpInterval = SpinEdit11->value();
  const UdpSettingsLoad udp = LoadUdpSettings(config_);
  if (!udp.Ok()) {
    ShowBox(IconKind::Error, udp.Error);
    return;
  }
  network_->SetUdpSettings(udp.Settings);
  const NetworkResult result = network_->SendNetworkSettings(display, n);
  if (result.Outcome == NetworkOutcome::Accepted) {
    const int index = registry_.IndexOf(display);
    if (index >= 0) displays_[index].Ip->setText(Edit6->text());
  }
}

void TSettingsDlg::Button7Click() {
  const QByteArray display = HiddenListDisplay();
  if (display.isEmpty()) return;
  const UdpSettingsLoad udp = LoadUdpSettings(config_);
  if (!udp.Ok()) {
    ShowBox(IconKind::Error, udp.Error);
    return;
  }
  network_->SetUdpSettings(udp.Settings);
  network_->RefreshNetworkSettings(display);
}

}  // namespace pannotar
