// The settings dialog's program pages: language file and serial port, the advanced communication
// settings, the mailbox and the display of mailed messages.

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

#include "config/config_store.h"
#include "config/health_settings.h"
#include "model/codepage.h"
#include "settings_dialog.h"
#include "settings_dialog_widgets.h"

namespace pannotar {

namespace {

using namespace settings_widgets;

// The access code that shows the communication group on the advanced page.
const QString AccessCode = QStringLiteral("Morvane");

}  // namespace

// Builds the first page: the language file with a browse button, the COM port number and the
// display check interval in seconds, where 0 turns checking off and the upper limit comes from
// HealthSettings. Each label's buddy is its field, so the label's mnemonic moves focus there.
QWidget* TSettingsDlg::BuildProgramPage() {
  QLabel* title = nullptr;
  QWidget* page = NewPage("TabSheet1", "Label2", &title);
  // Each Build*Page call appends its page's title label here, so the list follows the order in
  // which the pages are built.
  pageTitles_ << title;
  Label1 = NewLabel("Label1", "Language file:");
  Edit1 = Named(new QLineEdit, "Edit1");
  // Key presses in this field go through eventFilter, which swallows Alt+A.
  Edit1->installEventFilter(this);
  SpeedButton1 = Named(new QToolButton, "SpeedButton1");
  SpeedButton1->setText(QStringLiteral("..."));
  connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
  Label5 = NewLabel("Label5", "Serial port:  Com");
  // The range 1..8 means a stored port outside it is clamped when it is shown. LoadProgramSettings
  // shows 1 when the stored text is not a number.
  AdvSpinEdit1 = NewSpin("AdvSpinEdit1", 1, 8);
  ProbeLabel = NewLabel("ProbeLabel", "Check the displays every (s, 0 = never):");
  ProbeSpin = NewSpin("ProbeSpin", 0, HealthSettings::MaxProbeSeconds);
  Label1->setBuddy(Edit1);
  Label5->setBuddy(AdvSpinEdit1);
  ProbeLabel->setBuddy(ProbeSpin);

  auto* file = new QHBoxLayout;
  file->addWidget(Edit1, 1);
  file->addWidget(SpeedButton1);
  auto* port = new QHBoxLayout;
  port->addWidget(Label5);
  port->addWidget(AdvSpinEdit1);
  port->addStretch();
  auto* probe = new QHBoxLayout;
  probe->addWidget(ProbeLabel);
  probe->addWidget(ProbeSpin);
  probe->addStretch();
  // The cast relies on NewPage having given the page a QVBoxLayout. The other Build*Page methods
  // rely on this in the same way.
  auto* layout = static_cast<QVBoxLayout*>(page->layout());
  layout->addWidget(Label1);
  layout->addLayout(file);
  layout->addLayout(port);
  layout->addLayout(probe);
  layout->addStretch();
  return page;
}

// Builds the advanced page: the startup request, a masked code field, and a communication group
// with retries, waiting, serial framing and TCP port. The group starts hidden and only Edit2Change
// shows it. Nothing here hides it again once it is shown.
QWidget* TSettingsDlg::BuildAdvancedPage() {
  QLabel* title = nullptr;
  QWidget* page = NewPage("TabSheet2", "Label6", &title);
  pageTitles_ << title;
  CheckBox3 = Named(new QCheckBox(QStringLiteral("Request messages on startup")), "CheckBox3");
  Label23 = NewLabel("Label23", "Other settings (enter code)");
  Edit2 = Named(new QLineEdit, "Edit2");
  Edit2->setEchoMode(QLineEdit::Password);
  // eventFilter selects this field's text whenever it gains focus.
  Edit2->installEventFilter(this);
  Label23->setBuddy(Edit2);
  connect(Edit2, &QLineEdit::textChanged, this, [this] { Edit2Change(); });

  GroupBox2 = Named(new QGroupBox, "GroupBox2");
  Label4 = NewLabel("Label4", "No. of retries:");
  AdvSpinEdit2 = NewSpin("AdvSpinEdit2", 1, 10);
  CheckBox1 = Named(new QCheckBox(QStringLiteral("Wait for display to respond")), "CheckBox1");
  connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
  Label3 = NewLabel("Label3", "Com port settings:");
  ComboBox1 = Named(new QComboBox, "ComboBox1");
  // The item index is what is loaded and saved as Transfermode, so the order of these two items
  // must not change.
  ComboBox1->addItems({QStringLiteral("7,e,2"), QStringLiteral("8,n,1")});
  Label7 = NewLabel("Label7", "TCP/IP port:");
  AdvSpinEdit3 = NewSpin("AdvSpinEdit3", 1, 20000);
  auto* group = new QFormLayout(GroupBox2);
  group->addRow(Label4, AdvSpinEdit2);
  group->addRow(CheckBox1);
  group->addRow(Label3, ComboBox1);
  group->addRow(Label7, AdvSpinEdit3);
  GroupBox2->hide();

  auto* layout = static_cast<QVBoxLayout*>(page->layout());
  layout->addWidget(CheckBox3);
  layout->addWidget(Label23);
  layout->addWidget(Edit2);
  layout->addWidget(GroupBox2);
  layout->addStretch();
  return page;
}

// Builds the mail page: POP server, login, check interval, security, port and CA file, then the
// sender display option and the subject filter group. The security combo's handler moves the port
// along with the chosen security.
QWidget* TSettingsDlg::BuildMailServerPage() {
  QLabel* title = nullptr;
  QWidget* page = NewPage("TabSheet7", "Label22", &title);
  pageTitles_ << title;
  Label34 = NewLabel("Label34", "Pop Server");
  PopEdit = Named(new QLineEdit, "PopEdit");
  Label35 = NewLabel("Label35", "Username");
  UsernameEdit = Named(new QLineEdit, "UsernameEdit");
  Label36 = NewLabel("Label36", "Password");
  PasswordEdit = Named(new QLineEdit, "PasswordEdit");
  PasswordEdit->setEchoMode(QLineEdit::Password);
  Label38 = NewLabel("Label38", "Mail checking interval");
  IntervalSpin = NewSpin("IntervalSpin", 0, 7200);
  Label39 = NewLabel("Label39", "s");
  SecurityLabel = NewLabel("SecurityLabel", "Security");
  SecurityCombo = Named(new QComboBox, "SecurityCombo");
  SecurityCombo->addItems({QStringLiteral("None (plain POP3)"), QStringLiteral("TLS (POP3S)"),
                           QStringLiteral("STARTTLS")});
  MailPortLabel = NewLabel("MailPortLabel", "Port");
  MailPortSpin = NewSpin("MailPortSpin", 1, 65535);
  CAFileLabel = NewLabel("CAFileLabel", "Extra CA file (PEM)");
  CAFileEdit = Named(new QLineEdit, "CAFileEdit");
  // A port left at the default of the old choice follows the new one; a port the operator chose
  // stays.
  connect(SecurityCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The old default is taken from shownSecurity_ before that field is updated. For example, with
    // the spin still at the plain POP3 default, choosing TLS moves it to the TLS default. A port
    // the operator typed in is not equal to the old default, so it stays.
    const int old = DefaultMailPort(shownSecurity_);
    // The combo index is cast straight to MailSecurity, so the three items must stay in the enum's
    // order.
    shownSecurity_ = static_cast<MailSecurity>(index);
    if (MailPortSpin->value() == old) MailPortSpin->setValue(DefaultMailPort(shownSecurity_));
  });
  CheckBox4 = Named(new QCheckBox(QStringLiteral("Display Sender's address")), "CheckBox4");

