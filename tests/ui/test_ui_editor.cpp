// The main window's text area, its attribute grid and the text commands, driven through the real
// widgets as an operator drives them.

#include <QCheckBox>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include "model/codepage.h"
#include "model/editor_rows.h"
#include "support_ui.h"
#include "ui/memo_edit.h"

using namespace pannotar;
using namespace pannotar::testing;

namespace {

// Gives EditorRows' split of the bytes as Unicode strings, which is the form VisualRows returns,
// so the two can be compared directly.
QStringList Rows(const QByteArray& text) {
  QStringList rows;
  for (const QByteArray& row : EditorRows(text)) rows << FromCodePage(row);
  return rows;
}

QByteArray Repeat(const QByteArray& piece, int times) {
  return piece.repeated(times);
}

}  // namespace

class EditorTest : public QObject {
  Q_OBJECT

 private slots:
  // Each test gets a fresh window with Lobby selected. Focus goes to the text area so that key
  // clicks land in it.
  void init() {
    ws_ = std::make_unique<UiWorkspace>();
    ws_->AddSelectedLobby();
    form_ = &ws_->Open();
    memo_ = Find<MemoEdit>(*form_, "Memo1");
    grid_ = Find<QTableWidget>(*form_, "AdvStringGrid1");
    memo_->setFocus();
  }
  void cleanup() { ws_.reset(); }

  // What the text area shows is what EditorRows makes of the text, row for row, and the grid
  // has a row for each.
  void rowsAreEditorRows_data() {
    // Eleven rows of 20 letters make 220 characters, so a row is 20 wide. These cases cover
    // cutting, wrapping at blanks and typed breaks.
    QTest::addColumn<QString>("typed");
    QTest::newRow("one row") << "HELLO WORLD";
    QTest::newRow("cut without blank") << "ABCDEFGHIJKLMNOPQRSTUVWXY";
    QTest::newRow("wrap after blank") << "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG";
    QTest::newRow("blank hangs in column 21") << "ABCDEFGHIJKLMNOPQRST UVW";
    QTest::newRow("typed breaks") << "AB\nCD\n\nEF";
  }
  // Each piece of the typed text after the first follows a Return key press, so the text area sees
  // the breaks as typed, not pasted.
  void rowsAreEditorRows() {
    QFETCH(QString, typed);
    for (const QString& line : typed.split('\n')) {
      if (line != typed.split('\n').first()) QTest::keyClick(memo_, Qt::Key_Return);
      QTest::keyClicks(memo_, line);
    }
    const QByteArray text = memo_->MessageText();
    // The text area returns code-page bytes, with CR LF where Return was pressed.
    QCOMPARE(text, ToCodePage(typed).replace("\n", "\r\n"));
    QCOMPARE(memo_->VisualRows(), Rows(text));
    QCOMPARE(grid_->rowCount(), Rows(text).size());
    // The message carries one line time per visible row, the same count as the grid.
    QCOMPARE(form_->CurrentMessage().LineTimes.size(), Rows(text).size());
  }

