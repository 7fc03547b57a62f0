// The catalog reader: picks the events of the window from the source catalog.
#pragma once

#include <cstdint>

#include "catalog/listing.h"
#include "recordio/units.h"

namespace zumar {

// Owned by the driver, counted here.
struct EventCounters {
  int32_t read = 0;
  int32_t written = 0;
};

// Reads on from the start of an event line until it holds an event inside the window
// (returns true with `event` filled) or the selection is over (returns false).
bool nextListedEvent(rio::UnitNumber unit, int32_t windowStart, int32_t windowEnd,
                     EventCounters& counters, ListedEvent& event);

// Degrees and minutes to decimal degrees, with the catalog's rounding step.
float decimalDegrees(int32_t degrees, float minutes);

// A depth or distance in km to whole kilometres, rounded half up from the cut.
int32_t wholeKilometres(float value);

// The full date YYYYMMDD of a short date YYMMDD.
int32_t fullDate(int32_t shortDate);

}  // namespace zumar
