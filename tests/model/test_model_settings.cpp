// The display settings on the wire: the S frame, the P request and the 32-byte answer.
#include <QtTest>

#include "model/clock_date.h"
#include "model/display_settings.h"

using namespace pannotar;

Q_DECLARE_METATYPE(pannotar::DisplaySettings)

namespace {

// fromHex turns each pair of hex digits into one byte, so "0203ff" becomes three bytes.
QByteArray Hex(const char* hex) {
  return QByteArray::fromHex(hex);
}

// The answer a display gives for `settings`: the S frame's layout, with its own check byte.
QByteArray Answer(const DisplaySettings& settings) {
  // If BuildSettingsFrame refuses the settings, the result is an empty array. Tests that use it
  // would then fail on size instead of crashing.
  return BuildSettingsFrame(settings).value_or(QByteArray());
}

// Sets byte `at` of an answer and mends the check byte, so that only the value is wrong.
QByteArray WithByte(QByteArray answer, int at, quint8 value) {
  // Index 30 is the check byte: the XOR of indices 1 to 29. Indices 0 and 31 are left out. Without
  // this recalculation, each invalidAnswers row would fail on the check byte instead of on the
  // value it is about.
  answer[at] = char(value);
  quint8 x = 0;
  for (int i = 1; i <= 29; ++i) x ^= quint8(answer[i]);
  answer[30] = char(x);
  return answer;
}

// A rule for one year only, with EveryYear false. The Weekday of 7 is set, but
// nextYearRuleCarriesItsYear and nextYearIgnoresTheWeekday show that a next-year frame sends the
// marker in its place.
DisplaySettings NextYear(int year) {
  DisplaySettings s;
  s.WinterToSummer = {30, 3, false, year, 7, 2, 0, 0};
  return s;
}

}  // namespace

class TestModelSettings : public QObject {
  Q_OBJECT

 private slots:
  // The bytes below are the frame for default settings with only Brightness changed, so changing
  // any default in DisplaySettings changes this expected frame. Bytes 0 and 31 enclose the frame,
  // byte 30 is the check byte, and byte 20 holds brightness minus one: brightness 2 is sent as 01.
  void frameOfTheWorkedExample() {
    // First Sunday after 25.03 at 02:00:00 and after 25.10 at 03:00:00, every year; summer +2:00,
    // winter +1:00, brightness 2, English, default format.
    DisplaySettings s;
    s.Brightness = 2;
    const auto frame = BuildSettingsFrame(s);
    QVERIFY(frame);
    QCOMPARE(frame->toHex(' '), QByteArray("02 53 19 03 ff 07 02 00 00 19 0a ff 07 03 00 00 02 00 "
                                           "01 00 01 00 00 00 73 6c 6f 6f 6f 6e 47 03"));
  }

  void roundTrip_data() {
    QTest::addColumn<DisplaySettings>("settings");
    // Negative hours are sent as one byte in two's complement: -5 becomes 256 - 5 = 251 = 0xFB.
    QTest::addColumn<int>("offsetByte");  // byte 16 of the frame, the summer offset's hours

    DisplaySettings defaults;
    QTest::newRow("defaults") << defaults << 0x02;
    DisplaySettings negative;
    negative.SummerOffsetHours = -5;
    negative.SummerOffsetMinutes = 30;
    negative.WinterOffsetHours = -14;
    QTest::newRow("-5 hours is 0xFB") << negative << 0xFB;
    DisplaySettings limits;
    limits.SummerOffsetHours = 14;
    limits.SummerOffsetMinutes = 59;
    limits.Brightness = 1;
    limits.Language = 1;
    // The fields are day, month, every year, year, weekday, hour, minute and second. This row sets
    // the highest value each one accepts.
    limits.SummerToWinter = {31, 12, true, 0, 1, 23, 59, 59};
    QTest::newRow("limits") << limits << 14;
    QTest::newRow("next year") << NextYear(26) << 0x02;
    DisplaySettings leapDay;
    leapDay.SummerToWinter.Day = 29;
    leapDay.SummerToWinter.Month = 2;
    // A leap day is accepted for an every-year rule. Only a named year without 29 February is
    // refused.
    QTest::newRow("29 February every year") << leapDay << 0x02;
  }
  void roundTrip() {
    QFETCH(DisplaySettings, settings);
    const QByteArray frame = Answer(settings);
    QCOMPARE(frame.size(), SettingsFrameSize);
    // The byte is cast to quint8 first, so 0xFB compares as 251 and not as -5.
    QTEST(int(quint8(frame[16])), "offsetByte");
    const auto back = ParseSettingsAnswer(frame, settings);
    QVERIFY(back);
    QCOMPARE(*back, settings);
    const auto bytes = EncodeSettingBytes(settings);
    QVERIFY(bytes);
    // The setting bytes alone must equal the same slice of a full frame, so both encoders share
    // one layout.
    QCOMPARE(*bytes, frame.mid(SettingBytesOffset, SettingBytesSize));
  }

