// The current message: the editor's and the scheduling fields' handlers.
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

// ---------------------------------------------------------------------------------------------
// The current message

void TForm1::SetGridRow(int row, int time, LineMode mode) {
  // While this method writes cells, inMemoChange_ is raised. The itemChanged signals those writes
  // emit then reach AdvStringGrid1CellChanging without starting Memo1Change. The flag is restored
  // rather than cleared, so a call made from inside Memo1Change leaves that call's own flag up.
  const bool wasInChange = inMemoChange_;
  inMemoChange_ = true;
  // The grid only grows here. For row 3 on a two-row grid it becomes four rows, and row 2 stays
  // without items until something fills it.
  if (row >= AdvStringGrid1->rowCount()) AdvStringGrid1->setRowCount(row + 1);
  auto* timeItem = new QTableWidgetItem;
  // The time is clamped into MinLineTime..MaxLineTime before it is shown, so an out-of-range value
  // from a stored record never reaches the grid.
  timeItem->setData(Qt::DisplayRole, qBound(MinLineTime, time, MaxLineTime));
  timeItem->setTextAlignment(Qt::AlignCenter);
  AdvStringGrid1->setItem(row, 0, timeItem);
  // Every mode other than First is kept as 1. The ModeRole number is what CurrentMessage and
  // ApplyLanguage read back, while the text is only a caption taken from modeNames_.
  const int m = mode == LineMode::First ? 0 : 1;
  auto* modeItem = new QTableWidgetItem(FromCodePage(modeNames_.value(m)));
  modeItem->setData(ModeRole, m);
  modeItem->setTextAlignment(Qt::AlignCenter);
  AdvStringGrid1->setItem(row, 1, modeItem);
  inMemoChange_ = wasInChange;
}

// Builds the record from the widgets alone. The preview strip calls this whenever it draws, so it
// reads and changes nothing.
MessageRecord TForm1::CurrentMessage() const {
  MessageRecord m;
  m.Text = Memo1->MessageText();
  m.LongText = CheckBox1->isChecked();
  // SoftEnd counts only for a long text. A CheckBox3 left checked while disabled in line mode is
  // dropped here.
  m.SoftEnd = m.LongText && CheckBox3->isChecked();
  if (!m.LongText) {
    // The row count comes from the text, not from the grid, so each list has exactly one entry per
    // text row. A missing cell, such as a row the grid does not have, gives DefaultLineTime and
    // First.
    const qsizetype rows = EditorRows(m.Text).size();
    for (int r = 0; r < rows; ++r) {
      const QTableWidgetItem* time = AdvStringGrid1->item(r, 0);
      const QTableWidgetItem* mode = AdvStringGrid1->item(r, 1);
      m.LineTimes.append(time
                             ? qBound(MinLineTime, time->data(Qt::DisplayRole).toInt(), MaxLineTime)
                             : DefaultLineTime);
      m.LineModes.append(mode && mode->data(ModeRole).toInt() == 1 ? LineMode::Second
                                                                   : LineMode::First);
    }
  }
  m.DayCode = ToCodePage(Edit3->text());
  m.NextTime = TimeInput->time();
  m.PeriodDays = SpEdit1->value();
  // A period text that ParsePeriodHours cannot read is stored as 00:00.
  m.PeriodTime = ParsePeriodHours(MaskEdit1->text()).value_or(QTime(0, 0));
  // RadioButton3 is tested first: 2 for it, 1 for RadioButton2, otherwise 0.
  m.Beep = RadioButton3->isChecked() ? 2 : RadioButton2->isChecked() ? 1 : 0;
  m.Immediate = CheckBox4->isChecked();
  // With no priority chosen the index is -1, and the clamp stores 0.
  m.Priority = qBound(0, ComboBox4->currentIndex(), 2);
  m.Repetition = AdvSpinEdit1->value();
  return m;
}

