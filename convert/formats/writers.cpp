/*
 * Works out the values that the export formats share for an event, and writes numbers and common
 * columns into the output sink. An event line first gets its coordinates, then its time as text
 * and as milliseconds since the epoch, then a name made from that text. During an export the name
 * is also counted against those already given, and a repeated one gets a number; the count may
 * need the catalog read again from its start. The exported event points to the line and the
 * station table rather than copying them, so both must outlive it.
 */
#include "convert/formats/writers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "catalog/calendar.h"
#include "catalog/lines.h"
#include "convert/event_reader.h"
#include "convert/numbers.h"

namespace zumar::convert {

using catalog::civilFromDays;
using catalog::daysFromCivil;
using catalog::floorDivide;
using catalog::fullDate;

namespace {

constexpr int64_t kDayMilliseconds = 86400000;

// Two digits of 0 to 99.
char* putTwo(char* out, int value) {
  *out++ = static_cast<char>('0' + value / 10);
  *out++ = static_cast<char>('0' + value % 10);
  return out;
}

// YYYY-MM-DDThh:mm: of an ISO 8601 time; a year as xs:dateTime writes it: at least four
// digits, a minus before the years BC.
char* putDateAndClock(char* out, int64_t year, int month, int day, int hour, int minute) {
  // Four digits fit two pairs: 1999 is written as 19 and 99. Other years go through snprintf,
  // where -45 becomes "-0045".
  if (year >= 0 && year <= 9999) {
    out = putTwo(out, static_cast<int>(year / 100));
    out = putTwo(out, static_cast<int>(year % 100));
  } else {
    out += std::snprintf(out, 24, year < 0 ? "-%04lld" : "%04lld",
                         static_cast<long long>(year < 0 ? -year : year));
  }
  *out++ = '-';
  out = putTwo(out, month);
  *out++ = '-';
  out = putTwo(out, day);
  *out++ = 'T';
  out = putTwo(out, hour);
  *out++ = ':';
  out = putTwo(out, minute);
  *out++ = ':';
  return out;
}

// Saturating, for seconds no clock holds (an F4.1 field can read up to 3.4E38).
int64_t toMilliseconds(double value) {
  // Just below the largest int64_t (about 9.223e18), since llround has no defined result beyond
  // the type. The gap also leaves room for the half step that clockTime adds.
  constexpr double kLimit = 9.2e18;
  if (value >= kLimit) return static_cast<int64_t>(kLimit);
  if (value <= -kLimit) return -static_cast<int64_t>(kLimit);
  return std::llround(value);
}

// Writes the time in one of two ways. A valid date and clock keep the digits of the seconds as
// read; anything else is rebuilt from epochMilliseconds, which is worked out first in both cases.
void prepareTime(const EventLine& line, ExportedEvent& event) {
  int32_t date = fullDate(line.shortDate);
  int64_t year = date / 10000;
  int month = date / 100 % 100;
  int day = date % 100;
  int hour = line.hourTens * 10 + line.hourUnits;
  int minute = line.minuteTens * 10 + line.minuteUnits;
  float seconds = line.seconds == 0.0f ? 0.0f : line.seconds;  // -0 written as 0
  bool plain = catalog::isCalendarDate(date) && hour >= 0 && hour <= 23 && minute >= 0 &&
               minute <= 59 && seconds >= 0.0f && seconds < 60.0f;
  // A date or time outside the calendar's ranges is carried over, as arithmetic on the
  // time since the epoch: 24 h is the next day's 0 h, day 0 the month's eve.
  int64_t months = year * 12 + (month - 1);
  // Months are counted from year 0, so a month outside 1 to 12 moves the year. Month 0 of 2000
  // gives 23999 months, which is year 1999 with 11 left over: December. Division rounding down
  // keeps the remainder at 0 to 11 for negative counts too.
  int64_t days = daysFromCivil(floorDivide(months, 12),
                               static_cast<int>(months - floorDivide(months, 12) * 12) + 1, 1) +
                 (day - 1);
  int64_t clock = static_cast<int64_t>(hour) * 3600000 + static_cast<int64_t>(minute) * 60000;
  // Summed as doubles, so that huge seconds cannot overflow an integer before toMilliseconds
  // limits the result.
  event.epochMilliseconds =
      toMilliseconds(static_cast<double>(days) * kDayMilliseconds + static_cast<double>(clock) +
                     static_cast<double>(seconds) * 1000.0);
  char* out = event.time;
  if (plain) {
    // The seconds as read, in their shortest digits: to the tenth, finer where read so.
    out = putDateAndClock(out, year, month, day, hour, minute);
    char digits[kNumberRoom];
    char* end =
        std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed).ptr;
    // to_chars gives 5 seconds as "5"; the zero here and the ".0" below make it "05.0". A value
    // such as 33.25 passes unchanged.
    if (seconds < 10.0f) *out++ = '0';
    std::memcpy(out, digits, static_cast<size_t>(end - digits));
    out += end - digits;
    if (!std::memchr(digits, '.', static_cast<size_t>(end - digits))) {
      *out++ = '.';
      *out++ = '0';
    }
    event.timeSize = static_cast<size_t>(out - event.time);
    return;
  }
  // Carried over to the tenth of a second.
  ClockTime clock10 = clockTime(event.epochMilliseconds, 10);
  // Taken from the carried time, not from the line: 1999-12-31 at 24:00:05 is written
  // 2000-01-01T00:00:05.0.
  out =
      putDateAndClock(out, clock10.year, clock10.month, clock10.day, clock10.hour, clock10.minute);
  out = putTwo(out, clock10.second);
  *out++ = '.';
  *out++ = static_cast<char>('0' + clock10.fraction);
  event.timeSize = static_cast<size_t>(out - event.time);
}

// The event's name: its origin time without separators ("19991125T233650.9"); nameEvent
// adds the count after a repeated one ("19991125T233650.9-2").
void prepareKey(ExportedEvent& event) {
  size_t size = 0;
  for (char c : event.isoTime()) {
    // A minus at the very start stays, as it is the sign of a year BC: "-0045-03-15" becomes
    // "-00450315". The dashes between year, month and day are dropped.
    if (c != ':' && !(c == '-' && size > 0 && size < 12)) event.key[size++] = c;
  }
  event.keySize = size;
}

}  // namespace

