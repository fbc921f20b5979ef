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
#include "config/message_store.h"
#include "config/selector_text.h"
#include "editor_rules.h"
#include "gui_reporter.h"
#include "memo_edit.h"
#include "model/codepage.h"
#include "model/editor_rows.h"
#include "model/record_codec.h"
#include "scheduling_rules.h"
#include "transactions/display_transactions.h"

namespace pannotar {

QString ApplicationTitle() {
  return QStringLiteral("Pannotar ") + QLatin1String(VersionText);
}

namespace {

constexpr int DefaultLineTime = 3;
constexpr int ModeRole = Qt::UserRole + 1;
constexpr int ArrowSectionWidth = 40;
constexpr int TimeColumnWidth = 48;
constexpr int ModeColumnWidth = 96;

// The editors of the attribute grid: a spin box 1..59 for the line time, a list of the two mode
// names for the line mode (AdvStringGrid1GetEditorType); the mode cell keeps the mode's number
// beside its text, so that two modes with the same name stay two modes.
class GridEditorDelegate : public QStyledItemDelegate {
 public:
  GridEditorDelegate(const QList<QByteArray>* modeNames, QObject* parent)
      : QStyledItemDelegate(parent), modeNames_(modeNames) {}

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&,
                        const QModelIndex& index) const override {
    if (index.column() == 0) {
      auto* spin = new QSpinBox(parent);
      spin->setRange(1, 59);
      spin->setAlignment(Qt::AlignCenter);
      return spin;
    }
    auto* list = new QComboBox(parent);
    for (const QByteArray& name : *modeNames_) list->addItem(FromCodePage(name));
    return list;
  }
  void setEditorData(QWidget* editor, const QModelIndex& index) const override {
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
      spin->setValue(index.data(Qt::DisplayRole).toInt());
    } else if (auto* list = qobject_cast<QComboBox*>(editor)) {
      list->setCurrentIndex(index.data(ModeRole).toInt());
    }
  }
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override {
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
      model->setData(index, spin->value(), Qt::DisplayRole);
    } else if (auto* list = qobject_cast<QComboBox*>(editor)) {
      const int mode = qMax(0, list->currentIndex());
      model->setData(index, mode, ModeRole);
      model->setData(index, list->currentText(), Qt::DisplayRole);
    }
  }

 private:
  const QList<QByteArray>* modeNames_;
};

// A menu image: the desktop theme's when it has one, otherwise a small drawn badge.
QIcon MenuIcon(const char* themeName, QColor colour, QChar glyph) {
  const QIcon themed = QIcon::fromTheme(QLatin1String(themeName));
  if (!themed.isNull()) return themed;
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(colour.darker(140));
  painter.setBrush(colour);
  painter.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
  QFont font = painter.font();
  font.setPixelSize(11);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, QString(glyph));
  return QIcon(pixmap);
}

void FillList(QComboBox* combo, const QList<QByteArray>& items, const QStringList& builtIn) {
  const int index = combo->currentIndex();
  combo->clear();
  for (const QByteArray& item : items) combo->addItem(FromCodePage(item));
  // The entries are positions that the message stores; a language file that lists fewer would
  // leave a priority or preset that cannot be chosen, so the built-in names fill the gap.
  for (qsizetype i = combo->count(); i < builtIn.size(); ++i) combo->addItem(builtIn[i]);
  combo->setCurrentIndex(qBound(-1, index, combo->count() - 1));
}

}  // namespace

// The transactions' reporter as this window serves it: the editor, the status bar and the mail
// timer here; the busy dialog and the message boxes by the dialog reporter.
class TForm1::Reporter : public TransactionReporter {
 public:
  explicit Reporter(TForm1& form) : form_(form) {}

  void ShowBusy() override { form_.dialogs_->ShowBusy(); }
  void HideBusy() override { form_.dialogs_->HideBusy(); }
  void SetBusyText(const QString& text) override { form_.dialogs_->SetBusyText(text); }
  void SetProgress(int position, int maximum) override {
    form_.dialogs_->SetProgress(position, maximum);
  }
  void MessageBox(IconKind icon, const QString& text) override {
    form_.dialogs_->MessageBox(icon, text);
  }
  void DisplayResult(const DisplayOutcome& outcome) override {
    form_.dialogs_->DisplayResult(outcome);
  }
  void SetStatusText(int panel, const QString& text) override {
    if (panel >= 0 && panel < 3) form_.statusPanels_[panel]->setText(text);
  }
  void SuspendMailPoll() override { form_.mailTimer_->stop(); }
  void ResumeMailPoll() override {
    if (form_.mailTimer_->interval() > 0) form_.mailTimer_->start();
  }
  void CurrentMessageChanged(const MessageRecord& message) override {
    form_.Guarded([&] { form_.ShowMessage(message); });
  }
  void SlotSelected(int slot) override {
    form_.Guarded([&] {
      if (slot < 1 || slot > form_.ComboBox2->count()) return;
      form_.ComboBox2->setCurrentIndex(slot - 1);
      form_.ComboBox2Change();
    });
  }
  void RecordReceived(const QByteArray&, int, const MessageRecord& message) override {
    form_.Guarded([&] { form_.ShowMessage(message); });
  }
  void SlotsChanged(const QByteArray& display) override {
    form_.Guarded([&] {
      const QByteArray first = SelectedDisplayName(form_.ComboBox1->SelectorText(), 0);
      if (first.isEmpty() || !SameSectionName(first, display)) return;
      form_.ListSlotsOfFirstDisplay(form_.CurrentSlot(), true);
    });
  }

