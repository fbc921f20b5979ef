#include "memo_edit.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QtMath>

#include "model/codepage.h"
#include "model/editor_rules.h"
#include "model/message_record.h"

namespace pannotar {

namespace {

constexpr QChar RowBreak = QChar::LineSeparator;  // a wrap inside a typed line

// What may stand in the text: line breaks become '\n', other control characters (NUL and the
// bytes a damaged ddata.ini may hold included) blanks, and halves of characters outside the code
// page question marks (one per half, so that offsets keep).
QString Sanitised(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
      out += '\n';
    } else if (c.isSurrogate()) {
      out += '?';
    } else if (IsControlCharacter(c)) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// Text with '\n' breaks to message bytes with CR LF breaks.
QByteArray ToMessageBytes(const QString& text) {
  return ToCodePage(Sanitised(text)).replace("\n", "\r\n");
}

bool IsEnter(const QKeyEvent& e) {
  return e.key() == Qt::Key_Return || e.key() == Qt::Key_Enter;
}

bool TypesText(const QKeyEvent& e) {
  if (e.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) return false;
  return !e.text().isEmpty() && e.text().at(0).isPrint();
}

// Keys that change the text, as opposed to those that only move the caret or select.
bool ChangesText(const QKeyEvent& e) {
  if (IsEnter(e) || TypesText(e)) return true;
  switch (e.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      return true;
    default:
      break;
  }
  return e.matches(QKeySequence::Paste) || e.matches(QKeySequence::Cut) ||
         e.matches(QKeySequence::Undo) || e.matches(QKeySequence::Redo) ||
         e.matches(QKeySequence::DeleteStartOfWord) || e.matches(QKeySequence::DeleteEndOfWord) ||
         e.matches(QKeySequence::DeleteEndOfLine) || e.matches(QKeySequence::DeleteCompleteLine);
}

}  // namespace

MemoEdit::MemoEdit(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName("Memo1");
  // Courier New where it is installed; elsewhere the font matcher picks a fixed-pitch face.
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(13);
  setFont(font);
  document()->setDocumentMargin(2);
  // The undo history of the toolkit would replay the layout's own edits; the text area keeps
  // none, like the single-line edits beside it.
  setUndoRedoEnabled(false);
  setTabChangesFocus(true);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SetLongText(false);
  connect(this, &QPlainTextEdit::textChanged, this, &MemoEdit::Relayout);
}

void MemoEdit::SetLongText(bool on) {
  longText_ = on;
  setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setVerticalScrollBarPolicy(on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
}

MemoEdit::Model MemoEdit::ReadModel() const {
  Model model;
  for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
    if (block != document()->firstBlock()) model.Text += "\r\n";
    QString line = block.text();
    line.remove(RowBreak);
    model.Text += line;
  }
  const QTextCursor cursor = textCursor();
  model.Caret = ModelOffset(cursor.position());
  model.Anchor = ModelOffset(cursor.anchor());
  return model;
}

int MemoEdit::ModelOffset(int documentPosition) const {
  int offset = 0;
  const QTextBlock target = document()->findBlock(documentPosition);
  for (QTextBlock block = document()->firstBlock(); block.isValid() && block != target;
       block = block.next()) {
    offset += static_cast<int>(block.text().size() - block.text().count(RowBreak)) + 2;
  }
  const QString head = target.text().left(documentPosition - target.position());
  return offset + static_cast<int>(head.size() - head.count(RowBreak));
}

int MemoEdit::DocumentPosition(const QString& layout, int offset) const {
  int position = 0;
  int model = 0;
  // At the end of a wrapped row the caret goes to the start of the next one, where typing goes on.
  while (position < layout.size()) {
    if (layout[position] == RowBreak) {
      ++position;
      continue;
    }
    if (model >= offset) break;
    model += layout[position] == '\n' ? 2 : 1;
    ++position;
  }
  return position;
}

QString MemoEdit::Layout(const QByteArray& text) const {
  if (longText_) {
    QByteArray joined = text;
    joined.replace("\r\n", "").replace('\r', "").replace('\n', "");
    return FromCodePage(joined);
  }
  const QString chars = FromCodePage(text);
  const QList<RowSpan> spans = EditorRowSpans(text);
  QString layout;
  for (qsizetype i = 0; i < spans.size(); ++i) {
    layout += chars.mid(spans[i].Start, spans[i].Length);
    if (spans[i].TypedBreak()) {
      layout += '\n';
    } else if (i + 1 < spans.size()) {
      layout += RowBreak;
    }
  }
  return layout;
}

QByteArray MemoEdit::MessageText() const {
  return ToMessageBytes(ReadModel().Text);
}

void MemoEdit::SetMessageText(const QByteArray& text, int caretOffset) {
  const QString layout = Layout(ToMessageBytes(FromCodePage(text)));
  relayingOut_ = true;
  setPlainText(layout);
  QTextCursor cursor(document());
  cursor.setPosition(DocumentPosition(layout, qMax(0, caretOffset)));
  setTextCursor(cursor);
  relayingOut_ = false;
  emit Changed();
}

void MemoEdit::Relayout() {
  if (relayingOut_) return;
  const Model model = ReadModel();
  const QString layout = Layout(ToMessageBytes(model.Text));
  QString current;
  for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
    if (block != document()->firstBlock()) current += '\n';
    current += block.text();
  }
  if (layout != current) {
    relayingOut_ = true;
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.insertText(layout);
    QTextCursor cursor(document());
    cursor.setPosition(DocumentPosition(layout, model.Anchor));
    cursor.setPosition(DocumentPosition(layout, model.Caret), QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    relayingOut_ = false;
  }
  emit Changed();
}

int MemoEdit::CaretOffset() const {
  return ReadModel().Caret;
}

int MemoEdit::CaretRow() const {
  if (longText_) return -1;
  const QTextCursor cursor = textCursor();
  const QTextBlock current = cursor.block();
  if (current.text().isEmpty() && !current.next().isValid()) return -1;  // after the last row
  int row = 0;
  for (QTextBlock block = document()->firstBlock(); block.isValid() && block != current;
       block = block.next()) {
    row += static_cast<int>(block.text().count(RowBreak)) + 1;
  }
  return row + static_cast<int>(current.text().left(cursor.positionInBlock()).count(RowBreak));
}

QStringList MemoEdit::VisualRows() const {
  QStringList rows;
  for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
    if (block.text().isEmpty() && !block.next().isValid()) break;
    rows += block.text().split(RowBreak);
  }
  return rows;
}

