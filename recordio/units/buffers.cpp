#include "recordio/units/buffers.h"

#include <unistd.h>

#include <cerrno>

#include "recordio/platform.h"
#include "recordio/run/io_error.h"

namespace rio {

using detail::InBuffer;
using detail::OutBuffer;

ssize_t readRetrying(int fd, char* buffer, size_t count) {
  for (;;) {
    ssize_t n = platform().read(fd, buffer, count);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// A short write is a full disk; a write is never retried after it stored some bytes.
int writeBytes(int fd, const char* bytes, size_t count) {
  for (;;) {
    ssize_t written = platform().write(fd, bytes, count);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return writeErrorNumber(errno);
    return static_cast<size_t>(written) < count ? kDiskFull : 0;
  }
}

// Bytes that kDiskBufferSize calls would have written from here, in one call. When it
// fails, the blocks are written again one call each, as they would have been, to find
// the one that fails; a call that stored less is the short call over the block where it
// stopped (a full disk, as a 1024-byte call that stored less), and from a block boundary
// on the next block is tried as its own call. The file then holds what the 1024-byte
// calls would have left.
int writeStaged(int fd, const char* bytes, size_t count) {
  ssize_t written;
  do {
    written = platform().write(fd, bytes, count);
  } while (written < 0 && errno == EINTR);
  if (written >= 0 && static_cast<size_t>(written) == count) return 0;
  if (written == 0) return kDiskFull;
  size_t done = written > 0 ? static_cast<size_t>(written) : 0;
  if (done % kDiskBufferSize != 0) return kDiskFull;
  for (; done < count; done += kDiskBufferSize) {
    if (int error = writeBytes(fd, bytes + done, std::min(kDiskBufferSize, count - done)))
      return error;
  }
  return 0;
}

// The bytes of a failed write are dropped, so that a later close does not repeat it.
int flushOut(int fd, OutBuffer& out) {
  if (out.used == 0) return 0;
  size_t count = out.used;
  out.used = 0;
  return out.staged ? writeStaged(fd, out.bytes, count) : writeBytes(fd, out.bytes, count);
}

int appendOut(int fd, OutBuffer& out, std::string_view bytes) {
  return appendThrough(out, bytes, [&] { return flushOut(fd, out); });
}

// The next block of the input into the empty buffer: 0, or the end of the input or
// the read failure.
int refill(int fd, InBuffer& in) {
  ssize_t n = readRetrying(fd, in.bytes, in.capacity);
  if (n < 0 && in.capacity > kDiskBufferSize) {
    // From a large read that failed on, the blocks are read one call each, as they would
    // have been: the lines before the block that fails are all delivered.
    in.capacity = kDiskBufferSize;
    n = readRetrying(fd, in.bytes, in.capacity);
  }
  if (n < 0) return kReadFailed;
  if (n == 0) return kEndOfFileCondition;
  in.start = 0;
  in.end = static_cast<size_t>(n);
  return 0;
}

}  // namespace rio