 private:
  TForm1& form_;
};

TForm1::TForm1(const QString& configPath, const QString& executableDir, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      config_(configPath),
      executableDir_(executableDir.isEmpty() ? QCoreApplication::applicationDirPath()
                                             : executableDir),
      reporter_(std::make_unique<Reporter>(*this)),
      gui_(std::make_unique<GuiReporter>(this)),
      dialogs_(gui_.get()),
      transactions_(std::make_unique<DisplayTransactions>(*reporter_)),
      dayNames_(BuiltInDayNames()) {
  setObjectName("Form1");
  setWindowTitle(ApplicationTitle());
  modeNames_ = language_.LineModeNames();
  BuildControls();
  BuildMenu();

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(15000);
  connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
  Timer1->start();
  Timer2 = new QTimer(this);
  Timer2->setObjectName("Timer2");
  Timer2->setInterval(1000);
  connect(Timer2, &QTimer::timeout, this, [this] {
    Guarded([this] {
      try {
        Timer2Timer();
      } catch (...) {
        // One report, not one a second: the clock stays off until the editor is unlocked again.
        Timer2->stop();
        throw;
      }
    });
  });
  Timer2->start();
  mailTimer_ = new QTimer(this);
  mailTimer_->setObjectName("MailTimer");
  mailTimer_->setInterval(0);

  // Creation: the window's place from the last run.
  move(config_.ReadInteger("Global", "Left", 50), config_.ReadInteger("Global", "Top", 50));
  ApplyLanguage();
  Memo1Change();
}

TForm1::~TForm1() {
  // The controls go first, while everything their last signals could reach still exists; the
  // handlers ignore those signals.
  destroying_ = true;
  delete centralWidget();
}

void TForm1::SetDialogReporter(TransactionReporter* reporter) {
  dialogs_ = reporter ? reporter : gui_.get();
}

QTime TForm1::Now() const {
  return clock_ ? clock_() : QTime::currentTime();
}

void TForm1::Guarded(const std::function<void()>& handler) {
  if (destroying_) return;
  try {
    handler();
  } catch (const std::exception& error) {
    ShowErrorBox(QString::fromUtf8(error.what()));
  } catch (...) {
    ShowErrorBox(QStringLiteral("Unexpected error"));
  }
}

void TForm1::ShowErrorBox(const QString& text) {
  ShowMessageBox(IconKind::Error, text);
}

void TForm1::ShowMessageBox(IconKind icon, const QString& text) {
  if (messageBox_) {
    messageBox_(icon, text);
    return;
  }
  gui_->MessageBox(icon, text);
}

void TForm1::SetMessageBoxHandler(MessageBoxHandler handler) {
  messageBox_ = handler;
  gui_->OnMessageBox = std::move(handler);
}

QString TForm1::StatusText(int panel) const {
  return panel >= 0 && panel < 3 ? statusPanels_[panel]->text() : QString();
}

bool TForm1::EditingEnabled() const {
  return editingEnabled_;
}

int TForm1::CurrentSlot() const {
  return ComboBox2->currentIndex() + 1;
}

// ---------------------------------------------------------------------------------------------
// Controls

void TForm1::BuildControls() {
  auto* central = new QWidget(this);
  central->setObjectName("CentralWidget");
  setCentralWidget(central);
  auto* root = new QVBoxLayout(central);

  auto connectGuarded = [this](auto* sender, auto signal, void (TForm1::*handler)()) {
    connect(sender, signal, this,
            [this, handler] { Guarded([this, handler] { (this->*handler)(); }); });
  };

  auto* top = new QHBoxLayout;
  Label1 = new QLabel(central);
  Label1->setObjectName("Label1");
  ComboBox1 = new CheckComboBox(central);
  ComboBox1->setObjectName("ComboBox1");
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
  TimeInput->setTime(QTime::currentTime().addSecs(60));
  Label9->setBuddy(TimeInput);
  appearance->addWidget(Label8, 0, 0);
  appearance->addWidget(Edit3, 0, 1, Qt::AlignLeft);
  appearance->addWidget(Label9, 1, 0);
  appearance->addWidget(TimeInput, 1, 1);
  scheduling->addWidget(GroupBox1);
  connectGuarded(Edit3, &QLineEdit::textChanged, &TForm1::Edit3Change);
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
  SpEdit1->setRange(0, 7);
  SpEdit1->installEventFilter(this);
  Label3->setBuddy(SpEdit1);
  Label4 = new QLabel(GroupBox3);
  Label4->setObjectName("Label4");
  MaskEdit1 = new QLineEdit(GroupBox3);
  MaskEdit1->setObjectName("MaskEdit1");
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
  connectGuarded(ComboBox3, &QComboBox::activated, &TForm1::ComboBox3Change);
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
  const char* arrows[] = {"<-", "-><-", "->"};
  for (int i = 0; i < 3; ++i) {
    headerModel_->setHeaderData(i + 1, Qt::Horizontal, QString::fromLatin1(arrows[i]));
  }
  HeaderControl1->setFixedHeight(HeaderControl1->fontMetrics().height() + 8);
  panel->addWidget(HeaderControl1);
  connect(HeaderControl1, &QHeaderView::sectionClicked, this,
          [this](int section) { Guarded([&] { HeaderControl1SectionClick(section); }); });

  auto* rows = new QHBoxLayout;
  rowsLayout_ = rows;
  rows->setSpacing(0);
  Memo1 = new MemoEdit(Panel2);
  Memo1->KeyDownFilter = [this](const QKeyEvent& event) { return Memo1KeyDown(event); };
  rows->addWidget(Memo1, 0, Qt::AlignTop);
  connectGuarded(Memo1, &MemoEdit::Changed, &TForm1::Memo1Change);
  connectGuarded(Memo1, &MemoEdit::KeyReleased, &TForm1::Memo1KeyUp);
  connect(Memo1, &MemoEdit::EnterInLongText, this, [this] {
    Guarded([this] {
      if (Button4->isEnabled()) Button4->click();
    });
  });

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
  AdvStringGrid1->setItemDelegate(new GridEditorDelegate(&modeNames_, AdvStringGrid1));
  AdvStringGrid1->setColumnWidth(0, TimeColumnWidth);
  AdvStringGrid1->setColumnWidth(1, ModeColumnWidth);
  AdvStringGrid1->horizontalHeader()->setStretchLastSection(true);
  // The grid widens with the panel but never widens the window: its own size hint is that of
  // any scroll area, wider than its two columns.
  AdvStringGrid1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  AdvStringGrid1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  AdvStringGrid1->verticalHeader()->setMinimumSectionSize(1);
  AdvStringGrid1->verticalHeader()->setDefaultSectionSize(Memo1->RowHeight());
  auto* gridColumn = new QVBoxLayout;
  // The grid starts where the text area's first row starts, so that rows stand side by side.
  gridColumn->setContentsMargins(0, Memo1->RowTop(0), 0, 0);
  gridColumn->addWidget(AdvStringGrid1);
  gridColumn->addStretch();
  rows->addLayout(gridColumn, 1);
  panel->addLayout(rows);
  editor->addWidget(Panel2);
  connectGuarded(AdvStringGrid1, &QTableWidget::itemChanged, &TForm1::AdvStringGrid1CellChanging);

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
  CheckBox3->setEnabled(false);
  AdvSpinEdit1Label = new QLabel(GroupBox2);
  AdvSpinEdit1Label->setObjectName("AdvSpinEdit1Label");
  AdvSpinEdit1 = new QSpinBox(GroupBox2);
  AdvSpinEdit1->setObjectName("AdvSpinEdit1");
  AdvSpinEdit1->setRange(1, 9);
  AdvSpinEdit1Label->setBuddy(AdvSpinEdit1);
  flags->addWidget(CheckBox4);
  flags->addWidget(CheckBox1);
  flags->addWidget(CheckBox3);
  flags->addStretch();
  flags->addWidget(AdvSpinEdit1Label);
  flags->addWidget(AdvSpinEdit1);
  editor->addLayout(flags);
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
  const int widths[3] = {180, 100, 50};
  for (int i = 0; i < 3; ++i) {
    statusPanels_[i] = new QLabel(bar);
    statusPanels_[i]->setObjectName(QStringLiteral("StatusBar1Panel%1").arg(i));
    statusPanels_[i]->setMinimumWidth(widths[i]);
    statusPanels_[i]->setFrameShape(QFrame::StyledPanel);
    if (i < 2) statusPanels_[i]->setAlignment(Qt::AlignCenter);
    bar->addWidget(statusPanels_[i], i == 2 ? 1 : 0);
  }

  FitEditorLayout();
  layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void TForm1::BuildMenu() {
  auto* bar = menuBar();
  bar->setObjectName("MainMenu1");
  Options1 = bar->addMenu(QString());
  Options1->setObjectName("Options1");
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
  N21->setVisible(false);
  separator(Options1, "N1");
  N31 = add(Options1, "N31", MenuIcon("edit-clear", QColor(0xc6, 0x28, 0x28), 'X'),
            &TForm1::N31Click);
  N311 = add(Options1, "N311", MenuIcon("mail-send", QColor(0xef, 0x6c, 0x00), 'M'),
             &TForm1::Button7Click);
  N312 = add(Options1, "N312", MenuIcon("mail-receive", QColor(0x6a, 0x1b, 0x9a), 'R'),
             &TForm1::N312Click);
  separator(Options1, "N2");
  N41 =
      add(Options1, "N41", MenuIcon("edit-copy", QColor(0x00, 0x83, 0x8f), 'C'), &TForm1::N41Click);
  separator(Options1, "N3");
  N61 = add(Options1, "N61", MenuIcon("preferences-system", QColor(0x45, 0x5a, 0x64), 'P'),
            &TForm1::N61Click);
  separator(Options1, "N4");
  N71 = add(Options1, "N71", MenuIcon("application-exit", QColor(0x61, 0x61, 0x61), 'Q'),
            &TForm1::N71Click);
  N01 = bar->addMenu(QString());
  N01->setObjectName("N01");
  N12 = add(N01, "N12", MenuIcon("help-about", QColor(0x15, 0x65, 0xc0), '?'), &TForm1::N12Click);
}

// The header's sections sit over the text area (Text and the three alignment commands) and over
// the grid's two columns (Time and Mode).
void TForm1::FitEditorLayout() {
  const QSize memo = Memo1->RowAreaSize();
  Memo1->setFixedHeight(memo.height());
  AdvStringGrid1->setMinimumWidth(TimeColumnWidth + ModeColumnWidth);
  AdvStringGrid1->setFixedHeight(EditorMaxRows * Memo1->RowHeight());
  HeaderControl1->setMinimumWidth(memo.width() + TimeColumnWidth + ModeColumnWidth);
  for (int i = 1; i <= 3; ++i) HeaderControl1->resizeSection(i, ArrowSectionWidth);
  HeaderControl1->resizeSection(4, TimeColumnWidth);
  SetLongTextLayout(CheckBox1 && CheckBox1->isChecked());
}

// A long text has no grid: the text area and the header's Text section take the panel's width.
void TForm1::SetLongTextLayout(bool on) {
  const int memoWidth = Memo1->RowAreaSize().width();
  AdvStringGrid1->setVisible(!on);
  Memo1->setMinimumWidth(memoWidth);
  Memo1->setMaximumWidth(on ? QWIDGETSIZE_MAX : memoWidth);
  Memo1->setSizePolicy(on ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  rowsLayout_->setStretch(0, on ? 1 : 0);
  rowsLayout_->setStretch(1, on ? 0 : 1);
  for (int i = 1; i <= 5; ++i) HeaderControl1->setSectionHidden(i, on);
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
  N61->setText(t.Str("Menu", "Item9"));
  N71->setText(t.Str("Menu", "Item10"));
  N01->setTitle(t.Str("Menu", "Menu2"));
  N12->setText(t.Str("Menu", "Item11"));

  FillList(ComboBox4, t.List("Priority"), {"Low", "Normal", "High"});
  if (ComboBox4->currentIndex() < 0) ComboBox4->setCurrentIndex(1);
  FillList(ComboBox3, t.List("Period"),
           {"None", "Rarely", "Normally", "Frequently", "Very frequently", "Custom"});
  if (ComboBox3->currentIndex() < 0) SyncPeriodPreset();
  dayNames_ = t.Days();

  // The grid's mode names; every mode cell is named anew, and the first row starts over.
  modeNames_ = t.LineModeNames();
  {
    const bool wasInChange = inMemoChange_;
    inMemoChange_ = true;
    for (int r = 0; r < AdvStringGrid1->rowCount(); ++r) {
      if (QTableWidgetItem* item = AdvStringGrid1->item(r, 1)) {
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
  layout()->invalidate();
  layout()->activate();
}

// ---------------------------------------------------------------------------------------------
// The current message

void TForm1::SetGridRow(int row, int time, LineMode mode) {
  const bool wasInChange = inMemoChange_;
  inMemoChange_ = true;
  if (row >= AdvStringGrid1->rowCount()) AdvStringGrid1->setRowCount(row + 1);
  auto* timeItem = new QTableWidgetItem;
  timeItem->setData(Qt::DisplayRole, qBound(1, time, 59));
  timeItem->setTextAlignment(Qt::AlignCenter);
  AdvStringGrid1->setItem(row, 0, timeItem);
  const int m = mode == LineMode::First ? 0 : 1;
  auto* modeItem = new QTableWidgetItem(FromCodePage(modeNames_.value(m)));
  modeItem->setData(ModeRole, m);
  modeItem->setTextAlignment(Qt::AlignCenter);
  AdvStringGrid1->setItem(row, 1, modeItem);
  inMemoChange_ = wasInChange;
}

MessageRecord TForm1::CurrentMessage() const {
  MessageRecord m;
  m.Text = Memo1->MessageText();
  m.LongText = CheckBox1->isChecked();
  m.SoftEnd = m.LongText && CheckBox3->isChecked();
  if (!m.LongText) {
    const qsizetype rows = EditorRows(m.Text).size();
    for (int r = 0; r < rows; ++r) {
      const QTableWidgetItem* time = AdvStringGrid1->item(r, 0);
      const QTableWidgetItem* mode = AdvStringGrid1->item(r, 1);
      m.LineTimes.append(time ? qBound(1, time->data(Qt::DisplayRole).toInt(), 59)
                              : DefaultLineTime);
      m.LineModes.append(mode && mode->data(ModeRole).toInt() == 1 ? LineMode::Second
                                                                   : LineMode::First);
    }
  }
  m.DayCode = ToCodePage(Edit3->text());
  m.NextTime = TimeInput->time();
  m.PeriodDays = SpEdit1->value();
  m.PeriodTime = ParsePeriodHours(MaskEdit1->text()).value_or(QTime(0, 0));
  m.Beep = RadioButton3->isChecked() ? 2 : RadioButton2->isChecked() ? 1 : 0;
  m.Immediate = CheckBox4->isChecked();
  m.Priority = qBound(0, ComboBox4->currentIndex(), 2);
  m.Repetition = AdvSpinEdit1->value();
  return m;
}

void TForm1::ShowMessage(const MessageRecord& m) {
  Edit3->setText(FromCodePage(m.DayCode));
  {
    const QSignalBlocker quiet(TimeInput);
    TimeInput->setTime(m.NextTime);
  }
  SpEdit1->setValue(m.PeriodDays);
  MaskEdit1->setText(m.PeriodTime.toString("hh:mm"));
  SyncPeriodPreset();
  ComboBox4->setCurrentIndex(qBound(0, m.Priority, ComboBox4->count() - 1));
  CheckBox1->setChecked(m.LongText);
  if (m.Beep == 0) RadioButton1->setChecked(true);
  if (m.Beep == 1) RadioButton2->setChecked(true);
  if (m.Beep == 2) RadioButton3->setChecked(true);
  CheckBox4->setChecked(m.Immediate);
  AdvSpinEdit1->setValue(m.Repetition);
  if (m.LongText) {
    CheckBox3->setChecked(m.SoftEnd);
    Memo1->SetMessageText(m.Text);
  } else {
    // The grid is built anew for the loaded rows before their stored attributes go in.
    previousRowCount_ = 0;
    Memo1->SetMessageText(m.Text);
    const qsizetype rows =
        qMin(AdvStringGrid1->rowCount(), EditorRows(Memo1->MessageText()).size());
    for (int r = 0; r < rows; ++r) {
      SetGridRow(r, m.LineTimes.value(r, DefaultLineTime), m.LineModes.value(r, LineMode::First));
    }
  }
  previousRowCount_ = static_cast<int>(EditorRows(Memo1->MessageText()).size());
  Memo1Change();
}

// ---------------------------------------------------------------------------------------------
// Editor

void TForm1::ComboBox1Change() {
  if (!ComboBox1->CheckedNames().isEmpty()) ListSlotsOfFirstDisplay(1, true);
  if (ComboBox1->EntryCount() == 0) SetEditingEnabled(false);
  if (ComboBox1->SelectorText().size() <= 2) {
    SetEditingEnabled(false);
  } else if (!editingEnabled_) {
    SetEditingEnabled(true);
  }
}

void TForm1::ListSlotsOfFirstDisplay(int selectSlot, bool load) {
  const QByteArray name = SelectedDisplayName(ComboBox1->SelectorText(), 0);
  if (name.isEmpty()) return;
  const QList<QByteArray> labels = ListSlots(config_, name, language_.Text("Main", "Nomessage"));
  if (!labels.isEmpty()) {
    ComboBox2->clear();
    for (const QByteArray& label : labels) ComboBox2->addItem(FromCodePage(label));
    ComboBox2->setCurrentIndex(qBound(0, selectSlot - 1, ComboBox2->count() - 1));
  }
  SelectDisplayLink(config_.ReadText(name, "IP"));
  if (load) ComboBox2Change();
}

void TForm1::SelectDisplayLink(const QByteArray& ip) {
  UpdateTransactionContext();
  transactions_->SelectDisplayLink(ip);
  tcpFlag_ = transactions_->IsTcpLink();
}

void TForm1::UpdateTransactionContext() {
  if (transactions_->IsRunning()) return;
  TransactionContext context;
  context.Config = &config_;
  context.Language = &language_;
  context.CheckedDisplays = ComboBox1->CheckedNames();
  context.Link = link_;
  transactions_->SetContext(context);
}

void TForm1::ComboBox2Change() {
  if (ComboBox2->count() == 0) {
    Button5->setEnabled(false);
    Memo1->SetMessageText({});
    CheckBox1->setChecked(false);
    RadioButton1->setChecked(true);
  } else {
    CheckBox4->setChecked(false);
    Memo1->SetMessageText({});
    const int beep = RadioButton3->isChecked() ? 2 : RadioButton2->isChecked() ? 1 : 0;
    const SlotLoad load = LoadSlot(config_, SelectedDisplayName(ComboBox1->SelectorText(), 0),
                                   CurrentSlot(), Now(), beep);
    if (!load.Ok()) throw std::runtime_error(load.Error.toStdString());
    ShowMessage(load.Record);
    // A slot never stored lets its time follow the clock until the operator sets one.
    if (load.TimeStored) {
      Timer1->stop();
    } else {
      Timer1->start();
    }
  }
  previousRowCount_ = static_cast<int>(EditorRows(Memo1->MessageText()).size());
  Memo1Change();
}

void TForm1::Memo1Change() {
  if (inMemoChange_) return;
  inMemoChange_ = true;
  const auto done = qScopeGuard([this] { inMemoChange_ = false; });

  QByteArray text = Memo1->MessageText();
  const bool lineMode = !CheckBox1->isChecked();
  QList<RowSpan> spans = lineMode ? EditorRowSpans(text) : QList<RowSpan>();
  if (spans.size() > EditorMaxRows) {
    // Only text put in from outside the keyboard's checks gets here (a loaded or switched text);
    // the rows after the eleventh cannot be sent and go.
    const int caret = Memo1->CaretOffset();
    text = CutToRows(text, EditorMaxRows);
    Memo1->SetMessageText(text, qMin<int>(caret, static_cast<int>(text.size())));
    spans = EditorRowSpans(text);
  }
  textFull_ = spans.size() == EditorMaxRows && spans.last().Length >= EditorColumns;

  if (text.isEmpty()) {
    Button4->setEnabled(false);
    AdvStringGrid1->setRowCount(1);
    SetGridRow(0, DefaultLineTime, LineMode::First);
  } else {
    Button4->setEnabled(editingEnabled_);
  }
  if (!lineMode) return;

  const int rows = static_cast<int>(spans.size());
  if (rows == 0) {
    AdvStringGrid1->setEnabled(false);
    return;
  }
  if (!AdvStringGrid1->isEnabledTo(GroupBox2)) {
    AdvStringGrid1->setEnabled(true);
    // The grid goes on from the rows it holds, so that a text pasted into an empty area gets a
    // grid row for each of its rows.
    previousRowCount_ = AdvStringGrid1->rowCount();
  }
  if (rows != previousRowCount_ || rows != AdvStringGrid1->rowCount()) {
    const int kept = qMin(previousRowCount_, AdvStringGrid1->rowCount());
    AdvStringGrid1->setRowCount(rows);
    for (int r = kept; r < rows; ++r) SetGridRow(r, DefaultLineTime, LineMode::First);
    previousRowCount_ = rows;
  }
}

bool TForm1::Memo1KeyDown(const QKeyEvent& event) {
  if (CheckBox1->isChecked()) return false;
  if (textFull_ && event.key() != Qt::Key_Backspace && event.key() != Qt::Key_Delete) return true;
  const bool enter = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
  return enter && EditorRows(Memo1->MessageText()).size() >= EditorMaxRows;
}

void TForm1::AdvStringGrid1CellChanging() {
  // The grid's own reset by Memo1Change is no operator change.
  if (!inMemoChange_) Memo1Change();
}

void TForm1::Memo1KeyUp() {
  const int row = Memo1->CaretRow();
  if (row >= 0 && row < AdvStringGrid1->rowCount()) AdvStringGrid1->setCurrentCell(row, 0);
}

void TForm1::HeaderControl1SectionClick(int section) {
  if (section == 1) SpeedButton1Click();
  if (section == 2) SpeedButton2Click();
  if (section == 3) SpeedButton3Click();
}

void TForm1::SpeedButton1Click() {
  Align(static_cast<int>(RowAlignment::Left));
}
void TForm1::SpeedButton2Click() {
  Align(static_cast<int>(RowAlignment::Centre));
}
void TForm1::SpeedButton3Click() {
  Align(static_cast<int>(RowAlignment::Right));
}

void TForm1::Align(int alignment) {
  if (CheckBox1->isChecked() || !editingEnabled_) return;
  const QByteArray text = Memo1->MessageText();
  const QByteArray aligned =
      AlignRow(text, Memo1->CaretRow(), static_cast<RowAlignment>(alignment));
  // An alignment that would push the text past its rows or its length is not made: the rows at
  // the end would be lost.
  if (aligned == text || aligned.size() > Memo1->MaxLength() ||
      EditorRows(aligned).size() > EditorMaxRows) {
    return;
  }
  const int caret = Memo1->CaretOffset();
  Memo1->SetMessageText(aligned, caret);
  Memo1->setFocus();
}

void TForm1::CheckBox1Click() {
  if (CheckBox1->isChecked()) {
    SetLongTextLayout(true);
    const QByteArray joined = JoinRows(Memo1->MessageText());
    Memo1->SetLongText(true);
    Memo1->SetMaxLength(LongTextMaxChars);
    Memo1->SetMessageText(joined, static_cast<int>(joined.size()));
    CheckBox3->setEnabled(true);
    CheckBox3Click();
  } else {
    SetLongTextLayout(false);
    const QByteArray cut = CutForLineMode(Memo1->MessageText());
    Memo1->SetLongText(false);
    Memo1->SetMaxLength(LineModeMaxChars);
    Memo1->SetMessageText(cut, static_cast<int>(cut.size()));
    CheckBox3->setEnabled(false);
    Memo1Change();
  }
}

void TForm1::CheckBox3Click() {
  Memo1Change();
  if (!CheckBox1->isChecked()) return;
  Memo1->SetMaxLength(EditorMaxLength(true, CheckBox3->isChecked()));
  const QByteArray text = Memo1->MessageText();
  if (text.size() > LongTextSoftMaxChars) {
    Memo1->SetMessageText(text.left(LongTextSoftMaxChars), LongTextSoftMaxChars);
  }
}

void TForm1::CheckBox4Click() {
  Edit3->setEnabled(!CheckBox4->isChecked());
  TimeInput->setEnabled(!CheckBox4->isChecked());
}

void TForm1::ComboBox4Change() {
  Memo1Change();
}

void TForm1::SetEditingEnabled(bool on) {
  editingEnabled_ = on;
  if (on && mailInterval_ == 0) {
    Timer2->start();
  } else {
    Timer2->stop();
  }
  if (!on) mailTimer_->stop();
  for (QAction* action : {N31, N111, N311, N312, N21, N41}) action->setEnabled(on);
  Button4->setEnabled(on && !Memo1->MessageText().isEmpty());
  Button5->setEnabled(on && ComboBox2->count() > 0);
  GroupBox2->setEnabled(on);
  ComboBox2->setEnabled(on);
}

// ---------------------------------------------------------------------------------------------
// Scheduling

void TForm1::Edit3Change() {
  Memo1Change();
}

void TForm1::Edit3Exit() {
  const QByteArray text = ToCodePage(Edit3->text());
  const std::optional<QByteArray> accepted = CheckDayText(text, dayNames_);
  if (!accepted) {
    QMetaObject::invokeMethod(Edit3, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
    return;
  }
  if (*accepted != text) Edit3->setText(FromCodePage(*accepted));
}

void TForm1::TimeInputChange() {
  Timer1->stop();
}

void TForm1::ComboBox3Change() {
  const int preset = ComboBox3->currentIndex();
  if (preset >= 0 && preset < CustomPreset) MaskEdit1->setText(PresetHours(preset));
  SpEdit1->setValue(0);
  Memo1Change();
}

void TForm1::SpEdit1Change() {
  SpEdit1->selectAll();
  if (SpEdit1->value() == 7) {
    MaskEdit1->setText("00:00");
    MaskEdit1->setReadOnly(true);
  } else {
    MaskEdit1->setReadOnly(false);
  }
  ComboBox3->setCurrentIndex(CustomPreset);
  Memo1Change();
}

void TForm1::SpEdit1Enter() {
  // After the focus has settled, or the click that brought it would undo the selection.
  QMetaObject::invokeMethod(SpEdit1, &QSpinBox::selectAll, Qt::QueuedConnection);
}

void TForm1::MaskEdit1Change() {
  SyncPeriodPreset();
  Memo1Change();
}

void TForm1::AdvSpinEdit1Change() {
  Memo1Change();
}

void TForm1::SyncPeriodPreset() {
  ComboBox3->setCurrentIndex(
      MatchingPreset(SpEdit1->value(), MaskEdit1->text(), ComboBox3->currentIndex()));
}

void TForm1::Timer1Timer() {
  const QSignalBlocker quiet(TimeInput);
  TimeInput->setTime(Now().addSecs(60));
}

void TForm1::Timer2Timer() {
  const QByteArray selector = ComboBox1->SelectorText();
  if (selector.size() <= 2) return;
  const QByteArray name = SelectedDisplayName(selector, 0);
  for (const auto& [slot, time] : AdvanceStoredTimes(config_, name, Now())) {
    if (slot == CurrentSlot()) {
      const QSignalBlocker quiet(TimeInput);
      TimeInput->setTime(time);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Start-up and shutdown

void TForm1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (firstActivationPending_ && !activationQueued_) {
    activationQueued_ = true;
    QMetaObject::invokeMethod(this, &TForm1::FormActivate, Qt::QueuedConnection);
  }
}

void TForm1::FormActivate() {
  if (!firstActivationPending_) return;
  {
    const auto done = qScopeGuard([this] { firstActivationPending_ = false; });
    Guarded([this] { LoadConfiguration(); });
  }
  // Layouts follow the toolkit's scaling; only a logical resolution that neither layout of the
  // program was drawn for is worth a word. It comes after the loader, so that the warning is in
  // the operator's language rather than the fallback text of a table not yet loaded.
  if (const QScreen* screen = this->screen()) {
    const int dpi = qRound(screen->logicalDotsPerInchX());
    if (dpi != 96 && dpi != 120)
      ShowMessageBox(IconKind::Warning, language_.Str("Messages", "msg13"));
  }
}

void TForm1::LoadConfiguration() {
  const QString languageFile = ResolveLanguageFile(config_, executableDir_);
  LanguageTable table;
  table.LoadFile(languageFile);
  language_ = std::move(table);
  ApplyLanguage();

  const QByteArray user = config_.ReadText("Email", "Username");
  const QByteArray password = UnscramblePassword(config_.ReadText("Global", "ProgramCode"), user);
  const QByteArray server = config_.ReadText("Email", "PopServer");
  if (!user.isEmpty() && !password.isEmpty() && !server.isEmpty()) {
    const int seconds = qBound(0, config_.ReadInteger("Email", "MailCheckInterval", 0), 86400);
    mailInterval_ = seconds * 1000;
  }
  mailTimer_->setInterval(mailInterval_);
  if (mailInterval_ != 0) {
    mailTimer_->start();
  } else {
    mailTimer_->stop();
  }

  link_ = ReadDisplayLinkSettings(config_, serialDeviceOverride_, link_);
  statusPanels_[1]->setText(
      language_.Str("Main", link_.WaitForAcknowledge() ? "verify1" : "verify0"));

  QList<QByteArray> names;
  const DisplayRegistry registry = DisplayRegistry::Load(config_);
  for (const DisplayEntry& entry : registry.Entries()) names.append(entry.Name);
  if (registry.BeyondLimit() && !displayLimitShown_) {
    displayLimitShown_ = true;  // once a run: the loader runs again after every settings dialog
    ShowMessageBox(IconKind::Warning, language_.Str("Messages", "manydisplays"));
  }
  ComboBox1->SetEntries(names);
  if (names.isEmpty()) SetEditingEnabled(false);

  const QByteArray saved = config_.ReadText("Global", "SelectedDisplays", "0");
  for (int i = 0; i < ComboBox1->EntryCount(); ++i) {
    ComboBox1->SetChecked(i, SelectorTextChecks(saved, ComboBox1->EntryName(i)));
  }
  UpdateTransactionContext();
  if (ComboBox1->SelectorText().size() > 2) {
    ListSlotsOfFirstDisplay(1, true);
  } else {
    // Nothing to send to: the editor stays locked until a display is checked.
    SetEditingEnabled(false);
  }

  if (firstActivationPending_ && config_.ReadInteger("Global", "RequestOnStartup", 0) != 0 &&
      ComboBox1->SelectorText().size() > 2) {
    N312Click();
  }
  if (ComboBox2->count() == 0) Button5->setEnabled(false);
  AdvStringGrid1->setCurrentCell(0, 0);
}

void TForm1::closeEvent(QCloseEvent* event) {
  // While a transaction talks to a display the window stays: closing it would end the waits of
  // the transaction half-way (the application leaves every event loop when its last window goes)
  // and save a selection the transaction is still working through.
  if (transactions_->IsRunning()) {
    event->ignore();
    return;
  }
  Guarded([this] { FormClose(); });
  event->accept();
}

void TForm1::FormClose() {
  const QPoint place = pos();
  const QByteArray selector = ComboBox1->SelectorText();
  config_.Update([&](IniDocument& doc) {
    doc.SetValue("Global", "Left", QByteArray::number(place.x()));
    doc.SetValue("Global", "Top", QByteArray::number(place.y()));
    doc.SetValue("Global", "SelectedDisplays", selector);
  });
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  // Enter anywhere outside the text area belongs to the default button.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && Button4->isEnabled() &&
      Button4->isVisible()) {
    Button4->click();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit3 && event->type() == QEvent::FocusOut) {
    const auto reason = static_cast<QFocusEvent*>(event)->reason();
    // Leaving the window for a moment (a menu, another window) is no leaving of the field.
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      Guarded([this] { Edit3Exit(); });
    }
  }
  if (watched == SpEdit1 && event->type() == QEvent::FocusIn) SpEdit1Enter();
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
// Commands

void TForm1::RunLocked(const std::function<void()>& command) {
  SetEditingEnabled(false);
  const auto unlock = qScopeGuard([this] {
    SetEditingEnabled(true);
    Memo1Change();
  });
  UpdateTransactionContext();
  command();
}

void TForm1::Button4Click() {
  Timer1->stop();
  const MessageRecord message = CurrentMessage();
  const quint8 slot = static_cast<quint8>(CurrentSlot());
  // Each display that acknowledges stores the message; when the first checked one does, its
  // slot list and the editor are reloaded from the store (SlotsChanged). A first display that
  // did not acknowledge leaves the editor as it is, so that the message can be sent again.
  RunLocked([&] { transactions_->SendToCheckedDisplays(message, slot, SendAndStore, true); });
}

void TForm1::Button5Click() {
  const quint8 slot = static_cast<quint8>(CurrentSlot());
  RunLocked(
      [&] { transactions_->SendToCheckedDisplays(CurrentMessage(), slot, RemoveAndDelete, true); });
}

void TForm1::Button7Click() {
  const int remembered = CurrentSlot();
  RunLocked([&] {
    transactions_->SendAllMessages();
    if (remembered >= 1 && remembered <= ComboBox2->count()) {
      ComboBox2->setCurrentIndex(remembered - 1);
      ComboBox2Change();
    }
  });
}

void TForm1::N31Click() {
  RunLocked([&] {
    transactions_->DeleteAllMessages();
    ComboBox1Change();
  });
}

void TForm1::N312Click() {
  RunLocked([&] { transactions_->RequestMessages(0); });
}

void TForm1::RunSettingsDialog(int startPage) {
  mailTimer_->stop();
  UpdateTransactionContext();  // closes a link left open
  settingsDialog_(startPage);
  // Whatever the dialog's result, the program takes its settings from the file again.
  ComboBox1->ClearEntries();
  LoadConfiguration();
  if (ComboBox1->EntryCount() > 0) {
    SetEditingEnabled(true);
    ComboBox1Change();
  }
  if (mailInterval_ != 0) mailTimer_->start();
}

void TForm1::N11Click() {
  if (!settingsDialog_) return;
  RunSettingsDialog(-1);
}

void TForm1::N111Click() {
  if (!settingsDialog_) return;
  config_.WriteText("Global", "SelectedDisplays", ComboBox1->SelectorText());
  for (int i = 0; i < ComboBox1->EntryCount(); ++i) {
    if (ComboBox1->IsChecked(i)) RunSettingsDialog(i + 2);
  }
  ComboBox1Change();
}

void TForm1::N21Click() {
  N111Click();
}

void TForm1::N61Click() {
  if (!settingsDialog_) return;
  config_.WriteText("Global", "SelectedDisplays", ComboBox1->SelectorText());
  RunSettingsDialog(0);
  ComboBox1Change();
}

void TForm1::N41Click() {
  if (!copyDialog_) return;
  const int remembered = CurrentSlot();
  copyDialog_();
  ListSlotsOfFirstDisplay(remembered, true);
}

void TForm1::N71Click() {
  close();
}

void TForm1::N12Click() {
  TAboutBox1 box(this);
  box.exec();
}

}  // namespace pannotar
