// The settings dialog's frame: construction, language texts, first activation, the navigation
// step and the closing.

#include "settings_dialog.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>

#include "busy_dialog.h"
#include "config/config_store.h"
#include "config/udp_settings.h"
#include "history/history_entry.h"
#include "lang/language_table.h"
#include "model/codepage.h"
#include "settings_daylight_page.h"
#include "settings_dialog_widgets.h"
#include "settings_network_page.h"
#include "transactions/network_transactions.h"

namespace pannotar {

namespace {

// The strip at the top of every page: a gradient from the button face to the inactive caption
// colour under a bold, centred title.
class TitleStrip : public QFrame {
 public:
  TitleStrip(QLabel* title, QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 4, 6, 4);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    title->setAlignment(Qt::AlignCenter);
    // The label paints no background of its own, so the gradient that paintEvent draws shows
    // through behind the title.
    title->setAttribute(Qt::WA_TranslucentBackground);
    title->setWordWrap(true);
    layout->addWidget(title);
  }

 protected:
  // The gradient runs left to right across the whole frame. The painter is ended before
  // QFrame::paintEvent draws the sunken border on top, so two painters are never active on the
  // widget at once.
  void paintEvent(QPaintEvent* event) override {
    QPainter p(this);
    QLinearGradient gradient(rect().topLeft(), rect().topRight());
    gradient.setColorAt(0, palette().color(QPalette::Button));
    gradient.setColorAt(1, palette().color(QPalette::Inactive, QPalette::Highlight).lighter(150));
    p.fillRect(rect(), gradient);
    p.end();
    QFrame::paintEvent(event);
  }
};

}  // namespace

using settings_widgets::Named;

// The order of the three calls matters. BuildControls creates every widget and page title.
// FormCreate builds the display nodes, which copy the titles of pages 5 and 6. ApplyLanguage runs
// last, replacing the texts and refreshing those copies through ShowDisplayName.
TSettingsDlg::TSettingsDlg(SettingsDialogContext context, QWidget* parent)
    : QDialog(parent),
      context_(std::move(context)),
      config_(*context_.Config),
      language_(*context_.Language) {
  setObjectName(QStringLiteral("SettingsDlg"));
  setWindowTitle(QStringLiteral("Dialog"));
  setModal(true);
  // A child as well, so that it can be found by name like the dialog's widgets.
  network_ = std::make_unique<NetworkTransactions>(*context_.Reporter, config_, &language_, this);
  network_->setObjectName(QStringLiteral("WSocket1"));
  network_->SetHistory(context_.History, QLatin1String(actors::Window));
  connect(network_.get(), &NetworkTransactions::DisplayReported, this,
          [this](const ReportedDisplay& display) { OnDisplayReported(display); });
  // Without a busy dialog there is no way to cancel a running network exchange from outside.
  if (context_.Busy) {
    connect(context_.Busy, &BusyDialogController::CancelRequested, network_.get(),
            &NetworkTransactions::Cancel);
  }
  BuildControls();
  FormCreate();
  ApplyLanguage();
}

TSettingsDlg::~TSettingsDlg() = default;

// The page is created without a parent and is reparented when the stack adds it. A non-null
// titleName needs a non-null title. The zero margins let the title strip span the full page width.
QWidget* TSettingsDlg::NewPage(const char* name, const char* titleName, QLabel** title) {
  auto* page = Named(new QWidget, name);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  if (titleName) {
    *title = Named(new QLabel, titleName);
    layout->addWidget(new TitleStrip(*title, page));
  }
  return page;
}

