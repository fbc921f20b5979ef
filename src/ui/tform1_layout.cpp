// The window's controls, their layout measured from the fonts they got, and their captions.
#include "tform1.h"

#include <stdexcept>

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimeEdit>
#include <QTimer>

#include "about_box.h"
#include "check_combo_box.h"
#include "config/display_registry.h"
#include "config/language_setting.h"
#include "config/message_store.h"
#include "config/program_settings.h"
#include "config/selector_text.h"
#include "grid_editor_delegate.h"
#include "gui_reporter.h"
#include "history_dialog.h"
#include "memo_edit.h"
#include "menu_icon.h"
#include "model/codepage.h"
#include "model/editor_rows.h"
#include "model/editor_rules.h"
#include "model/message_rules.h"
#include "model/record_codec.h"
#include "model/scheduling_rules.h"
#include "preview_strip.h"
#include "transactions/display_transactions.h"

namespace pannotar {

namespace {

// Pixel widths shared by the header's sections and the grid's columns below them, so the two line
// up.
constexpr int ArrowSectionWidth = 40;
constexpr int TimeColumnWidth = 48;
constexpr int ModeColumnWidth = 96;

// Refills a combo while keeping its position. If the language lists two priorities, "High" is
// added as the third entry, and an earlier index 2 is still valid.
void FillList(QComboBox* combo, const QList<QByteArray>& items, const QStringList& builtIn) {
  const int index = combo->currentIndex();
  combo->clear();
  for (const QByteArray& item : items) combo->addItem(FromCodePage(item));
  // The entries are positions that the message stores; a language file that lists fewer would
  // leave a priority or preset that cannot be chosen, so the built-in names fill the gap.
  for (qsizetype i = combo->count(); i < builtIn.size(); ++i) combo->addItem(builtIn[i]);
  // The clamp allows -1, so an empty combo ends with nothing chosen instead of an index past its
  // end.
  combo->setCurrentIndex(qBound(-1, index, combo->count() - 1));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Controls

void TForm1::BuildControls() {
  auto* central = new QWidget(this);
  central->setObjectName("CentralWidget");
  setCentralWidget(central);
  auto* root = new QVBoxLayout(central);

  // Each handler runs inside Guarded, and the signal's arguments are dropped, so only handlers
  // taking no arguments fit here.
  auto connectGuarded = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
    connect(sender, signal, this,
            [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
  };

  auto* top = new QHBoxLayout;
  Label1 = new QLabel(central);
  Label1->setObjectName("Label1");
  ComboBox1 = new CheckComboBox(central);
  ComboBox1->setObjectName("ComboBox1");
  // The box's width comes from 30 characters, not from the longest display name.
  ComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  ComboBox1->setMinimumContentsLength(30);
  Label1->setBuddy(ComboBox1);
  top->addWidget(Label1);
  top->addWidget(ComboBox1, 1);
  root->addLayout(top);
  connectGuarded(ComboBox1, &CheckComboBox::CheckedChanged, &TForm1::ComboBox1Change);

  GroupBox2 = new QGroupBox(central);
  GroupBox2->setObjectName("GroupBox2");
  root->addWidget(GroupBox2);
  auto* editor = new QVBoxLayout(GroupBox2);

  auto* slotRow = new QHBoxLayout;
  Label2 = new QLabel(GroupBox2);
  Label2->setObjectName("Label2");
  ComboBox2 = new QComboBox(GroupBox2);
  ComboBox2->setObjectName("ComboBox2");
  ComboBox2->setEditable(false);
  ComboBox2->setMaxVisibleItems(16);
  // Slot labels are as long as their messages; the box keeps the window's width.
  ComboBox2->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  ComboBox2->setMinimumContentsLength(24);
  Label2->setBuddy(ComboBox2);
  slotRow->addWidget(Label2);
  slotRow->addWidget(ComboBox2, 1);
  editor->addLayout(slotRow);
  // activated comes only from the operator's choice. The index set in ListSlotsOfFirstDisplay
  // therefore does not load the slot, which is why that method calls ComboBox2Change itself.
  connectGuarded(ComboBox2, &QComboBox::activated, &TForm1::ComboBox2Change);

  // Scheduling groups.
  auto* scheduling = new QHBoxLayout;
  GroupBox1 = new QGroupBox(GroupBox2);
  GroupBox1->setObjectName("GroupBox1");
  auto* appearance = new QGridLayout(GroupBox1);
  Label8 = new QLabel(GroupBox1);
  Label8->setObjectName("Label8");
  Edit3 = new QLineEdit(GroupBox1);
  Edit3->setObjectName("Edit3");
  // At most three characters; the width is measured on four wide letters plus 12 pixels.
  Edit3->setMaxLength(3);
  Edit3->setText("xxx");
  Edit3->setFixedWidth(Edit3->fontMetrics().horizontalAdvance("WWWW") + 12);
  Edit3->installEventFilter(this);
  Label8->setBuddy(Edit3);
  Label9 = new QLabel(GroupBox1);
  Label9->setObjectName("Label9");
  TimeInput = new QTimeEdit(GroupBox1);
  TimeInput->setObjectName("TimeInput");
  TimeInput->setDisplayFormat("HH:mm:ss");
  // The initial time is a minute ahead, the same offset Timer1Timer keeps.
  TimeInput->setTime(QTime::currentTime().addSecs(60));
  Label9->setBuddy(TimeInput);
  appearance->addWidget(Label8, 0, 0);
  appearance->addWidget(Edit3, 0, 1, Qt::AlignLeft);
  appearance->addWidget(Label9, 1, 0);
  appearance->addWidget(TimeInput, 1, 1);
  scheduling->addWidget(GroupBox1);
  connectGuarded(Edit3, &QLineEdit::textChanged, &TForm1::Edit3Change);
  // timeChanged also fires on setTime, which is why ShowMessage and both timers block TimeInput
  // while they set it.
  connectGuarded(TimeInput, &QTimeEdit::timeChanged, &TForm1::TimeInputChange);

  GroupBox3 = new QGroupBox(GroupBox2);
  GroupBox3->setObjectName("GroupBox3");
  auto* period = new QGridLayout(GroupBox3);
  ComboBox3 = new QComboBox(GroupBox3);
  ComboBox3->setObjectName("ComboBox3");
  Label3 = new QLabel(GroupBox3);
  Label3->setObjectName("Label3");
  SpEdit1 = new QSpinBox(GroupBox3);
  SpEdit1->setObjectName("SpEdit1");
  SpEdit1->setRange(0, MaxPeriodDays);
  SpEdit1->installEventFilter(this);
  Label3->setBuddy(SpEdit1);
  Label4 = new QLabel(GroupBox3);
  Label4->setObjectName("Label4");
  MaskEdit1 = new QLineEdit(GroupBox3);
  MaskEdit1->setObjectName("MaskEdit1");
  // In the mask, the first hour digit may be left out and the rest are required. Blank positions
  // show as '_'.
  MaskEdit1->setInputMask("09:99;_");
  MaskEdit1->setText("00:00");
  MaskEdit1->setFixedWidth(MaskEdit1->fontMetrics().horizontalAdvance("000:000") + 12);
  Label4->setBuddy(MaskEdit1);
  period->addWidget(ComboBox3, 0, 0, 1, 4);
  period->addWidget(Label3, 1, 0);
  period->addWidget(SpEdit1, 1, 1);
  period->addWidget(Label4, 1, 2);
  period->addWidget(MaskEdit1, 1, 3);
  scheduling->addWidget(GroupBox3, 1);
  editor->addLayout(scheduling);
  // activated only on the operator's choice, so the setCurrentIndex calls in SyncPeriodPreset do
  // not start ComboBox3Change.
  connectGuarded(ComboBox3, &QComboBox::activated, &TForm1::ComboBox3Change);
  // valueChanged also fires on setValue, so ShowMessage and ComboBox3Change setting the days run
  // SpEdit1Change.
  connectGuarded(SpEdit1, &QSpinBox::valueChanged, &TForm1::SpEdit1Change);
  connectGuarded(MaskEdit1, &QLineEdit::textChanged, &TForm1::MaskEdit1Change);

  // The text area with its header and attribute grid.
  Panel2 = new QFrame(GroupBox2);
  Panel2->setObjectName("Panel2");
  Panel2->setFrameShape(QFrame::StyledPanel);
  auto* panel = new QVBoxLayout(Panel2);
  panel->setContentsMargins(2, 2, 2, 2);
  panel->setSpacing(0);
  HeaderControl1 = new QHeaderView(Qt::Horizontal, Panel2);
  HeaderControl1->setObjectName("HeaderControl1");
  // Six sections: 0 is Text, 1 to 3 are the alignment arrows, 4 is Time and 5 is Mode.
  headerModel_ = new QStandardItemModel(0, 6, HeaderControl1);
  HeaderControl1->setModel(headerModel_);
  HeaderControl1->setSectionsClickable(true);
  HeaderControl1->setSectionResizeMode(QHeaderView::Fixed);
  // The Mode section, like the grid's mode column below it, takes the panel's remaining width.
  HeaderControl1->setStretchLastSection(true);
  // Its size hint is the sum of its sections, the stretched one included, which would only ever
  // let the window grow.
  HeaderControl1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  HeaderControl1->setFocusPolicy(Qt::NoFocus);
  HeaderControl1->setDefaultAlignment(Qt::AlignCenter);
  // The arrows go left to right into sections 1 to 3, the order HeaderControl1SectionClick maps to
  // left, centre and right.
  const char* arrows[] = {"<-", "-><-", "->"};
  for (int i = 0; i < 3; ++i) {
    headerModel_->setHeaderData(i + 1, Qt::Horizontal, QString::fromLatin1(arrows[i]));
  }
  panel->addWidget(HeaderControl1);
  connect(HeaderControl1, &QHeaderView::sectionClicked, this,
          [this](int section) { Guarded([&] { HeaderControl1SectionClick(section); }); });

  auto* rows = new QHBoxLayout;
  rowsLayout_ = rows;
  rows->setSpacing(0);
  Memo1 = new MemoEdit(Panel2);
  // Every key goes through Memo1KeyDown, which decides whether it is refused.
  Memo1->KeyDownFilter = [this](const QKeyEvent& event) { return Memo1KeyDown(event); };
  rows->addWidget(Memo1, 0, Qt::AlignTop);
  connectGuarded(Memo1, &MemoEdit::Changed, &TForm1::Memo1Change);
  connectGuarded(Memo1, &MemoEdit::KeyReleased, &TForm1::Memo1KeyUp);
  // Enter in a long text sends only when Button4 is enabled, so an empty text or disabled editing
  // sends nothing.
  connect(Memo1, &MemoEdit::EnterInLongText, this, [this] {
    Guarded([this] {
      if (Button4->isEnabled()) Button4->click();
    });
  });

  // One row and two columns, time and mode. Memo1Change and SetGridRow change the row count from
  // here.
  AdvStringGrid1 = new QTableWidget(1, 2, Panel2);
  AdvStringGrid1->setObjectName("AdvStringGrid1");
  AdvStringGrid1->horizontalHeader()->hide();
  AdvStringGrid1->verticalHeader()->hide();
  AdvStringGrid1->setFrameShape(QFrame::NoFrame);
  AdvStringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  AdvStringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  AdvStringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  AdvStringGrid1->setEditTriggers(
      QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
      QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  // The delegate gets a pointer to modeNames_, so names replaced by ApplyLanguage reach it without
  // a new delegate.
  AdvStringGrid1->setItemDelegate(new GridEditorDelegate(&modeNames_, AdvStringGrid1));
  AdvStringGrid1->setColumnWidth(0, TimeColumnWidth);
  AdvStringGrid1->setColumnWidth(1, ModeColumnWidth);
  AdvStringGrid1->horizontalHeader()->setStretchLastSection(true);
  // The grid widens with the panel but never widens the window: its own size hint is that of
  // any scroll area, wider than its two columns.
  AdvStringGrid1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  // Row heights are set only by FitGridRows. The minimum of 1 keeps small rounded heights from
  // being raised.
  AdvStringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  AdvStringGrid1->verticalHeader()->setMinimumSectionSize(1);
  auto* gridColumn = new QVBoxLayout;
  gridColumn_ = gridColumn;
  gridColumn->addWidget(AdvStringGrid1);
  // The stretch below holds the grid at the top, beside the text rows.
  gridColumn->addStretch();
  rows->addLayout(gridColumn, 1);
  panel->addLayout(rows);
  editor->addWidget(Panel2);
  // itemChanged also fires for cells written by code, which SetGridRow's inMemoChange_ flag keeps
  // from running Memo1Change.
  connectGuarded(AdvStringGrid1, &QTableWidget::itemChanged, &TForm1::AdvStringGrid1CellChanging);
  // Rows added to the grid take the heights of the text rows beside them.
  connect(AdvStringGrid1->model(), &QAbstractItemModel::rowsInserted, this,
          [this] { FitGridRows(); });
  connect(Memo1, &MemoEdit::MetricsChanged, this, [this] { FitEditorLayout(); });

  // Attributes.
  auto* flags = new QHBoxLayout;
  CheckBox4 = new QCheckBox(GroupBox2);
  CheckBox4->setObjectName("CheckBox4");
  QPalette red = CheckBox4->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  CheckBox4->setPalette(red);
  CheckBox1 = new QCheckBox(GroupBox2);
  CheckBox1->setObjectName("CheckBox1");
  CheckBox3 = new QCheckBox(GroupBox2);
  CheckBox3->setObjectName("CheckBox3");
  // CheckBox1Click enables and disables this box with the long-text mode.
  CheckBox3->setEnabled(false);
  AdvSpinEdit1Label = new QLabel(GroupBox2);
  AdvSpinEdit1Label->setObjectName("AdvSpinEdit1Label");
  AdvSpinEdit1 = new QSpinBox(GroupBox2);
  AdvSpinEdit1->setObjectName("AdvSpinEdit1");
  AdvSpinEdit1->setRange(MinRepetition, MaxRepetition);
  AdvSpinEdit1Label->setBuddy(AdvSpinEdit1);
  flags->addWidget(CheckBox4);
  flags->addWidget(CheckBox1);
  flags->addWidget(CheckBox3);
  flags->addStretch();
  flags->addWidget(AdvSpinEdit1Label);
  flags->addWidget(AdvSpinEdit1);
  editor->addLayout(flags);
  // toggled also fires on setChecked, which ShowMessage relies on to switch the text mode.
  connectGuarded(CheckBox1, &QCheckBox::toggled, &TForm1::CheckBox1Click);
  connectGuarded(CheckBox3, &QCheckBox::toggled, &TForm1::CheckBox3Click);
  connectGuarded(CheckBox4, &QCheckBox::toggled, &TForm1::CheckBox4Click);
  connectGuarded(AdvSpinEdit1, &QSpinBox::valueChanged, &TForm1::AdvSpinEdit1Change);

  auto* sound = new QHBoxLayout;
  Label5 = new QLabel(GroupBox2);
  Label5->setObjectName("Label5");
  ComboBox4 = new QComboBox(GroupBox2);
  ComboBox4->setObjectName("ComboBox4");
  Label5->setBuddy(ComboBox4);
  RadioButton1 = new QRadioButton(GroupBox2);
  RadioButton1->setObjectName("RadioButton1");
  // The three radio buttons share GroupBox2 as parent, so checking one unchecks the others.
  RadioButton1->setChecked(true);
  RadioButton2 = new QRadioButton(GroupBox2);
  RadioButton2->setObjectName("RadioButton2");
  RadioButton3 = new QRadioButton(GroupBox2);
  RadioButton3->setObjectName("RadioButton3");
  sound->addWidget(Label5);
  sound->addWidget(ComboBox4);
  sound->addStretch();
  sound->addWidget(RadioButton1);
  sound->addWidget(RadioButton2);
  sound->addWidget(RadioButton3);
  editor->addLayout(sound);
  connectGuarded(ComboBox4, &QComboBox::activated, &TForm1::ComboBox4Change);

  // The board preview follows the editor; it reads the message only when it draws.
  PreviewStrip1 = new PreviewStrip(central);
  // The strip reads the message through CurrentMessage whenever it draws.
  PreviewStrip1->SetMessageSource([this] { return CurrentMessage(); });
  root->addWidget(PreviewStrip1);

  auto* buttons = new QHBoxLayout;
  ConfirmButton = new QPushButton(central);
  ConfirmButton->setObjectName("ConfirmButton");
  QFont bold = ConfirmButton->font();
  bold.setBold(true);
  ConfirmButton->setFont(bold);
  QPalette redText = ConfirmButton->palette();
  redText.setColor(QPalette::ButtonText, Qt::red);
  ConfirmButton->setPalette(redText);
  ConfirmButton->hide();
  Button4 = new QPushButton(central);
  Button4->setObjectName("Button4");
  Button4->setDefault(true);
  Button4->setEnabled(false);
  Button5 = new QPushButton(central);
  Button5->setObjectName("Button5");
  buttons->addWidget(ConfirmButton);
  buttons->addStretch();
  buttons->addWidget(Button4);
  buttons->addWidget(Button5);
  root->addLayout(buttons);
  connectGuarded(Button4, &QPushButton::clicked, &TForm1::Button4Click);
  connectGuarded(Button5, &QPushButton::clicked, &TForm1::Button5Click);

  auto* bar = new QStatusBar(this);
  bar->setObjectName("StatusBar1");
  bar->setSizeGripEnabled(false);
  setStatusBar(bar);
  // Minimum widths of the three status panels; the third takes the remaining width.
  const int widths[3] = {180, 100, 50};
  for (int i = 0; i < 3; ++i) {
    // Other code reaches these panels by index, such as RetryStatusPanel.
    statusPanels_[i] = new QLabel(bar);
    statusPanels_[i]->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
    statusPanels_[i]->setMinimumWidth(widths[i]);
    statusPanels_[i]->setFrameShape(QFrame::StyledPanel);
    if (i < 2) statusPanels_[i]->setAlignment(Qt::AlignCenter);
    bar->addWidget(statusPanels_[i], i == 2 ? 1 : 0);
  }

  // Measured once all widgets exist. The fixed size constraint then ties the window's size to the
  // layout's size hint.
  FitEditorLayout();
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TForm1::BuildMenu() {
  auto* bar = menuBar();
  bar->setObjectName("MainMenu1");
  Options1 = bar->addMenu(QString());
  Options1->setObjectName("Options1");
  // Menu actions run their handlers inside Guarded, in the same way as the connections in
  // BuildControls.
  auto add = [this](QMenu* menu, const char* name, QIcon icon, void (TForm1::*handler)()) {
    QAction* action = menu->addAction(icon, QString());
    action->setObjectName(QLatin1String(name));
    connect(action, &QAction::triggered, this,
            [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
    return action;
  };
  auto separator = [](QMenu* menu, const char* name) {
    menu->addSeparator()->setObjectName(QLatin1String(name));
  };
  N11 =
      add(Options1, "N11", MenuIcon("list-add", QColor(0x2e, 0x7d, 0x32), '+'), &TForm1::N11Click);
  N111 = add(Options1, "N111", MenuIcon("document-properties", QColor(0x15, 0x65, 0xc0), 'S'),
             &TForm1::N111Click);
  N21 = add(Options1, "N21", MenuIcon("preferences-other", QColor(0x15, 0x65, 0xc0), 'S'),
            &TForm1::N21Click);
  // N21 is created with its handler and caption but stays hidden.
  N21->setVisible(false);
  separator(Options1, "N1");
  N31 = add(Options1, "N31", MenuIcon("edit-clear", QColor(0xc6, 0x28, 0x28), 'X'),
            &TForm1::N31Click);
  // This menu entry runs Button7Click, not a handler named after it.
  N311 = add(Options1, "N311", MenuIcon("mail-send", QColor(0xef, 0x6c, 0x00), 'M'),
             &TForm1::Button7Click);
  N312 = add(Options1, "N312", MenuIcon("mail-receive", QColor(0x6a, 0x1b, 0x9a), 'R'),
             &TForm1::N312Click);
  separator(Options1, "N2");
  N41 =
      add(Options1, "N41", MenuIcon("edit-copy", QColor(0x00, 0x83, 0x8f), 'C'), &TForm1::N41Click);
  History1 =
      add(Options1, "History1", MenuIcon("document-open-recent", QColor(0x45, 0x5a, 0x64), 'H'),
          &TForm1::History1Click);
  separator(Options1, "N3");
  N61 = add(Options1, "N61", MenuIcon("preferences-system", QColor(0x45, 0x5a, 0x64), 'P'),
            &TForm1::N61Click);
  // Added without the helper since it has no icon; it starts checked.
  ShowPreview1 = Options1->addAction(QString());
  ShowPreview1->setObjectName(QStringLiteral("ShowPreview1"));
  ShowPreview1->setCheckable(true);
  ShowPreview1->setChecked(true);
  connect(ShowPreview1, &QAction::triggered, this,
          [this] { Guarded([this] { ShowPreview1Click(); }); });
  separator(Options1, "N4");
  N71 = add(Options1, "N71", MenuIcon("application-exit", QColor(0x61, 0x61, 0x61), 'Q'),
            &TForm1::N71Click);
  N01 = bar->addMenu(QString());
  N01->setObjectName("N01");
  N12 = add(N01, "N12", MenuIcon("help-about", QColor(0x15, 0x65, 0xc0), '?'), &TForm1::N12Click);
}

void TForm1::History1Click() {
  HistoryDialog dialog(config_, language_, this);
  // exec() returns only after the history dialog is closed.
  dialog.exec();
}

// The header's sections sit over the text area (Text and the three alignment commands) and over
// the grid's two columns (Time and Mode).
// Everything here is measured from the font the text area actually got, so it is called again
// whenever that font or the style changes.
void TForm1::FitEditorLayout() {
  // Does nothing until all three widgets exist.
  if (!Memo1 || !AdvStringGrid1 || !HeaderControl1) return;
  const QSize memo = Memo1->RowAreaSize();
  Memo1->setFixedHeight(memo.height());
  AdvStringGrid1->setMinimumWidth(TimeColumnWidth + ModeColumnWidth);
  FitGridRows();
  HeaderControl1->setFixedHeight(HeaderControl1->fontMetrics().height() + 8);
  // The header must span the text area and both grid columns.
  HeaderControl1->setMinimumWidth(memo.width() + TimeColumnWidth + ModeColumnWidth);
  // Section 0 is sized by SetLongTextLayout, and section 5 stretches.
  for (int i = 1; i <= 3; ++i) HeaderControl1->resizeSection(i, ArrowSectionWidth);
  HeaderControl1->resizeSection(4, TimeColumnWidth);
  // Reapplies the current mode with the new widths. For a 400-pixel text area in line mode, the
  // Text section gets 280 pixels, leaving three arrows of 40.
  SetLongTextLayout(CheckBox1 && CheckBox1->isChecked());
}

// The grid starts where the text area's first row starts, and each of its rows is as high as the
// text row beside it: the text rows are rarely a whole number of pixels high, so the rounded
// heights differ by a pixel here and there and never drift apart over the eleven rows.
void TForm1::FitGridRows() {
  // The grid's top margin equals the text area's first row top, so the rows start level.
  gridColumn_->setContentsMargins(0, Memo1->RowTop(0), 0, 0);
  QHeaderView* rows = AdvStringGrid1->verticalHeader();
  for (int r = 0; r < AdvStringGrid1->rowCount(); ++r) {
    // Each height is the gap between neighbouring row tops. Tops of 3, 20 and 38 give rows of 17
    // and 18 pixels.
    rows->resizeSection(r, Memo1->RowTop(r + 1) - Memo1->RowTop(r));
  }
  // The grid is always as high as EditorMaxRows text rows, whatever its row count.
  AdvStringGrid1->setFixedHeight(Memo1->RowTop(EditorMaxRows) - Memo1->RowTop(0));
}

// A long text has no grid: the text area and the header's Text section take the panel's width.
void TForm1::SetLongTextLayout(bool on) {
  const int memoWidth = Memo1->RowAreaSize().width();
  AdvStringGrid1->setVisible(!on);
  Memo1->setMinimumWidth(memoWidth);
  // A long text lets the area grow with the panel; line mode pins it to the row area's width.
  Memo1->setMaximumWidth(on ? QWIDGETSIZE_MAX : memoWidth);
  Memo1->setSizePolicy(on ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The stretch factors move the free width from the grid column to the text area and back.
  rowsLayout_->setStretch(0, on ? 1 : 0);
  rowsLayout_->setStretch(1, on ? 0 : 1);
  // In long-text mode, only the Text section is left showing.
  for (int i = 1; i <= 5; ++i) HeaderControl1->setSectionHidden(i, on);
  // Text gets the text area's width less the three arrow sections, so the arrows end where the
  // grid starts.
  if (!on) HeaderControl1->resizeSection(0, memoWidth - 3 * ArrowSectionWidth);
}

// ---------------------------------------------------------------------------------------------
// Language

void TForm1::ApplyLanguage() {
  const LanguageTable& t = language_;
  Label1->setText(t.Str("Main", "display"));
  Label2->setText(t.Str("Main", "message"));
  Label3->setText(t.Str("Main", "days"));
  Label4->setText(t.Str("Main", "hours"));
  Label5->setText(t.Str("Main", "priority"));
  Label8->setText(t.Str("Main", "day"));
  // The time caption comes as code-page bytes, not as a string like the other captions.
  Label9->setText(FromCodePage(t.TimeCaption()));
  AdvSpinEdit1Label->setText(t.Str("Main", "repeat"));
  CheckBox4->setText(t.Str("Main", "immediate"));
  CheckBox1->setText(t.Str("Main", "sliding"));
  CheckBox3->setText(t.Str("Main", "soft"));
  GroupBox1->setTitle(t.Str("Main", "tona"));
  GroupBox3->setTitle(t.Str("Main", "Period"));
  Button4->setText(t.Str("Main", "send"));
  Button5->setText(t.Str("Main", "remove"));
  ConfirmButton->setText(t.Str("Main", "ConfirmButton"));
  RadioButton1->setText(t.Str("Main", "sound1"));
  RadioButton2->setText(t.Str("Main", "sound2"));
  RadioButton3->setText(t.Str("Main", "sound3"));
  headerModel_->setHeaderData(0, Qt::Horizontal, t.Str("Main", "header1"));
  headerModel_->setHeaderData(4, Qt::Horizontal, t.Str("Main", "header2"));
  headerModel_->setHeaderData(5, Qt::Horizontal, t.Str("Main", "header3"));

  Options1->setTitle(t.Str("Menu", "Menu1"));
  N11->setText(t.Str("Menu", "Item1"));
  N111->setText(t.Str("Menu", "Item2"));
  N21->setText(t.Str("Menu", "Item3"));
  N31->setText(t.Str("Menu", "Item4"));
  N311->setText(t.Str("Menu", "Item5"));
  N312->setText(t.Str("Menu", "Item6"));
  N41->setText(t.Str("Menu", "Item7"));
  History1->setText(t.Str("Menu", "Item13"));
  N61->setText(t.Str("Menu", "Item9"));
  N71->setText(t.Str("Menu", "Item10"));
  N01->setTitle(t.Str("Menu", "Menu2"));
  N12->setText(t.Str("Menu", "Item11"));
  ShowPreview1->setText(t.Str("Menu", "Item12"));
  PreviewStrip1->ApplyLanguage(t);
  gui_->Busy().SetCancelText(t.Str("Main", "cancel"));

  FillList(ComboBox4, t.List("Priority"), {"Low", "Normal", "High"});
  // With no priority chosen, the second entry is taken.
  if (ComboBox4->currentIndex() < 0) ComboBox4->setCurrentIndex(1);
  FillList(ComboBox3, t.List("Period"),
           {"None", "Rarely", "Normally", "Frequently", "Very frequently", "Custom"});
  // With no preset chosen, it is matched from the days and hours fields.
  if (ComboBox3->currentIndex() < 0) SyncPeriodPreset();
  // Edit3Exit checks the day field against these names.
  dayNames_ = t.Days();

  // The grid's mode names; every mode cell is named anew, and the first row starts over.
  modeNames_ = t.LineModeNames();
  {
    const bool wasInChange = inMemoChange_;
    // The flag keeps the renaming below from counting as an operator change in
    // AdvStringGrid1CellChanging.
    inMemoChange_ = true;
    for (int r = 0; r < AdvStringGrid1->rowCount(); ++r) {
      if (QTableWidgetItem* item = AdvStringGrid1->item(r, 1)) {
        // Only the caption changes; the mode number stored under ModeRole stays.
        item->setText(FromCodePage(modeNames_.value(item->data(ModeRole).toInt())));
      }
    }
    inMemoChange_ = wasInChange;
  }
  SetGridRow(0, DefaultLineTime, LineMode::First);

  // The captions decide the window's width, and its fixed size must follow them, shorter ones
  // included. The toolkit re-measures only the innermost layout of a changed caption and may
  // keep the window at the width of the texts it had before (the fallback texts of the first
  // load are long), so every layout is measured again here.
  for (QLayout* inner : centralWidget()->findChildren<QLayout*>()) inner->invalidate();
  // Invalidating first and then activating makes the window take the new size at once.
  layout()->invalidate();
  layout()->activate();
}

}  // namespace pannotar