ClockTime clockTime(int64_t epochMilliseconds, int parts) {
  int64_t step = 1000 / parts;
  // Rounding comes before the split into fields, so a carry reaches the minute, the hour and the
  // date. With 10 parts the step is 100 ms: 59960 ms becomes 600 tenths, which is 1 minute and 0
  // seconds, never 60 seconds.
  int64_t count = floorDivide(epochMilliseconds + step / 2, step);
  int64_t perDay = 86400LL * parts;
  // Rounded down, so that inDay is not negative before the epoch: -60 ms is tenth -1, which is day
  // -1 and tenth 863999, or 23:59:59.9.
  int64_t dayNumber = floorDivide(count, perDay);
  int64_t inDay = count - dayNumber * perDay;
  ClockTime clock;
  civilFromDays(dayNumber, clock.year, clock.month, clock.day);
  clock.hour = static_cast<int>(inDay / (3600LL * parts));
  clock.minute = static_cast<int>(inDay / (60LL * parts) % 60);
  clock.second = static_cast<int>(inDay / parts % 60);
  clock.fraction = static_cast<int>(inDay % parts);
  return clock;
}

void nameEvent(ExportedEvent& event, uint32_t occurrence) {
  // The first event of a name keeps it plain; the second gets "-2" appended.
  if (occurrence > 1) {
    event.keySize += static_cast<size_t>(std::snprintf(
        event.key + event.keySize, sizeof event.key - event.keySize, "-%u", occurrence));
  }
}