  // The rows stand side by side under whatever fixed-pitch font the machine gives the text area,
  // at any size: the layout measures the font, it does not assume one.
  void gridRowsLineUpWithTextRows_data() {
    // The "*other*" family means "find a different installed fixed-pitch font". A pixel size of 0
    // keeps the current size.
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixelSize");
    QTest::newRow("font as matched") << QString() << 0;
    QTest::newRow("font as matched, 11 px") << QString() << 11;
    QTest::newRow("font as matched, 17 px") << QString() << 17;
    QTest::newRow("font as matched, 22 px") << QString() << 22;
    QTest::newRow("another fixed-pitch font") << QStringLiteral("*other*") << 0;
  }
  void gridRowsLineUpWithTextRows() {
    QFETCH(QString, family);
    QFETCH(int, pixelSize);
    QFont font = memo_->font();
    if (family == QLatin1String("*other*")) {
      // This is the family actually in use, which may differ from the one requested.
      const QString matched = QFontInfo(font).family();
      QString other;
      for (const QString& f : QFontDatabase::families()) {
        // Aliases such as "Monospace" resolve to the font already in use.
        if (QFontDatabase::isFixedPitch(f) && !QFontDatabase::isPrivateFamily(f) &&
            QFontInfo(QFont(f)).family() != matched) {
          other = f;
          break;
        }
      }
      if (other.isEmpty()) {
        // Skipped rather than failed, since the result depends on the fonts the machine has.
        QSKIP(qPrintable("no fixed-pitch font installed besides " + matched));
      }
      font.setFamily(other);
    }
    if (pixelSize > 0) font.setPixelSize(pixelSize);
    memo_->setFont(font);
    QCoreApplication::processEvents();  // the nested layouts settle

    // A full row of the widest letter fits without scrolling sideways.
    QTest::keyClicks(memo_, Repeat("W", 20));
    QCOMPARE(memo_->horizontalScrollBar()->maximum(), 0);
    QVERIFY(memo_->cursorRect().right() < memo_->viewport()->width());
    memo_->clear();

    QTest::keyClicks(memo_, Repeat("ABCDEFGHIJ ", 12));  // 11 rows
    QCOMPARE(grid_->rowCount(), 11);
    QCoreApplication::processEvents();
    QCOMPARE(memo_->verticalScrollBar()->value(), 0);
    for (int row = 0; row < 11; ++row) {
      QTextCursor cursor(memo_->document());
      cursor.setPosition(0);
      // Down moves by visual rows, so each step reaches the next wrapped row as shown, not the
      // next paragraph.
      cursor.movePosition(QTextCursor::Down, QTextCursor::MoveAnchor, row);
      const QRect caret = memo_->cursorRect(cursor);
      // The vertical middle of the row's caret must fall inside the matching grid cell, both
      // mapped into form coordinates.
      const int middle = memo_->viewport()->mapTo(form_, caret.center()).y();
      const QRect cell = grid_->visualItemRect(grid_->item(row, 0));
      const QRect cellInForm(grid_->viewport()->mapTo(form_, cell.topLeft()), cell.size());
      QVERIFY2(middle >= cellInForm.top() && middle <= cellInForm.bottom(),
               qPrintable(QStringLiteral("row %1: text at %2, grid %3..%4")
                              .arg(row)
                              .arg(middle)
                              .arg(cellInForm.top())
                              .arg(cellInForm.bottom())));
    }
  }

  // The header's sections stand over what they name: Text and the three alignment commands over
  // the text area, Time and Mode over the grid's columns; together they fill the panel, and a long
  // text takes its whole width.
  void headerSectionsStandOverTheirColumns_data() {
    QTest::addColumn<bool>("longText");
    QTest::newRow("lines") << false;
    QTest::newRow("long text") << true;
  }
  void headerSectionsStandOverTheirColumns() {
    QFETCH(bool, longText);
    if (longText) Find<QCheckBox>(*form_, "CheckBox1")->click();
    QCoreApplication::processEvents();  // the nested layouts settle
    auto* header = Find<QHeaderView>(*form_, "HeaderControl1");
    auto* panel = Find<QWidget>(*form_, "Panel2");
    // Maps a widget-local x to the form's coordinates, so widgets from different nested layouts
    // can be compared.
    auto left = [this](QWidget* w, int x = 0) { return w->mapTo(form_, QPoint(x, 0)).x(); };
    auto section = [&](int s) {
      return QPair<int, int>(left(header->viewport(), header->sectionViewportPosition(s)),
                             header->sectionSize(s));
    };
    // right() is inclusive, hence the +1 to get the edge just past the content.
    const int panelLeft = left(panel, panel->layout()->contentsRect().left());
    const int panelRight = left(panel, panel->layout()->contentsRect().right() + 1);
    QCOMPARE(left(header), panelLeft);
    QCOMPARE(left(header) + header->width(), panelRight);
    QCOMPARE(left(memo_), panelLeft);
    if (longText) {
      QVERIFY(grid_->isHidden());
      QCOMPARE(left(memo_) + memo_->width(), panelRight);
      // In long-text mode section 0 alone spans the whole header.
      QCOMPARE(section(0), qMakePair(panelLeft, header->width()));
      return;
    }
    // Section 3, the last alignment command, ends where the text area ends.
    QCOMPARE(section(3).first + section(3).second, left(memo_) + memo_->width());
    // Sections 4 and 5 match the grid's columns 0 and 1 in position and width.
    for (int column = 0; column < 2; ++column) {
      QCOMPARE(section(4 + column),
               qMakePair(left(grid_->viewport(), grid_->columnViewportPosition(column)),
                         grid_->columnWidth(column)));
    }
    QCOMPARE(left(grid_) + grid_->width(), panelRight);
    QCOMPARE(section(5).first + section(5).second, panelRight);
    // Each of the three alignment sections is 40 pixels wide.
    for (int s = 1; s <= 3; ++s) QCOMPARE(header->sectionSize(s), 40);
  }