void TSettingsDlg::BuildControls() {
  TreeView1 = Named(new QTreeWidget(this), "TreeView1");
  TreeView1->setHeaderHidden(true);
  TreeView1->setMinimumWidth(200);
  TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  PageControl1 = Named(new QStackedWidget(this), "PageControl1");

  // The insertion order fixes the page indices: 0-4 match the five top nodes, 5 and 6 are the
  // per-display clock and network pages, 7 is the template, and display pages follow from 8.
  // NavigationStep, EnableDisplayPages and pageTitles_ all rely on these indices.
  PageControl1->addWidget(BuildProgramPage());
  PageControl1->addWidget(BuildAdvancedPage());
  PageControl1->addWidget(BuildMailServerPage());
  PageControl1->addWidget(BuildMailModePage());
  PageControl1->addWidget(BuildOrganizePage());
  PageControl1->addWidget(BuildDaylightPage());
  PageControl1->addWidget(BuildNetworkPage());
  PageControl1->addWidget(Named(new QWidget, "TabSheet9"));  // template of the display pages

  static constexpr const char* TopTexts[] = {"Program settings", "Advanced Settings",
                                             "E-M@il Settings", "Mail Display Mode", "Displays"};
  // All five nodes go into topNodes_ so that a node's position equals its page index. Node 3
  // ("Mail Display Mode") hangs under node 2 instead of the top level, yet still selects page 3.
  for (int i = 0; i < 5; ++i) {
    auto* node = new QTreeWidgetItem(QStringList{QLatin1String(TopTexts[i])});
    topNodes_ << node;
    if (i == 3) {
      topNodes_[2]->addChild(node);
    } else {
      TreeView1->addTopLevelItem(node);
    }
  }
  // Selection changes made while a navigation step is running do not start a second, nested step.
  connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this] {
    if (!navigating_) TreeView1Change();
  });

  // Never shown: the display whose settings pages 5 and 6 hold.
  ComboBox7 = Named(new QComboBox(this), "ComboBox7");
  ComboBox7->hide();
  Label24 = Named(new QLabel(QStringLiteral("Apply settings to:"), this), "Label24");
  Label24->hide();
  // activated fires only on a user choice, so the setCurrentIndex calls elsewhere in this code
  // never reload the pages through this slot.
  connect(ComboBox7, &QComboBox::activated, this, [this] { ComboBox7Change(); });

  OKBtn = Named(new QPushButton(QStringLiteral("OK"), this), "OKBtn");
  OKBtn->setDefault(true);
  CancelBtn = Named(new QPushButton(QStringLiteral("Cancel"), this), "CancelBtn");
  Button1 = Named(new QPushButton(QStringLiteral("Remove Display"), this), "Button1");
  Button1->hide();
  connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

  auto* top = new QHBoxLayout;
  // The tree keeps its width; the pages take the rest, never less than their captions need.
  top->addWidget(TreeView1, 0);
  top->addWidget(PageControl1, 1);
  // A page's captions change while it is hidden (language, the date mode), which tells no layout;
  // the page shown asks for its room again.
  connect(PageControl1, &QStackedWidget::currentChanged, this,
          [this] { PageControl1->updateGeometry(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button1);
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top, 1);
  layout->addLayout(buttons);
  // The dialog is never smaller than 560x455, even if the layout asks for less.
  resize(sizeHint().expandedTo(QSize(560, 455)));
}

QString TSettingsDlg::Str(const char* section, const char* key) const {
  return language_.Str(QByteArray(section), QByteArray(key));
}

void TSettingsDlg::ApplyLanguage() {
  // A key the file lacks leaves the design text in place rather than an empty caption.
  const auto set = [this](auto* widget, const char* key) {
    if (language_.Find("SettingsDialog", key)) widget->setText(Str("SettingsDialog", key));
  };
  static constexpr const char* NodeKeys[] = {"progset", "advset", "EmailSet", "EmailMode",
                                             "displays"};
  // When the key is missing, the page title copies the node's design text, so the node and its
  // page still agree.
  for (int i = 0; i < 5; ++i) {
    if (language_.Find("SettingsDialog", NodeKeys[i])) {
      const QString text = Str("SettingsDialog", NodeKeys[i]);
      topNodes_[i]->setText(0, text);
      pageTitles_[i]->setText(text);
    } else {
      pageTitles_[i]->setText(topNodes_[i]->text(0));
    }
  }
  set(pageTitles_[6], "netset");
  set(pageTitles_[5], "disset");
  set(Label1, "Language");
  set(Label5, "port");
  set(ProbeLabel, "ProbeSeconds");
  set(CheckBox3, "request");
  set(Label23, "other");
  set(Label4, "RetryNo");
  set(CheckBox1, "wait");
  set(Label3, "ComSet");
  set(Label7, "tcpip");
  set(Label34, "Popsrv");
  set(Label35, "Username");
  set(Label36, "Password");
  set(Label38, "Interval");
  set(SecurityLabel, "Security");
  set(MailPortLabel, "MailPort");
  set(CAFileLabel, "CAFile");
  {
    const char* items[] = {"secnone", "sectls", "secstarttls"};
    for (int i = 0; i < 3; ++i)
      if (language_.Find("SettingsDialog", items[i]))
        SecurityCombo->setItemText(i, Str("SettingsDialog", items[i]));
  }
  set(CheckBox4, "Sender");
  if (language_.Find("SettingsDialog", "display")) {
    GroupBox4->setTitle(Str("SettingsDialog", "display"));
  }
  set(RadioButton9, "only");
  set(Label41, "insub");
  set(RadioButton3, "allmsg");
  if (language_.Find("SettingsDialog", "msgdm")) {
    GroupBox3->setTitle(Str("SettingsDialog", "msgdm"));
  }
  set(RadioButton6, "rfs");
  set(RadioButton5, "aum");
  set(Label44, "scrolling");
  set(Label42, "beep");
  set(CheckBox5, "beep");
  set(Label37, "repeat");
  set(CheckBox6, "scrolling");
  set(Label43, "sound");
  set(CheckBox7, "sound");
  if (language_.Find("SettingsDialog", "msgrm")) {
    RadioGroup2->setTitle(Str("SettingsDialog", "msgrm"));
  }
  set(RadioButton7, "ruc");
  set(RadioButton8, "rcs");
  set(StaticText1, "addlabel");
  set(Button2, "adddisp");
  set(Button4, "netsearch");
  set(Button1, "remdisp");
  set(OKBtn, "bok");
  set(CancelBtn, "bcancel");
  set(Label24, "applyto");
  daylight_->ApplyLanguage();
  networkPage_->ApplyLanguage();
  // Must come after pages 5 and 6 get their titles, because each display's child nodes copy those
  // two titles.
  for (int i = 0; i < displays_.size(); ++i) ShowDisplayName(i);
  // The dialog was sized for the design texts; a language with longer captions widens it.
  if (layout()) {
    layout()->invalidate();
    layout()->activate();
    resize(size().expandedTo(sizeHint()));
  }
}

