// The unit layer: the unit table, opening by name, records to and from disk
// files, devices and the console, and the end-of-run step.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "recordio/kernels.h"
#include "recordio/termination.h"

namespace rio {

using UnitNumber = int16_t;

// The console unit: standard input and standard output. Its number lies outside the
// range of unit numbers that openUnit accepts (-32767 to 32767).
inline constexpr UnitNumber kConsoleUnit = INT16_MIN;

inline constexpr int kUnitSlots = 20;
inline constexpr size_t kDiskBufferSize = 1024;
// A regular disk file is read and written in calls of this size: its records still go
// out as if through kDiskBufferSize blocks (what a failure leaves, where and under which
// operation it is reported), only in fewer calls.
inline constexpr size_t kLargeCallSize = 64 * kDiskBufferSize;
inline constexpr size_t kConsoleBufferSize = 132;
// Characters of one input line that reach input editing; a longer line is read
// through to its end, and a read that needs a character past these fails with 6407.
inline constexpr size_t kRecordCapacity = 4096;

// One input record: the characters of a line up to its first CR or LF. The view
// stays valid until the next operation on the unit.
struct InputRecord {
  const char* data = nullptr;
  size_t length = 0;
  // The line had more than kRecordCapacity characters; only the first ones are here.
  bool cut = false;
};

// Writes out the whole blocks that a disk file's large buffer holds, so that the file
// holds what kDiskBufferSize calls would have left by now; a failure is reported under
// WRITE for that file and ends the run. Done before every action that can be seen: a
// console read or write, a report, an open, a close, the end of the run.
void settleStagedBlocks();

// The command-line arguments that stand in for blank file names, in order.
void setCommandLine(int argc, char** argv);

// Every operation below returns 0 on success. On failure it raises the IoError
// (raiseIoError): with StatusRequest::none it reports and ends the run, otherwise it
// returns the error number (or -1 at end of file).

// What the caller will do with a unit. A file that is not a regular file (a pipe, a
// FIFO, a socket, a character device) is opened with that access alone, so that the
// unit holds no end of a pipe it does not use; readWrite keeps the three attempts.
enum class UnitUse : uint8_t { readWrite, read, write };

// Connects the unit to a name of up to 81 characters (blank names, device names and
// the open rules as the unit layer defines them).
int openUnit(UnitNumber unit, std::string_view name, StatusRequest request = StatusRequest::none,
             UnitUse use = UnitUse::readWrite);

// Disconnects the unit, writing out what it holds; a unit not connected is no error.
int closeUnit(UnitNumber unit, StatusRequest request = StatusRequest::none);

namespace detail {

// Bytes read from a descriptor and not yet consumed.
struct InBuffer {
  char* bytes = nullptr;
  size_t capacity = 0;
  size_t start = 0;
  size_t end = 0;
};

// The first CR or LF in [at, end), or end: sixteen bytes at a time where the processor
// can (kernels.h), since catalog lines are short and two library scans a line cost more
// than the line.
using kernels::active::findLineEnd;

// Takes the line at the start of the buffer when its LF is there too: its characters
// up to the first CR or LF become the record, which stays where it is (the LF after it
// makes every byte of it data). False, with nothing taken, otherwise.
template <bool searching = true>
[[gnu::always_inline]] inline bool takeBufferedLine(InBuffer& in, InputRecord& record,
                                                    off_t& consumed) {
  const char* begin = in.bytes + in.start;
  const char* stop = in.bytes + in.end;
  const char* end = findLineEnd(in.bytes, begin, stop);
  // Only a large buffer holds a line longer than a record.
  const size_t length = std::min(static_cast<size_t>(end - begin), kRecordCapacity);
  const char* lf = end;
  if (end != stop && *end == '\r') [[likely]] {
    // Mostly CR LF, as catalogs end their lines, and so laid out first; otherwise the LF
    // may lie further on, or beyond the buffer. Without `searching`, such a line is left
    // to the way that searches.
    if (end + 1 != stop && end[1] == '\n') {
      lf = end + 1;
    } else if constexpr (searching) {
      lf = static_cast<const char*>(std::memchr(end, '\n', static_cast<size_t>(stop - end)));
      if (!lf) lf = stop;
    } else {
      return false;
    }
  }
  if (lf == stop) return false;
  size_t taken = static_cast<size_t>(lf - begin) + 1;
  in.start += taken;
  consumed += static_cast<off_t>(taken);
  record = {begin, length, begin + length != end};
  return true;
}

// Bytes waiting to go to a descriptor.
struct OutBuffer {
  char* bytes = nullptr;
  size_t capacity = 0;
  size_t used = 0;
  // A disk file's large buffer: its bytes go out as kDiskBufferSize calls would have
  // written them (units.cpp, writeStaged).
  bool staged = false;
};

// Whether regular disk files opened from now on are read and written in large calls;
// false makes every call kDiskBufferSize bytes, for the tests that compare the two.
extern bool largeFileCalls;

inline constexpr int32_t kNoUnit = INT32_MIN;  // no unit number

// What the inline ways of fetchRecord and writeRecord may use: the buffer and position
// of the disk file whose next lines may be taken inline (linesInline in units.cpp: read,
// not in the written state, not at its end), and of the disk file in the written state
// whose records may be placed inline. units.cpp arms and disarms each lane in the unit's
// own state changes; the two never name the same file.
struct FastPath {
  struct Lines {
    int32_t unit = kNoUnit;
    InBuffer* in = nullptr;
    off_t* position = nullptr;
  } lines;
  struct Records {
    int32_t unit = kNoUnit;
    OutBuffer* out = nullptr;
    off_t* position = nullptr;
  } records;
};
extern FastPath fastPath;

// fetchRecord for everything the fast path does not take.
int fetchRecordSlowly(UnitNumber unit, InputRecord& record, StatusRequest request);

}  // namespace detail

// A record placed straight into the unit's buffer: beginPlacedRecord gives where its
// `length` characters go when they and the CR LF fit before the buffer is full (nothing
// is written out yet), null otherwise; endPlacedRecord then ends it as writeRecord
// would; without room, writeUnplacedRecord writes it. Nothing else may happen to the
// unit in between.
[[gnu::always_inline]] inline char* beginPlacedRecord(UnitNumber unit, size_t length,
                                                      StatusRequest request = StatusRequest::none) {
  const detail::FastPath::Records& lane = detail::fastPath.records;
  if (lane.unit != unit || length + 2 >= lane.out->capacity - lane.out->used) return nullptr;
  // A write that asks for its status settles a large buffer's blocks (writeUnplacedRecord).
  if (request != StatusRequest::none && lane.out->staged) return nullptr;
  return lane.out->bytes + lane.out->used;
}

[[gnu::always_inline]] inline void endPlacedRecord(size_t length) {
  const detail::FastPath::Records& lane = detail::fastPath.records;
  detail::OutBuffer& out = *lane.out;
  std::memcpy(out.bytes + out.used + length, "\r\n", 2);
  out.used += length + 2;
  *lane.position += static_cast<off_t>(length + 2);
}

// writeRecord for a record that beginPlacedRecord found no room for.
int writeUnplacedRecord(UnitNumber unit, std::string_view record, StatusRequest request);

// Writes one output record: a line with CR LF to a disk file, carriage control on
// the console and on devices.
[[gnu::always_inline]] inline int writeRecord(UnitNumber unit, std::string_view record,
                                              StatusRequest request = StatusRequest::none) {
  if (char* room = beginPlacedRecord(unit, record.size(), request)) {
    std::memcpy(room, record.data(), record.size());
    endPlacedRecord(record.size());
    return 0;
  }
  return writeUnplacedRecord(unit, record, request);
}

// Reads the next input record of the unit. A catalog line that lies in its file's
// buffer is taken here, inline where it is read, with nothing else to do.
[[gnu::always_inline]] inline int fetchRecord(UnitNumber unit, InputRecord& record,
                                              StatusRequest request = StatusRequest::none) {
  detail::FastPath::Lines& lane = detail::fastPath.lines;
  if (lane.unit == unit && detail::takeBufferedLine<false>(*lane.in, record, *lane.position))
    return 0;
  // Through a copy, so that the caller's record need not live in memory for the quick way.
  InputRecord fetched = record;
  int status = detail::fetchRecordSlowly(unit, fetched, request);
  record = fetched;
  return status;
}

// The name of a connected unit as it shows in reports ("CON" for the console unit);
// empty when the unit is not connected.
std::string_view unitName(UnitNumber unit);

// Whether the unit is connected (the console unit always is).
bool isConnected(UnitNumber unit);

// The end-of-run step: closes every connected unit in slot order, then ends an open
// console line. Returns false when writing out a unit failed (the failure has then
// been reported under CLOSE).
bool closeAllUnits();

// Brings the layer back to its state at the start of a run: every unit forgotten
// (without closing), the console states and the argument index reset. For tests and
// in-process harnesses.
void resetUnits();

}  // namespace rio

namespace rio {

// Connects the unit to a descriptor that is already open, for reading only, under
// `name` (shown in reports and held to the connection check): nothing is opened,
// created or cut. Reading starts at the descriptor's offset; a write fails with 6421
// and leaves the file alone, whatever access the descriptor has; closing the unit
// leaves the descriptor open with its owner.
int connectReadOnly(UnitNumber unit, int fd, std::string_view name,
                    StatusRequest request = StatusRequest::none);

// The device that openUnit takes `name` for ("NUL", "CON", ...), empty when the name
// stands for a disk file.
std::string_view deviceName(std::string_view name);

}  // namespace rio
