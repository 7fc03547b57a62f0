/*
 * Checks dates and counts days with integer arithmetic alone. isCalendarDate relies on daysInMonth
 * and isLeapYear, while daysFromCivil relies on floorDivide to keep years before 0 in the right
 * 400-year era.
 */
#include "catalog/calendar.h"

namespace zumar::catalog {

bool isLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int64_t year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

bool isCalendarDate(int32_t date) {
  if (date < 10000101 || date > 99991231) return false;
  int month = date / 100 % 100;
  int day = date % 100;
  // The month is tested first because daysInMonth indexes its table with it.
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(date / 10000, month);
}

int64_t floorDivide(int64_t value, int64_t unit) {
  int64_t quotient = value / unit;
  // Division truncates towards zero, so -1 / 400 gives 0 and is lowered to -1.
  return (value % unit != 0 && (value < 0) != (unit < 0)) ? quotient - 1 : quotient;
}

int64_t daysFromCivil(int64_t year, int month, int day) {
  // Years start in March here, which puts the leap day last.
  year -= month <= 2;
  const int64_t era = floorDivide(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

}  // namespace zumar::catalog