  GroupBox4 = Named(new QGroupBox(QStringLiteral("Display")), "GroupBox4");
  RadioButton9 = Named(new QRadioButton(QStringLiteral("Only messages with")), "RadioButton9");
  // "+d" is only the initial text; LoadProgramSettings replaces it with the stored match.
  MatchEdit = Named(new QLineEdit(QStringLiteral("+d")), "MatchEdit");
  MatchEdit->setMaximumWidth(60);
  Label41 = NewLabel("Label41", "in subject");
  RadioButton3 =
      Named(new QRadioButton(QStringLiteral("All messages as the arrive")), "RadioButton3");
  // toggled fires on both check and uncheck. The two radio buttons share GroupBox4 and are
  // exclusive, so either choice updates MatchEdit.
  connect(RadioButton9, &QRadioButton::toggled, this, [this] { RadioButton9Click(); });
  auto* only = new QHBoxLayout;
  only->addWidget(RadioButton9);
  only->addWidget(MatchEdit);
  only->addWidget(Label41);
  only->addStretch();
  auto* group = new QVBoxLayout(GroupBox4);
  group->addLayout(only);
  group->addWidget(RadioButton3);

  auto* form = new QFormLayout;
  form->addRow(Label34, PopEdit);
  form->addRow(Label35, UsernameEdit);
  form->addRow(Label36, PasswordEdit);
  auto* interval = new QHBoxLayout;
  interval->addWidget(IntervalSpin);
  interval->addWidget(Label39);
  interval->addStretch();
  form->addRow(Label38, interval);
  form->addRow(SecurityLabel, SecurityCombo);
  form->addRow(MailPortLabel, MailPortSpin);
  form->addRow(CAFileLabel, CAFileEdit);
  SecurityLabel->setBuddy(SecurityCombo);
  MailPortLabel->setBuddy(MailPortSpin);
  CAFileLabel->setBuddy(CAFileEdit);
  Label34->setBuddy(PopEdit);
  Label35->setBuddy(UsernameEdit);
  Label36->setBuddy(PasswordEdit);
  Label38->setBuddy(IntervalSpin);
  auto* layout = static_cast<QVBoxLayout*>(page->layout());
  layout->addLayout(form);
  layout->addWidget(CheckBox4);
  layout->addWidget(GroupBox4);
  layout->addStretch();
  return page;
}

