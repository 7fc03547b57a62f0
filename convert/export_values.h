// One selected event as the export formats write it: the catalog's own values at full
// precision, worked out once for every format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "catalog/listed_event.h"
#include "catalog/reader.h"
#include "convert/sink.h"

namespace zumar::convert {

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

// What a whole export shares between its events.
struct ExportRun {
  OutputSink* sink = nullptr;
  std::string_view catalogName;  // the catalog as named on the command line (bytes)
  std::string_view authority;
  bool usgs = false;
  long events = 0;        // written so far
  char lastKey[64] = {};  // to make a repeated origin time's name unique
  size_t lastKeySize = 0;
  int repeats = 0;
};

// Works out the exported values of a selected event.
void prepareEvent(ExportRun& run, const EventLine& line, const ListedEvent& listed,
                  ExportedEvent& event);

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

// The file name's last part, where a name is wanted without its directories.
std::string_view baseName(std::string_view path);

// One export format: its document's start, one event, and its end.
struct ExportFormat {
  const char* name;
  void (*begin)(ExportRun& run);
  void (*event)(ExportRun& run, const ExportedEvent& event);
  void (*end)(ExportRun& run);
};

extern const ExportFormat kQuakeMl;
extern const ExportFormat kGeoJson;
extern const ExportFormat kFdsnText;
extern const ExportFormat kGmtTable;

}  // namespace zumar::convert