void TForm1::ShowMessage(const MessageRecord& m) {
  Edit3->setText(FromCodePage(m.DayCode));
  {
    // TimeInputChange stops Timer1, so blocking its signals keeps a loaded time from counting as
    // the operator's edit. ComboBox2Change then decides about Timer1 itself.
    const QSignalBlocker quiet(TimeInput);
    TimeInput->setTime(m.NextTime);
  }
  SpEdit1->setValue(m.PeriodDays);
  MaskEdit1->setText(m.PeriodTime.toString("hh:mm"));
  // QLineEdit emits textChanged only when the text differs, and SpEdit1's handler has just set the
  // preset to Custom. The preset is therefore matched again here from both fields.
  SyncPeriodPreset();
  ComboBox4->setCurrentIndex(qBound(0, m.Priority, ComboBox4->count() - 1));
  // If this changes the state, CheckBox1Click runs at once through toggled and switches the text
  // area's mode and limits. The text set below then lands in an area already in the right mode.
  CheckBox1->setChecked(m.LongText);
  // A Beep outside 0..2 leaves the radio buttons as they were.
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
    // The record's text is set first, and the grid's rows are filled afterwards.
    Memo1->SetMessageText(m.Text);
    // Only rows that both the grid and the text have are filled. A record with four times but a
    // three-row text fills three rows, and missing entries fall back to the defaults through
    // value().
    const qsizetype rows =
        qMin(AdvStringGrid1->rowCount(), EditorRows(Memo1->MessageText()).size());
    for (int r = 0; r < rows; ++r) {
      SetGridRow(r, m.LineTimes.value(r, DefaultLineTime), m.LineModes.value(r, LineMode::First));
    }
  }
  // The count is set to the text's rows before the final Memo1Change. That call then resizes the
  // grid only when it does not match, so the attributes just stored stay.
  previousRowCount_ = static_cast<int>(EditorRows(Memo1->MessageText()).size());
  Memo1Change();
}

// ---------------------------------------------------------------------------------------------
// Editor

void TForm1::ComboBox1Change() {
  // When any display is checked, the first display's slots are listed and slot 1 is loaded.
  if (!ComboBox1->CheckedNames().isEmpty()) ListSlotsOfFirstDisplay(1, true);
  if (ComboBox1->EntryCount() == 0) SetEditingEnabled(false);
  // A selector text of two characters or fewer switches editing off; a longer one switches it back
  // on when it was off.
  if (ComboBox1->SelectorText().size() <= 2) {
    SetEditingEnabled(false);
  } else if (!editingEnabled_) {
    SetEditingEnabled(true);
  }
}

// selectSlot counts from 1 and is clamped to the list. With sixteen labels, 1 picks index 0 and 20
// picks index 15.
void TForm1::ListSlotsOfFirstDisplay(int selectSlot, bool load) {
  const QByteArray name = SelectedDisplayName(ComboBox1->SelectorText(), 0);
  // Without a selected display, neither the slot list nor the link changes.
  if (name.isEmpty()) return;
  // The labels, the address and the slot loaded below are one look at the file.
  const ConfigStore::ReadBatch batch(config_);
  const QList<QByteArray> labels = ListSlots(config_, name, language_.Text("Main", "Nomessage"));
  // An empty label list leaves ComboBox2's earlier entries in place.
  if (!labels.isEmpty()) {
    ComboBox2->clear();
    for (const QByteArray& label : labels) ComboBox2->addItem(FromCodePage(label));
    ComboBox2->setCurrentIndex(qBound(0, selectSlot - 1, ComboBox2->count() - 1));
  }
  // The link is chosen even when the display has no labels.
  SelectDisplayLink(LoadDisplayIp(config_, name));
  if (load) ComboBox2Change();
}

void TForm1::SelectDisplayLink(const QByteArray& ip) {
  // The context is refreshed first, so the link choice goes out with the displays checked at this
  // moment.
  UpdateTransactionContext();
  transactions_->SelectDisplayLink(ip);
}

