/*
 * Works out the values that the export formats share for one event, and writes numbers to the sink
 * as text. prepareEvent fills the coordinates, then the time text, then the key, which is cut from
 * that text and so must come last. The run carries the previous key and its repeat count from
 * event to event, so each event is prepared once, in output order, with the same ExportRun. The
 * formats then read the ExportedEvent and pass its numbers to the put functions.
 */
#include "convert/export_values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "checker/lines.h"
#include "convert/numbers.h"

namespace zumar::convert {

namespace {

constexpr int64_t kDayMilliseconds = 86400000;

// C++ division truncates toward zero, which would misplace times before 1970. Here -1 / 100 gives
// -1, while the exact -200 / 100 stays -2.
int64_t floorDivide(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t year, int month, int day) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  year -= month <= 2;
  int64_t era = floorDivide(year, 400);
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days. For 1970-01-01 the era is 4 and dayOfEra 135080, so 584388 +
  // 135080 - 719468 gives 0.
  return era * 146097 + dayOfEra - 719468;
}

// The inverse of daysFromCivil, on the same years from March; the last line moves January and
// February back to the next civil year.
void civilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  days += 719468;
  int64_t era = floorDivide(days, 146097);
  int64_t dayOfEra = days - era * 146097;
  // The corrections take out the leap days, so the last day of a four-year group stays in its
  // year: day 1460 gives (1460 - 1) / 365 = 3, not 4.
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t shifted = (5 * dayOfYear + 2) / 153;
  day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
  year = yearOfEra + era * 400 + (month <= 2);
}

// A year as xs:dateTime writes it: at least four digits, a minus before the years BC.
int formatYear(char* out, size_t size, int64_t year) {
  return year < 0 ? std::snprintf(out, size, "-%04lld", static_cast<long long>(-year))
                  : std::snprintf(out, size, "%04lld", static_cast<long long>(year));
}

// Saturating, for seconds no clock holds (an F4.1 field can read up to 3.4E38).
int64_t toMilliseconds(double value) {
  // Just below the int64_t maximum of about 9.223e18, which leaves room for the 50 that
  // prepareTime adds when it rounds.
  constexpr double kLimit = 9.2e18;
  if (value >= kLimit) return static_cast<int64_t>(kLimit);
  if (value <= -kLimit) return -static_cast<int64_t>(kLimit);
  return std::llround(value);
}

// Sets epochMilliseconds for every event, then writes the text in one of two ways: a valid date
// and time keeps its digits as read, any other is rebuilt from the milliseconds.
void prepareTime(const EventLine& line, ExportedEvent& event) {
  int32_t date = fullDate(line.shortDate);
  int64_t year = date / 10000;
  int month = date / 100 % 100;
  int day = date % 100;
  int hour = line.hourTens * 10 + line.hourUnits;
  int minute = line.minuteTens * 10 + line.minuteUnits;
  float seconds = line.seconds;
  bool plain = check::isCalendarDate(date) && hour >= 0 && hour <= 23 && minute >= 0 &&
               minute <= 59 && seconds >= 0.0f && seconds < 60.0f;
  // A date or time outside the calendar's ranges is carried over, as arithmetic on the
  // time since the epoch: 24 h is the next day's 0 h, day 0 the month's eve.
  int64_t months = year * 12 + (month - 1);
  // Months are counted from 0 through all years, so month 13 of 1999 becomes January 2000. The day
  // is added as an offset from the 1st and may leave the month.
  int64_t days = daysFromCivil(floorDivide(months, 12),
                               static_cast<int>(months - floorDivide(months, 12) * 12) + 1, 1) +
                 (day - 1);
  int64_t clock = static_cast<int64_t>(hour) * 3600000 + static_cast<int64_t>(minute) * 60000;
  event.epochMilliseconds =
      toMilliseconds(static_cast<double>(days) * kDayMilliseconds + static_cast<double>(clock) +
                     static_cast<double>(seconds) * 1000.0);
  char* out = event.time;
  size_t room = sizeof event.time;
  if (plain) {
    // The seconds as read, in their shortest digits: to the tenth, finer where read so.
    char digits[kNumberRoom];
    // Fixed notation keeps a tiny value from getting an exponent, which the split at the point
    // could not handle.
    char* end =
        std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed).ptr;
    std::string_view text(digits, static_cast<size_t>(end - digits));
    size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? "0" : text.substr(point + 1);
    int size = formatYear(out, room, year);
    // Seconds of 5 have no point and come out as "05.0"; 6.25 comes out as "06.25".
    size += std::snprintf(out + size, room - size, "-%02d-%02dT%02d:%02d:%s%.*s.%.*s", month, day,
                          hour, minute, whole.size() < 2 ? "0" : "", static_cast<int>(whole.size()),
                          whole.data(), static_cast<int>(fraction.size()), fraction.data());
    event.timeSize = static_cast<size_t>(size);
    return;
  }
  // Carried over to the tenth of a second.
  int64_t tenths = floorDivide(event.epochMilliseconds + 50, 100);
  // A day has 864000 tenths. Floor division keeps inDay from 0 to 863999 before 1970 too: tenth -1
  // is day -1 at 23:59:59.9.
  int64_t dayNumber = floorDivide(tenths, 864000);
  int64_t inDay = tenths - dayNumber * 864000;
  int64_t civilYear = 0;
  int civilMonth = 0;
  int civilDay = 0;
  civilFromDays(dayNumber, civilYear, civilMonth, civilDay);
  int size = formatYear(out, room, civilYear);
  size +=
      std::snprintf(out + size, room - size, "-%02d-%02dT%02d:%02d:%02d.%d", civilMonth, civilDay,
                    static_cast<int>(inDay / 36000), static_cast<int>(inDay / 600 % 60),
                    static_cast<int>(inDay / 10 % 60), static_cast<int>(inDay % 10));
  event.timeSize = static_cast<size_t>(size);
}

