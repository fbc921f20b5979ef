// pannotarctl preview: the board as a PNG frame, a GIF of one pass and a terminal animation, from a
// stored slot or from the message options alone.

#include <QImage>
#include <QImageReader>
#include <QTest>

#include "support_cli.h"

using namespace pannotar::clitest;

namespace {

// Every picture the tool writes is 120 × 8 LEDs at this pitch, so the sizes checked below come to
// 720 × 48 pixels.
constexpr int Pitch = 6;  // pixels per LED in the tool's pictures
// The amber of a lit LED, 0xFF 0xB0 0x00, which is the same 255;176;0 that the terminal animation
// sets as its colour.
const QRgb LitLed = qRgb(0xFF, 0xB0, 0x00);

// LEDs whose centre pixel is lit.
int LitLeds(const QImage& image) {
  int lit = 0;
  // Sampling starts at Pitch / 2 = 3 and steps by 6 (x = 3, 9, 15, ...), so a 720 × 48 image gives
  // exactly one sample per LED, 960 in all. The colour must match exactly, so any other shade
  // counts as dark.
  for (int y = Pitch / 2; y < image.height(); y += Pitch) {
    for (int x = Pitch / 2; x < image.width(); x += Pitch) {
      if (image.pixel(x, y) == LitLed) ++lit;
    }
  }
  return lit;
}

}  // namespace

class CliPreviewTest : public QObject {
  Q_OBJECT

 private slots:
  // QTest calls init before each test function and cleanup after it, so every test writes into a
  // fresh configuration folder of its own.
  void init() { folder_ = std::make_unique<ConfigFolder>(); }
  void cleanup() { folder_.reset(); }

  void pngOfTheOptions() {
    const QString hello = folder_->Dir() + "/hello.png";
    const CliRun run = folder_->Run({"preview", "--text", "HELLO", "--png", hello});
    QCOMPARE(run.ExitCode, 0);
    // The pass length is reported on stderr, so stdout stays free for the picture or animation.
    QCOMPARE(run.ErrLines(), QStringList{"one pass 3.0 s"});
    const QImage image(hello);
    QCOMPARE(image.size(), QSize(120 * Pitch, 8 * Pitch));
    const int helloLeds = LitLeds(image);
    // HELLO must light a fair share of the 960 LEDs, so a blank or nearly blank frame fails here.
    QVERIFY(helloLeds > 40);

    // One letter less lights fewer LEDs; another text lights others.
    const QString hell = folder_->Dir() + "/hell.png";
    QCOMPARE(folder_->Run({"preview", "--text", "HELL", "--png", hell}).ExitCode, 0);
    QVERIFY(LitLeds(QImage(hell)) < helloLeds);
    const QString world = folder_->Dir() + "/world.png";
    QCOMPARE(folder_->Run({"preview", "--text", "WORLD", "--png", world}).ExitCode, 0);
    // QImage equality compares the pixels, so WORLD must change at least one of them.
    QVERIFY(QImage(world) != image);

    // After the whole play (3 passes of 3 s) the board is dark.
    const QString after = folder_->Dir() + "/after.png";
    // --at is an offset in milliseconds into the play. 3 passes × 3000 ms = 9000, so this asks for
    // the very first moment after the play ends.
    const CliRun late = folder_->Run(
        {"preview", "--text", "HELLO", "--repeat", "3", "--png", after, "--at", "9000"});
    QCOMPARE(late.ErrLines(), QStringList{"one pass 3.0 s, 3 passes 9.0 s"});
    QCOMPARE(LitLeds(QImage(after)), 0);
  }

  void storedSlotAsTheOptionsMakeIt() {
    // A minimal ddata.ini with CRLF line ends: one display, Lobby, whose message slot 3 holds a
    // sliding, soft text.
    folder_->WriteIni(
        "[Global]\r\nNofDisplays=1\r\n[Displays]\r\nDisplay1=Lobby\r\n[Lobby]\r\nserial="
        "0000ABCD\r\n"
        "Message3=A LONG TEXT\r\nSliding3=1\r\nSoft3=1\r\n");
    const QString stored = folder_->Dir() + "/stored.png";
    // The two positional arguments are DISPLAY and SLOT. At 2500 ms into the 5610 ms pass (51
    // steps × 110 ms), the frame is mid-slide.
    const CliRun run = folder_->Run({"preview", "Lobby", "3", "--png", stored, "--at", "2500"});
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(run.ErrLines(), QStringList{"one pass 5.6 s"});  // 11 + 20 + 20 steps of 110 ms
    const QString typed = folder_->Dir() + "/typed.png";
    QCOMPARE(folder_
                 ->Run({"preview", "--text", "A LONG TEXT", "--sliding", "--soft", "--png", typed,
                        "--at", "2500"})
                 .ExitCode,
             0);
    QVERIFY(LitLeds(QImage(stored)) > 0);
    // The slot read from the INI and the same options typed on the command line must give
    // pixel-identical frames.
    QCOMPARE(QImage(stored), QImage(typed));
  }