void TForm1::UpdateTransactionContext() {
  // While a transaction runs, its context is not replaced, and it keeps the one it started with.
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
    // Immediate is cleared and the text emptied before every load, so a failed load leaves no old
    // text behind.
    CheckBox4->setChecked(false);
    Memo1->SetMessageText({});
    const int beep = RadioButton3->isChecked() ? 2 : RadioButton2->isChecked() ? 1 : 0;
    const SlotLoad load = LoadSlot(config_, SelectedDisplayName(ComboBox1->SelectorText(), 0),
                                   CurrentSlot(), Now(), beep);
    // A failed load throws with the load's error text. ShowMessage is not reached, and Timer1
    // keeps its earlier state.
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
  // Every change of the message ends here; the preview reads it after the change is done.
  if (PreviewStrip1) PreviewStrip1->MessageChanged();
  // SetMessageText, setRowCount and SetGridRow below raise signals that lead back here. The flag
  // turns those nested calls into preview notices only.
  if (inMemoChange_) return;
  inMemoChange_ = true;
  // The guard drops the flag on every exit, including the early returns and a throw.
  const auto done = qScopeGuard([this] { inMemoChange_ = false; });

  QByteArray text = Memo1->MessageText();
  const bool lineMode = !CheckBox1->isChecked();
  // A long text has no rows for the grid, so its spans stay empty.
  QList<RowSpan> spans = lineMode ? EditorRowSpans(text) : QList<RowSpan>();
  if (spans.size() > EditorMaxRows) {
    // Only text put in from outside the keyboard's checks gets here (a loaded or switched text);
    // the rows after the eleventh cannot be sent and go.
    const int caret = Memo1->CaretOffset();
    text = CutToRows(text, EditorMaxRows);
    Memo1->SetMessageText(text, qMin<int>(caret, static_cast<int>(text.size())));
    spans = EditorRowSpans(text);
  }
  // Memo1KeyDown reads textFull_ to refuse further typing.
  textFull_ = IsTextFull(text);

  // An empty text resets the grid to a single default row, and the send button is disabled.
  if (text.isEmpty()) {
    Button4->setEnabled(false);
    AdvStringGrid1->setRowCount(1);
    SetGridRow(0, DefaultLineTime, LineMode::First);
  } else {
    Button4->setEnabled(editingEnabled_);
  }
  // A long text leaves the grid, hidden by SetLongTextLayout, as it is.
  if (!lineMode) return;

  const int rows = static_cast<int>(spans.size());
  // A text without rows disables the grid, and the next text with rows enables it again below.
  if (rows == 0) {
    AdvStringGrid1->setEnabled(false);
    return;
  }
  // isEnabledTo checks only the grid's own state under GroupBox2, so a disabled group box does not
  // trigger this branch.
  if (!AdvStringGrid1->isEnabledTo(GroupBox2)) {
    AdvStringGrid1->setEnabled(true);
    // The grid goes on from the rows it holds, so that a text pasted into an empty area gets a
    // grid row for each of its rows.
    previousRowCount_ = AdvStringGrid1->rowCount();
  }
  // Rows from the smaller of the old counts onward get defaults. Going from 3 rows to 5 resets
  // rows 3 and 4, while going from 5 to 2 only drops rows. The attributes stay with positions, not
  // with the text of a row.
  if (rows != previousRowCount_ || rows != AdvStringGrid1->rowCount()) {
    const int kept = qMin(previousRowCount_, AdvStringGrid1->rowCount());
    AdvStringGrid1->setRowCount(rows);
    for (int r = kept; r < rows; ++r) SetGridRow(r, DefaultLineTime, LineMode::First);
    previousRowCount_ = rows;
  }
}

bool TForm1::Memo1KeyDown(const QKeyEvent& event) {
  // Returning false lets the key through; a long text is never filtered here.
  if (CheckBox1->isChecked()) return false;
  // Once the text is full, only Backspace and Delete get through.
  if (textFull_ && event.key() != Qt::Key_Backspace && event.key() != Qt::Key_Delete) return true;
  const bool enter = event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
  // Enter is refused once the text has EditorMaxRows rows, since it would start another row.
  return enter && EditorRows(Memo1->MessageText()).size() >= EditorMaxRows;
}

void TForm1::AdvStringGrid1CellChanging() {
  // The grid's own reset by Memo1Change is no operator change.
  if (!inMemoChange_) Memo1Change();
}

void TForm1::Memo1KeyUp() {
  // The grid row beside the caret gets its time cell selected. A caret row outside the grid is
  // ignored.
  const int row = Memo1->CaretRow();
  if (row >= 0 && row < AdvStringGrid1->rowCount()) AdvStringGrid1->setCurrentCell(row, 0);
}

// Sections 1 to 3 are the alignment arrows. Clicks on the Text, Time and Mode sections do nothing.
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
  // Alignment works only on a line-mode text while editing is enabled.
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
  // The caret offset is kept across the replaced text.
  const int caret = Memo1->CaretOffset();
  Memo1->SetMessageText(aligned, caret);
  Memo1->setFocus();
}

