// One event as a reader of a foreign format hands it to the catalog writer: the values
// the source catalog can hold, each marked when present, and the stations in the order
// their lines are to be written. Plain values in the units of the catalog (degrees, km,
// seconds); the writer rounds and lays them out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "convert/findings.h"

namespace zumar::convert {

// A value the source may lack: a missing one leaves its columns blank.
struct Value {
  double value = 0.0;
  bool present = false;
  void set(double v) {
    value = v;
    present = true;
  }
};

struct ImportedStation {
  std::string code;        // "NET.STA" where the network is known, else "STA"
  std::string phases;      // phase names, blank-separated, each once
  double distance = -1.0;  // epicentral distance in km, or < 0 when unknown
};

struct ImportedEvent {
  Where where;
  // Origin time in UTC: the civil date and time, seconds with their fraction.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0.0;
  bool hasTime = false;
  Value latitude, longitude;  // degrees
  Value depth;                // km
  Value magnitude;            // MPSP: the chosen magnitude
  Value energyClass;          // K: only from a magnitude of type K
  Value stationCount;         // columns 47-50
  Value gap;                  // columns 51-54, degrees
  Value minimumDistance;      // DMIN, km
  Value rms;                  // s
  Value horizontalError;      // ERH, km
  Value depthError;           // ERZ, km
  std::vector<ImportedStation> stations;
  // The stations are a catalog's own station table (this program's export): written in
  // their order, repeats and blank codes kept.
  bool verbatimStations = false;
};

// Where each code's station stands in an event's list, so that many stations cost no
// more than few; one for each list, cleared with it.
using StationIndex = std::unordered_map<std::string, size_t>;

// Adds a phase to the station of that code, or a new station at the end.
void addStation(std::vector<ImportedStation>& stations, StationIndex& index, std::string_view code,
                std::string_view phase, double distanceKm);

}  // namespace zumar::convert