  void gifFramesAndDelays_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QList<int>>("delays");
    // A steady line of 3 s gives one 3000 ms frame. The flashing line's 1 s shows up as two 500 ms
    // frames.
    QTest::newRow("steady and flashing lines")
        << QStringList{"--text", "ONE\nTWO", "--line-times", "3,1", "--line-modes", "1,2"}
        << QList<int>{3000, 500, 500};
    QTest::newRow("three steady lines") << QStringList{"--text", "A\nB\nC", "--line-times", "1,2,3"}
                                        << QList<int>{1000, 2000, 3000};
  }
  void gifFramesAndDelays() {
    QFETCH(QStringList, options);
    QFETCH(QList<int>, delays);
    const QString path = folder_->Dir() + "/pass.gif";
    // The row's options come after --gif PATH, so each row only names what shapes the pass.
    QCOMPARE(folder_->Run(QStringList{"preview", "--gif", path} + options).ExitCode, 0);
    QImageReader reader(path);
    QVERIFY(reader.supportsAnimation());
    // There is one frame per expected delay, so an extra or a merged frame fails here before the
    // delays are compared.
    QCOMPARE(reader.imageCount(), int(delays.size()));
    QList<int> read;
    for (int i = 0; i < reader.imageCount(); ++i) {
      QImage frame = reader.read();
      QCOMPARE(frame.size(), QSize(120 * Pitch, 8 * Pitch));
      // The delays are collected in frame order and compared as a whole list against the row's
      // expectation.
      read << reader.nextImageDelay();
    }
    QCOMPARE(read, delays);
  }

  void slidingGifIsOnePass() {
    const QString path = folder_->Dir() + "/slide.gif";
    const CliRun run = folder_->Run({"preview", "--text", "Sliding", "--sliding", "--gif", path});
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(run.ErrLines(), QStringList{"one pass 3.0 s"});  // 7 + 20 steps of 110 ms
    QImageReader reader(path);
    int total = 0;
    int frames = 0;
    int lit = 0;
    while (reader.canRead()) {
      // The maximum over all frames is kept, so the test needs only one frame with lit LEDs, not
      // the text being on the board throughout.
      lit = std::max(lit, LitLeds(reader.read()));
      total += reader.nextImageDelay();
      ++frames;
    }
    // 27 steps × 110 ms = 2970 ms, which is printed rounded as 3.0 s.
    QCOMPARE(total, 2970);
    // More than 81 frames means more than three frames for each of the 27 character steps.
    QVERIFY(frames > 27 * 3);  // the text moves by columns, not by characters
    QVERIFY(lit > 0);
  }

  void terminalAnimationPlaysOnceAndEnds() {
    // One steady line lasting 1 s makes the whole pass 1.0 s.
    const CliRun run = folder_->Run({"preview", "--text", "HI", "--line-times", "1", "--ansi"});
    QCOMPARE(run.ExitCode, 0);
    QCOMPARE(run.ErrLines(), QStringList{"one pass 1.0 s"});
    // Four lines of 120 half blocks, drawn twice: the steady line, and the dark board after the
    // play.
    QCOMPARE(run.Out.count(QChar(0x2580)), 2 * 4 * 120);
    QCOMPARE(run.Out.count(QStringLiteral("\x1b[4F")), 1);  // the second over the first
    QVERIFY(run.Out.contains("\x1b[38;2;255;176;0m"));
  }

  void refusals_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    // Each row's reason only has to appear somewhere in stderr, not match it whole.
    QTest::newRow("no output") << QStringList{"preview", "--text", "A"} << "one of --png";
    QTest::newRow("two outputs") << QStringList{"preview", "--png", "a", "--gif", "b"}
                                 << "one of --png";
    QTest::newRow("--at without --png")
        << QStringList{"preview", "--gif", "a", "--at", "5"} << "--at goes with --png";
    QTest::newRow("--loop without --ansi")
        << QStringList{"preview", "--png", "a", "--loop"} << "--loop goes with --ansi";
    QTest::newRow("negative offset")
        << QStringList{"preview", "--png", "a", "--at", "-5"} << "--at takes milliseconds";
    QTest::newRow("display without slot")
        << QStringList{"preview", "Lobby", "--png", "a"} << "DISPLAY SLOT";
    QTest::newRow("unknown display")
        << QStringList{"preview", "Nowhere", "1", "--png", "a"} << "unknown display";
    QTest::newRow("too long for the editor")
        << QStringList{"preview", "--text", QString(242, 'x'), "--sliding", "--png", "a"} << "241";
  }
  void refusals() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    const CliRun run = folder_->Run(arguments);
    // Exit code 2 marks a command refused before it does anything.
    QCOMPARE(run.ExitCode, 2);
    // On failure, the whole stderr is printed so the actual message can be seen.
    QVERIFY2(run.Err.contains(reason), qPrintable(run.Err));
  }

 private:
  std::unique_ptr<ConfigFolder> folder_;
};

QTEST_GUILESS_MAIN(CliPreviewTest)
#include "test_cli_preview.moc"
