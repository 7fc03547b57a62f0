// Reading a descriptor line by line through a unit's input buffer: lines split at LF,
// their characters up to the first CR, the padding that ends a file and Ctrl-Z.
#pragma once

#include <sys/types.h>

#include "recordio/run/io_error.h"
#include "recordio/units/buffers.h"

namespace rio {

inline constexpr char kCtrlZ = 26;

// Bytes 26 and 0 are padding where they run up to the end of the input.
inline bool isPadding(char c) {
  return c == kCtrlZ || c == 0;
}

// A record that ends in Ctrl-Z ends the input where that is the rule.
inline bool endsInput(const InputRecord& record, bool ctrlZEnds) {
  return ctrlZEnds && record.length > 0 && record.data[record.length - 1] == kCtrlZ;
}

// readLine when the buffer is empty or the line runs past it.
int readLineSlowly(int fd, detail::InBuffer& in, char* store, bool ctrlZEnds, InputRecord& record,
                   off_t& consumed);

// Reads one line split at LF: the characters before its first CR, at most
// kRecordCapacity of them kept. With `ctrlZEnds`, a line whose last character is
// Ctrl-Z ends the input. `consumed` counts the bytes taken.
[[gnu::always_inline]] inline int readLine(int fd, detail::InBuffer& in, char* store,
                                           bool ctrlZEnds, InputRecord& record, off_t& consumed) {
  if (in.start == in.end || !detail::takeBufferedLine(in, record, consumed))
    return readLineSlowly(fd, in, store, ctrlZEnds, record, consumed);
  return endsInput(record, ctrlZEnds) ? kEndOfFileCondition : 0;
}

}  // namespace rio
