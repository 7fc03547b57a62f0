// The catalog reader: picks the events of the window from the source catalog.
#pragma once

#include <cstdint>

#include "catalog/event_line.h"
#include "catalog/listed_event.h"
#include "recordio/fieldlist.h"
#include "recordio/units.h"

namespace zumar {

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

// The same selection for the converter, which works from the event's own values: returns
// true with `line` as read, the sequence number and the station table of `event` (its
// other listed values are left alone), or false when the selection is over, with
// `cleanEnd` telling whether it ended at the end of the catalog before an event line.
// Every nonzero read status ends it quietly, a failed read call too: the caller reports.
bool nextSelectedEvent(rio::UnitNumber unit, int32_t windowStart, int32_t windowEnd,
                       EventCounters& counters, EventLine& line, ListedEvent& event,
                       bool& cleanEnd);

// Ends zumar's run with the report of the read status that ended a selection when it is
// a read call that failed (6500); any other status ends the selection quietly.
void reportSelectionEnd(rio::UnitNumber unit, int status);

// An event line that the second thread hands on unread: its characters as fetched.
struct DeferredLine {
  static constexpr size_t kCapacity = 128;  // longer lines are read where they are fetched
  bool used = false;
  bool cut = false;
  uint16_t length = 0;
  char text[kCapacity];

  rio::InputRecord record() const { return {text, length, cut}; }
};

// The selection as a second thread takes it, reading ahead: as nextSelectedEvent, with
// the read status that ended the selection in `endStatus` (0: the window's end) and
// nothing reported, for the listing thread to report in its turn. With `mayDefer`, the
// event line of an event inside the window may be left in `deferred`, read up to its
// date only: the listing thread reads it (readEventFields), and where that fails, the
// selection ends there, before the line was counted, as it would have ended here.
bool selectAhead(rio::UnitNumber unit, int32_t windowStart, int32_t windowEnd,
                 EventCounters& counters, EventLine& line, DeferredLine& deferred, bool mayDefer,
                 ListedEvent& event, int& endStatus);

// Starts reading the window's events ahead on a second thread where no one can see it
// (readsUnseen: a regular catalog file) and a thread can be started: early, so that the
// reading overlaps the cut of an old listing when the heading is written. Every end of
// the run stops that thread first (setRunEndStep).
void readWindowAhead(rio::UnitNumber source, int32_t windowStart, int32_t windowEnd);

// zumar's listing of the window: every event nextListedEvent selects, its values filled
// and its lines written to `listing`, ending as that loop ends, with the same counters,
// reports, calls and bytes; from what the second thread reads when readWindowAhead
// started one with the same window, on this thread otherwise.
void listWindow(rio::UnitNumber source, rio::UnitNumber listing, int32_t windowStart,
                int32_t windowEnd, EventCounters& counters);

namespace detail {
// Whether readWindowAhead may start the second thread; false lists on one, for the tests that
// compare the two.
extern bool readAheadThread;
}  // namespace detail

// Degrees and minutes to decimal degrees, with the catalog's rounding step.
float decimalDegrees(int32_t degrees, float minutes);

// A depth or distance in km to whole kilometres, rounded half up from the cut.
int32_t wholeKilometres(float value);

// The full date YYYYMMDD of a short date YYMMDD.
int32_t fullDate(int32_t shortDate);

}  // namespace zumar
