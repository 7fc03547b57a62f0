// An event read again from the private copy at its offset, line by line as the unit
// layer reads a disk file, with its own descriptor and buffer: answers read side by side.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "catalog/event_line.h"
#include "catalog/listed_event.h"
#include "recordio/buffers.h"

namespace zumar::serve {

struct EventReader {
  int fd = -1;
  rio::detail::InBuffer in;
  off_t bufferOffset = 0;  // of in.bytes[0] in the file
  off_t position = 0;      // of the next line
  char bytes[16384];
  char store[rio::kRecordCapacity];
};

// Opens the copy again (its path reopens it with an offset of its own): 0 or errno.
int openReader(EventReader& reader, const char* copyPath);
void closeReader(EventReader& reader);

// The next line's record from `position`: 0, -1 at the end, or the error number.
int nextRecord(EventReader& reader, rio::InputRecord& record);

// Moves to `offset`, within the buffer where it lies there.
void seekReader(EventReader& reader, uint64_t offset);

// The event at the reader's position as zumar's selection reads it: its event line and
// station table (sequence left alone). 0, or the read status that ends it.
int readEvent(EventReader& reader, EventLine& line, ListedEvent& listed);

}  // namespace zumar::serve