// Builds the mail mode page. Either markers in the subject select each effect, through the marker
// edits, or fixed settings apply, through the check boxes and the repeat count. RadioButton6Click
// swaps which widget of each pair is visible, and the repeat mode group decides whether the count
// is used.
QWidget* TSettingsDlg::BuildMailModePage() {
  QLabel* title = nullptr;
  QWidget* page = NewPage("TabSheet8", "Label40", &title);
  pageTitles_ << title;
  GroupBox3 = Named(new QGroupBox(QStringLiteral("Message display mode")), "GroupBox3");
  RadioButton6 =
      Named(new QRadioButton(QStringLiteral("Read display mode from subject")), "RadioButton6");
  RadioButton5 =
      Named(new QRadioButton(QStringLiteral("Always use following display mode")), "RadioButton5");
  RadioButton6->setChecked(true);
  connect(RadioButton6, &QRadioButton::toggled, this, [this] { RadioButton6Click(); });
  Label44 = NewLabel("Label44", "Scrolling");
  SlideEdit = Named(new QLineEdit, "SlideEdit");
  CheckBox6 = Named(new QCheckBox, "CheckBox6");
  Label42 = NewLabel("Label42", "Beep");
  BeepEdit = Named(new QLineEdit, "BeepEdit");
  CheckBox5 = Named(new QCheckBox, "CheckBox5");
  Label37 = NewLabel("Label37", "Repeat");
  RepeatEdit = Named(new QLineEdit, "RepeatEdit");
  AdvSpinEdit6 = NewSpin("AdvSpinEdit6", 1, 1000);
  Label43 = NewLabel("Label43", "Sound");
  SoundEdit = Named(new QLineEdit, "SoundEdit");
  CheckBox7 = Named(new QCheckBox, "CheckBox7");
  // Each marker edit shares its place with the check box or spin field of its entry.
  auto* grid = new QGridLayout;
  // Each entry takes two grid columns: the label goes in column*2 and the widget pair in the next
  // column. For example, entry(1, 1, …) puts Label43 at (1, 2) and the pair at (1, 3).
  const auto entry = [grid](int row, int column, QLabel* label, QWidget* a, QWidget* b) {
    auto* place = new QHBoxLayout;
    place->setContentsMargins(0, 0, 0, 0);
    place->addWidget(a);
    place->addWidget(b);
    grid->addWidget(label, row, column * 2);
    grid->addLayout(place, row, column * 2 + 1);
  };
  entry(0, 0, Label44, SlideEdit, CheckBox6);
  entry(0, 1, Label42, BeepEdit, CheckBox5);
  entry(1, 0, Label37, RepeatEdit, AdvSpinEdit6);
  entry(1, 1, Label43, SoundEdit, CheckBox7);
  for (QLineEdit* edit : {SlideEdit, BeepEdit, RepeatEdit, SoundEdit}) edit->setMaximumWidth(60);
  auto* group = new QVBoxLayout(GroupBox3);
  group->addWidget(RadioButton6);
  group->addWidget(RadioButton5);
  group->addLayout(grid);

  RadioGroup2 = Named(new QGroupBox(QStringLiteral("Repeat mode")), "RadioGroup2");
  RadioButton7 =
      Named(new QRadioButton(QStringLiteral("Repeat message until confirmed")), "RadioButton7");
  RadioButton8 =
      Named(new QRadioButton(QStringLiteral("Repeat count is specified (below)")), "RadioButton8");
  RadioButton7->setChecked(true);
  // Only RadioButton8 is connected. Because it is exclusive with RadioButton7 inside RadioGroup2,
  // choosing either button toggles it.
  connect(RadioButton8, &QRadioButton::toggled, this, [this] { RadioButton8Click(); });
  auto* repeat = new QVBoxLayout(RadioGroup2);
  repeat->addWidget(RadioButton7);
  repeat->addWidget(RadioButton8);

  auto* layout = static_cast<QVBoxLayout*>(page->layout());
  layout->addWidget(GroupBox3);
  layout->addWidget(RadioGroup2);
  layout->addStretch();
  return page;
}

