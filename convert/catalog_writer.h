// The source catalog written from imported events: each event laid out in zumar's
// 80-column event line, its station lines and the terminator " SSS" when it is read, then
// all of them put in date order (sortEvents) and written as ASCII with CR LF.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "convert/import_event.h"
#include "convert/text.h"

namespace zumar::convert {

// The values the summary counts as missing, in the order it names them.
enum MissingValue {
  kMissingMagnitude,
  kMissingEnergyClass,
  kMissingDepth,
  kMissingStationCount,
  kMissingGap,
  kMissingMinimumDistance,
  kMissingRms,
  kMissingHorizontalError,
  kMissingDepthError,
  kMissingStations,
  kMissingValues
};
extern const char* const kMissingNames[kMissingValues];

// An event as it goes into the catalog: what it is sorted and compared by, where it came
// from, and its lines, kept in the catalog's blocks (48 bytes beside the lines).
struct CatalogEvent {
  int64_t tenths = 0;  // origin time in tenths of a second since 1970
  const char* input = "";
  const char* text = nullptr;  // event line, station lines and terminator, each with CR LF
  uint32_t length = 0;
  int32_t latitude = 0, longitude = 0;  // tenths of a minute
  uint32_t order = 0;                   // input order
  int32_t line = 0, column = 0;
  std::string_view lines() const { return {text, length}; }
  Where where() const { return Where{input, line, column}; }
};

struct Catalog {
  std::vector<CatalogEvent> events;
  long read = 0;
  long refused = 0;
  long missing[kMissingValues] = {};
  // Station codes given their three characters by --stations: the whole code, or the
  // station's own code without its network.
  std::map<std::string, std::string> stationMap;
  // Every three-character cell made by cutting a longer code, with the first code that gave it.
  std::map<std::string, std::string> cutCodes;
  std::set<std::string> warnedCodes;  // told of once a run
  // The events' lines, one block after another: a block never moves, so that memory holds
  // the lines once, without a copy while it grows.
  std::vector<std::unique_ptr<char[]>> blocks;
  char* blockFree = nullptr;
  size_t blockLeft = 0;
  std::string scratch;  // one event's lines while they are laid out
};

// Rounds a non-negative value half up to a whole number; a last-bit error of the binary
// value (0.15 * 10 = 1.4999999999999998) does not turn a decimal half down.
int64_t roundHalfUp(double value);

enum class Fit { exact, cut, wide };

// Right-justifies `value` in `width` columns at `out` with `decimals` decimals, rounded
// half up, or with fewer decimals when the value needs the room (`cut` when that changes
// the value); `wide` leaves the columns as they are.
Fit fixedField(char* out, int width, int decimals, double value);

// Lays out the event and adds it to the catalog, or refuses it with its findings.
bool addEvent(Catalog& catalog, const ImportedEvent& event, Findings& findings);

// Puts the events in ascending dates, stably: a day's events that stand together in one
// input keep their order, a day's events from several inputs or from places of one input
// apart go in origin time order (ties as they came, a note when that changes their
// order). A note for each duplicate (the same origin time to 0.1 s and the same position
// to 0.1').
void sortEvents(Catalog& catalog, Findings& findings);

// The whole catalog's bytes, in the sorted order.
void writeCatalog(const Catalog& catalog, OutputSink& sink);

}  // namespace zumar::convert
