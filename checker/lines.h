// The catalog's lines as zumar reads them: one unit, the same field lists, and what a
// line reads as (an event line, a station line, or a failure in a named field).
#pragma once

#include <cstddef>
#include <cstdint>

#include "catalog/listing.h"
#include "catalog/reader.h"
#include "recordio/units.h"

namespace zumar::check {

inline constexpr size_t kEventItems = kEventLineItems;

// A catalog connected to a unit through the descriptor that proved it readable, so that
// opening the unit can never create a file nor reach another one by the same path.
struct CatalogLines {
  rio::UnitNumber unit = 0;
  long number = 0;  // of the line last fetched
  rio::InputRecord record;
};

// Connects `unit` to the open descriptor; returns 0 or the open's error number.
int openLines(CatalogLines& lines, rio::UnitNumber unit, int fd);
void closeLines(CatalogLines& lines);

// Fetches the next line: 0, -1 at the end of the catalog, or the error number.
int nextLine(CatalogLines& lines);

// The station cell of a line read as a station line.
StationCell readStationCell(const rio::InputRecord& record);

// A date YYYYMMDD of the calendar.
bool isCalendarDate(int32_t date);

// A line among station lines that is really an event line: it reads as one, holds the
// origin time columns and its short date is a date.
bool looksLikeEventLine(const rio::InputRecord& record, EventLine& line);

// Why an event line fails, as "F6101 invalid character in integer field in the short
// date (I6, columns 1-6: " KNG  ")"; `column` becomes the failing field's first column.
void describeEventFailure(const rio::InputRecord& record, int error, char* text, size_t size,
                          int& column);

// The first column of each input field of the event line in this record (a comma ends
// a numeric field early and moves every later field).
using FieldColumns = int[kEventItems];
void eventFieldColumns(const rio::InputRecord& record, FieldColumns& columns);

}  // namespace zumar::check