  // 11 rows of 20 make 220 characters and fill the text. After one Backspace, row 11 has 19
  // characters: Return is still refused, Y completes the row and Z is refused.
  void eleven_full_rows_block_all_but_backspace_and_delete() {
    QTest::keyClicks(memo_, Repeat("ABCDEFGHIJKLMNOPQRST", 11));
    QCOMPARE(memo_->MessageText().size(), 220);
    QVERIFY(form_->TextFull());
    QTest::keyClicks(memo_, "X");
    QTest::keyClick(memo_, Qt::Key_Return);
    QCOMPARE(memo_->MessageText().size(), 220);
    QTest::keyClick(memo_, Qt::Key_Backspace);
    QCOMPARE(memo_->MessageText().size(), 219);
    QVERIFY(!form_->TextFull());
    // Eleven rows: no further line, wherever the caret stands.
    QTest::keyClick(memo_, Qt::Key_Home);
    QTest::keyClick(memo_, Qt::Key_Return);
    QCOMPARE(memo_->MessageText().size(), 219);
    QTest::keyClick(memo_, Qt::Key_End);
    QTest::keyClicks(memo_, "YZ");  // the first fills row 11, the second is refused
    QCOMPARE(memo_->MessageText(), Repeat("ABCDEFGHIJKLMNOPQRST", 10) + "ABCDEFGHIJKLMNOPQRSY");
    QCOMPARE(grid_->rowCount(), 11);
  }

  // Ten rows of 20 with their CR LF come to 220 characters. Of the fifteen typed next, only ten
  // fit, reaching 230, and "ABCDE" is dropped.
  void line_breaks_count_toward_the_230_characters() {
    for (int i = 0; i < 10; ++i) {
      QTest::keyClicks(memo_, "ABCDEFGHIJKLMNOPQRST");
      QTest::keyClick(memo_, Qt::Key_Return);
    }
    QTest::keyClicks(memo_, "0123456789ABCDE");
    const QByteArray text = memo_->MessageText();
    QCOMPARE(text.size(), 230);
    QVERIFY(text.endsWith("\r\n0123456789"));
    QVERIFY(!form_->TextFull());
  }

