/*
 * Follows a source catalog the way zumar's selection does and reports what a listing would lose.
 * scanStructure sorts the lines into events and station lines whatever the window; walkWindow
 * imitates one selection and records in a Walk where and why it stops; runSelection makes the
 * selection with nextListedEvent itself, and both feed the listed events to digestEvent.
 * reportStop joins a Walk to a Structure, whose scan must have had the walk's stop line as
 * `after`. The passes share one unit, each closing it before it returns, so they run one after
 * another.
 */
#include "catalog/scan.h"

#include <climits>
#include <cstdio>

#include "catalog/calendar.h"
#include "catalog/lines.h"

namespace zumar::catalog {

namespace {

constexpr rio::UnitNumber kCatalogUnit = 1;

// The sign is tested because a negative short date can still add up to a real date: -8870 gives
// 20000000 - 8870 = 19991130.
bool isDated(const EventLine& line) {
  return line.shortDate > 0 && isCalendarDate(fullDate(line.shortDate));
}

const char* fatalAction(const FatalValue& fatal) {
  return fatal.kind == rio::FloatingPointKind::overflow ? "converted to degrees"
                                                        : "rounded to whole kilometres";
}

void reportNotACatalog(Reporter& reporter, int column, const char* failure) {
  report(reporter, 1, column, Severity::error,
         "not a source catalog: the first line does not read as an event line, so zumar lists "
         "nothing: %s",
         failure);
}

// An event line that cannot be read, in the same words whether a window is given or not,
// and whoever reports it: zumar loses this event and every later one.
void reportUnreadableEvent(Reporter& reporter, long line, int column, Severity severity,
                           const char* failure, const char* lost) {
  report(reporter, line, column, severity,
         "zumar cannot read this event line: a listing that reaches it stops here and loses "
         "this event: %s%s",
         failure, lost);
}

// The state of the structure pass: which block of station lines it is in.
enum class Block { none, failed, undated, event };

// The flags for stations and long events are cleared for each new block, while sequenceReported
// lasts the whole pass, so that its warning comes once. latestDate starts at INT32_MIN so that the
// first dated event cannot be out of order.
struct StructureScan {
  StructureScan(Reporter& r, Structure& s, const Window* w, long a)
      : reporter(r), structure(s), window(w), after(a) {}
  Reporter& reporter;
  Structure& structure;
  const Window* window;
  long after;
  CatalogLines lines;
  Block block = Block::none;
  StationBlock stations;
  bool stationsReported = false;
  bool longReported = false;
  bool sequenceReported = false;
  int32_t latestDate = INT32_MIN;
  long latestLine = 0;
};

// Station findings are for readable, dated events alone; stationsReported keeps a block already
// reported at its 33rd line from being reported twice.
void endBlock(StructureScan& scan) {
  if (scan.block == Block::event && !scan.stationsReported) {
    reportStations(scan.reporter, scan.stations);
  }
  scan.block = Block::none;
}

// Takes the event's number from the current line, so it must run before the next line is fetched.
void startBlock(StructureScan& scan, Block block) {
  scan.block = block;
  scan.stations = StationBlock{};
  scan.stations.eventLine = scan.lines.number;
  scan.stationsReported = false;
  scan.longReported = false;
}

void checkDatedEvent(StructureScan& scan, const EventLine& event, const FieldColumns& columns) {
  Reporter& reporter = scan.reporter;
  long line = scan.lines.number;
  int32_t date = fullDate(event.shortDate);
  ++scan.structure.events;
  if (scan.window && scan.window->holds(date)) {
    ++scan.structure.inWindow;
    // The post-increment counts the event and picks out the first in one test; the && keeps events
    // up to line `after` out of the count.
    if (line > scan.after && scan.structure.inWindowAfter++ == 0) {
      scan.structure.firstAfterLine = line;
      scan.structure.firstAfterDate = date;
    }
  }
  // Compared with the latest date so far, not with the previous event: after 20240105, both
  // 20240103 and 20240104 are reported, though those two are in order between themselves.
  if (date < scan.latestDate) {
    report(reporter, line, 1, Severity::error,
           "date %d is earlier than %d on line %ld: a window that holds it and ends before %d "
           "stops at line %ld and never lists this event",
           date, scan.latestDate, scan.latestLine, scan.latestDate, scan.latestLine);
  } else {
    scan.latestDate = date;
    scan.latestLine = line;
  }
  if (!scan.sequenceReported && sequenceOverflows(static_cast<int32_t>(scan.structure.events))) {
    scan.sequenceReported = true;
    report(reporter, line, 1, Severity::warning,
           "event %ld: a window from the first event on numbers it and every later event past "
           "999, listed as *** in NN",
           scan.structure.events);
  }
  // Fatal values are tested first, because working out such an event's listed values would end the
  // run. The others are worked out with sequence number 1, which fits its field, since the
  // numbering has its own warning above.
  FatalValue fatal = fatalValue(event);
  if (fatal.any()) {
    report(reporter, line, columns[fatal.field], Severity::error,
           "%s %g cannot be %s: a window that holds this event ends zumar with run-time error "
           "M61%02d (exit status %d)",
           fatal.what, static_cast<double>(fatal.value), fatalAction(fatal), fatal.number(),
           128 + fatal.number());
  } else {
    reportAsterisks(reporter, line, columns, listedValues(event, 1));
  }
}

// A line where zumar reads an event line in every selection that gets this far.
// Returns false when the catalog is not one at all.
bool eventLine(StructureScan& scan) {
  const rio::InputRecord& record = scan.lines.record;
  long line = scan.lines.number;
  EventLine event;
  if (int error = readEventFields(record, event)) {
    char text[256];
    int column = 1;
    describeEventFailure(record, error, text, sizeof text, column);
    if (line == 1) {
      reportNotACatalog(scan.reporter, column, text);
      return false;
    }
    reportUnreadableEvent(scan.reporter, line, column, Severity::error, text, "");
    startBlock(scan, Block::failed);
    return true;
  }
  if (!isDated(event)) {
    report(scan.reporter, line, 1, Severity::error,
           "zumar reads this line as an event line dated %d, which is not a date: a window "
           "that ends before it stops here, and the lines up to the next terminator are read "
           "as its station lines",
           fullDate(event.shortDate));
    startBlock(scan, Block::undated);
    return true;
  }
  FieldColumns columns;
  eventFieldColumns(record, columns);
  checkDatedEvent(scan, event, columns);
  startBlock(scan, Block::event);
  return true;
}

// The line after an event's 32nd station line, which a listing reads as an event line.
void afterLongEvent(StructureScan& scan, bool terminator) {
  // readStations returns once its 32 cells are full, without looking for a terminator, so the 33rd
  // line is read as an event line even when it is the terminator itself. Skipping an event has no
  // such limit, hence the words about being listed.
  const rio::InputRecord& record = scan.lines.record;
  const char* how = terminator ? "32 station lines" : "more than 32 station lines";
  EventLine next;
  if (int error = readEventFields(record, next)) {
    char text[256];
    int column = 1;
    describeEventFailure(record, error, text, sizeof text, column);
    report(scan.reporter, scan.lines.number, column, Severity::error,
           "the event on line %ld has %s: when it is listed, zumar reads this line as the next "
           "event line and the selection ends here: %s",
           scan.stations.eventLine, how, text);
  } else {
    report(scan.reporter, scan.lines.number, 1, Severity::error,
           "the event on line %ld has %s: when it is listed, zumar reads this line as the next "
           "event line, dated %d",
           scan.stations.eventLine, how, fullDate(next.shortDate));
  }
}

// Returns false when the catalog is not one at all.
bool stationLine(StructureScan& scan) {
  const rio::InputRecord& record = scan.lines.record;
  long line = scan.lines.number;
  StationCell cell = readStationCell(record);
  bool terminator = cell == kTerminatorCell;
  EventLine event;
  bool swallowed = !terminator && looksLikeEventLine(record, event);
  // Reached once, on the 33rd line of an event's block; the station findings are written first to
  // keep line order. A line that looks like an event line needs no afterLongEvent: a listing takes
  // it as just that, and the missing terminator is reported below.
  if (scan.block == Block::event && scan.stations.count == kStationCells && !scan.longReported) {
    reportStations(scan.reporter, scan.stations);
    scan.stationsReported = true;
    scan.longReported = true;
    if (!swallowed) afterLongEvent(scan, terminator);
  }
  if (terminator) {
    endBlock(scan);
    return true;
  }
  if (swallowed) {
    // A failed block already has a finding saying that a listing stops there. For the others the
    // wording turns on the table: below 32 cells a listing swallows this line, while with 32
    // filled it resumes here and the line is lost when the event is skipped.
    if (scan.block != Block::failed) {
      report(scan.reporter, line, 1, Severity::error,
             scan.stations.count < kStationCells
                 ? "the event on line %ld has no terminator before this event line: zumar "
                   "reads it as one of that event's station lines and loses the event dated %d"
                 : "the event on line %ld has no terminator before this event line: when that "
                   "event is skipped, zumar reads it as one of its station lines and loses the "
                   "event dated %d",
             scan.stations.eventLine, fullDate(event.shortDate));
    }
    // zumar would read on to a terminator, but the scan starts afresh here, so that one missing
    // terminator does not hide the events behind it.
    endBlock(scan);
    return eventLine(scan);
  }
  addStation(scan.stations, line, cell);
  return true;
}

void endOfCatalog(StructureScan& scan) {
  // An event with 32 station lines is listed without a terminator, so the end costs it nothing. A
  // shorter one is not listed, and dropping its block keeps endBlock from adding station findings
  // for it.
  if (scan.block == Block::event && scan.stations.count < kStationCells) {
    report(scan.reporter, scan.stations.eventLine, 1, Severity::error,
           "the catalog ends before the terminator of this event: a window that holds it does "
           "not list it");
    scan.block = Block::none;
  }
  endBlock(scan);
}

// Reads station lines through the terminator of an event before the window; an event of
// the window passed over on the way is lost.
int skipStations(CatalogLines& lines, Reporter& reporter, const Window& window, long eventLine) {
  // Like the reader's own skipStations, this has no limit of 32 lines. A nonzero status, the end
  // of the file included, goes back to walkWindow, which stops there.
  for (;;) {
    if (int status = nextLine(lines)) return status;
    if (readStationCell(lines.record) == kTerminatorCell) return 0;
    EventLine event;
    if (looksLikeEventLine(lines.record, event) && window.holds(fullDate(event.shortDate))) {
      report(reporter, lines.number, 1, Severity::error,
             "the event on line %ld has no terminator before this line: skipping it, zumar "
             "reads this event line as one of its station lines and loses the event dated %d",
             eventLine, fullDate(event.shortDate));
    }
  }
}

// The findings of a listed event, at its event line and then at its station lines.
void reportListed(Reporter& reporter, const StationBlock& stations, const EventLine& line,
                  const FieldColumns& columns, const ListedEvent& event) {
  // The window compares dates as plain numbers, so 20240230 lies inside 20240201 to 20240301 and
  // is listed.
  if (!isDated(line)) {
    report(reporter, stations.eventLine, 1, Severity::error,
           "zumar lists this line as an event dated %d, which is not a date", event.date);
  }
  // True just at the crossing: 1000 is reported, but 1001 is not, because the number before it
  // overflows already.
  if (sequenceOverflows(event.sequence) && !sequenceOverflows(event.sequence - 1)) {
    report(reporter, stations.eventLine, 1, Severity::warning,
           "sequence number %d does not fit I3: this event and every later one are listed with "
           "*** in NN",
           event.sequence);
  }
  reportAsterisks(reporter, stations.eventLine, columns, event);
  reportStations(reporter, stations);
}

void fillStations(ListedEvent& event, const StationBlock& stations, bool terminated) {
  int count = stations.count;
  // Must leave the table as readStations does, or the digests of walkWindow and runSelection could
  // differ. Three stations and a terminator give cells 0-2 their codes, cell 3 the end marker and
  // the rest blanks. The marker stays inside the table because walkWindow stops at 32 station
  // lines before it can read a terminator.
  for (int i = 0; i < kStationCells; ++i) {
    event.stations[i] = i < count ? stations.lines[i].cell : kBlankCell;
  }
  if (terminated) event.stations[count] = kEndMarker;
  event.stationCount = static_cast<int16_t>(count);
}

}  // namespace

int scanStructure(int fd, Reporter& reporter, Structure& structure, const Window* window,
                  long after) {
  StructureScan scan{reporter, structure, window, after};
  if (int error = openLines(scan.lines, kCatalogUnit, fd)) return error;
  int status = 0;
  bool catalog = true;
  while (catalog && (status = nextLine(scan.lines)) == 0) {
    catalog = scan.block == Block::none ? eventLine(scan) : stationLine(scan);
  }
  if (catalog && status == rio::kStatusEndOfFile) {
    endOfCatalog(scan);
    status = 0;
  }
  structure.lines = scan.lines.number;
  closeLines(scan.lines);
  return status;
}

// Keeps the order of selectEvent: read the event line, count it, compare its date, then take the
// station lines.
int walkWindow(int fd, Reporter& reporter, const Window& window, Walk& walk) {
  CatalogLines lines;
  if (int error = openLines(lines, kCatalogUnit, fd)) return error;
  int status = 0;
  long afterLong = 0;  // the line after a listed event's 32nd station line
  long longEventLine = 0;
  for (;;) {
    status = nextLine(lines);
    if (status != 0) break;
    walk.stopLine = lines.number;
    EventLine line;
    if (int error = readEventFields(lines.record, line)) {
      walk.stop = Stop::failed;
      describeEventFailure(lines.record, error, walk.failure, sizeof walk.failure, walk.column);
      if (lines.number == afterLong) {
        walk.longEventLine = longEventLine;
      } else {
        // Read again for its spans. `read` includes the failing item, so 1 means that the date
        // itself failed and 2 or more that it was read. A date after the window means that the
        // selection would have ended here even with a readable line.
        EventFieldSpans spans;
        readEventFields(lines.record, line, spans);
        bool dateRead = spans.read > 1;  // the short date is the first item
        walk.date = dateRead ? fullDate(line.shortDate) : 0;
        walk.failedAfterWindow = dateRead && walk.date > window.end;
      }
      break;
    }
    ++walk.counters.read;
    long eventLine = lines.number;
    int32_t date = fullDate(line.shortDate);
    if (date < window.start) {
      status = skipStations(lines, reporter, window, eventLine);
      walk.stopLine = lines.number;
      if (status != 0) break;
      continue;
    }
    if (date > window.end) {
      walk.stop = Stop::afterWindow;
      walk.date = date;
      walk.dated = isDated(line);
      break;
    }
    // Taken now, since nextLine replaces the record with the station lines.
    FieldColumns columns;
    eventFieldColumns(lines.record, columns);
    StationBlock stations;
    stations.eventLine = eventLine;
    bool terminated = false;
    // The count is tested first, so that after 32 station lines the next line stays unread for the
    // outer loop to take as an event line.
    while (stations.count < kStationCells && (status = nextLine(lines)) == 0) {
      StationCell cell = readStationCell(lines.record);
      if (cell == kTerminatorCell) {
        terminated = true;
        break;
      }
      EventLine swallowed;
      addStation(stations, lines.number, cell,
                 looksLikeEventLine(lines.record, swallowed) ? fullDate(swallowed.shortDate) : 0);
    }
    walk.stopLine = lines.number;
    if (status == rio::kStatusEndOfFile) {
      walk.stop = Stop::endInEvent;
      report(reporter, eventLine, 1, Severity::error,
             "the catalog ends before the terminator of this event: zumar does not list it");
      reportStations(reporter, stations, false);
      break;
    }
    if (status != 0) break;
    // Counted before the fatal test, as nextListedEvent counts an event before working out the
    // value that ends the run.
    ++walk.counters.written;
    walk.fatal = fatalValue(line);
    if (walk.fatal.any()) {
      walk.stop = Stop::fatal;
      walk.stopLine = eventLine;
      walk.column = columns[walk.fatal.field];
      break;
    }
    ListedEvent event = listedValues(line, walk.counters.written);
    fillStations(event, stations, terminated);
    digestEvent(walk.digest, event);
    reportListed(reporter, stations, line, columns, event);
    afterLong = terminated ? 0 : lines.number + 1;
    longEventLine = eventLine;
  }
  closeLines(lines);
  return status == rio::kStatusEndOfFile ? 0 : status;
}

void reportStop(Reporter& reporter, const Walk& walk, const Structure& structure,
                bool alwaysError) {
  char lost[160] = "";
  long after = structure.inWindowAfter;
  if (after > 0) {
    std::snprintf(lost, sizeof lost,
                  "; %ld event%s dated inside the window come%s after it, the first on line "
                  "%ld (%d)",
                  after, after == 1 ? "" : "s", after == 1 ? "s" : "", structure.firstAfterLine,
                  structure.firstAfterDate);
  }
  // Stopping after the window is how a listing normally ends, so it is a note unless events of the
  // window are lost behind it or the caller asks for an error.
  Severity severity = after > 0 || alwaysError ? Severity::error : Severity::note;
  switch (walk.stop) {
    case Stop::end:
    case Stop::endInEvent:
      return;
    case Stop::afterWindow:
      report(reporter, walk.stopLine, 1, severity,
             walk.dated ? "the listing stops here: this event, dated %d, is after the window%s"
                        : "the listing stops here: this line reads as an event dated %d, which "
                          "is not a date and is after the window%s",
             walk.date, lost);
      return;
    case Stop::failed:
      if (walk.stopLine == 1) {
        reportNotACatalog(reporter, walk.column, walk.failure);
      } else if (walk.longEventLine != 0) {
        report(reporter, walk.stopLine, walk.column, severity,
               "after the 32 station lines of the event on line %ld, zumar reads this line as "
               "the next event line and the listing stops here: %s%s",
               walk.longEventLine, walk.failure, lost);
      } else if (walk.failedAfterWindow && severity == Severity::note) {
        report(reporter, walk.stopLine, walk.column, severity,
               "the listing stops here: this event line, dated %d, is after the window and "
               "cannot be read: %s",
               walk.date, walk.failure);
      } else {
        // An error whatever `severity` says, since the unreadable event may itself belong to the
        // window.
        reportUnreadableEvent(reporter, walk.stopLine, walk.column, Severity::error, walk.failure,
                              lost);
      }
      return;
    case Stop::fatal:
      report(reporter, walk.stopLine, walk.column, Severity::error,
             "zumar ends the run here with run-time error M61%02d (exit status %d): %s %g "
             "cannot be %s%s",
             walk.fatal.number(), 128 + walk.fatal.number(), walk.fatal.what,
             static_cast<double>(walk.fatal.value), fatalAction(walk.fatal), lost);
      return;
  }
}

// May not return: nextListedEvent ends the run itself on a failed read call or a fatal value. An
// unreadable event line just ends the loop, and the result is still 0.
int runSelection(int fd, const Window& window, EventCounters& counters, uint64_t& digest) {
  CatalogLines lines;
  if (int error = openLines(lines, kCatalogUnit, fd)) return error;
  ListedEvent event;
  while (nextListedEvent(lines.unit, window.start, window.end, counters, event)) {
    digestEvent(digest, event);
  }
  closeLines(lines);
  return 0;
}

}  // namespace zumar::catalog
