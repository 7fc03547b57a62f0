// The catalog reader: picks the events of the window from the source catalog.
#pragma once

#include <cstdint>

#include "catalog/event_line.h"
#include "catalog/listed_event.h"
#include "recordio/fields/fieldlist.h"
#include "recordio/units/units.h"

namespace zumar::catalog {

// The field lists of the source catalog's lines.
const rio::FieldList& eventLineInputFields();
const rio::FieldList& stationLineInputFields();

// One read of an event line, or of a station line into `cell` (columns 1 and 5-80 are
// read and dropped); each returns the read status (0, -1 at end of file, error number).
int readEventLine(rio::UnitNumber unit, EventLine& line);
int readStationLine(rio::UnitNumber unit, StationCell& cell);

// The same input editing on a line already fetched: 0 or the error number.
int readEventFields(const rio::InputRecord& record, EventLine& line);
// The same read, the items up to the first that fails, telling which columns each item
// took (a comma ends a numeric field early and moves every later field): spans[i] for
// each item read, the failing one included. Returns 0 or the error number of the field
// spans[read - 1].
struct EventFieldSpans {
  rio::FieldSpan spans[kEventLineItems];
  size_t read = 0;
};
int readEventFields(const rio::InputRecord& record, EventLine& line, EventFieldSpans& spans);
int readStationFields(const rio::InputRecord& record, StationCell& cell);

// The listed values of an event line: everything but the station table.
void fillListedValues(const EventLine& line, int32_t sequence, ListedEvent& event);

// Where the derived values end the run: minutes whose hundredths overflow single
// precision, and a depth or distance too large to cut to a whole number.
bool hundredthsOverflow(float minutes);
bool cutIsInvalid(float value);

namespace detail {
// hundredthsOverflow as the hundredths are worked out, by their division: the compare
// that stands for it must agree with it on every float.
bool hundredthsOverflowByDivision(float minutes);
}  // namespace detail

// Owned by the driver, counted here.
struct EventCounters {
  int32_t read = 0;
  int32_t written = 0;
};

// Reads on from the start of an event line until it holds an event inside the window
// (returns true with `event` filled) or the selection is over (returns false). A read
// call that fails (6500) is no end of the catalog: it ends the run with its report.
bool nextListedEvent(rio::UnitNumber unit, int32_t windowStart, int32_t windowEnd,
                     EventCounters& counters, ListedEvent& event);

// The same selection for a caller that works from the event's own values: returns
// true with `line` as read, the sequence number and the station table of `event` (its
// other listed values are left alone), or false when the selection is over, with
// `cleanEnd` telling whether it ended at the end of the catalog before an event line.
// Every nonzero read status ends it quietly, a failed read call too: the caller reports.
bool nextSelectedEvent(rio::UnitNumber unit, int32_t windowStart, int32_t windowEnd,
                       EventCounters& counters, EventLine& line, ListedEvent& event,
                       bool& cleanEnd);

// Degrees and minutes to decimal degrees, with the catalog's rounding step.
float decimalDegrees(int32_t degrees, float minutes);

// A depth or distance in km to whole kilometres, rounded half up from the cut.
int32_t wholeKilometres(float value);

// The full date YYYYMMDD of a short date YYMMDD.
int32_t fullDate(int32_t shortDate);

}  // namespace zumar::catalog
