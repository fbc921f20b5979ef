/*
 * Builds the daylight-saving page and moves one DisplaySettings into and out of its widgets. Load
 * fills the spin boxes, the lists and both clock groups through LoadGroup, and Save reads them
 * back through SaveGroup. ApplyMode keeps each group's leading text, weekday row and date mask in
 * step with its radio buttons. It runs when a group is built, when EveryYear toggles, in LoadGroup
 * and in ApplyLanguage. Both date fields send their events to eventFilter, which finds their group
 * through GroupOfDate.
 */
#include "settings_daylight_page.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDate>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <QTimer>

#include "lang/language_table.h"
#include "model/codepage.h"
#include "settings_dialog_widgets.h"

namespace pannotar {

namespace {

using namespace settings_widgets;

// The stored date separator: the file is shared between machines, so it does not follow the
// locale.
constexpr char DateSeparator = '.';
// What an empty position of a date field shows.
constexpr char Blank = '_';

// Zero-padded to two places, so 5 gives "05"; larger values keep all their digits.
QString TwoDigits(int value) {
  return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// The clock group's date field mask: day and month digits, then "xx" (every year) or the two
// digits of the current year (next year only), which cannot be edited.
QString DateMask(bool nextYear) {
  // The year digits and the x's are escaped because 9, 0 and x are themselves mask characters.
  // Every year gives "99.99.\x\x;_", where each 9 is a required digit and _ shows an empty
  // position.
  const QString year =
      nextYear ? TwoDigits(QDate::currentDate().year() % 100) : QStringLiteral("xx");
  QString mask = QStringLiteral("99.99.");
  for (QChar c : year) mask += QLatin1Char('\\') + c;
  return mask + QLatin1Char(';') + QLatin1Char(Blank);
}

// Day and month as the field shows them, empty positions included ("5_.03").
QString DayMonth(const QLineEdit* field) {
  // The display text keeps the blank characters, and its first five positions are always "dd.mm".
  return field->displayText().left(5);
}

}  // namespace

DaylightPage::DaylightPage(const LanguageTable& language, QWidget* parent)
    : QWidget(parent), language_(language) {
  setObjectName(QStringLiteral("DaylightPage"));
  Label9 = NewLabel("Label9", "Disp brightness:");
  AdvSpinEdit4 = NewSpin("AdvSpinEdit4", MinBrightness, MaxBrightness);
  Label10 = NewLabel("Label10", "Disp. Language:");
  // These two entries stand until ApplyLanguage finds a Lang section.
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
  Label11 = NewLabel("Label11", "Time format:");
  // The time format list and its label belong to the page but sit in no layout, hidden, so Load
  // and Save still carry the stored value. Label11 is given the page as parent explicitly because
  // no layout will adopt it.
  ComboBox3 = Named(new QComboBox(this), "ComboBox3");
  ComboBox3->addItems({QStringLiteral("Default"), QStringLiteral("mm/dd/yy")});
  ComboBox3->setEnabled(false);
  ComboBox3->hide();
  Label11->setParent(this);
  Label11->hide();

  // Builds one offset row, hours h : minutes min. The panel's layout takes ownership of the
  // widgets passed in.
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

  winterToSummer_ =
      BuildGroup({"GroupBox1", "Winter -> Summer Time:", "RadioButton1", "RadioButton2", "Label13",
                  "ComboBox4", "Label14", "MaskEdit1", "Label16", "Time1"});
  summerToWinter_ =
      BuildGroup({"GroupBox5", "Summer -> Winter Timer:", "RadioButton11", "RadioButton12",
                  "Label17", "ComboBox5", "Label18", "MaskEdit3", "Label20", "Time2"});
  // Both radio buttons of a group share its box and exclude each other. Any change of mode
  // therefore toggles EveryYear, and one connection covers both. The mode is applied before
  // connecting, so the first setup does not depend on the signal.
  for (ClockGroup* group : {&winterToSummer_, &summerToWinter_}) {
    // Until a display is loaded: every year, on the list's second weekday.
    group->EveryYear->setChecked(true);
    group->Weekday->setCurrentIndex(1);
    ApplyMode(*group);
    connect(group->EveryYear, &QRadioButton::toggled, this, [this, group] { ApplyMode(*group); });
  }

  // These buttons, like the other widgets made without a parent, are adopted by the page when
  // their layout is installed. Button3 stays hidden until SetSendVisible shows it.
  Button3 = Named(new QPushButton(QStringLiteral("Send Settings")), "Button3");
  Button6 = Named(new QPushButton(QStringLiteral("Refresh Settings")), "Button6");
  Button3->hide();
  connect(Button3, &QPushButton::clicked, this, &DaylightPage::SendClicked);
  connect(Button6, &QPushButton::clicked, this, &DaylightPage::RefreshClicked);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button6);
  buttons->addStretch();
  buttons->addWidget(Button3);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(form);
  layout->addWidget(winterToSummer_.Box);
  layout->addWidget(summerToWinter_.Box);
  layout->addStretch();
  layout->addLayout(buttons);
}

// The group is returned by value. Only the pointers are copied, and every widget ends up owned by
// Box once the layouts are set. Box itself is adopted when the constructor adds it to the page.
DaylightPage::ClockGroup DaylightPage::BuildGroup(const ClockGroupNames& names) {
  ClockGroup g;
  g.Box = Named(new QGroupBox(QLatin1String(names.Caption)), names.Box);
  g.EveryYear =
      Named(new QRadioButton(QStringLiteral("Dates are the same every year")), names.EveryYear);
  g.NextYear =
      Named(new QRadioButton(QStringLiteral("Set the dates for next year only")), names.NextYear);
  g.Leading = NewLabel(names.Leading, "Clock changes on first");
  g.Weekday = Named(new QComboBox, names.Weekday);
  for (const char* day : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) {
    g.Weekday->addItem(QLatin1String(day));
  }
  g.After = NewLabel(names.After, "after");
  g.Date = Named(new QLineEdit, names.Date);
  // The page filters this field's events. eventFilter recognises it through GroupOfDate.
  g.Date->installEventFilter(this);
  g.At = NewLabel(names.At, "at");
  g.Time = Named(new QTimeEdit, names.Time);
  g.Time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  auto* rule = new QHBoxLayout;
  rule->addWidget(g.Leading);
  rule->addWidget(g.Weekday);
  rule->addWidget(g.After);
  rule->addStretch();
  auto* when = new QHBoxLayout;
  when->addWidget(g.Date);
  when->addWidget(g.At);
  when->addWidget(g.Time);
  when->addStretch();
  auto* layout = new QVBoxLayout(g.Box);
  layout->addWidget(g.EveryYear);
  layout->addWidget(g.NextYear);
  layout->addLayout(rule);
  layout->addLayout(when);
  return g;
}

// Each text is replaced only through SetText with its key. The hour unit is kept as it is when the
// table gives none.
void DaylightPage::ApplyLanguage() {
  SetText(language_, Label9, "bright");
  SetText(language_, Label10, "Lang");
  SetText(language_, Label26, "winoff");
  SetText(language_, Label33, "sumoff");
  SetText(language_, Label11, "Time");
  for (ClockGroup* group : {&winterToSummer_, &summerToWinter_}) {
    SetText(language_, group->After, "after");
    SetText(language_, group->At, "at");
    SetText(language_, group->EveryYear, "opt1");
    SetText(language_, group->NextYear, "opt2");
  }
  SetText(language_, Button3, "sendset");
  SetText(language_, Button6, "brefresh");
  const QString hourUnit = QString::fromUtf8(language_.HourUnit());
  if (!hourUnit.isEmpty()) {
    Label27->setText(hourUnit);
    Label30->setText(hourUnit);
  }
  for (QLabel* unit : {Label28, Label31}) SetText(language_, unit, "minute", "Main");

  // The weekday and display-language lists are the key names of their sections.
  const QList<QByteArray> days = language_.List("DaysOfWeek");
  if (!days.isEmpty()) {
    // The lists are refilled by position, so a chosen weekday or language keeps its index across
    // languages.
    for (ClockGroup* group : {&winterToSummer_, &summerToWinter_}) {
      const int index = group->Weekday->currentIndex();
      group->Weekday->clear();
      for (const QByteArray& day : days) group->Weekday->addItem(FromCodePage(day));
      group->Weekday->setCurrentIndex(index);
    }
  }
  const QList<QByteArray> languages = language_.List("Lang");
  if (!languages.isEmpty()) {
    const int index = ComboBox2->currentIndex();
    ComboBox2->clear();
    for (const QByteArray& name : languages) ComboBox2->addItem(FromCodePage(name));
    ComboBox2->setCurrentIndex(index);
  }
  // The leading text depends on the mode.
  ApplyMode(winterToSummer_);
  ApplyMode(summerToWinter_);
}

void DaylightPage::ApplyMode(ClockGroup& g) {
  const bool nextYear = g.NextYear->isChecked();
  // swt1 is the next-year wording and swt2 the every-year one. Each falls back to English when the
  // table lacks it.
  const char* key = nextYear ? "swt1" : "swt2";
  g.Leading->setText(language_.Find("SettingsDialog", key)
                         ? language_.Str("SettingsDialog", key)
                         : QLatin1String(nextYear ? "Clock changes on" : "Clock changes on first"));
  g.After->setVisible(!nextYear);
  g.Weekday->setVisible(!nextYear);
  // The year positions follow the mode; day and month stay as typed, empty positions too.
  const QString dayMonth = DayMonth(g.Date);
  g.Date->setInputMask(DateMask(nextYear));
  g.Date->setText(dayMonth);
}

void DaylightPage::LoadGroup(ClockGroup& g, const ClockChange& c) {
  (c.EveryYear ? g.EveryYear : g.NextYear)->setChecked(true);
  ApplyMode(g);
  // Loaded has the "dd.mm" form that DayMonth returns (day 5, month 3 gives "05.03"), so
  // eventFilter can compare the two directly. It is set after the mask, which supplies the year
  // positions.
  g.Loaded = TwoDigits(c.Day) + QLatin1Char(DateSeparator) + TwoDigits(c.Month);
  g.Date->setText(g.Loaded);
  g.Time->setTime(QTime(c.Hour, c.Minute, c.Second));
  // The weekday of a next-year rule is not used; the list keeps a valid entry for it.
  g.Weekday->setCurrentIndex(qBound(0, c.Weekday - 1, LastWeekday - 1));
}

void DaylightPage::Load(const DisplaySettings& s) {
  LoadGroup(winterToSummer_, s.WinterToSummer);
  LoadGroup(summerToWinter_, s.SummerToWinter);
  AdvSpinEdit4->setValue(s.Brightness);
  // A language beyond the current list falls back to the first entry.
  ComboBox2->setCurrentIndex(s.Language < ComboBox2->count() ? s.Language : 0);
  ComboBox3->setCurrentIndex(s.TimeFormat);
  AdvSpinEdit5->setValue(s.SummerOffsetHours);
  AdvSpinEdit8->setValue(s.SummerOffsetMinutes);
  AdvSpinEdit9->setValue(s.WinterOffsetHours);
  AdvSpinEdit10->setValue(s.WinterOffsetMinutes);
}

std::optional<ClockChange> DaylightPage::SaveGroup(const ClockGroup& g) const {
  // The whole display text is parsed, year positions included.
  const ClockDateParse parse = ParseClockDate(g.Date->displayText());
  if (!parse.Date) return std::nullopt;
  ClockChange c;
  c.Day = parse.Date->Day;
  c.Month = parse.Date->Month;
  c.EveryYear = g.EveryYear->isChecked();
  // An every-year rule stores year 0; a next-year rule stores the year the mask shows.
  c.Year = c.EveryYear ? 0 : parse.Date->Year;
  c.Weekday = g.Weekday->currentIndex() + 1;
  c.Hour = g.Time->time().hour();
  c.Minute = g.Time->time().minute();
  c.Second = g.Time->time().second();
  return c;
}

std::optional<DisplaySettings> DaylightPage::Save() const {
  const auto winterToSummer = SaveGroup(winterToSummer_);
  const auto summerToWinter = SaveGroup(summerToWinter_);
  // Both groups are parsed first; if either holds no date, nothing is returned.
  if (!winterToSummer || !summerToWinter) return std::nullopt;
  DisplaySettings s;
  s.WinterToSummer = *winterToSummer;
  s.SummerToWinter = *summerToWinter;
  s.Brightness = AdvSpinEdit4->value();
  // qMax maps the -1 of a list with nothing chosen to 0.
  s.Language = qMax(0, ComboBox2->currentIndex());
  s.TimeFormat = qMax(0, ComboBox3->currentIndex());
  s.SummerOffsetHours = AdvSpinEdit5->value();
  s.SummerOffsetMinutes = AdvSpinEdit8->value();
  s.WinterOffsetHours = AdvSpinEdit9->value();
  s.WinterOffsetMinutes = AdvSpinEdit10->value();
  return s;
}

std::optional<DaylightPage::DateProblem> DaylightPage::FindDateProblem() const {
  // The winter-to-summer field is checked first, so its problem is the one reported when both
  // fail.
  for (const ClockGroup* group : {&winterToSummer_, &summerToWinter_}) {
    ClockDateParse parse = ParseClockDate(group->Date->displayText());
    if (!parse.Date) return DateProblem{group->Date, std::move(parse)};
  }
  return std::nullopt;
}

void DaylightPage::ShowDateProblem(const DateProblem& problem) {
  problem.Field->setFocus();
  problem.Field->setSelection(problem.Parse.ErrorStart, problem.Parse.ErrorLength);
}

void DaylightPage::EnableDisplayFields(bool on) {
  // Only these three are switched. The offsets and both clock groups stay editable without a
  // display.
  for (QWidget* widget : {static_cast<QWidget*>(AdvSpinEdit4), static_cast<QWidget*>(ComboBox2),
                          static_cast<QWidget*>(Button3)}) {
    widget->setEnabled(on);
  }
}

void DaylightPage::SetSendVisible(bool visible) {
  Button3->setVisible(visible);
}

DaylightPage::ClockGroup* DaylightPage::GroupOfDate(const QObject* field) {
  if (field == winterToSummer_.Date) return &winterToSummer_;
  if (field == summerToWinter_.Date) return &summerToWinter_;
  // Any other watched object gives null, and eventFilter passes its events on unchanged.
  return nullptr;
}

void DaylightPage::CheckOnLeaving(QLineEdit* field) {
  DateProblem problem{field, ParseClockDate(field->displayText())};
  if (problem.Parse.Date) return;
  ShowDateProblem(problem);
  // The reason is sent after the focus has gone back, so a listener sees the field already
  // selected.
  emit DateRefused(problem.Parse.Error);
}

bool DaylightPage::eventFilter(QObject* watched, QEvent* event) {
  ClockGroup* group = GroupOfDate(watched);
  if (!group) return QWidget::eventFilter(watched, event);
  // Escape is taken only while the field holds no date and differs from what was loaded. Example:
  // loaded "05.03", typed "31.04", so the first Escape restores "05.03". A second Escape finds a
  // date and goes on to the dialog.
  if (event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    // Escape takes back a refused entry, to what the page was loaded with, and goes no further:
    // the dialog's Escape would restore the whole file. A field that holds a date, or that cannot
    // be taken back any further, lets Escape through to the dialog.
    if (!ParseClockDate(group->Date->displayText()).Date &&
        DayMonth(group->Date) != group->Loaded) {
      group->Date->setText(group->Loaded);
      return true;
    }
    return false;
  }
  if (event->type() == QEvent::FocusOut) {
    // A check that takes the focus back does so after the focus change has finished; a step that
    // already took it back (the dialog's navigation, OK) has said why.
    QLineEdit* field = group->Date;
    // The check is deferred to the next turn of the event loop, with the field as context, so it
    // is dropped if the field is destroyed first. It is skipped when the window is no longer
    // visible or when the field already has the focus back.
    QTimer::singleShot(0, field, [this, field] {
      if (window()->isVisible() && !field->hasFocus()) CheckOnLeaving(field);
    });
  }
  // Returning false lets the field itself still receive every event, the focus-out included.
  return false;
}

}  // namespace pannotar