// Builds the page with the two display management buttons and wires them to Button2Click and
// Button4Click.
QWidget* TSettingsDlg::BuildOrganizePage() {
  QLabel* title = nullptr;
  QWidget* page = NewPage("TabSheet5", "Label21", &title);
  pageTitles_ << title;
  StaticText1 = NewLabel(
      "StaticText1", "Use this section to add/remove displays or manage current display settings");
  StaticText1->setWordWrap(true);
  Button2 = Named(new QPushButton(QStringLiteral("Add new display")), "Button2");
  Button4 = Named(new QPushButton(QStringLiteral("Network search")), "Button4");
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  auto* layout = static_cast<QVBoxLayout*>(page->layout());
  layout->addWidget(StaticText1);
  layout->addWidget(Button2);
  layout->addWidget(Button4);
  layout->addStretch();
  return page;
}

// Reads the program settings from config_ and keeps them in loaded_. SaveProgramSettings starts
// from that copy, so values these pages do not show keep what was stored.
void TSettingsDlg::LoadProgramSettings() {
  loaded_ = pannotar::LoadProgramSettings(config_);
  const ProgramSettings& s = loaded_;
  bool comOk = false;
  const int com = s.Com.toInt(&comOk);
  // The port is stored as text. Stored text such as "x" fails toInt and shows as 1. comShown_
  // records the value shown, so Save can tell whether the operator changed it.
  AdvSpinEdit1->setValue(comOk ? com : 1);
  comShown_ = AdvSpinEdit1->value();
  Edit1->setText(FromCodePage(s.Language));
  CheckBox3->setChecked(s.RequestOnStartup);
  AdvSpinEdit3->setValue(s.Port);
  CheckBox1->setChecked(s.Wait);
  // setChecked does not emit clicked, so the handler is called directly. It lowers the retries
  // minimum to 0 before the stored Repeat is set on the next line, so a stored 0 is not clamped up
  // to 1.
  if (!s.Wait) CheckBox1Click();
  AdvSpinEdit2->setValue(s.Repeat);
  ComboBox1->setCurrentIndex(s.Transfermode);
  UsernameEdit->setText(FromCodePage(s.Username));
  PasswordEdit->setText(FromCodePage(s.Password));
  PopEdit->setText(FromCodePage(s.PopServer));
  MatchEdit->setText(FromCodePage(s.SubjectMatch));
  BeepEdit->setText(FromCodePage(s.BeepMatch));
  SoundEdit->setText(FromCodePage(s.SoundMatch));
  RepeatEdit->setText(FromCodePage(s.RepeatMatch));
  SlideEdit->setText(FromCodePage(s.SlideMatch));
  IntervalSpin->setValue(s.MailCheckInterval);
  // shownSecurity_ is set first and the combo's signals are blocked. This keeps the port-following
  // handler from running, so it cannot overwrite the stored MailPort, which is set afterwards.
  shownSecurity_ = s.Security;
  {
    const QSignalBlocker quiet(SecurityCombo);
    SecurityCombo->setCurrentIndex(static_cast<int>(s.Security));
  }
  MailPortSpin->setValue(s.MailPort);
  CAFileEdit->setText(FromCodePage(s.CaFile));
  CheckBox4->setChecked(s.DisplaySender);
  RadioButton3->setChecked(s.DisplayAllMessages);
  RadioButton9->setChecked(!s.DisplayAllMessages);
  RadioButton6->setChecked(s.DisplayMode);
  RadioButton5->setChecked(!s.DisplayMode);
  RadioButton7->setChecked(s.RepeatMode);
  RadioButton8->setChecked(!s.RepeatMode);
  CheckBox5->setChecked(s.BeepChecked);
  CheckBox6->setChecked(s.ScrollingChecked);
  CheckBox7->setChecked(s.SoundChecked);
  AdvSpinEdit6->setValue(s.RepeatCount);
  // The window default is passed in as the fallback. probeShown_ records the value shown so Save
  // writes the key only when the operator changed it.
  ProbeSpin->setValue(
      LoadHealthSettings(config_, HealthSettings::WindowDefaultSeconds).ProbeSeconds);
  probeShown_ = ProbeSpin->value();
}

