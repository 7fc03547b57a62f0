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

#include "recordio/run/io_error.h"
#include "recordio/units/buffers.h"

namespace rio {

using UnitNumber = int16_t;

// The console unit: standard input and standard output. Its number lies outside the
// range of unit numbers that openUnit accepts (-32767 to 32767).
inline constexpr UnitNumber kConsoleUnit = INT16_MIN;

inline constexpr int kUnitSlots = 20;

// The barrier before anything visible: writes out the whole blocks that a disk file's
// large buffer holds, so that the file holds what kDiskBufferSize calls would have left
// by now; a failure is reported under WRITE for that file and ends the run. Taken in the
// few places every visible action passes: the console's reads and writes (console_unit),
// reports (termination), an open or a close (the unit table), and a read or write that
// another unit can see (a pipe's read, a record to another unit).
void beforeVisible();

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

// Whether regular disk files opened from now on are read and written in large calls
// (at the start, true); false makes every call kDiskBufferSize bytes, for the tests that
// compare the two.
void setLargeFileCalls(bool large);

inline constexpr int32_t kNoUnit = INT32_MIN;  // no unit number

// What the inline ways of fetchRecord and writeRecord may use: the buffer and position
// of the disk file whose next lines may be taken inline (linesInline in units.cpp: read,
// not in the written state, not at its end), and of the disk file in the written state
// whose records may be placed inline. Only the unit table arms and disarms each lane, in
// the unit's own state changes; the two never name the same file.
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
// The lanes as the record ways read them; the unit table alone changes them.
extern const FastPath& fastPath;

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
  const detail::FastPath::Lines& lane = detail::fastPath.lines;
  if (lane.unit == unit && detail::takeBufferedLine<false>(*lane.in, record, *lane.position))
    return 0;
  // Through a copy, so that the caller's record need not live in memory for the quick way.
  InputRecord fetched = record;
  int status = detail::fetchRecordSlowly(unit, fetched, request);
  record = fetched;
  return status;
}

// What a taker of several lines at once took: the first `taken` of them, and whether
// the run goes on after them.
struct LinesTaken {
  size_t taken;
  bool more;
};

// No length whose lines are taken several at once.
inline constexpr size_t kNoSameLength = SIZE_MAX;

// Hands the unit's next records to `take` (bool take(const InputRecord&)) one after
// another, each as fetchRecord would give it, until take returns false: 0 then, or the
// status of the fetch that failed. take may not touch the unit. The lines in the
// unit's buffer are taken inline, the buffer's place held in registers and written
// back once (detail::LineRun: a run of lines of one length costs one compare a line).
// With a kLength, lines of kLength characters and CR LF that follow each other in the
// buffer go to takeSame(const char* first, size_t count) -> LinesTaken several at once
// (detail::sameLengthLines, kLength + 2 bytes apart), which takes them as take would
// one by one; taking fewer than count ends the run.
template <size_t kLength = kNoSameLength, class Take, class TakeSame>
[[gnu::always_inline]] inline int fetchRecords(UnitNumber unit, StatusRequest request, Take&& take,
                                               TakeSame&& takeSame) {
  for (;;) {
    const detail::FastPath::Lines& lane = detail::fastPath.lines;
    if (lane.unit == unit) {
      detail::InBuffer& in = *lane.in;
      const char* const from = in.bytes + in.start;
      detail::LineRun run{in.bytes, from, in.bytes + in.end};
      bool more = true;
      InputRecord record;
      for (;;) {
        if constexpr (kLength != kNoSameLength) {
          if (size_t count = detail::sameLengthLines<kLength>(run)) {
            LinesTaken same = takeSame(run.at, count);
            run.at += same.taken * (kLength + 2);
            if ((more = same.more && same.taken == count)) continue;
            break;
          }
        }
        // Then one by one, until a line of kLength: among lines of another length (phase
        // text), takeRunLine's guess costs less than looking for several at once.
        bool took;
        while ((took = detail::takeRunLine(run, record)) && (more = take(record)) &&
               (kLength == kNoSameLength || record.length != kLength)) {
        }
        if (!took || !more) break;
      }
      const size_t taken = static_cast<size_t>(run.at - from);
      in.start += taken;
      *lane.position += static_cast<off_t>(taken);
      if (!more) return 0;
    }
    // The buffer holds no whole line: the next one through the ways that refill.
    InputRecord record;
    if (int status = fetchRecord(unit, record, request)) return status;
    if (!take(record)) return 0;
  }
}

// The same, every line through take.
template <class Take>
[[gnu::always_inline]] inline int fetchRecords(UnitNumber unit, StatusRequest request,
                                               Take&& take) {
  return fetchRecords(unit, request, take, [](const char*, size_t) {
    return LinesTaken{0, false};
  });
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
