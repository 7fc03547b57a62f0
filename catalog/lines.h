// The catalog's lines as zumar reads them: one unit, the same field lists, and what a
// line reads as (an event line, a station line, or a failure in a named field).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "catalog/listed_event.h"
#include "catalog/reader.h"
#include "recordio/units/units.h"

namespace zumar::catalog {

// A catalog connected to a unit through the read-only descriptor that proved it
// readable: nothing is opened again, created or written, and no other file can be
// reached by the same path.
struct CatalogLines {
  rio::UnitNumber unit = 0;
  long number = 0;  // of the line last fetched
  rio::InputRecord record;
};

// The catalog opened read-only, never created, and only a regular file: a descriptor, or
// -1 with the reason told on `err` after "PROGRAM: PATH: ".
int openCatalog(const char* path, std::FILE* err, const char* program);
void closeCatalog(int fd);

// Connects `unit` to the open descriptor, read from its start; returns 0 or the error
// number.
int openLines(CatalogLines& lines, rio::UnitNumber unit, int fd);
void closeLines(CatalogLines& lines);

// Fetches the next line: 0, -1 at the end of the catalog, or the error number.
int nextLine(CatalogLines& lines);

// `count` bytes as a quoted text for a UTF-8 message, with C escapes for the others.
size_t quoteBytes(const char* bytes, size_t count, char* out, size_t size);

// The first line whose characters end at a CR with more than CRs after it before its
// LF: zumar drops those bytes (after lines separated by CR alone, the rest of the
// catalog up to the next LF).
struct DroppedText {
  long line = 0;          // 0: none
  long column = 0;        // of the CR
  long seen = 0;          // characters before the CR
  long dropped = 0;       // bytes after it, other than CR
  long lines = 0;         // pieces of the dropped bytes that CR alone ends or the LF
  bool toTheEnd = false;  // no LF after the CR: the catalog ends the line
  char sample[24] = {};
  size_t sampleLength = 0;
};

// Reads the catalog's bytes from the descriptor (without moving its offset): 0 or the
// error number of a failed read.
int findDroppedText(int fd, DroppedText& found);

// The station cell of a line read as a station line.
StationCell readStationCell(const rio::InputRecord& record);

// A line among station lines that is really an event line: it reads as one, holds the
// origin time columns and its short date is a date.
bool looksLikeEventLine(const rio::InputRecord& record, EventLine& line);

// Why an event line fails, as "F6101 invalid character in integer field in the short
// date (I6, columns 1-6: " KNG  ")"; `column` becomes the failing field's first column.
void describeEventFailure(const rio::InputRecord& record, int error, char* text, size_t size,
                          int& column);

// The first column of each input field of the event line in this record, as the read
// took them (a comma ends a numeric field early and moves every later field).
using FieldColumns = int[kEventLineItems];
void eventFieldColumns(const rio::InputRecord& record, FieldColumns& columns);

}  // namespace zumar::catalog
