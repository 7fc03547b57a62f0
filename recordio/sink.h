// Where a companion's output goes: standard output, or a file named by -o.
// A regular file (or a new one) is written beside its final name, a symbolic link
// followed to it, and renamed into place only when the whole run succeeded, with the old
// file's mode and, where the process may, its owner; until then SIGINT, SIGTERM and SIGHUP
// remove it. A FIFO, a device or a socket is written directly: what was written of a
// failed run stays written.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace rio {

struct OutputSink {
  int fd = -1;
  std::string finalPath;  // empty: standard output; else the name renamed over (links followed)
  std::string tempPath;   // empty when written directly
  bool direct = false;    // an existing FIFO, device or socket, or a file reached by no name
  int error = 0;          // errno of the first failed write; later writes are dropped
  size_t used = 0;
  char buffer[1 << 16];
};

// Opens the sink on standard output (`path` null), on a new file beside the file that
// `path` names, or on that file itself when it is not a regular file; returns 0 or the
// errno of the failure (ENOENT for an empty name, EISDIR for a directory). The open of a
// FIFO waits for its reader.
int openSink(OutputSink& sink, const char* path);

// Writes the buffer out; a failure is kept in sink.error.
void drainSink(OutputSink& sink);

inline void put(OutputSink& sink, const char* bytes, size_t size) {
  if (size == 0) return;  // an empty view may carry a null pointer, which memcpy must not get
  if (sink.used + size > sizeof sink.buffer) {
    drainSink(sink);
    if (size > sizeof sink.buffer) {
      // Never met by the formats' short pieces; kept sound anyway.
      while (size > 0) {
        size_t piece = size < sizeof sink.buffer ? size : sizeof sink.buffer;
        std::memcpy(sink.buffer, bytes, piece);
        sink.used = piece;
        drainSink(sink);
        bytes += piece;
        size -= piece;
      }
      return;
    }
  }
  std::memcpy(sink.buffer + sink.used, bytes, size);
  sink.used += size;
}
inline void put(OutputSink& sink, std::string_view text) {
  if (!text.empty()) put(sink, text.data(), text.size());  // an empty view may hold no pointer
}
inline void put(OutputSink& sink, char c) {
  if (sink.used == sizeof sink.buffer) drainSink(sink);
  sink.buffer[sink.used++] = c;
}

// Ends the sink. With `keep`, the bytes are written out and a file is synced and renamed
// over its final name; returns 0 or the errno of what failed (the file is then removed).
// Without `keep`, a file is removed and 0 returned. A target written directly is closed.
int closeSink(OutputSink& sink, bool keep);

}  // namespace rio