  void nextYearRuleCarriesItsYear() {
    const QByteArray frame = Answer(NextYear(26));
    // Bytes 2 to 8 hold day 30 (0x1e), month 3 and year 26 (0x1a). Then comes the marker in the
    // weekday byte, and hour 2:00:00.
    QCOMPARE(frame.mid(2, 7).toHex(' '), QByteArray("1e 03 1a ff 02 00 00"));
  }

  void answerKeepsWhatItDoesNotCarry() {
    // The time format and a next-year rule's weekday are not taken over from an answer.
    DisplaySettings base;
    base.TimeFormat = 1;
    base.WinterToSummer.Weekday = 3;
    DisplaySettings sent = NextYear(25);
    sent.TimeFormat = 0;
    // The answer is merged into `base`. Fields the 32 bytes do not carry keep base's values, while
    // EveryYear and Year are taken from the answer.
    const auto got = ParseSettingsAnswer(Answer(sent), base);
    QVERIFY(got);
    QCOMPARE(got->TimeFormat, 1);
    QCOMPARE(got->WinterToSummer.Weekday, 3);
    QCOMPARE(got->WinterToSummer.EveryYear, false);
    QCOMPARE(got->WinterToSummer.Year, 25);
  }

  void invalidAnswers_data() {
    QTest::addColumn<QByteArray>("answer");
    const QByteArray good = Answer(DisplaySettings{});
    QByteArray badCheck = good;
    badCheck[30] = char(quint8(badCheck[30]) ^ 0x01);
    QTest::newRow("wrong check byte") << badCheck;
    QTest::newRow("31 bytes") << good.left(31);
    QTest::newRow("nothing") << QByteArray();
    // Byte 20 stores brightness minus one, so a 3 there is brightness 4, which is refused.
    QTest::newRow("brightness 4") << WithByte(good, 20, 3);
    QTest::newRow("offset 15 hours") << WithByte(good, 16, 15);
    // Byte 18 is the winter offset's hours. -15 is one below the lowest hour that limits accepts,
    // which is -14.
    QTest::newRow("offset -15 hours") << WithByte(good, 18, quint8(-15));
    QTest::newRow("60 minutes") << WithByte(good, 17, 60);
    QTest::newRow("day 32") << WithByte(good, 2, 32);
    QTest::newRow("month 13") << WithByte(good, 10, 13);
    QTest::newRow("year 100") << WithByte(good, 4, 100);
    // An every-year rule needs a real weekday, so 0 is refused. Byte 12 is the second rule's
    // weekday.
    QTest::newRow("weekday 0 every year") << WithByte(good, 5, 0);
    QTest::newRow("weekday 8 every year") << WithByte(good, 12, 8);
    QTest::newRow("hour 24") << WithByte(good, 13, 24);
  }
  void invalidAnswers() {
    QFETCH(QByteArray, answer);
    QVERIFY(!ParseSettingsAnswer(answer, DisplaySettings{}));
  }