void TSettingsDlg::SaveProgramSettings() {
  // Starting from loaded_ keeps every field that this method does not assign at its stored value.
  ProgramSettings s = loaded_;
  // A stored port that is not a number 1..8 stays as it was unless the operator chose one.
  bool comOk = false;
  // The test uses the stored text, not the spin. For example, with a stored "x" and the spin left
  // at 1, Com stays "x". Changing the spin to 3 writes "3".
  loaded_.Com.toInt(&comOk);
  if (comOk || AdvSpinEdit1->value() != comShown_) {
    s.Com = QByteArray::number(AdvSpinEdit1->value());
  }
  s.Language = ToCodePage(Edit1->text());
  s.Username = ToCodePage(UsernameEdit->text());
  s.Password = ToCodePage(PasswordEdit->text());
  s.RequestOnStartup = CheckBox3->isChecked();
  s.Repeat = AdvSpinEdit2->value();
  s.Transfermode = ComboBox1->currentIndex();
  s.Port = AdvSpinEdit3->value();
  s.PopServer = ToCodePage(PopEdit->text());
  s.SubjectMatch = ToCodePage(MatchEdit->text());
  s.BeepMatch = ToCodePage(BeepEdit->text());
  s.SoundMatch = ToCodePage(SoundEdit->text());
  s.SlideMatch = ToCodePage(SlideEdit->text());
  s.RepeatMatch = ToCodePage(RepeatEdit->text());
  s.MailCheckInterval = IntervalSpin->value();
  // qBound turns an index of -1, meaning no selection, into 0 (None), and keeps the cast within
  // the three enum values.
  s.Security = static_cast<MailSecurity>(qBound(0, SecurityCombo->currentIndex(), 2));
  s.MailPort = MailPortSpin->value();
  // Trimming makes a field holding only spaces save as empty.
  s.CaFile = ToCodePage(CAFileEdit->text().trimmed());
  s.DisplaySender = CheckBox4->isChecked();
  s.DisplayAllMessages = RadioButton3->isChecked();
  s.DisplayMode = RadioButton6->isChecked();
  s.RepeatMode = RadioButton7->isChecked();
  s.RepeatCount = AdvSpinEdit6->value();
  s.BeepChecked = CheckBox5->isChecked();
  s.ScrollingChecked = CheckBox6->isChecked();
  s.SoundChecked = CheckBox7->isChecked();
  pannotar::SaveProgramSettings(config_, s);
  // Written only when the operator changed it: a missing key means no probes for the window but
  // every 60 s for a service on the same folder, and OK on another page must not end the latter.
  if (ProbeSpin->value() != probeShown_) SaveProbeSeconds(config_, ProbeSpin->value());
}

