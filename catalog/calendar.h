// The one calendar of the house: the proleptic Gregorian calendar, its dates YYYYMMDD and
// days counted from 1970-01-01.
#pragma once

#include <cstdint>

namespace zumar::catalog {

bool isLeapYear(int64_t year);

// Days in `month` (1-12) of `year`.
int daysInMonth(int64_t year, int month);

// A date YYYYMMDD of the calendar, years 1000 to 9999.
bool isCalendarDate(int32_t date);

// The whole number of `unit`s at or below `value`, for negative values too.
int64_t floorDivide(int64_t value, int64_t unit);

// Days since 1970-01-01 of a civil date, and back; the year as wide as the caller keeps it.
int64_t daysFromCivil(int64_t year, int month, int day);

template <class Year>
void civilFromDays(int64_t days, Year& year, int& month, int& day) {
  days += 719468;
  const int64_t era = floorDivide(days, 146097);
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shifted = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  year = static_cast<Year>(yearOfEra + era * 400 + (month <= 2));
}

}  // namespace zumar::catalog