qreal MemoEdit::RowHeight() const {
  // The plain-text layout stacks the lines of a block at their full height, leading included,
  // and the blocks one after the other. A line laid out here with the same font and options
  // gives exactly that height, whatever font the matcher chose and at any pixel ratio.
  QTextLayout probe(QStringLiteral("W"), document()->defaultFont());
  probe.setTextOption(document()->defaultTextOption());
  probe.beginLayout();
  QTextLine line = probe.createLine();
  line.setLeadingIncluded(true);
  line.setLineWidth(1e6);
  probe.endLayout();
  qreal height = line.height();
  if (line.leading() < 0) height += qCeil(line.leading());
  return height > 0 ? height : QFontMetricsF(font()).lineSpacing();
}

int MemoEdit::RowTop(int row) const {
  return qRound(viewport()->geometry().top() + document()->documentMargin() + row * RowHeight());
}

QSize MemoEdit::RowAreaSize() const {
  const qreal margin = document()->documentMargin();
  const QFontMetricsF metrics(document()->defaultFont());
  const int width =
      qCeil((EditorColumns + 1) * metrics.horizontalAdvance(QLatin1Char('W')) + 2 * margin) +
      2 * frameWidth() + cursorWidth() + 2;
  // Rounded up, and one pixel spare: a last row cut by a fraction would make the view scroll.
  const int height = qCeil(EditorMaxRows * RowHeight() + 2 * margin) + 2 * frameWidth() + 1;
  return {width, height};
}

void MemoEdit::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    emit MetricsChanged();
  }
}

QByteArray MemoEdit::Fit(const QByteArray& inserted) const {
  const Model model = ReadModel();
  return FitInsertion(ToMessageBytes(model.Text), qMin(model.Caret, model.Anchor),
                      qMax(model.Caret, model.Anchor), inserted, maxLength_,
                      longText_ ? 0 : EditorMaxRows);
}

void MemoEdit::ReplaceSelection(const QByteArray& inserted) {
  const QByteArray fitting = Fit(inserted);
  if (fitting.isEmpty() && !inserted.isEmpty()) return;
  QByteArray plain = fitting;
  plain.replace("\r\n", "\n");
  textCursor().insertText(FromCodePage(plain));
}

void MemoEdit::keyPressEvent(QKeyEvent* event) {
  if (ChangesText(*event) && KeyDownFilter && KeyDownFilter(*event)) {
    event->accept();
    return;
  }
  if (IsEnter(*event)) {
    event->accept();
    if (longText_) {
      emit EnterInLongText();
    } else {
      ReplaceSelection("\r\n");
    }
    return;
  }
  if (TypesText(*event)) {
    event->accept();
    QString typed = Sanitised(event->text());
    typed.remove('\n');
    ReplaceSelection(ToCodePage(typed));
    return;
  }
  QTextCursor cursor = textCursor();
  if (!cursor.hasSelection()) {
    // A wrap is no character: Backspace at the start of a wrapped row takes the last character
    // of the row above, Delete at the end of a row the first one of the row below.
    if (event->key() == Qt::Key_Backspace && cursor.position() > 0 &&
        document()->characterAt(cursor.position() - 1) == RowBreak) {
      cursor.movePosition(QTextCursor::PreviousCharacter);
      setTextCursor(cursor);
    } else if (event->key() == Qt::Key_Delete &&
               document()->characterAt(cursor.position()) == RowBreak) {
      cursor.movePosition(QTextCursor::NextCharacter);
      setTextCursor(cursor);
    }
  }
  QPlainTextEdit::keyPressEvent(event);
}

void MemoEdit::keyReleaseEvent(QKeyEvent* event) {
  QPlainTextEdit::keyReleaseEvent(event);
  emit KeyReleased();
}

bool MemoEdit::canInsertFromMimeData(const QMimeData* source) const {
  return source->hasText();
}

void MemoEdit::insertFromMimeData(const QMimeData* source) {
  QString text = Sanitised(source->text());
  if (longText_) text.replace('\n', ' ');
  ReplaceSelection(ToMessageBytes(text));
}

QMimeData* MemoEdit::createMimeDataFromSelection() const {
  QString text = textCursor().selectedText();
  text.remove(RowBreak);
  text.replace(QChar::ParagraphSeparator, '\n');
  auto* data = new QMimeData;
  data->setText(text);
  return data;
}

}  // namespace pannotar