// Brings the fields that depend on the repeat, display mode and subject filter buttons into line
// with the current button state. Each handler only reads button state, so repeated calls give the
// same result. RadioButton6Click runs RadioButton8Click again itself.
void TSettingsDlg::ApplyMailRules() {
  RadioButton8Click();
  RadioButton6Click();
  RadioButton9Click();
}

void TSettingsDlg::SpeedButton1Click() {
  const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), Edit1->text(),
                                                    QStringLiteral("Language Files (*.lng)"));
  // A cancelled dialog returns an empty path, so the field keeps its text.
  if (!path.isEmpty()) Edit1->setText(path);
}

void TSettingsDlg::Edit2Change() {
  // The comparison is exact and case-sensitive. Text that stops matching later leaves the group
  // shown.
  if (Edit2->text() == AccessCode) GroupBox2->show();
}

// Changing the box replaces any retries the operator entered with 3 or 0.
void TSettingsDlg::CheckBox1Click() {
  // Retries 0 is how the file says "do not wait for the display's answer".
  if (CheckBox1->isChecked()) {
    AdvSpinEdit2->setMinimum(1);
    AdvSpinEdit2->setEnabled(true);
    AdvSpinEdit2->setValue(3);
  } else {
    // The minimum is lowered before the value is set; in the other order setValue(0) would be
    // clamped to 1.
    AdvSpinEdit2->setMinimum(0);
    AdvSpinEdit2->setEnabled(false);
    AdvSpinEdit2->setValue(0);
  }
}

// Reading the mode from the subject shows the four marker edits; a fixed mode shows the check
// boxes and the repeat count spin instead, each in the same grid place. The call at the end
// updates the repeat fields' enabled state for the new view.
void TSettingsDlg::RadioButton6Click() {
  const bool fromSubject = RadioButton6->isChecked();
  for (QWidget* marker : {static_cast<QWidget*>(SlideEdit), static_cast<QWidget*>(BeepEdit),
                          static_cast<QWidget*>(RepeatEdit), static_cast<QWidget*>(SoundEdit)}) {
    marker->setVisible(fromSubject);
  }
  for (QWidget* fixed : {static_cast<QWidget*>(CheckBox5), static_cast<QWidget*>(CheckBox6),
                         static_cast<QWidget*>(CheckBox7), static_cast<QWidget*>(AdvSpinEdit6)}) {
    fixed->setVisible(!fromSubject);
  }
  RadioButton8Click();
}

void TSettingsDlg::RadioButton8Click() {
  const bool counted = RadioButton8->isChecked();
  RepeatEdit->setEnabled(counted);
  AdvSpinEdit6->setEnabled(counted);
  // When the count is not used, visibility is left as RadioButton6Click set it; only the enabled
  // state changes.
  if (counted) {
    RepeatEdit->setVisible(RadioButton6->isChecked());
    AdvSpinEdit6->setVisible(!RadioButton6->isChecked());
  }
}

void TSettingsDlg::RadioButton9Click() {
  MatchEdit->setEnabled(RadioButton9->isChecked());
}

// Filters keys in the language field and focus on the code field. It then hands every event to
// DisplayEventFilter and, if that does not consume it, to QDialog.
bool TSettingsDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit1 && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Alt+A in the language field is the installer's way to the advanced page's tab. The tree
    // always lists that page and the page control shows no tabs, so the keys only must not type
    // an "a" into the file name.
    if (key->key() == Qt::Key_A && (altPressed_ || key->modifiers() & Qt::AltModifier)) {
      altPressed_ = false;
      return true;
    }
    // Any other key clears the flag. A lone Alt press followed by A is therefore also swallowed,
    // while typing A after another key is not.
    altPressed_ = key->key() == Qt::Key_Alt;
  } else if (watched == Edit2 && event->type() == QEvent::FocusIn) {
    // Queued, so selectAll runs after the focus event has been delivered to the line edit.
    QMetaObject::invokeMethod(Edit2, &QLineEdit::selectAll, Qt::QueuedConnection);
  }
  // A swallowed Alt+A returns true above and never reaches these filters.
  return DisplayEventFilter(watched, event) || QDialog::eventFilter(watched, event);
}

}  // namespace pannotar