  void answerIsItsFirst32Bytes() {
    const QByteArray good = Answer(DisplaySettings{});
    // Anything past byte 31 is ignored. The extra bytes here are the start of a following frame.
    QVERIFY(ParseSettingsAnswer(good + Hex("0203ff"), DisplaySettings{}));
    // Only the check byte decides; STX, the letter and ETX are not looked at.
    QByteArray loose = good;
    loose[0] = 'x';
    loose[31] = 'y';
    QVERIFY(ParseSettingsAnswer(loose, DisplaySettings{}));
  }

  void refusesToEncodeOutOfRange_data() {
    QTest::addColumn<DisplaySettings>("settings");
    DisplaySettings s;
    s.Brightness = 0;
    QTest::newRow("brightness 0") << s;
    s = {};
    s.Brightness = 4;
    QTest::newRow("brightness 4") << s;
    s = {};
    s.WinterOffsetHours = -15;
    QTest::newRow("offset -15") << s;
    s = {};
    s.SummerOffsetMinutes = 60;
    QTest::newRow("60 minutes") << s;
    s = {};
    s.SummerToWinter.Weekday = 8;
    QTest::newRow("weekday 8") << s;
    // Year 100 needs three digits. In the answer test it is refused at byte 4.
    s = NextYear(100);
    QTest::newRow("year 100") << s;
    s = {};
    s.WinterToSummer.Hour = 24;
    QTest::newRow("hour 24") << s;
    s = {};
    s.TimeFormat = 2;
    QTest::newRow("time format 2") << s;
    s = {};
    s.Language = 256;
    QTest::newRow("language 256") << s;
    // A date the calendar does not have: the display would be told nothing it can act on.
    s = {};
    s.WinterToSummer.Day = 0;
    s.WinterToSummer.Month = 0;
    QTest::newRow("day and month 0") << s;
    s = {};
    s.SummerToWinter.Day = 31;
    s.SummerToWinter.Month = 4;
    QTest::newRow("31 April") << s;
    s = NextYear(25);
    s.WinterToSummer.Day = 29;
    s.WinterToSummer.Month = 2;
    // 2025 has no 29 February, while the every-year leap day in roundTrip is accepted.
    QTest::newRow("29 February 2025") << s;
  }
  void refusesToEncodeOutOfRange() {
    QFETCH(DisplaySettings, settings);
    // A non-empty list means the settings were refused. All three entry points must refuse the
    // same settings.
    QVERIFY(!CheckDisplaySettings(settings).isEmpty());
    QVERIFY(!BuildSettingsFrame(settings));
    QVERIFY(!EncodeSettingBytes(settings));
  }

  void nextYearIgnoresTheWeekday() {
    // Files written after a next-year answer hold DOW -1; the weekday is not sent then.
    DisplaySettings s = NextYear(25);
    // In an every-year rule, weekday 0 is refused. Here it passes because a next-year rule never
    // sends its weekday.
    s.WinterToSummer.Weekday = 0;
    QVERIFY(CheckDisplaySettings(s).isEmpty());
    QCOMPARE(quint8(BuildSettingsFrame(s)->at(5)), EveryYearMarker);
  }

