/*
 * Reads a catalog line by line through a recordio unit and judges or explains single lines. A
 * caller opens a CatalogLines on a descriptor, calls nextLine until it returns a status other than
 * 0, and closes it. Separately, a record can be tested for being an event line, and one that fails
 * to read can be described by field, notation, columns and text. Those columns come from replaying
 * the input field list over the record, since a comma can shift the fields behind it.
 */
#include "checker/lines.h"

#include <cstdio>
#include <span>

#include "recordio/fieldlist.h"
#include "recordio/input.h"
#include "recordio/termination.h"

namespace zumar::check {

namespace {

constexpr auto kAsk = rio::StatusRequest::endAndErrors;

// Indexed like the spans of locateFields, so the order must follow the data fields of
// eventLineInputFields().
constexpr const char* kEventFieldNames[kEventItems] = {"short date",
                                                       "hour tens digit",
                                                       "hour units digit",
                                                       "minute tens digit",
                                                       "minute units digit",
                                                       "origin seconds",
                                                       "latitude degrees",
                                                       "latitude minutes",
                                                       "longitude degrees",
                                                       "longitude minutes",
                                                       "depth",
                                                       "magnitude",
                                                       "energy class",
                                                       "first ignored integer",
                                                       "second ignored integer",
                                                       "minimum distance",
                                                       "origin time error (RMS)",
                                                       "epicentre error (ERH)",
                                                       "depth error (ERZ)"};

struct FieldSpan {
  const rio::Field* field = nullptr;
  int first = 0;  // columns, from 1
  int last = 0;
};

// Where each input field of the list stands in this record: the gathering rules of a
// numeric field (a comma ends it early) decide where every later field begins.
void locateFields(const rio::InputRecord& record, const rio::FieldList& list, FieldSpan* spans,
                  size_t count) {
  // `position` counts from 0. With a five-column integer field first and a record starting "12,",
  // the comma at offset 2 sets `end` to 3: the field spans columns 1-3 and the next one begins at
  // column 4, not 6.
  rio::FieldWalker walker(list);
  size_t position = 0;
  size_t index = 0;
  while (index < count) {
    const rio::Field* field = walker.next();
    if (!field) break;
    if (field->kind == rio::FieldKind::skip) {
      position += field->width;
      continue;
    }
    // Whatever is neither a skip nor a data field takes no columns and no place in `spans`.
    if (!rio::isDataField(field->kind)) continue;
    size_t first = position;
    size_t end = first + field->width;
    // In a character field a comma is ordinary text, so the full width stands.
    if (field->kind != rio::FieldKind::character) {
      for (size_t p = first; p < end && p < record.length; ++p) {
        if (record.data[p] == ',') {
          end = p + 1;
          break;
        }
      }
    }
    // The half-open range from 0 becomes an inclusive one from 1. `last` can lie beyond the end of
    // a short record.
    spans[index++] = {field, static_cast<int>(first + 1), static_cast<int>(end)};
    position = end;
  }
}

// The characters of columns first..last as a quoted text for a UTF-8 message.
size_t quoteColumns(const rio::InputRecord& record, int first, int last, char* out, size_t size) {
  size_t n = 0;
  auto put = [&](const char* text) {
    // Stops one short of `size` to leave room for the terminator; a text too long loses its tail,
    // the closing quote included.
    for (; *text && n + 1 < size; ++text) out[n++] = *text;
  };
  put("\"");
  for (int column = first; column <= last && static_cast<size_t>(column) <= record.length;
       ++column) {
    // Unsigned, so that a byte above 127 compares as greater than 126 and is written as, say, \xE9
    // instead of being sign-extended.
    unsigned char c = static_cast<unsigned char>(record.data[column - 1]);
    char piece[8];
    if (c == '"' || c == '\\') {
      std::snprintf(piece, sizeof piece, "\\%c", c);
    } else if (c == '\t') {
      std::snprintf(piece, sizeof piece, "\\t");
    } else if (c < 32 || c > 126) {
      std::snprintf(piece, sizeof piece, "\\x%02X", c);
    } else {
      std::snprintf(piece, sizeof piece, "%c", c);
    }
    put(piece);
  }
  put("\"");
  if (size > 0) out[n] = '\0';
  return n;
}

}  // namespace

// The descriptor must still be open here, as the path resolves through it. Line counting starts
// again from 0.
int openLines(CatalogLines& lines, rio::UnitNumber unit, int fd) {
  // The descriptor's own path: no device name, no length limit, and never a new file.
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  lines = CatalogLines{};
  lines.unit = unit;
  return rio::openUnit(unit, name, kAsk);
}

void closeLines(CatalogLines& lines) {
  rio::closeUnit(lines.unit, kAsk);
}

// Counts successful reads only, so after an error the failing line is `number` + 1.
int nextLine(CatalogLines& lines) {
  int status = rio::fetchRecord(lines.unit, lines.record, kAsk);
  if (status == 0) ++lines.number;
  return status;
}

StationCell readStationCell(const rio::InputRecord& record) {
  StationCell cell = kBlankCell;
  readStationFields(record, cell);
  return cell;
}

// For 20230229 the year is not a leap year, so February allows 28 days and the date is refused;
// 20000229 passes by the rule of 400.
bool isCalendarDate(int32_t date) {
  if (date < 10000101 || date > 99991231) return false;
  int year = date / 10000;
  int month = date / 100 % 100;
  int day = date % 100;
  // The month has to be in range before it indexes kDays.
  if (month < 1 || month > 12 || day < 1) return false;
  constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= (month == 2 && !leap ? 28 : kDays[month - 1]);
}

// The tests run in this order because `line` is filled by readEventFields before its date is
// looked at. A record under ten characters is refused with `line` untouched.
bool looksLikeEventLine(const rio::InputRecord& record, EventLine& line) {
  constexpr size_t kOriginTimeEnd = 10;
  return record.length >= kOriginTimeEnd && readEventFields(record, line) == 0 &&
         line.shortDate > 0 && isCalendarDate(fullDate(line.shortDate));
}

void eventFieldColumns(const rio::InputRecord& record, FieldColumns& columns) {
  FieldSpan spans[kEventItems];
  locateFields(record, eventLineInputFields(), spans, kEventItems);
  for (size_t i = 0; i < kEventItems; ++i) columns[i] = spans[i].first;
}

// Expects a record that readEventFields has refused with `error`; `column` receives the first
// column of the failing field.
void describeEventFailure(const rio::InputRecord& record, int error, char* text, size_t size,
                          int& column) {
  // The failing field is the first one whose prefix of the list fails.
  EventLine scratch;
  int index = 0;
  // Reads the first 1, 2, 3... fields until a read fails. If two succeed and three fail, `index`
  // stays at 2, the "hour units digit". When all shorter prefixes succeed, the last field is left
  // as the culprit without another read.
  while (static_cast<size_t>(index) + 1 < kEventItems &&
         readEventFields(record, scratch, static_cast<size_t>(index) + 1) == 0) {
    ++index;
  }
  FieldSpan spans[kEventItems];
  locateFields(record, eventLineInputFields(), spans, kEventItems);
  const FieldSpan& span = spans[index];
  column = span.first;
  char notation[16];
  if (span.field->kind == rio::FieldKind::real) {
    std::snprintf(notation, sizeof notation, "F%d.%d", span.field->width, span.field->decimals);
  } else {
    std::snprintf(notation, sizeof notation, "I%d", span.field->width);
  }
  char columns[24];
  if (span.first == span.last) {
    std::snprintf(columns, sizeof columns, "column %d", span.first);
  } else {
    std::snprintf(columns, sizeof columns, "columns %d-%d", span.first, span.last);
  }
  char quoted[96];
  quoteColumns(record, span.first, span.last, quoted, sizeof quoted);
  std::string_view message = rio::messageText(error);
  std::snprintf(text, size, "F%04d %.*s in the %s (%s, %s: %s)", error,
                static_cast<int>(message.size()), message.data(), kEventFieldNames[index], notation,
                columns, quoted);
}

}  // namespace zumar::check
