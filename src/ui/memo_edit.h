#pragma once

#include <functional>

#include <QByteArray>
#include <QPlainTextEdit>
#include <QStringList>

#include "model/message_record.h"

namespace pannotar {

// The message text area (Memo1). In line mode it shows exactly the rows of EditorRows: the text
// is laid out by this class, not by the toolkit, with one document block per typed line and a
// line separator (U+2028) wherever a row wraps, so the rows on screen, the rows the grid follows
// and the lines the display receives are the same. In long-text mode the text wraps at the
// widget's width and holds no line breaks.
//
// Typed keys and pasted text are taken only as far as they fit the maximum length and, in line
// mode, the 11 rows; KeyDownFilter may refuse a key that changes the text (navigation keys always
// work).
class MemoEdit : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit MemoEdit(QWidget* parent = nullptr);

  // The text as the message holds it: code page 1250, CR LF line breaks.
  QByteArray MessageText() const;
  // Replaces the whole text (the undo history goes with it); the caret goes to `caretOffset`
  // (clamped), an offset into the message text.
  void SetMessageText(const QByteArray& text, int caretOffset = 0);

  bool LongText() const { return longText_; }
  void SetLongText(bool on);
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int length) { maxLength_ = length; }

  // Offset of the caret in MessageText().
  int CaretOffset() const;
  // Row of the caret in line mode (0-based); -1 when the caret stands on the empty line after a
  // final line break, or in long-text mode.
  int CaretRow() const;
  // The rows as the text area shows them (line mode).
  QStringList VisualRows() const;
  // Height of one row as the text layout stacks them, in logical pixels: measured from the font
  // the matcher actually gave (its ascent, descent and leading), so it is rarely a whole number.
  qreal RowHeight() const;
  // The top of row `row` in this widget's coordinates, rounded as the rows are painted.
  int RowTop(int row) const;
  // Room for 21 columns (20 and a wrapped blank) and 11 rows.
  QSize RowAreaSize() const;

  // Called before a key press reaches the text; true refuses a key that would change the text.
  std::function<bool(const QKeyEvent&)> KeyDownFilter;

 signals:
  // After every change of the text, once the rows are laid out (Memo1Change).
  void Changed();
  void KeyReleased();
  // Enter in long-text mode: it belongs to the window's default button.
  void EnterInLongText();
  // The font or the style changed: row heights and the room for the rows are to be measured again.
  void MetricsChanged();

 protected:
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;
  QMimeData* createMimeDataFromSelection() const override;

 private:
  // The message text and caret/anchor offsets read from the document.
  struct Model {
    QString Text;
    int Caret = 0;
    int Anchor = 0;
  };
  Model ReadModel() const;
  int ModelOffset(int documentPosition) const;
  int DocumentPosition(const QString& layout, int offset) const;
  QString Layout(const QByteArray& text) const;
  void Relayout();
  void ReplaceSelection(const QByteArray& inserted);
  QByteArray Fit(const QByteArray& inserted) const;

  bool longText_ = false;
  int maxLength_ = LineModeMaxChars;
  bool relayingOut_ = false;
};

}  // namespace pannotar
