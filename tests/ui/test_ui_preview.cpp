// The board preview under the editor: it follows what the operator types, plays and pauses, and its
// Options menu item is kept in ddata.ini.

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>

#include "model/board_preview.h"
#include "support_ui.h"
#include "ui/memo_edit.h"
#include "ui/preview_strip.h"

using namespace pannotar;
using namespace pannotar::testing;

namespace {

QByteArray FirstLine(const PreviewStrip& strip) {
  const BoardProgram& program = strip.Program();
  return program.Lines.isEmpty() ? QByteArray() : program.Lines.first().Cells;
}

}  // namespace

class PreviewTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    ws_ = std::make_unique<UiWorkspace>();
    ws_->AddSelectedLobby();
  }
  void cleanup() { ws_.reset(); }

  void followsTyping() {
    TForm1& form = ws_->Open();
    auto* memo = Find<MemoEdit>(form, "Memo1");
    auto* strip = Find<PreviewStrip>(form, "PreviewStrip");
    auto* length = Find<QLabel>(form, "PreviewLength");
    QVERIFY(strip->isVisible());
    memo->setFocus();

    QTest::keyClicks(memo, "HI");
    // The keystroke only marks the preview; it reads the message at the next turn.
    QTRY_COMPARE(FirstLine(*strip), QByteArray("HI").leftJustified(BoardCells));
    QCOMPARE(length->text(), QStringLiteral("one pass 3.0 s"));
    QTRY_VERIFY(strip->Dots().LitCount() > 0);

    QTest::keyClick(memo, Qt::Key_Return);
    // č, typed as a keyboard with that letter sends it; the board shows it as c.
    QTest::sendKeyEvent(QTest::Click, memo, Qt::Key_unknown, QString(QChar(0x010D)),
                        Qt::NoModifier);
    QTest::keyClicks(memo, "AS");
    QTRY_COMPARE(strip->Program().Lines.size(), qsizetype(2));
    QCOMPARE(strip->Program().Lines[1].Cells, QByteArray("cAS").leftJustified(BoardCells));
    QCOMPARE(length->text(), QStringLiteral("one pass 6.0 s"));

    Find<QSpinBox>(form, "AdvSpinEdit1")->setValue(3);
    QTRY_COMPARE(strip->Program().Repetition, 3);
    QCOMPARE(length->text(), QStringLiteral("one pass 6.0 s"));

    Find<QCheckBox>(form, "CheckBox1")->click();  // sliding: the rows joined, 3 + 20 steps
    QTRY_VERIFY(strip->Program().Sliding);
    QCOMPARE(strip->Program().SlidingText, QByteArray("HIcAS"));
    QCOMPARE(length->text(), QStringLiteral("one pass 2.8 s"));  // 25 steps of 110 ms
  }

  void playAndPause() {
    TForm1& form = ws_->Open();
    auto* strip = Find<PreviewStrip>(form, "PreviewStrip");
    auto* play = Find<QToolButton>(form, "PreviewPlay");
    QVERIFY(strip->Playing());
    play->click();
    QVERIFY(!strip->Playing());
    const qint64 paused = strip->Position();
    QTest::qWait(30);
    QCOMPARE(strip->Position(), paused);
    play->click();
    QVERIFY(strip->Playing());
    QTRY_VERIFY(strip->Position() > paused);
  }

  void menuItemStateIsKept() {
    TForm1& form = ws_->Open();
    auto* item = Find<QAction>(form, "ShowPreview1");
    QVERIFY(item->isCheckable());
    QVERIFY(item->isChecked());  // on by default
    QCOMPARE(item->text(), QStringLiteral("Board preview"));
    const int withPreview = form.height();

    item->trigger();
    QVERIFY(!item->isChecked());
    QVERIFY(!Find<PreviewStrip>(form, "PreviewStrip")->isVisible());
    QCOMPARE(ws_->Read("Global", "ShowPreview"), QByteArray("0"));
    QTRY_VERIFY(form.height() < withPreview);  // the window's fixed size follows

    ws_->Close();
    TForm1& again = ws_->Open();
    QVERIFY(!Find<QAction>(again, "ShowPreview1")->isChecked());
    QVERIFY(!Find<PreviewStrip>(again, "PreviewStrip")->isVisible());
    Find<QAction>(again, "ShowPreview1")->trigger();
    QVERIFY(Find<PreviewStrip>(again, "PreviewStrip")->isVisible());
    QCOMPARE(ws_->Read("Global", "ShowPreview"), QByteArray("1"));
  }

  void pictureFollowsThePixelRatio() {
    // Run once as it is and once under QT_SCALE_FACTOR=2 (see CMakeLists.txt): the LEDs are drawn
    // in the screen's own pixels, not scaled up from logical ones.
    TForm1& form = ws_->Open();
    auto* strip = Find<PreviewStrip>(form, "PreviewStrip");
    auto* board = Find<QWidget>(form, "PreviewBoard");
    const QImage picture = strip->Picture();
    const qreal ratio = board->devicePixelRatioF();
    QCOMPARE(picture.devicePixelRatio(), ratio);
    QCOMPARE(picture.size(), (QSizeF(board->size()) * ratio).toSize());
    QCOMPARE(picture.width(), qRound(BoardLedColumns * 4 * ratio));
  }

 private:
  std::unique_ptr<UiWorkspace> ws_;
};

QTEST_MAIN(PreviewTest)
#include "test_ui_preview.moc"