  // The one reading of a clock change's date, for the settings page's field and the command line.
  void parseClockDate_data() {
    QTest::addColumn<QString>("text");
    // ErrorStart and ErrorLength mark the span of the text to highlight. For example, "25.13.xx"
    // points at the month: 2 characters from index 3.
    QTest::addColumn<QString>("date");  // "D.M" every year, "D.M.Y" that year; empty: refused
    QTest::addColumn<int>("errorStart");
    QTest::addColumn<int>("errorLength");
    QTest::newRow("every year") << "25.03"
                                << "25.3" << 0 << 0;
    // A year of "xx", in either case, means every year, as the display stores it.
    QTest::newRow("as stored") << "25.10.xx"
                               << "25.10" << 0 << 0;
    QTest::newRow("stored, upper case") << "25.10.XX"
                                        << "25.10" << 0 << 0;
    QTest::newRow("one digit each") << "5.3"
                                    << "5.3" << 0 << 0;
    QTest::newRow("that year") << "30.03.26"
                               << "30.3.26" << 0 << 0;
    QTest::newRow("29 February every year") << "29.02"
                                            << "29.2" << 0 << 0;
    QTest::newRow("29 February 2028") << "29.02.28"
                                      << "29.2.28" << 0 << 0;
    QTest::newRow("29 February 2025") << "29.02.25"
                                      << "" << 0 << 2;
    QTest::newRow("31 April") << "31.04.xx"
                              << "" << 0 << 2;
    QTest::newRow("day empty in a field") << "5_.03.xx"
                                          << "" << 0 << 2;
    QTest::newRow("month empty in a field") << "25.__.xx"
                                            << "" << 3 << 2;
    QTest::newRow("day 0") << "00.03"
                           << "" << 0 << 2;
    QTest::newRow("day 32") << "32.03"
                            << "" << 0 << 2;
    QTest::newRow("month 0") << "25.00"
                             << "" << 3 << 2;
    QTest::newRow("month 13") << "25.13.xx"
                              << "" << 3 << 2;
    // Days and months may have one digit, but a year must have two.
    QTest::newRow("year of one digit") << "25.03.6"
                                       << "" << 6 << 1;
    QTest::newRow("three digits") << "125.03"
                                  << "" << 0 << 3;
    QTest::newRow("signed") << "+5.03"
                            << "" << 0 << 2;
    QTest::newRow("no month") << "25"
                              << "" << 0 << 2;
    QTest::newRow("empty") << ""
                           << "" << 0 << 0;
    // When the text does not split into two or three parts, the whole text is marked: 7 characters
    // from index 0.
    QTest::newRow("four parts") << "1.2.3.4"
                                << "" << 0 << 7;
  }
  void parseClockDate() {
    QFETCH(QString, text);
    QFETCH(QString, date);
    QFETCH(int, errorStart);
    QFETCH(int, errorLength);
    const ClockDateParse parse = ParseClockDate(text);
    // An empty expected date means the text must be refused with a message and the given span.
    if (date.isEmpty()) {
      QVERIFY(!parse.Date);
      QVERIFY(!parse.Error.isEmpty());
      QCOMPARE(parse.ErrorStart, errorStart);
      QCOMPARE(parse.ErrorLength, errorLength);
      return;
    }
    QVERIFY2(parse.Date, qPrintable(parse.Error));
    const QStringList parts = date.split('.');
    QCOMPARE(parse.Date->Day, parts[0].toInt());
    QCOMPARE(parse.Date->Month, parts[1].toInt());
    // Two parts in the expected date mean every year, and three mean that year.
    QCOMPARE(parse.Date->EveryYear, parts.size() == 2);
    QCOMPARE(parse.Date->Year, parts.size() == 3 ? parts[2].toInt() : 0);
  }

  void settingsRequest_data() {
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QByteArray>("frame");
    // Only the last four hex digits of the serial are sent. Byte 4 is the XOR of bytes 1 to 3:
    // 0x50 ^ 0xa3 ^ 0xf1 = 0x02. With serial 0000 it is 0x50.
    QTest::newRow("example") << QByteArray("0012A3F1") << Hex("0250a3f10203");
    QTest::newRow("lower case") << QByteArray("0012a3f1") << Hex("0250a3f10203");
    QTest::newRow("last four of a long text") << QByteArray("FFFF0012A3F1") << Hex("0250a3f10203");
    QTest::newRow("four characters") << QByteArray("A3F1") << Hex("0250a3f10203");
    QTest::newRow("default") << QByteArray("00000000") << Hex("025000005003");
    // Fewer than four characters, or a non-hex digit among them, yields no request.
    QTest::newRow("three characters") << QByteArray("3F1") << QByteArray();
    QTest::newRow("not hexadecimal") << QByteArray("0012A3G1") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
  }
  void settingsRequest() {
    QFETCH(QByteArray, serial);
    QFETCH(QByteArray, frame);
    const auto request = BuildSettingsRequest(serial);
    QCOMPARE(request.has_value(), !frame.isEmpty());
    if (request) {
      QCOMPARE(request->toHex(' '), frame.toHex(' '));
      QCOMPARE(request->size(), SettingsRequestSize);
    }
  }
};

QTEST_GUILESS_MAIN(TestModelSettings)
#include "test_model_settings.moc"
