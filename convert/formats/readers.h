// What the format readers share: the run's options and sinks, the table of readers, and
// the small parsers of numbers, times and magnitudes that more than one format needs.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "convert/formats/catalog_writer.h"
#include "convert/formats/imported_event.h"

namespace zumar::convert {

inline constexpr double kKmPerDegree = 111.195;

struct ImportContext {
  std::vector<std::string> magnitudeTypes;  // --magnitude-types, in order of preference
  Findings* findings = nullptr;
  Catalog* catalog = nullptr;
};

// ok: the input was read to its end (its events may still have findings); failed: an
// error stopped the reading part way (exit status 1); wrongFormat: the input is not of
// the named format or cannot be read (exit status 2).
enum class ReadResult { ok, failed, wrongFormat };

// Reads every event of `in` and hands each to addEvent; `name` names the input in findings.
using ReaderFunction = ReadResult (*)(std::FILE* in, const char* name, ImportContext& context);

// One import format: its reader, and what an event starts with, for the warning on an
// input in which none was found.
struct Reader {
  ReaderFunction read;
  const char* sought = "event";
};

ReadResult readQuakeml(std::FILE* in, const char* name, ImportContext& context);
ReadResult readNordic(std::FILE* in, const char* name, ImportContext& context);
ReadResult readIsf(std::FILE* in, const char* name, ImportContext& context);
ReadResult readFdsnText(std::FILE* in, const char* name, ImportContext& context);
ReadResult readSc3ml(std::FILE* in, const char* name, ImportContext& context);
ReadResult readNlloc(std::FILE* in, const char* name, ImportContext& context);

extern const Reader kQuakemlReader;
extern const Reader kNordicReader;
extern const Reader kIsfReader;
extern const Reader kFdsnTextReader;
extern const Reader kSc3mlReader;
extern const Reader kNllocReader;

// Counts an event that a reader refused before it could hand it over.
inline void countRefused(ImportContext& context) {
  ++context.catalog->read;
  ++context.catalog->refused;
}

// What the first bytes of an input look like, as " (it looks like QuakeML)", or "".
std::string looksLike(std::string_view head);

// A decimal number filling `text` but for blanks around it; false for anything else.
bool parseNumber(std::string_view text, double& value);

// An ISO 8601 time "YYYY-MM-DDThh:mm:ss[.f][Z|+hh:mm|-hh:mm]" (a blank may stand for
// the T) into the event's UTC fields: notIso when it is not spelled so, noSuchTime when a
// field as written lies outside its range (month 1-12, the day in its month, hour 0-23 or
// 24:00:00 for the next midnight, minute 0-59, second 0-60, offset within 14:00).
enum class TimeRead { ok, notIso, noSuchTime };
TimeRead parseIsoTime(std::string_view text, ImportedEvent& event);

// One magnitude of an event as its source gives it.
struct MagnitudeCandidate {
  std::string type;
  double value = 0.0;
};

// Sets MPSP from the preferred magnitude (or, with --magnitude-types, the first available
// of those types: a type as written, else in any case) and K from the first magnitude of
// type K. A magnitude of type K is never taken as MPSP.
void chooseMagnitudes(const std::vector<MagnitudeCandidate>& magnitudes, int preferred,
                      const ImportContext& context, ImportedEvent& event);

// Reads lines of any length without keeping more than the longest; strips the CR of CR LF.
struct LineReader {
  std::FILE* in = nullptr;
  std::string line;
  long number = 0;
  bool hasNul = false;  // the line held a NUL byte
  bool next();
};

std::string_view trimmed(std::string_view text);

// Whether `text` begins with `prefix`, ASCII letters in either case.
bool startsWithAnyCase(std::string_view text, std::string_view prefix);

// A numeric field of a column format: its name in findings and its columns (from 1).
struct ColumnField {
  const char* name;
  size_t first, last;
};

// Reads the field of the current line into `value` (a blank field leaves it as it is);
// anything but a number is reported at its first column and returns false.
bool columnNumber(const LineReader& lines, const char* input, const ColumnField& field,
                  Value& value, Findings& findings);

// The end of a line format's input: a read error or an input without a single event is
// no input of the format (`none` says what it lacks).
ReadResult endOfLines(const LineReader& lines, const char* input, bool any, const char* none,
                      Findings& findings);

// Columns first..last (from 1) of a line, blanks where it is shorter.
std::string_view columns(const std::string& line, size_t first, size_t last);

}  // namespace zumar::convert
