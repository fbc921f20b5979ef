/*
 * Reads and checks the "DD.MM", "DD.MM.xx" or "DD.MM.YY" date of a clock change. ParseClockDate
 * splits the text on dots and takes each part through SmallNumber. It then sends the numbers
 * through ClockDateProblem, which uses DaysInMonth. Every refusal goes through Refused, which
 * marks the span of the text that a field should select.
 */
#include "model/clock_date.h"

#include <QStringList>

namespace pannotar {

namespace {

constexpr int MaxDay = 31;
constexpr int MaxMonth = 12;
constexpr QChar Separator = QLatin1Char('.');
const QString EveryYearText = QStringLiteral("xx");

// Gregorian rule: 2024 and 2000 are leap years, 2100 is not.
bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// One or two decimal digits, nothing else.
std::optional<int> SmallNumber(const QString& part) {
  if (part.isEmpty() || part.size() > 2) return std::nullopt;
  for (QChar c : part) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
  }
  return part.toInt();
}

// Date stays empty, which is how callers tell a refusal from a date.
ClockDateParse Refused(const QString& error, qsizetype start, qsizetype length) {
  ClockDateParse parse;
  parse.Error = error;
  parse.ErrorStart = int(start);
  parse.ErrorLength = int(length);
  return parse;
}

}  // namespace

int DaysInMonth(int month, bool everyYear, int twoDigitYear) {
  static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > MaxMonth) return 0;
  // In the every-year mode February always allows the 29th. Otherwise "24" means 2024, a leap
  // year, so it allows 29, while "25" allows 28.
  if (month == 2 && (everyYear || IsLeapYear(2000 + twoDigitYear))) return 29;
  return Days[month - 1];
}

QString ClockDateProblem(int day, int month, bool everyYear, int year) {
  if (day < 1 || day > MaxDay) return QStringLiteral("the day %1 is not 1-%2").arg(day).arg(MaxDay);
  if (month < 1 || month > MaxMonth)
    return QStringLiteral("the month %1 is not 1-%2").arg(month).arg(MaxMonth);
  if (!everyYear && (year < 0 || year > 99))
    return QStringLiteral("the year %1 is not two digits").arg(year);
  const int days = DaysInMonth(month, everyYear, year);
  if (day > days)
    return QStringLiteral("the day %1 is not in month %2 (%3 days)").arg(day).arg(month).arg(days);
  return {};
}

ClockDateParse ParseClockDate(const QString& text) {
  const QStringList parts = text.split(Separator);
  if (parts.size() < 2 || parts.size() > 3)
    return Refused(QStringLiteral("\"%1\" is not a date (DD.MM or DD.MM.YY)").arg(text), 0,
                   text.size());
  // The month begins one character after the day's dot: in "5.11.xx", parts[0] is "5", so the
  // month starts at 2.
  const qsizetype monthStart = parts[0].size() + 1;
  const auto day = SmallNumber(parts[0]);
  if (!day)
    return Refused(QStringLiteral("the day \"%1\" is not one or two digits").arg(parts[0]), 0,
                   parts[0].size());
  const auto month = SmallNumber(parts[1]);
  if (!month)
    return Refused(QStringLiteral("the month \"%1\" is not one or two digits").arg(parts[1]),
                   monthStart, parts[1].size());
  ClockDate date;
  date.Day = *day;
  date.Month = *month;
  // With "xx" in any case, or with no third part, EveryYear stays true and Year stays 0.
  if (parts.size() == 3 && parts[2].compare(EveryYearText, Qt::CaseInsensitive) != 0) {
    const QString& yearText = parts[2];
    const auto year = SmallNumber(yearText);
    // SmallNumber accepts "5", but a year must be exactly two digits, so "1.1.5" is refused with
    // the year's span selected.
    if (!year || yearText.size() != 2)
      return Refused(QStringLiteral("the year \"%1\" is not two digits or xx").arg(yearText),
                     monthStart + parts[1].size() + 1, yearText.size());
    date.EveryYear = false;
    date.Year = *year;
  }
  const QString problem = ClockDateProblem(date.Day, date.Month, date.EveryYear, date.Year);
  if (!problem.isEmpty()) {
    // A day the month does not have is the day's fault, as is a day out of range.
    const bool monthWrong = date.Month < 1 || date.Month > MaxMonth;
    // "31.04" selects the day (0, 2), while "01.13" selects the month (3, 2). "00.03" gets past
    // SmallNumber and is refused here as a day out of range.
    return monthWrong ? Refused(problem, monthStart, parts[1].size())
                      : Refused(problem, 0, parts[0].size());
  }
  ClockDateParse parse;
  parse.Date = date;
  return parse;
}

}  // namespace pannotar
