// An event of a catalog read again at its offset, line by line as the unit layer reads a
// disk file, with a descriptor and buffer of its own: readers side by side, none moving
// another's place (the service's answers; the export's look back at earlier names).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "catalog/event_line.h"
#include "catalog/listed_event.h"
#include "recordio/buffers.h"

namespace zumar::convert {

struct EventReader {
  int fd = -1;
  rio::detail::InBuffer in;
  off_t bufferOffset = 0;  // of in.bytes[0] in the file
  off_t position = 0;      // of the next line
  char bytes[16384];
  char store[rio::kRecordCapacity];
};

// Opens the file again by a path of it (/proc/self/fd/N reopens an open descriptor's file
// with an offset of its own): 0 or errno.
int openReader(EventReader& reader, const char* path);
void closeReader(EventReader& reader);

// The next line's record from `position`: 0, -1 at the end, or the error number.
int nextRecord(EventReader& reader, rio::InputRecord& record);

// Moves to `offset`, within the buffer where it lies there.
void seekReader(EventReader& reader, uint64_t offset);

// The event at the reader's position as zumar's selection reads it: its event line and
// station table (sequence left alone). 0, or the read status that ends it.
int readEvent(EventReader& reader, EventLine& line, ListedEvent& listed);

// Its parts: the event line; the station table (at most 32 cells, the terminator as the
// end marker); or, for an event the selection passes over, its station lines through
// the terminator, however many.
int readEventLine(EventReader& reader, EventLine& line);
int readStations(EventReader& reader, ListedEvent& listed);
int skipStations(EventReader& reader);

}  // namespace zumar::convert
