// The rules that turn a mail into a display message, on values: subject tokens, the mail text,
// the cutting of static lines and sliding text, and the options, repetition and interval of the
// composed message.
#include <QtTest>

#include "mail/mail_compose.h"
#include "model/codepage.h"
#include "model/message_rules.h"

using namespace pannotar;

// These tests call the compose functions directly on values, with no server or display.
class ComposeTest : public QObject {
  Q_OBJECT

 private slots:
  void repeatTotal_data();
  void repeatTotal();
  void tokensAreCaseSensitiveAndEmptyMatchesNothing();
  void mailText_data();
  void mailText();
  void staticLines_data();
  void staticLines();
  void slidingText();
  void compose_data();
  void compose();
};

// Worked cases: "+d +r12 Fire" gives 12. A missing token, or one not followed by a digit, gives 1.
// "+r0" gives 0. An oversized number is clamped to MaxRepeatTotal.
void ComposeTest::repeatTotal_data() {
  QTest::addColumn<QString>("subject");
  QTest::addColumn<QString>("token");
  QTest::addColumn<int>("total");
  QTest::newRow("digits after the token") << "+d +r12 Fire"
                                          << "+r" << 12;
  QTest::newRow("first occurrence counts") << "+r3 +r7"
                                           << "+r" << 3;
  QTest::newRow("token missing") << "+d Fire"
                                 << "+r" << 1;
  QTest::newRow("no digit after the token") << "+d +rx"
                                            << "+r" << 1;
  QTest::newRow("token at the end") << "Fire +r"
                                    << "+r" << 1;
  QTest::newRow("zero waits for confirmation") << "+r0"
                                               << "+r" << 0;
  QTest::newRow("huge total is bounded") << "+r99999999999999"
                                         << "+r" << MaxRepeatTotal;
  // Three hundred spaces before the token show that the search covers the whole subject, not just
  // its start.
  QTest::newRow("token far into the subject") << QString(300, QLatin1Char(' ')) + "+r7"
                                              << "+r" << 7;
  // An empty token matches nothing, so the default of 1 applies even though "+r5" is present.
  QTest::newRow("empty token") << "+r5"
                               << "" << 1;
}

void ComposeTest::repeatTotal() {
  QFETCH(QString, subject);
  QFETCH(QString, token);
  QFETCH(int, total);
  QCOMPARE(RepeatTotalFromSubject(subject, token), total);
}

// "+D" does not match "+d", and an empty token never matches, even in a subject that contains
// text.
void ComposeTest::tokensAreCaseSensitiveAndEmptyMatchesNothing() {
  QVERIFY(SubjectHasToken(" Alarm +d", "+d"));
  QVERIFY(!SubjectHasToken(" Alarm +D", "+d"));
  QVERIFY(!SubjectHasToken(" Alarm +d", ""));
}

void ComposeTest::mailText_data() {
  QTest::addColumn<QString>("from");
  QTest::addColumn<QStringList>("body");
  QTest::addColumn<bool>("withSender");
  QTest::addColumn<QString>("text");
  QTest::newRow("lines joined by CR LF") << "x" << QStringList{"AB", "CD"} << false << "AB\r\nCD";
  // With withSender the From text comes first, separated by ';'. Lines are joined with CR LF, and
  // trailing empty lines are dropped.
  QTest::newRow("sender first") << "Operator" << QStringList{"Pump 3 down"} << true
                                << "Operator;Pump 3 down";
  QTest::newRow("trailing empty lines go") << "x" << QStringList{"AB", "", ""} << false << "AB";
  QTest::newRow("empty body") << "x" << QStringList{} << false << "";
}

void ComposeTest::mailText() {
  QFETCH(QString, from);
  QFETCH(QStringList, body);
  QFETCH(bool, withSender);
  QFETCH(QString, text);
  MailMessage mail;
  mail.From = from;
  mail.Body = body;
  QCOMPARE(BuildMailText(mail, withSender), text);
}

void ComposeTest::staticLines_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QStringList>("lines");
  const QString twenty = QStringLiteral("ABCDEFGHIJKLMNOPQRST");
  QTest::newRow("two lines") << "AB\r\nCD" << QStringList{"AB", "CD"};
  QTest::newRow("empty line kept") << "AB\r\n\r\nCD" << QStringList{"AB", "", "CD"};
  // Lines are cut at 20 characters: 22 characters become a full line of 20 plus "UV".
  QTest::newRow("long line cut at 20") << twenty + "UV" << QStringList{twenty, "UV"};
  // A break that falls right after a full 20-character line does not add an empty line.
  QTest::newRow("break after 20 makes no empty line")
      << twenty + "\r\nUV" << QStringList{twenty, "UV"};
  // 250 characters would fill 13 lines of 20 (the last with 10), but only the first 11 full lines
  // are kept.
  QTest::newRow("at most 11 lines")
      << QString(250, QLatin1Char('x')) << QStringList(11, QString(20, QLatin1Char('x')));
  // Tab and escape each become one space, so "A\tB\x1b" becomes "A B ".
  QTest::newRow("tab and escape become spaces") << "A\tB\x1b" << QStringList{"A B "};
  QTest::newRow("lone CR is a break") << "AB\rCD" << QStringList{"AB", "CD"};
  QTest::newRow("nothing") << "" << QStringList{};
}