void TSettingsDlg::FormCreate() {
  registryChanged_ = false;
  currentDisplay_.clear();
  firstActivation_ = true;
  // The clock-change groups start in the every-year mode on the weekday list's second item (the
  // daylight page's construction).
  LoadProgramSettings();
  registry_ = DisplayRegistry::Load(config_);
  for (int i = 0; i < registry_.Count(); ++i) {
    // BuildDisplayUi inserts at index i, so displays_[i] exists before its snapshot is stored.
    // RecordRegistryChanges later compares against that snapshot.
    BuildDisplayUi(i);
    displays_[i].AtOpening = registry_.At(i);
  }
  removedSinceOpening_.clear();
  ApplyMailRules();
  EnableDisplayPages(registry_.Count() > 0);
}

// showEvent runs on every show, but FormActivate clears firstActivation_, so its work happens only
// once.
void TSettingsDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (firstActivation_) FormActivate();
}

void TSettingsDlg::FormActivate() {
  if (!firstActivation_) return;
  firstActivation_ = false;
  currentDisplay_.clear();
  // The restore on Cancel is only safe over a backup of this opening's file.
  backupTaken_ = config_.Backup();
  QList<QByteArray> names;
  for (const DisplayEntry& entry : registry_.Entries()) names << entry.Name;
  FillHiddenList(names);
  // The first display's values fill pages 5 and 6, but currentDisplay_ stays empty. Nothing is
  // written back from those pages until one of a display's child nodes is chosen.
  if (ComboBox7->count() > 0) {
    ComboBox7->setCurrentIndex(0);
    LoadDisplaySettings(registry_.At(0).Name);
  }
  // Forces the first navigation step to refill the hidden list and write the display list.
  registryChanged_ = true;

  QTreeWidgetItem* selected = nullptr;
  // In mode -1, Button2Click selects the new node, which runs the step itself; that is why the
  // step below is skipped for -1. Mode 3 selects displays_[1]. An index beyond the list leaves
  // nothing selected and runs no step. Modes 0 and 1 open the program settings.
  if (startMode_ == -1) {
    Button2Click();
    selected = TreeView1->currentItem();
  } else if (startMode_ >= 2) {
    const int index = startMode_ - 2;
    if (index < displays_.size()) selected = displays_[index].Node;
  } else {
    selected = topNodes_[0];
  }
  if (startMode_ != -1 && selected) {
    {
      // The signal is blocked so the step runs exactly once, through the explicit call, whether or
      // not the item was already current.
      const QSignalBlocker blocker(TreeView1);
      TreeView1->setCurrentItem(selected);
    }
    TreeView1Change();
  }
  topNodes_[4]->setExpanded(true);
  if (selected) {
    selected->setExpanded(true);
    for (int i = 0; i < selected->childCount(); ++i) selected->child(i)->setExpanded(true);
  }
}

// Only ConfigWriteError is caught; any other exception leaves this function.
bool TSettingsDlg::Writing(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const ConfigWriteError& error) {
    ShowBox(IconKind::Error, QString::fromUtf8(error.what()));
    return false;
  }
}

// The context's callback takes precedence. The fallback box is always an information box, whatever
// the icon asked for.
void TSettingsDlg::ShowBox(IconKind icon, const QString& text) {
  if (context_.MessageBox) {
    context_.MessageBox(icon, text);
    return;
  }
  QMessageBox::information(this, QString(), text);
}

void TSettingsDlg::TreeView1Change() {
  NavigationStep();
}

