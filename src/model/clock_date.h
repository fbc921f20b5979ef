#pragma once

#include <optional>

#include <QString>

namespace pannotar {

// The date of a clock change as an operator writes it: "DD.MM" or "DD.MM.xx" for a rule that
// repeats every year, "DD.MM.YY" for that year only. The settings page's date field and the
// command line's --dst-start/--dst-end both read it here, so a date one of them refuses the other
// refuses too.

struct ClockDate {
  int Day = 0;
  int Month = 0;
  bool EveryYear = true;
  int Year = 0;  // two digits, the next-year mode's year

  bool operator==(const ClockDate&) const = default;
};

// The days of `month` (1-12): February has 29 in the every-year mode (a leap year comes round)
// and in a year 20YY that is a leap year. 0 for a month that is not one.
int DaysInMonth(int month, bool everyYear, int twoDigitYear);

// Why the day, month (and year) name no day of the calendar, as one short English sentence; empty
// when they do. Day and month 0 are refused: no display can change its clock on them.
QString ClockDateProblem(int day, int month, bool everyYear, int year);

struct ClockDateParse {
  std::optional<ClockDate> Date;
  QString Error;  // what is wrong, one short English sentence; empty when Date holds the date
  // The part of the text that is wrong, for a field to select: the day, the month, the year, or
  // the whole text when it is no date at all.
  int ErrorStart = 0;
  int ErrorLength = 0;
};

// Day and month of one or two digits, separated by "."; then nothing, "xx" (either case) or the
// two digits of the year. Anything else, an empty position of a masked field included, is
// refused, and so is a date that the calendar does not have (31.04, 29.02.25, 00.03).
ClockDateParse ParseClockDate(const QString& text);

}  // namespace pannotar
