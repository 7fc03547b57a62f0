// The buffers between a unit and its descriptor, and the calls that fill and empty
// them: a disk file's large buffer goes out as 1024-byte calls would have written it.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "recordio/kernels/kernels.h"

namespace rio {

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

// Takes the line at `at` when its LF lies before `stop` too: its characters up to the
// first CR or LF become the record, which stays where it is (the LF after it makes
// every byte of it data), and `at` moves past the LF. False, with nothing taken,
// otherwise. `first` is where the readable bytes begin.
template <bool searching = true>
[[gnu::always_inline]] inline bool takeLine(const char* first, const char*& at, const char* stop,
                                            InputRecord& record) {
  const char* begin = at;
  const char* end = findLineEnd(first, begin, stop);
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
  at = lf + 1;
  record = {begin, length, begin + length != end};
  return true;
}

// takeLine at the start of the buffer, which it consumes.
template <bool searching = true>
[[gnu::always_inline]] inline bool takeBufferedLine(InBuffer& in, InputRecord& record,
                                                    off_t& consumed) {
  const char* at = in.bytes + in.start;
  if (!takeLine<searching>(in.bytes, at, in.bytes + in.end, record)) return false;
  const size_t taken = static_cast<size_t>(at - (in.bytes + in.start));
  in.start += taken;
  consumed += static_cast<off_t>(taken);
  return true;
}

// Lines taken one after another from a buffer, each first looked for where a line of
// the last one's length would end: a run of lines of one length (the station lines of
// an event) then costs one compare a line, and where the next line starts does not
// wait for the search of this one's end.
struct LineRun {
  const char* first;  // where the readable bytes begin
  const char* at;
  const char* stop;
  size_t guess = SIZE_MAX;            // the last line's length
  kernels::LineEndPattern pattern{};  // and what its line end looks like: none yet
};

// takeLine<false> for the next line of the run, with the same records.
[[gnu::always_inline]] inline bool takeRunLine(LineRun& run, InputRecord& record) {
  if (static_cast<size_t>(run.stop - run.at) >= kernels::kGuessedBlock &&
      (kernels::active::lineEndBits(run.at) & run.pattern.seen) == run.pattern.expected)
      [[likely]] {
    record = {run.at, run.guess, false};
    run.at += run.guess + 2;
    return true;
  }
  if (!takeLine<false>(run.first, run.at, run.stop, record)) return false;
  if (record.length != run.guess) {
    run.guess = record.length;
    run.pattern = kernels::lineEndPattern(record.length);
  }
  return true;
}

// How many of the lines from run.at, among those whose bytes lie in the next
// kernels::kWideBlock bytes, are of kLength characters each and ended by CR LF: lines
// that takeRunLine would give one by one, each as {at, kLength, false}, kLength + 2 bytes
// apart. 0 when fewer bytes are left.
template <size_t kLength>
[[gnu::always_inline]] inline size_t sameLengthLines(const LineRun& run) {
  if (static_cast<size_t>(run.stop - run.at) < kernels::kWideBlock) return 0;
  // A longer line (phase text) is told by one byte.
  if (run.at[kLength] != '\r') return 0;
  return kernels::linesOfLength<kLength>(kernels::active::wideLineEndBits(run.at));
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

}  // namespace detail

// One read call, retried when a signal interrupts it.
ssize_t readRetrying(int fd, char* buffer, size_t count);

// One write of all the bytes; a short write is a full disk. 0 or the error number.
int writeBytes(int fd, const char* bytes, size_t count);

// Bytes that kDiskBufferSize calls would have written from here, in one call, leaving
// what those calls would have left when it fails. 0 or the error number.
int writeStaged(int fd, const char* bytes, size_t count);

// Writes out what the buffer holds (staged where it is a large one), on this thread; the
// bytes of a failed write are dropped, so that a later close does not repeat it.
int flushOut(int fd, detail::OutBuffer& out);

// Appends, handing the full buffer to `full` (int full(), which leaves it empty) each
// time it is full, also in the middle of a record: 0 or full's failure.
template <class Full>
int appendThrough(detail::OutBuffer& out, std::string_view bytes, Full&& full) {
  while (!bytes.empty()) {
    size_t n = std::min(bytes.size(), out.capacity - out.used);
    std::memcpy(out.bytes + out.used, bytes.data(), n);
    out.used += n;
    bytes.remove_prefix(n);
    if (out.used == out.capacity) {
      if (int error = full()) return error;
    }
  }
  return 0;
}

// Appends, writing the buffer out each time it is full (flushOut).
int appendOut(int fd, detail::OutBuffer& out, std::string_view bytes);

// The next block of the input into the empty buffer: 0, or the end of the input or
// the read failure.
int refill(int fd, detail::InBuffer& in);

}  // namespace rio