namespace {

// The names of the events written so far, counted again from the catalog through a
// descriptor of its own: the selection's events, those dated from the window's start.
bool lookBackNames(void* context, EventNames& names) {
  const ExportRun& run = *static_cast<const ExportRun*>(context);
  if (run.catalogFd < 0) return false;
  auto* reader = new EventReader;
  // Opening the /proc path makes a new open file with its own position, so the export's reading of
  // the same catalog is not moved.
  std::string path = "/proc/self/fd/" + std::to_string(run.catalogFd);
  bool whole = openReader(*reader, path.c_str()) == 0;
  EventLine line;
  ListedEvent listed;
  ExportedEvent event;
  long named = 0;
  while (whole && named < run.events) {
    if (readEventLine(*reader, line) != 0) break;
    // Must pass over the same events as the selection did, or the names counted here would differ
    // from those written. The station lines still have to be read past to reach the next event
    // line.
    if (fullDate(line.shortDate) < run.windowStart) {
      if (skipStations(*reader) != 0) break;
      continue;
    }
    if (readStations(*reader, listed) != 0) break;
    // Gives the plain name without a count, which is the form the table counts.
    prepareEventValues(line, listed, event);
    countInTable(names, event.name());
    ++named;
  }
  closeReader(*reader);
  delete reader;
  // Fewer events than were written means that the counts are incomplete, and the caller is told
  // so.
  return named == run.events;
}

}  // namespace

void prepareEvent(ExportRun& run, const EventLine& line, const ListedEvent& listed,
                  ExportedEvent& event) {
  prepareEventValues(line, listed, event);
  // The plain name is counted before nameEvent lengthens it; counted afterwards, "-2" would be
  // part of the name and repeats would not meet.
  nameEvent(event, countName(run.names, event.name(), lookBackNames, &run));
}

void prepareEventValues(const EventLine& line, const ListedEvent& listed, ExportedEvent& event) {
  event.line = &line;
  event.listed = &listed;
  // Added in double and rounded to float once. The minutes are added with their own sign, so -12
  // degrees and -30 minutes give -12.5.
  event.latitude = static_cast<float>(static_cast<double>(line.latitudeDegrees) +
                                      static_cast<double>(line.latitudeMinutes) / 60.0);
  event.longitude = static_cast<float>(static_cast<double>(line.longitudeDegrees) +
                                       static_cast<double>(line.longitudeMinutes) / 60.0);
  prepareTime(line, event);
  // Must follow prepareTime, whose text it copies.
  prepareKey(event);
}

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

// The separator follows the last number too, so the caller can go straight on with the next
// column.
void putFloats(OutputSink& sink, char separator, std::initializer_list<float> values) {
  for (float value : values) {
    putFloat(sink, value);
    put(sink, separator);
  }
}

// The order here must match kFdsnTextColumns. The event's name stands twice, as EventID and as
// ContributorID, and the twelve separators leave the thirteenth column empty.
void putFdsnTextValues(const ExportRun& run, const ExportedEvent& event, char separator,
                       void (*putText)(OutputSink& sink, std::string_view text, TextBytes bytes)) {
  OutputSink& sink = *run.sink;
  const EventLine& line = *event.line;
  put(sink, event.name());
  put(sink, separator);
  put(sink, event.isoTime());
  put(sink, separator);
  putFloats(sink, separator, {event.latitude, event.longitude, line.depth});
  // Author, Catalog, Contributor.
  for (std::string_view column : {run.authority, baseName(run.catalogName), run.authority}) {
    putText(sink, column, TextBytes::fileName);
    put(sink, separator);
  }
  put(sink, event.name());
  put(sink, separator);
  put(sink, "MPSP");
  put(sink, separator);
  putFloat(sink, line.magnitude);
  put(sink, separator);
  putText(sink, run.authority, TextBytes::fileName);
  put(sink, separator);  // EventLocationName: none
}

double kilometresToDegrees(float kilometres) {
  return static_cast<double>(kilometres) / 111.195;
}

bool isAuthority(std::string_view text) {
  auto alphanumeric = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  // The size is tested first, so text[0] is not read from an empty text. "a.b" is taken, "ab" and
  // ".ab" are not.
  if (text.size() < 3 || text.size() > 64 || !alphanumeric(text[0])) return false;
  for (char c : text.substr(1)) {
    if (!alphanumeric(c) && std::string_view("-.*()_~'").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string_view baseName(std::string_view path) {
  // "data/a.cat" gives "a.cat"; a path that ends in a slash gives an empty name.
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace zumar::convert