// The order is: check dates, write the display list, save the pages of the display being left,
// then show the new node. Saving must come before LoadDisplaySettings, because pages 5 and 6 are
// shared by all displays and would otherwise take the next display's values first.
bool TSettingsDlg::NavigationStep() {
  navigating_ = true;
  // Clears navigating_ on every return path, including the early ones.
  const auto done = qScopeGuard([this] { navigating_ = false; });
  QTreeWidgetItem* node = TreeView1->currentItem();
  // Nothing is stored, and the operator does not move on, while a date field holds no date.
  if (!DisplayPagesAcceptable()) return false;

  if (registryChanged_) {
    QList<QByteArray> names;
    for (const DisplayEntry& entry : registry_.Entries()) names << entry.Name;
    // If the current display was removed or renamed, its old name is no longer listed, so the
    // pages are not saved under a stale section.
    const bool currentKept = names.contains(currentDisplay_);
    FillHiddenList(names);
    EnableDisplayPages(!names.isEmpty());
    ComboBox7->setCurrentIndex(-1);
    // On a refused write, registryChanged_ stays true so the next step tries again.
    if (!Writing([this] { registry_.SaveDisplayList(config_); })) return false;
    registryChanged_ = false;
    if (!currentKept) currentDisplay_.clear();
  }
  if (!currentDisplay_.isEmpty()) {
    if (!Writing([this] { SaveDisplaySettings(currentDisplay_); })) return false;
    currentDisplay_.clear();
  }
  if (!node) return true;

  // childOf is set when the node is a display's clock or network child. displayIndex is set when
  // the node is a display's own node.
  const int childOf = node->parent() ? DisplayIndexOfNode(node->parent()) : -1;
  const int displayIndex = DisplayIndexOfNode(node);
  if (childOf >= 0) {
    const QByteArray name = registry_.At(childOf).Name;
    ComboBox7->setCurrentIndex(childOf);
    LoadDisplaySettings(name);
    currentDisplay_ = name;
    PageControl1->setCurrentIndex(node == displays_[childOf].NetworkNode ? 6 : 5);
    daylight_->SetSendVisible(true);
    Button1->setVisible(false);
    return true;
  }
  if (displayIndex >= 0) {
    // The pages are reloaded only when the hidden list points at another display. currentDisplay_
    // stays empty here, so a display's own page never saves pages 5 and 6.
    if (ComboBox7->currentIndex() != displayIndex) {
      ComboBox7->setCurrentIndex(displayIndex);
      LoadDisplaySettings(registry_.At(displayIndex).Name);
    }
    PageControl1->setCurrentWidget(displays_[displayIndex].Page);
    Button1->setVisible(true);
    daylight_->SetSendVisible(false);
  } else {
    // Positions match page indices, so the nested "Mail Display Mode" node (position 3) still
    // shows page 3. A node outside topNodes_ leaves the page unchanged.
    const int position = topNodes_.indexOf(node);
    if (position >= 0) PageControl1->setCurrentIndex(position);
    Button1->setVisible(false);
    daylight_->SetSendVisible(false);
  }
  if (!GroupBox2->isHidden()) {
    GroupBox2->hide();
    Edit2->clear();
  }
  return true;
}

void TSettingsDlg::OKBtnClick() {
  // Enter on the default button leaves no field: a name being typed is taken as if it had been.
  if (auto* field = qobject_cast<QLineEdit*>(focusWidget())) {
    const int index = DisplayIndexOfField(field);
    if (index >= 0 && field == displays_[index].Name) DispNameExit(index);
  }
  // A refused date keeps the dialog open before anything is written.
  if (!DisplayPagesAcceptable()) return;
  if (!Writing([this] { SaveProgramSettings(); })) return;
  // Forces the display list to be written once more. The step that follows also saves the current
  // display's pages, and the dialog closes only if every write succeeded.
  registryChanged_ = true;
  if (!NavigationStep()) return;
  accept();
}

void TSettingsDlg::CancelBtnClick() {
  reject();
}

// The restore happens before QDialog::done, so the file is already back in its opening state when
// the dialog's result is delivered.
void TSettingsDlg::done(int result) {
  // Escape, the close box and Cancel all end here: the file goes back to what it was when the
  // dialog opened, including what the navigation step wrote meanwhile.
  // What OK keeps goes into the history; what Cancel puts back never happened.
  if (result != QDialog::Accepted && backupTaken_) config_.Restore();
  if (result == QDialog::Accepted) RecordRegistryChanges();
  QDialog::done(result);
}

void TSettingsDlg::ComboBox7Change() {
  // The index may be -1 after a refill, or the list may lag behind the registry; both cases load
  // nothing.
  const int index = ComboBox7->currentIndex();
  if (index >= 0 && index < registry_.Count()) LoadDisplaySettings(registry_.At(index).Name);
}

void TSettingsDlg::FillHiddenList(const QList<QByteArray>& names) {
  ComboBox7->clear();
  // Names are added in registry order, so a combo index equals a registry index, which
  // HiddenListDisplay and ComboBox7Change rely on.
  for (const QByteArray& name : names) ComboBox7->addItem(FromCodePage(name));
}

}  // namespace pannotar
