// The passes over one catalog: its structure as the operator meant it, zumar's own walk
// through one window, and zumar's selection itself.
#pragma once

#include <cstdint>

#include "catalog/findings.h"
#include "catalog/reader.h"
#include "catalog/window.h"

namespace zumar::catalog {

// The catalog as event lines, station lines and terminators. With `window`, the events
// dated inside it are counted, in all and after line `after`.
struct Structure {
  long lines = 0;
  long events = 0;
  long inWindow = 0;
  long inWindowAfter = 0;
  long firstAfterLine = 0;
  int32_t firstAfterDate = 0;
};

// Returns 0, or the error number of a failed open or read (the line is then in
// structure.lines + 1).
int scanStructure(int fd, Reporter& reporter, Structure& structure, const Window* window = nullptr,
                  long after = 0);

enum class Stop { end, afterWindow, failed, endInEvent, fatal };

// Where and why zumar's selection of the window ends, with its counts.
struct Walk {
  Stop stop = Stop::end;
  long stopLine = 0;  // the last line zumar reads
  EventCounters counters;
  uint64_t digest = 0;
  // For a stop at an event line:
  int column = 1;
  int32_t date = 0;
  bool dated = true;  // the stopping event line holds a date
  // A line that cannot be read, though its date can and is after the window: the
  // window's own end, since zumar would stop there anyway.
  bool failedAfterWindow = false;
  long longEventLine = 0;  // the failing line follows this event's 32 station lines
  FatalValue fatal;
  char failure[256] = {};
};

// Walks the catalog as nextListedEvent does, reporting what happens to the listed events;
// returns 0 or the error number of a failed open or read.
int walkWindow(int fd, Reporter& reporter, const Window& window, Walk& walk);

// The finding at the line where zumar's selection stops (none when it reads to the end),
// an error when events dated inside the window come after that line, or always with
// `alwaysError` (where any end before the catalog's is one).
void reportStop(Reporter& reporter, const Walk& walk, const Structure& structure,
                bool alwaysError = false);

// zumar's own selection of the window: its counts and the digest of its events.
int runSelection(int fd, const Window& window, EventCounters& counters, uint64_t& digest);

}  // namespace zumar::catalog