// The event's name: its origin time without separators ("19991125T233650.9"), and a
// count after a repeated one ("19991125T233650.9-2").
void prepareKey(ExportRun& run, ExportedEvent& event) {
  size_t size = 0;
  for (char c : event.isoTime()) {
    // A minus at the very start marks a year BC and is kept; the date's dashes are dropped.
    if (c != ':' && !(c == '-' && size > 0 && size < 12)) event.key[size++] = c;
  }
  // lastKey holds the bare time, saved before a count is appended, so a third event in a row still
  // matches and gets "-3".
  bool repeated = size == run.lastKeySize && std::memcmp(event.key, run.lastKey, size) == 0;
  std::memcpy(run.lastKey, event.key, size);
  run.lastKeySize = size;
  run.repeats = repeated ? run.repeats + 1 : 1;
  if (run.repeats > 1) {
    size += static_cast<size_t>(
        std::snprintf(event.key + size, sizeof event.key - size, "-%d", run.repeats));
  }
  event.keySize = size;
}

}  // namespace

// The event keeps pointers to line and listed, so both must stay unchanged until the format has
// written it.
void prepareEvent(ExportRun& run, const EventLine& line, const ListedEvent& listed,
                  ExportedEvent& event) {
  event.line = &line;
  event.listed = &listed;
  // The sum is made in double and rounded to float once: 52 degrees and 30 minutes give 52.5.
  event.latitude = static_cast<float>(static_cast<double>(line.latitudeDegrees) +
                                      static_cast<double>(line.latitudeMinutes) / 60.0);
  event.longitude = static_cast<float>(static_cast<double>(line.longitudeDegrees) +
                                       static_cast<double>(line.longitudeMinutes) / 60.0);
  prepareTime(line, event);
  prepareKey(run, event);
}

// The formatter returns the end of its digits, so the difference is the length and no terminating
// null is needed.
void putFloat(OutputSink& sink, float value) {
  char text[kNumberRoom];
  put(sink, text, static_cast<size_t>(formatFloat(text, value) - text));
}

void putDouble(OutputSink& sink, double value) {
  char text[kNumberRoom];
  put(sink, text, static_cast<size_t>(formatDouble(text, value) - text));
}

void putScaled(OutputSink& sink, float value, int places) {
  char text[kNumberRoom];
  put(sink, text, static_cast<size_t>(formatScaled(text, value, places) - text));
}

void putInteger(OutputSink& sink, long long value) {
  char text[kNumberRoom];
  put(sink, text, static_cast<size_t>(formatInteger(text, value) - text));
}

// The separator follows the last value too, so the caller goes straight on with the next column.
void putFloats(OutputSink& sink, char separator, std::initializer_list<float> values) {
  for (float value : values) {
    putFloat(sink, value);
    put(sink, separator);
  }
}

double kilometresToDegrees(float kilometres) {
  return static_cast<double>(kilometres) / 111.195;
}

// Returns a view into the caller's path: "a/b" gives "b", and a path ending in a slash gives an
// empty view.
std::string_view baseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace zumar::convert