  // Of fifteen pasted lines, the first eleven are kept. The second paste goes in at offset 0,
  // before "END".
  void paste_keeps_what_fits_in_eleven_rows() {
    QStringList lines;
    for (int i = 1; i <= 15; ++i) lines << QStringLiteral("LINE %1").arg(i);
    QGuiApplication::clipboard()->setText(lines.join('\n'));
    QTest::keyClick(memo_, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(memo_->VisualRows(), lines.mid(0, 11));
    QCOMPARE(grid_->rowCount(), 11);
    // Nothing typed before the caret is lost: a paste in the middle keeps the text after it.
    memo_->SetMessageText("END", 0);
    QTest::keyClick(memo_, Qt::Key_V, Qt::ControlModifier);
    const QStringList rows = memo_->VisualRows();
    QCOMPARE(rows.size(), 11);
    QVERIFY(rows.last().endsWith("END"));
  }

  // New rows get time 3 and mode First. The time of 10 given to row 2 stays with row 2 as rows
  // come and go.
  void grid_follows_rows_and_keeps_attributes_by_position() {
    QTest::keyClicks(memo_, "A");
    QTest::keyClick(memo_, Qt::Key_Return);
    QTest::keyClicks(memo_, "B");
    QTest::keyClick(memo_, Qt::Key_Return);
    QTest::keyClicks(memo_, "C");
    QCOMPARE(grid_->rowCount(), 3);
    grid_->item(1, 0)->setData(Qt::DisplayRole, 10);
    QTest::keyClick(memo_, Qt::Key_Return);
    QTest::keyClicks(memo_, "D");
    QTest::keyClick(memo_, Qt::Key_Return);
    QTest::keyClicks(memo_, "E");
    QCOMPARE(grid_->rowCount(), 5);
    const QList<int> five = form_->CurrentMessage().LineTimes;
    QCOMPARE(five, (QList<int>{3, 10, 3, 3, 3}));
    QVERIFY(form_->CurrentMessage().LineModes == QList<LineMode>(5, LineMode::First));
    // The four presses remove E, its break, D and its break, leaving three rows.
    for (int i = 0; i < 4; ++i) QTest::keyClick(memo_, Qt::Key_Backspace);
    QCOMPARE(grid_->rowCount(), 3);
    // A line put in at the top does not carry row 2's time down with it.
    QTest::keyClick(memo_, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(memo_, Qt::Key_Return);
    QCOMPARE(form_->CurrentMessage().LineTimes, (QList<int>{3, 10, 3, 3}));

    QTest::keyClick(memo_, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(memo_, Qt::Key_Delete);
    QVERIFY(memo_->MessageText().isEmpty());
    QCOMPARE(grid_->rowCount(), 1);
    QVERIFY(!grid_->isEnabled());
    QCOMPARE(grid_->item(0, 0)->data(Qt::DisplayRole).toInt(), 3);
    QCOMPARE(grid_->item(0, 1)->text(), form_->Language().Str("Main", "mode1"));
    QVERIFY(!Find<QPushButton>(*form_, "Button4")->isEnabled());
  }

  void alignment_commands_work_on_the_caret_row_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<int>("section");
    QTest::addColumn<QByteArray>("expected");
    // Right alignment pads "AB" to 18 blanks, "AB" and a blank. Centring puts 9 blanks before it,
    // as (20 − 2) / 2 = 9.
    QTest::newRow("right") << QByteArray("AB") << 1 << 3 << QByteArray(18, ' ') + "AB ";
    QTest::newRow("centre") << QByteArray("AB") << 1 << 2 << QByteArray(9, ' ') + "AB";
    // Left alignment moves the three leading blanks to the end, so the length stays 5.
    QTest::newRow("left") << QByteArray("   AB") << 4 << 1 << QByteArray("AB   ");
    QTest::newRow("second row only")
        << QByteArray("HELLO\r\nAB") << 8 << 3 << "HELLO\r\n" + QByteArray(18, ' ') + "AB ";
    // The "second row only" case changes only row 2, the one holding the caret, and leaves HELLO
    // as it was.
    QTest::newRow("blank row unchanged") << QByteArray("    ") << 2 << 3 << QByteArray("    ");
    QTest::newRow("wrapped row keeps its words apart")
        << QByteArray("ONE TWO THREE FOUR FIVE") << 2 << 2
        << QByteArray(" ONE TWO THREE FOUR FIVE");
    QTest::newRow("text column does nothing") << QByteArray("AB") << 1 << 0 << QByteArray("AB");
  }
  // Clicks the middle of the header section. The caret offset must come through the change
  // unchanged.
  void alignment_commands_work_on_the_caret_row() {
    QFETCH(QByteArray, text);
    QFETCH(int, caret);
    QFETCH(int, section);
    QFETCH(QByteArray, expected);
    memo_->SetMessageText(text, caret);
    auto* header = Find<QHeaderView>(*form_, "HeaderControl1");
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(memo_->MessageText(), expected);
    QCOMPARE(memo_->CaretOffset(), caret);
  }

  // CheckBox3 is only enabled in long-text mode. Switching to long text joins the rows with no CR
  // LF and hides the grid.
  void long_text_joins_rows_and_line_mode_keeps_219() {
    auto* sliding = Find<QCheckBox>(*form_, "CheckBox1");
    auto* soft = Find<QCheckBox>(*form_, "CheckBox3");
    QVERIFY(!soft->isEnabled());
    QTest::keyClicks(memo_, "HELLO");
    QTest::keyClick(memo_, Qt::Key_Return);
    QTest::keyClicks(memo_, "WORLD");
    sliding->click();
    QCOMPARE(memo_->MessageText(), QByteArray("HELLOWORLD"));
    QVERIFY(grid_->isHidden());
    QVERIFY(soft->isEnabled());
    // The Return press reaches the send button, which sends. WaitIdle lets that send finish before
    // the checks.
    QTest::keyClick(memo_, Qt::Key_Return);  // no line breaks in a long text
    // The text area did not take the Enter, so the send button did: its send ends first.
    QVERIFY(ws_->WaitIdle());
    QCOMPARE(memo_->MessageText(), QByteArray("HELLOWORLD"));
    QVERIFY(form_->CurrentMessage().LineTimes.isEmpty());

    // 230 characters in long text shrink to 219 on the way back to lines, laid out as 11 rows.
    memo_->SetMessageText(Repeat("ABCDEFGHIJ", 23));
    QCOMPARE(memo_->MessageText().size(), 230);
    sliding->click();
    QCOMPARE(memo_->MessageText(), Repeat("ABCDEFGHIJ", 23).left(219));
    QVERIFY(!grid_->isHidden());
    QVERIFY(!soft->isEnabled());
    QCOMPARE(grid_->rowCount(), 11);
  }

  // At 241 characters typing is refused. The soft end cuts the text to 221, unchecking it does not
  // restore the text, and typing then works again.
  void soft_end_cuts_to_221_for_good() {
    MessageRecord m = form_->CurrentMessage();
    m.LongText = true;
    m.Text = Repeat("0123456789", 24) + "X";
    m.LineTimes.clear();
    m.LineModes.clear();
    form_->ShowMessage(m);
    QCOMPARE(memo_->MessageText().size(), 241);
    QTest::keyClicks(memo_, "Y");
    QCOMPARE(memo_->MessageText().size(), 241);
    auto* soft = Find<QCheckBox>(*form_, "CheckBox3");
    soft->click();
    QCOMPARE(memo_->MessageText(), m.Text.left(221));
    soft->click();
    QCOMPARE(memo_->MessageText(), m.Text.left(221));
    QTest::keyClicks(memo_, "Z");
    QCOMPARE(memo_->MessageText().size(), 222);
  }

  // The controls hold the whole message: what is put in comes out unchanged.
  void current_message_round_trip_data() {
    QTest::addColumn<bool>("longText");
    QTest::newRow("lines") << false;
    QTest::newRow("long text") << true;
  }
  void current_message_round_trip() {
    QFETCH(bool, longText);
    MessageRecord m;
    m.LongText = longText;
    if (longText) {
      m.Text = "A SLIDING TEXT \x8A\x9A";
      m.SoftEnd = true;
    } else {
      m.Text = "FIRST LINE\r\n second";
      m.LineTimes = {10, 59};
      m.LineModes = {LineMode::Second, LineMode::First};
    }
    m.DayCode = "Wed";
    m.NextTime = QTime(12, 34, 56);
    m.PeriodDays = 2;
    m.PeriodTime = QTime(1, 15);
    m.Beep = 2;
    m.Immediate = true;
    m.Priority = 0;
    m.Repetition = 7;
    form_->ShowMessage(m);
    // Every field set above, attributes and timing alike, must come back from the controls equal.
    QCOMPARE(form_->CurrentMessage(), m);
  }

 private:
  // The pointers below point into the window owned by ws_. They are set again in each init and are
  // only valid while ws_ exists.
  std::unique_ptr<UiWorkspace> ws_;
  TForm1* form_ = nullptr;
  MemoEdit* memo_ = nullptr;
  QTableWidget* grid_ = nullptr;
};

QTEST_MAIN(EditorTest)
#include "test_ui_editor.moc"