void ComposeTest::staticLines() {
  QFETCH(QString, text);
  QFETCH(QStringList, lines);
  QCOMPARE(CutMailLines(text), lines);
}

void ComposeTest::slidingText() {
  QCOMPARE(SlidingMailText("Pump 3\r\ndown"), QStringLiteral("Pump 3 down"));
  // The line break becomes a space, and 300 characters are cut to 221.
  QCOMPARE(SlidingMailText(QString(300, QLatin1Char('y'))).size(), 221);
}

void ComposeTest::compose_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("subject");
  QTest::addColumn<int>("initialRepeats");
  QTest::addColumn<bool>("fromSubject");
  QTest::addColumn<int>("beep");
  QTest::addColumn<bool>("sliding");
  QTest::addColumn<int>("repetition");
  QTest::addColumn<int>("repeatsLeft");
  QTest::addColumn<int>("intervalMs");
  QTest::addColumn<QTime>("period");

  // Here +s gives beep 2. The interval is 2 lines × repetition 1 × 3000 ms = 6000 ms.
  QTest::newRow("sound wins over beep")
      << "AB\r\nCD"
      << " +d +s +b" << 20 << true << 2 << false << 1 << 1 << 2 * 1 * 3000 << QTime(0, 1);
  QTest::newRow("beep") << "AB"
                        << " +d +b" << 20 << true << 1 << false << 1 << 1 << 3000 << QTime(0, 1);
  // The interval is (221 characters + 20) × repetition 4 × 110 ms = 106040 ms.
  QTest::newRow("sliding 300 characters cut to 221")
      << QString(300, QLatin1Char('z')) << " +d +l +r4" << 20 << true << 0 << true << 4 << 4
      << (221 + 20) * 4 * 110 << QTime(0, 2);
  // A total of 12 shows repetition 9 while RepeatsLeft keeps 12. The interval is 4 lines × 9 ×
  // 3000 ms = 108000 ms.
  QTest::newRow("total above 9 shows 9")
      << "L1\r\nL2\r\nL3\r\nL4"
      << " +d +r12" << 20 << true << 0 << false << 9 << 12 << 4 * 9 * 3000 << QTime(0, 2);
  // With initialRepeats 0 the total comes from no token: repetition is 9, RepeatsLeft is 0, and
  // "+r3" has no effect.
  QTest::newRow("until confirmed shows 9, tokens for the total ignored")
      << "AB"
      << " +d +r3" << 0 << true << 0 << false << 9 << 0 << 9 * 3000 << QTime(0, 1);
  // With fromSubject false no subject token counts: beep 1 comes from rules.Fixed, and RepeatsLeft
  // takes the 20 given.
  QTest::newRow("fixed mode takes the settings' total")
      << "AB"
      << " +d +r3 +s +l" << 20 << false << 1 << false << 9 << 20 << 9 * 3000 << QTime(0, 1);
  // Empty static text has no lines, so the interval works out to 0.
  QTest::newRow("empty static text: no interval")
      << ""
      << " +d" << 20 << true << 0 << false << 1 << 1 << 0 << QTime(0, 1);
}

void ComposeTest::compose() {
  QFETCH(QString, text);
  QFETCH(QString, subject);
  QFETCH(int, initialRepeats);
  QFETCH(bool, fromSubject);
  ComposeRules rules;
  rules.FromSubject = fromSubject;
  rules.Fixed.Beep = true;  // only the fixed mode reads these
  // DayCode and PeriodDays get values that differ from a new record's, so the checks below can
  // show that composing leaves them as the base had them.
  MessageRecord base = NewMessageRecord(QTime(10, 0));
  base.DayCode = "Mon";
  base.PeriodDays = 2;

  const ComposedMail composed = ComposeMail(text, subject, initialRepeats, rules, base);
  const MessageRecord& m = composed.Message;
  QTEST(m.Beep, "beep");
  QTEST(m.LongText, "sliding");
  QTEST(m.Repetition, "repetition");
  QTEST(composed.RepeatsLeft, "repeatsLeft");
  QTEST(composed.IntervalMs, "intervalMs");
  QTEST(m.PeriodTime, "period");
  QVERIFY(m.Immediate);
  QCOMPARE(m.Priority, NormalPriority);
  // What a mail does not set stays as the editor held it.
  QCOMPARE(m.DayCode, QByteArray("Mon"));
  QCOMPARE(m.PeriodDays, 2);
  // A sliding message must end softly and pass CheckMessage without problems. A static one has one
  // line time for each cut line.
  if (m.LongText) {
    QVERIFY(m.SoftEnd);
    QCOMPARE(m.Text, ToCodePage(SlidingMailText(text)));
    QCOMPARE(CheckMessage(m), QList<MessageProblem>{});
  } else {
    QCOMPARE(m.Text, ToCodePage(CutMailLines(text).join("\r\n")));
    QCOMPARE(m.LineTimes.size(), CutMailLines(text).size());
  }
}

QTEST_GUILESS_MAIN(ComposeTest)
#include "test_mail_compose.moc"
