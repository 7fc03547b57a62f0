// One selected event as the export formats write it: the catalog's own values at full
// precision, worked out once for every format.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "catalog/listed_event.h"
#include "catalog/reader.h"
#include "convert/event_names.h"
#include "convert/findings.h"
#include "convert/text.h"

namespace zumar::convert {

using catalog::EventCounters;
using catalog::EventLine;
using catalog::kStationCells;
using catalog::ListedEvent;

struct ExportedEvent {
  const EventLine* line = nullptr;      // the event line as read
  const ListedEvent* listed = nullptr;  // the sequence number and the station table
  float latitude = 0.0f;  // degrees + minutes / 60, without the listing's rounding step
  float longitude = 0.0f;
  int64_t epochMilliseconds = 0;
  char time[48] = {};  // ISO 8601 without the zone, to the tenth of a second or finer
  size_t timeSize = 0;
  char key[64] = {};  // the event's stable name: its origin time, made unique
  size_t keySize = 0;

  std::string_view isoTime() const { return {time, timeSize}; }
  std::string_view name() const { return {key, keySize}; }
};

// The most options of its own that a format takes.
inline constexpr size_t kMaxFormatOptions = 4;

// What a whole export shares between its events.
struct ExportRun {
  OutputSink* sink = nullptr;
  std::string_view catalogName;  // the catalog as named on the command line (bytes)
  std::string_view authority;
  // The values of the format's own options (ExportFormat::options) as given, in their
  // order: nullptr where an option was not given, the flag itself for a flag alone.
  const char* formatOptions[kMaxFormatOptions] = {};
  long events = 0;  // written so far
  // Findings about what the output cannot hold, at their place in it: its name ("standard
  // output" without -o) and the lines of it written so far.
  Reporter* findings = nullptr;
  const char* outputName = "";
  long outputLines = 0;
  EventNames names;  // to make a repeated origin time's name unique
  // Where the names before a name that goes back are read again: the catalog's
  // descriptor and the window's start, as the selection took the events.
  int catalogFd = -1;
  int32_t windowStart = INT32_MIN;
};

// Works out the exported values of a selected event.
void prepareEvent(ExportRun& run, const EventLine& line, const ListedEvent& listed,
                  ExportedEvent& event);

// The same values with the plain origin-time name, for a reader that counts the names
// itself (the service, which knows the whole catalog's); nameEvent then adds the count.
void prepareEventValues(const EventLine& line, const ListedEvent& listed, ExportedEvent& event);
void nameEvent(ExportedEvent& event, uint32_t occurrence);

// A time since the epoch as the calendar and the clock give it, rounded half up to
// 1/`parts` of a second (parts 10 or 100): fraction counts those parts.
struct ClockTime {
  int64_t year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int fraction = 0;
};
ClockTime clockTime(int64_t epochMilliseconds, int parts);

// Station code `index` of the table, its 3 characters as read; the formats that list
// the codes write cells 0 to the station count less one.
inline std::string_view stationCode(const ListedEvent& listed, int index) {
  return {listed.stations[index].bytes, 3};
}

// A number into the sink, as numbers.h writes it.
void putFloat(OutputSink& sink, float value);
void putDouble(OutputSink& sink, double value);
void putScaled(OutputSink& sink, float value, int places);
void putInteger(OutputSink& sink, long long value);

// Numbers each followed by `separator`, for the formats of columns.
void putFloats(OutputSink& sink, char separator, std::initializer_list<float> values);

// The minimum distance in degrees of arc, from km: km / 111.195.
double kilometresToDegrees(float kilometres);

// An authority as a QuakeML resource identifier takes it: a letter or digit, then two or
// more of letters, digits and - . * ( ) _ ~ ' (at most 64 in all, for the identifiers' room).
bool isAuthority(std::string_view text);

// The file name's last part, where a name is wanted without its directories.
std::string_view baseName(std::string_view path);

// The FDSN event text's columns, for the formats that carry its values.
inline constexpr std::string_view kFdsnTextColumns[] = {
    "EventID",   "Time",      "Latitude",         "Longitude",     "Depth/km",
    "Author",    "Catalog",   "Contributor",      "ContributorID", "MagType",
    "Magnitude", "MagAuthor", "EventLocationName"};

// The values of those columns, each but the last followed by `separator`; the texts
// that may hold any byte (the authority, the catalog's name) through `putText`.
void putFdsnTextValues(const ExportRun& run, const ExportedEvent& event, char separator,
                       void (*putText)(OutputSink& sink, std::string_view text, TextBytes bytes));

// An option of the command line that a format takes beside the shared ones.
struct FormatOption {
  const char* flag;   // "--line-end"
  const char* value;  // the value's name in the usage ("crlf|lf"), nullptr for a flag alone
  const char* help;   // its text in --help
  const char* needs;  // the usage error where the value is missing
  bool (*takes)(std::string_view value) = nullptr;  // nullptr: any value
  const char* refusal = "";  // the usage error's text before a value it does not take
};

// One export format: how --help names it, its document's start, one event, and its end,
// its own options, and its own limit on the shared --authority (0, or a usage error's
// status).
struct ExportFormat {
  const char* title;
  void (*begin)(ExportRun& run);
  void (*event)(ExportRun& run, const ExportedEvent& event);
  void (*end)(ExportRun& run);
  std::span<const FormatOption> options = {};
  int (*checkAuthority)(std::string_view authority) = nullptr;
};

extern const ExportFormat kQuakeMl;
extern const ExportFormat kGeoJson;
extern const ExportFormat kFdsnText;
extern const ExportFormat kGmtTable;
extern const ExportFormat kIsf;
extern const ExportFormat kKml;
extern const ExportFormat kCsv;

}  // namespace zumar::convert
