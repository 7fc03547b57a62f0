// The findings of a catalog's events as zumar would list them: station codes and values
// listed as asterisks, values that end zumar's run, and the digest of the listed events.
#pragma once

#include <cstdint>
#include <cstdio>

#include "catalog/lines.h"
#include "catalog/listed_event.h"
#include "catalog/reader.h"
#include "catalog/reporter.h"
#include "recordio/run/termination.h"
#include "recordio/units/units.h"

namespace zumar::catalog {

// The first station lines of one event, as far as the listing can show them.
struct StationLine {
  long line = 0;
  StationCell cell = kBlankCell;
  int32_t swallowedDate = 0;  // the date of an event line read as this station line, or 0
};

struct StationBlock {
  long eventLine = 0;
  int count = 0;  // station lines read, also past the 32 kept
  StationLine lines[kStationCells];
};

void addStation(StationBlock& block, long line, StationCell cell, int32_t swallowedDate = 0);

// Blank and "." codes as the listing shows them (a blank or "." in cell 9, 17 or 25 ends
// the continuation lines), and the event lines that were taken as station lines.
void reportStations(Reporter& reporter, const StationBlock& block, bool codes = true);

// The listed values of an event line, without its station table: the same derivations
// as the catalog reader's.
ListedEvent listedValues(const EventLine& line, int32_t sequence);

// Values of the event that do not fit their listing fields and show as asterisks; the
// sequence number is left to the caller (it depends on the window).
void reportAsterisks(Reporter& reporter, long line, const FieldColumns& columns,
                     const ListedEvent& event);

// Whether sequence number NN shows as asterisks.
bool sequenceOverflows(int32_t sequence);

// A value of the event line that ends zumar with a floating-point error when the event
// is listed: invalid (exit status 129) or overflow (132); none otherwise.
struct FatalValue {
  rio::FloatingPointKind kind{};  // 0: none
  int field = 0;                  // input field of the event line
  float value = 0.0f;
  const char* what = "";

  bool any() const { return kind != rio::FloatingPointKind{}; }
  // Its number, as the report and the exit status show it.
  int number() const { return static_cast<int>(kind); }
};
FatalValue fatalValue(const EventLine& line);

// Order-sensitive digest of the listed events, to hold two runs against each other.
void digestEvent(uint64_t& digest, const ListedEvent& event);

}  // namespace zumar::catalog