void TForm1::CheckBox1Click() {
  if (CheckBox1->isChecked()) {
    SetLongTextLayout(true);
    // The rows are joined before the area leaves line mode, so JoinRows sees the line-mode text.
    const QByteArray joined = JoinRows(Memo1->MessageText());
    Memo1->SetLongText(true);
    Memo1->SetMaxLength(LongTextMaxChars);
    // The caret goes to the end of the joined text.
    Memo1->SetMessageText(joined, static_cast<int>(joined.size()));
    CheckBox3->setEnabled(true);
    // The soft-end choice is applied at once, with its length limit and any cut.
    CheckBox3Click();
  } else {
    SetLongTextLayout(false);
    // The long text is cut before the area returns to line mode. Memo1Change then rebuilds the
    // grid for the rows that are left.
    const QByteArray cut = CutForLineMode(Memo1->MessageText());
    Memo1->SetLongText(false);
    Memo1->SetMaxLength(LineModeMaxChars);
    Memo1->SetMessageText(cut, static_cast<int>(cut.size()));
    CheckBox3->setEnabled(false);
    Memo1Change();
  }
}

void TForm1::CheckBox3Click() {
  // Memo1Change runs first, so the preview follows in both modes; the limits below apply only to a
  // long text.
  Memo1Change();
  if (!CheckBox1->isChecked()) return;
  Memo1->SetMaxLength(EditorMaxLength(true, CheckBox3->isChecked()));
  const QByteArray text = Memo1->MessageText();
  // A text longer than LongTextSoftMaxChars is cut to that length, with the caret at its end.
  if (text.size() > LongTextSoftMaxChars) {
    Memo1->SetMessageText(text.left(LongTextSoftMaxChars), LongTextSoftMaxChars);
  }
}

void TForm1::CheckBox4Click() {
  // An immediate message takes neither a day nor a time.
  Edit3->setEnabled(!CheckBox4->isChecked());
  TimeInput->setEnabled(!CheckBox4->isChecked());
}

void TForm1::ComboBox4Change() {
  Memo1Change();
}

void TForm1::SetEditingEnabled(bool on) {
  editingEnabled_ = on;
  // Timer2 runs only while editing is on and mailInterval_ is zero. mailTimer_ is stopped when
  // editing goes off but is not started here.
  if (on && mailInterval_ == 0) {
    Timer2->start();
  } else {
    Timer2->stop();
  }
  if (!on) mailTimer_->stop();
  // The same six menu commands follow the editing state.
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
    // A rejected day sends the focus back through a queued call, so the request comes after the
    // focus change already in progress.
    QMetaObject::invokeMethod(Edit3, qOverload<>(&QWidget::setFocus), Qt::QueuedConnection);
    return;
  }
  // An accepted text that CheckDayText rewrote is put back into the field in its rewritten form.
  if (*accepted != text) Edit3->setText(FromCodePage(*accepted));
}

void TForm1::TimeInputChange() {
  // A time the operator typed stops Timer1, which would otherwise keep moving it with the clock.
  Timer1->stop();
}

void TForm1::ComboBox3Change() {
  const int preset = ComboBox3->currentIndex();
  // Indexes from CustomPreset on, and -1, leave the hours as they are.
  if (preset >= 0 && preset < CustomPreset) MaskEdit1->setText(PresetHours(preset));
  SpEdit1->setValue(0);
  Memo1Change();
}

void TForm1::SpEdit1Change() {
  SpEdit1->selectAll();
  // At MaxPeriodDays the hours are forced to 00:00 and made read-only.
  if (SpEdit1->value() == MaxPeriodDays) {
    MaskEdit1->setText("00:00");
    MaskEdit1->setReadOnly(true);
  } else {
    MaskEdit1->setReadOnly(false);
  }
  // Any change of the days marks the preset as Custom.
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
  // MatchingPreset is also given the current index to choose with.
  ComboBox3->setCurrentIndex(
      MatchingPreset(SpEdit1->value(), MaskEdit1->text(), ComboBox3->currentIndex()));
}

void TForm1::Timer1Timer() {
  // Blocking TimeInput's signals keeps TimeInputChange from stopping the timer that runs this. The
  // field then stays one minute ahead of now.
  const QSignalBlocker quiet(TimeInput);
  TimeInput->setTime(Now().addSecs(60));
}

void TForm1::Timer2Timer() {
  const QByteArray selector = ComboBox1->SelectorText();
  if (selector.size() <= 2) return;
  const QByteArray name = SelectedDisplayName(selector, 0);
  // Only the current slot's advanced time is shown; the other slots' times are left to
  // AdvanceStoredTimes.
  for (const auto& [slot, time] : AdvanceStoredTimes(config_, name, Now())) {
    if (slot == CurrentSlot()) {
      const QSignalBlocker quiet(TimeInput);
      TimeInput->setTime(time);
    }
  }
}

}  // namespace pannotar
